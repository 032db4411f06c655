/*
 * Builds one raw deflate stream across threads. Workers take piece indices in order, make each
 * piece's text, wait for the tail of the piece before as a dictionary, deflate, and park the
 * result. The calling thread hands finished pieces to the sink strictly in index order and folds
 * each piece's CRC and length into the totals. One mutex and one condition variable guard all
 * shared state, and each change is followed by notify_all so every waiter rechecks its own
 * condition.
 */
#include "kit/core/parallel_deflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace s3d {

namespace {

// Deflate looks back at most 32 KiB, so a longer dictionary would add nothing.
constexpr std::size_t window = 32768;

// One piece's deflated bytes, plus the CRC-32 and length of its uncompressed text for combining
// into the stream's totals; ok is false when zlib could not start or reported a stream error.
struct Deflated {
    std::string bytes;
    unsigned long crc = 0;
    std::size_t size = 0;
    bool ok = true;
};

// zlib's state for one piece, freed however the piece ends: a buffer that cannot grow throws past it.
struct Deflater {
    z_stream stream{};
    bool ready = false;

    explicit Deflater(int level) {
        // Negative window bits ask for raw deflate with no zlib header or trailer, which is what
        // lets the pieces' outputs be joined.
        ready = deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() {
        if (ready) deflateEnd(&stream);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
};

Deflated deflatePiece(const std::string& text, const std::string& dictionary, int level, bool last) {
    Deflated out;
    out.size = text.size();
    out.crc = crc32_z(0, reinterpret_cast<const Bytef*>(text.data()), text.size());
    Deflater deflater(level);
    if (!deflater.ready) {
        out.ok = false;
        return out;
    }
    z_stream& stream = deflater.stream;
    if (!dictionary.empty())
        deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(dictionary.data()), uInt(dictionary.size()));
    // The output buffer starts at deflateBound plus a margin; the loop doubles it whenever fewer
    // than 64 bytes of room remain.
    out.bytes.resize(deflateBound(&stream, uLong(text.size())) + 16);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    std::size_t inLeft = text.size();
    for (;;) {
        if (stream.avail_in == 0 && inLeft > 0) {
            // avail_in and avail_out are 32-bit uInt, so input and output room are handed over in
            // slices of at most 1 GiB.
            stream.avail_in = uInt(std::min<std::size_t>(inLeft, 1u << 30));
            inLeft -= stream.avail_in;
        }
        if (out.bytes.size() - stream.total_out < 64) out.bytes.resize(out.bytes.size() * 2);
        stream.next_out = reinterpret_cast<Bytef*>(out.bytes.data()) + stream.total_out;
        stream.avail_out = uInt(std::min<std::size_t>(out.bytes.size() - stream.total_out, 1u << 30));
        const bool lastInput = inLeft == 0;
        // Input goes in with no flush until the last slice; then the last piece finishes the
        // stream and every other piece ends with a sync flush, so its output stops on a byte
        // boundary.
        const int status = deflate(&stream, !lastInput ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH);
        if (status == Z_STREAM_ERROR) {
            out.ok = false;
            break;
        }
        // A piece that is not the last is done once all input is consumed and deflate left output
        // room unused, which means the flush is complete; with no room left it may have more to
        // write, so the loop goes round again.
        if (last ? status == Z_STREAM_END : lastInput && stream.avail_in == 0 && stream.avail_out != 0) break;
    }
    out.bytes.resize(stream.total_out);
    return out;
}

}  // namespace

ParallelDeflate::ParallelDeflate(std::size_t count, PieceMaker piece, int level, unsigned threads)
    : m_count(count), m_piece(std::move(piece)), m_level(level), m_threads(std::max(threads, 1u)) {}

bool ParallelDeflate::run(const Sink& sink) {
    // A piece is taken only while fewer than `ahead` are waiting to be written: what is held stays a few pieces a
    // thread, however long the text.
    const std::size_t ahead = std::size_t(m_threads) * 2;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0, written = 0;
    bool stop = false;
    std::exception_ptr failure;
    std::vector<std::optional<std::string>> tails(m_count);  // the last 32 KiB of each piece, until the next takes it
    std::vector<std::optional<Deflated>> done(m_count);

    const auto work = [&] {
        for (;;) {
            std::size_t i;
            {
                std::unique_lock lock(mutex);
                // With 3 threads ahead is 6: while written is 0, pieces 0 to 5 may be taken and
                // piece 6 waits until piece 0 is written.
                changed.wait(lock, [&] { return stop || next >= m_count || next < written + ahead; });
                if (stop || next >= m_count) return;
                i = next++;
            }
            try {
                const std::string text = m_piece(i);
                std::string dictionary;
                {
                    std::unique_lock lock(mutex);
                    // The tail is published before this piece waits for its own dictionary, so the
                    // next piece never waits on a thread that is itself waiting.
                    tails[i] = text.substr(text.size() - std::min(text.size(), window));
                    changed.notify_all();
                    // The piece before was taken before this one, so it is under way and its tail comes.
                    if (i > 0) {
                        changed.wait(lock, [&] { return stop || tails[i - 1].has_value(); });
                        if (stop) return;
                        dictionary = std::move(*tails[i - 1]);
                        tails[i - 1].reset();
                    }
                }
                Deflated result = deflatePiece(text, dictionary, m_level, i + 1 == m_count);
                std::lock_guard lock(mutex);
                done[i] = std::move(result);
                changed.notify_all();
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!failure) failure = std::current_exception();
                stop = true;
                changed.notify_all();
                return;
            }
        }
    };

    std::vector<std::jthread> workers;
    bool ok = true;
    m_size = 0;
    m_crc = crc32(0, nullptr, 0);
    try {
        workers.reserve(m_threads);
        for (unsigned t = 0; t < m_threads; ++t) workers.emplace_back(work);

        while (written < m_count) {
            Deflated piece;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stop || done[written].has_value(); });
                if (stop) break;
                piece = std::move(*done[written]);
                done[written].reset();
            }
            ok = piece.ok && sink(piece.bytes);
            m_crc = crc32_combine64(m_crc, piece.crc, z_off64_t(piece.size));
            m_size += piece.size;
            std::lock_guard lock(mutex);
            if (!ok) {
                stop = true;
                changed.notify_all();
                break;
            }
            ++written;
            changed.notify_all();
        }
    } catch (...) {
        // A thread that could not start, or a sink that threw: the threads waiting for room would wait forever.
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        changed.notify_all();
        workers.clear();
        throw;
    }
    workers.clear();  // joins
    if (failure) std::rethrow_exception(failure);
    return ok && written == m_count;
}

}  // namespace s3d
