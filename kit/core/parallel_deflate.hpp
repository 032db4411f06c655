#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace s3d {

// One raw deflate stream of the pieces `piece` makes, made and deflated on `threads` threads as pigz does: each
// piece is deflated on its own, primed with the last 32 KiB of the piece before it, and ended on a byte boundary by
// a sync flush (the last one by the stream's end), so that the outputs joined in order are one valid stream. Its
// threads live for one run, not in a WorkerTeam: worker_team.hpp says why the kit has both.
class ParallelDeflate {
public:
    using PieceMaker = std::function<std::string(std::size_t index)>;
    // Takes the deflated bytes of each piece, in order; false stops the work.
    using Sink = std::function<bool(const std::string& deflated)>;

    // Keeps its own copy of `piece`, so a maker made for the call may go before run.
    ParallelDeflate(std::size_t count, PieceMaker piece, int level, unsigned threads);

    // False when the sink refused a piece or zlib failed. An exception from a piece, from the sink or from starting a
    // thread is rethrown, after every thread has stopped.
    bool run(const Sink& sink);

    // Of the text, once run has succeeded.
    std::uint64_t size() const { return m_size; }
    unsigned long crc() const { return m_crc; }

private:
    std::size_t m_count;
    PieceMaker m_piece;
    int m_level;
    unsigned m_threads;
    std::uint64_t m_size = 0;
    unsigned long m_crc = 0;
};

}  // namespace s3d
