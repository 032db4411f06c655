#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "kit/core/types.hpp"

namespace s3d {

// Threads kept for many short runs of parallel work, so that a run costs a wake-up rather than a thread start, and
// mostly not even that: a thread that has finished a run waits a moment for the next before it sleeps. None is
// started before the first run that has more than one job, so work that never needs them pays nothing.
//
// Why the kit has two thread models: the document reader makes thousands of runs of independent jobs a document, each
// a fraction of a millisecond, so its threads are kept and handed runs without a lock; the parallel deflate
// (parallel_deflate.hpp) makes one long pipeline a member, whose pieces depend on the one before and are written in
// order, so it starts its threads for the member and hands pieces out under a mutex.
//
// The hand-off, all atomics sequentially consistent:
// - run publishes its Round (on its own stack) in m_round, then counts m_rounds up; a worker knows a new run by the
//   count changing. It spins on the count for kPatience (worker_team.cpp), then sleeps on m_wake. It counts itself in
//   m_sleeping under the mutex before the wait checks the count again, and run reads m_sleeping after counting up:
//   either run sees the sleeper and notifies under the mutex, or the sleeper sees the new count and does not sleep.
// - A worker counts itself in m_inside before it reads m_round and out when done with the round; run clears m_round
//   and waits for m_inside to reach 0 before its Round goes, so no worker is left holding it.
// - Jobs are taken by counting Round::next up and counted off in Round::left whether run or left out. The one that
//   takes left to 0 notifies m_done under the mutex, so run, which waits for left == 0 under the same mutex, either
//   sees it or is woken.
// - A job that throws stores the exception and sets m_failed; jobs taken after that are counted off without being
//   run, and run rethrows once left is 0.
class WorkerTeam : Uncopyable {
public:
    // `threads` counts the calling thread: 1 runs every job on it.
    explicit WorkerTeam(unsigned threads);
    ~WorkerTeam();

    unsigned threads() const { return m_threads; }

    // Calls job(k) for every k below `jobs`, spread over the team and the calling thread, and returns once all
    // have ended. The first exception a job throws is rethrown here, after the others have ended; jobs not yet
    // begun are then left out. A thread the system refuses to start leaves its share to the others.
    void run(std::size_t jobs, const std::function<void(std::size_t)>& job);

private:
    struct Round {
        Round(const std::function<void(std::size_t)>& job, std::size_t jobs) : job(job), jobs(jobs), left(jobs) {}
        const std::function<void(std::size_t)>& job;
        const std::size_t jobs;
        std::atomic<std::size_t> next{0}, left;
    };

    void start();
    void work(std::uint64_t seen);
    void take(Round& round);

    unsigned m_threads;
    std::vector<std::thread> m_workers;
    std::atomic<std::uint64_t> m_rounds{0};  // a worker knows a new run by the count changing
    std::atomic<Round*> m_round{nullptr};    // the run going on
    std::atomic<unsigned> m_inside{0};       // workers that may still touch it
    std::atomic<unsigned> m_sleeping{0};
    std::atomic<bool> m_stopping{false}, m_failed{false};
    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    std::exception_ptr m_error;
};

}  // namespace s3d
