#include "kit/core/worker_team.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace s3d {

namespace {

// About the time a run's caller spends between two runs of a batch, and a fraction of a thread's wake-up.
constexpr auto kPatience = std::chrono::microseconds(50);

template <class Done>
void waitBriefly(Done&& done) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

}  // namespace

WorkerTeam::WorkerTeam(unsigned threads) : m_threads(std::max(threads, 1u)) {}

WorkerTeam::~WorkerTeam() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& worker : m_workers) worker.join();
}

void WorkerTeam::start() {
    m_workers.reserve(m_threads - 1);
    try {
        while (m_workers.size() + 1 < m_threads) {
            m_workers.emplace_back([this, seen = m_rounds.load()] { work(seen); });
        }
    } catch (const std::system_error&) {
        m_threads = static_cast<unsigned>(m_workers.size()) + 1;
    }
}

// `seen` is the count of runs when the worker started, so it takes part in the next one however late it runs.
void WorkerTeam::work(std::uint64_t seen) {
    const auto news = [&] { return m_stopping || m_rounds.load() != seen; };
    for (;;) {
        waitBriefly(news);
        if (!news()) {
            std::unique_lock lock(m_mutex);
            ++m_sleeping;
            m_wake.wait(lock, news);
            --m_sleeping;
        }
        if (m_stopping) return;
        seen = m_rounds.load();
        // Counted in before the run is looked at, so that the caller cannot end it while this thread still might.
        ++m_inside;
        if (Round* round = m_round.load()) take(*round);
        --m_inside;
    }
}

void WorkerTeam::take(Round& round) {
    for (;;) {
        const std::size_t k = round.next.fetch_add(1);
        if (k >= round.jobs) return;
        if (!m_failed) {
            try {
                round.job(k);
            } catch (...) {
                const std::lock_guard lock(m_mutex);
                if (!m_error) m_error = std::current_exception();
                m_failed = true;
            }
        }
        if (round.left.fetch_sub(1) == 1) {
            const std::lock_guard lock(m_mutex);
            m_done.notify_all();
        }
    }
}

void WorkerTeam::run(std::size_t jobs, const std::function<void(std::size_t)>& job) {
    if (jobs > 1 && m_threads > 1 && m_workers.empty()) start();
    if (jobs <= 1 || m_workers.empty()) {
        for (std::size_t k = 0; k < jobs; ++k) job(k);
        return;
    }
    Round round(job, jobs);
    m_round = &round;
    ++m_rounds;
    if (m_sleeping > 0) {
        const std::lock_guard lock(m_mutex);
        m_wake.notify_all();
    }
    take(round);
    waitBriefly([&] { return round.left == 0; });
    {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return round.left == 0; });
    }
    m_round = nullptr;
    while (m_inside > 0) std::this_thread::yield();
    if (m_failed) {
        m_failed = false;
        std::exception_ptr error;
        {
            const std::lock_guard lock(m_mutex);
            std::swap(error, m_error);
        }
        std::rethrow_exception(error);
    }
}

}  // namespace s3d
