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
