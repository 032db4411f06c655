// The kit's two thread models: the pipeline that deflates a member piece by piece, and the team that runs batches
// of jobs for the document reader.
#include <zlib.h>

#include <atomic>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kit/core/parallel_deflate.hpp"
#include "kit/core/worker_team.hpp"

namespace {

std::string deflatedWhole(const std::string& text) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 7, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&stream, uLong(text.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = uInt(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string inflated(const std::string& raw) {
    z_stream stream{};
    EXPECT_EQ(inflateInit2(&stream, -MAX_WBITS), Z_OK);
    std::string out;
    char buffer[1 << 16];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    stream.avail_in = uInt(raw.size());
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    EXPECT_EQ(status, Z_STREAM_END);
    inflateEnd(&stream);
    return out;
}

std::string noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string text(size, '\0');
    for (char& c : text) c = static_cast<char>(random());
    return text;
}

// Every piece repeats the one before it and nothing else: only the 32 KiB of text each piece is primed with lets it
// refer back, so the member is about as small as one zlib stream of the whole text, not as large as the pieces.
TEST(ParallelDeflate, PiecesPrimedWithTheTextBeforeThemDeflateLikeOneStream) {
    const std::string block = noise(20000, 3);
    const std::size_t count = 40;
    std::string whole;
    for (std::size_t i = 0; i < count; ++i) whole += block;
    for (const unsigned threads : {1u, 4u}) {
        s3d::ParallelDeflate deflate(count, [&](std::size_t) { return block; }, 7, threads);
        std::string member;
        ASSERT_TRUE(deflate.run([&](const std::string& bytes) {
            member += bytes;
            return true;
        }));
        EXPECT_TRUE(inflated(member) == whole);
        EXPECT_EQ(deflate.size(), whole.size());
        EXPECT_EQ(deflate.crc(), crc32_z(0, reinterpret_cast<const Bytef*>(whole.data()), whole.size()));
        // A sync flush and a block header or two for each piece, no more.
        EXPECT_LE(member.size(), deflatedWhole(whole).size() + count * 16) << threads << " threads";
    }
}

// A sink slower than the threads that make and deflate the pieces: they wait rather than run ahead, so what is
// held stays a few pieces a thread however long the member.
TEST(ParallelDeflate, HoldsAFewPiecesAThreadWhateverTheSinkLags) {
    const unsigned threads = 4;
    const std::size_t count = 300;
    const std::string busywork = noise(1 << 20, 5);
    std::atomic<std::size_t> made{0};
    std::size_t written = 0, mostAhead = 0;
    s3d::ParallelDeflate deflate(
        count,
        [&](std::size_t i) {
            ++made;
            return std::string(8000, char('a' + i % 26));
        },
        7, threads);
    ASSERT_TRUE(deflate.run([&](const std::string&) {
        mostAhead = std::max(mostAhead, made.load() - written);
        unsigned long crc = 0;
        for (int round = 0; round < 4; ++round) crc = crc32_z(crc, reinterpret_cast<const Bytef*>(busywork.data()), busywork.size());
        ++written;
        return crc != 1;
    }));
    EXPECT_EQ(written, count);
    EXPECT_LE(mostAhead, 4 * threads);
}

// The maker handed to the constructor may be a temporary: the deflater keeps a copy of its own.
TEST(ParallelDeflate, KeepsItsOwnPieceMaker) {
    const std::vector<std::string> pieces = {std::string(50000, 'x'), "middle", std::string(40000, 'y')};
    s3d::ParallelDeflate deflate(pieces.size(), [copy = pieces](std::size_t i) { return copy[i]; }, 7, 2);
    std::string member;
    ASSERT_TRUE(deflate.run([&](const std::string& bytes) {
        member += bytes;
        return true;
    }));
    EXPECT_TRUE(inflated(member) == pieces[0] + pieces[1] + pieces[2]);
}

// Many short runs one after another, as the document reader makes them: every job of every run is done exactly
// once, and done before its run returns.
TEST(WorkerTeam, EveryJobOfEveryRunRunsOnceBeforeTheRunReturns) {
    for (const unsigned threads : {1u, 2u, 4u, 9u}) {
        s3d::WorkerTeam team(threads);
        for (std::size_t run = 0; run < 300; ++run) {
            const std::size_t jobs = run % 17;
            std::vector<std::atomic<int>> done(jobs);
            team.run(jobs, [&](std::size_t k) { ++done[k]; });
            for (std::size_t k = 0; k < jobs; ++k) ASSERT_EQ(done[k].load(), 1) << threads << " threads, run " << run;
        }
    }
}

// The first exception ends the run: it is rethrown once every job under way has ended, and no thread begins a job
// after the one that threw. Which thread that is, the job itself notes; the others wait for it, so that every job is
// still to be taken then, and the thread that threw goes on to take them.
TEST(WorkerTeam, AFailedJobLeavesTheJobsNotYetBegun) {
    const std::size_t jobs = 10000;
    s3d::WorkerTeam team(4);
    team.run(8, [](std::size_t) {});  // the threads started
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::atomic<bool> thrown{false};
        std::thread::id thrower;
        std::atomic<int> running{0}, begunByThrower{0};
        EXPECT_THROW(team.run(jobs,
                              [&](std::size_t k) {
                                  ++running;
                                  if (k == 0) {
                                      thrower = std::this_thread::get_id();
                                      thrown = true;
                                      --running;
                                      throw std::runtime_error("job 0");
                                  }
                                  while (!thrown) std::this_thread::yield();
                                  if (std::this_thread::get_id() == thrower) ++begunByThrower;
                                  --running;
                              }),
                     std::runtime_error);
        EXPECT_EQ(running.load(), 0) << "a job still ran after the run had ended";
        EXPECT_EQ(begunByThrower.load(), 0) << "the thread whose job threw went on";
    }
    std::atomic<std::size_t> after{0};
    team.run(100, [&](std::size_t) { ++after; });
    EXPECT_EQ(after.load(), 100u) << "a run after a failed one runs whole";
}

}  // namespace
