/*
 * Runs queued work on a fixed set of threads: start() queues it, serve() runs it and keeps its
 * result, take() hands over what has ended. One mutex guards the queue, the results and the count,
 * while the cancel flag is atomic because running work reads it unlocked. Once set, that flag
 * stays set for later work too.
 */
#include "crawl/fetch_pool.h"

#include <chrono>
#include <utility>

namespace paperlark {

FetchPool::FetchPool(int threads) {
    for (int i = 0; i < threads; ++i) m_threads.emplace_back([this] { serve(); });
}

FetchPool::~FetchPool() {
    cancel();
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_work_changed.notify_all();
    for (std::thread& thread : m_threads) thread.join();
}

void FetchPool::start(std::size_t index, Work work) {
    {
        const std::lock_guard lock(m_mutex);
        m_waiting.emplace_back(index, std::move(work));
        ++m_in_flight;
    }
    m_work_changed.notify_one();
}

std::size_t FetchPool::in_flight() const {
    const std::lock_guard lock(m_mutex);
    return m_in_flight;
}

void FetchPool::cancel() {
    m_cancel = true;
}

std::vector<FetchPool::Ended> FetchPool::take(const std::atomic<bool>& cancel) {
    std::unique_lock lock(m_mutex);
    // The window closing is seen within a tenth of a second.
    while (m_ended.empty() && m_in_flight > 0) {
        if (cancel.load()) m_cancel = true;
        m_ended_changed.wait_for(lock, std::chrono::milliseconds(100));
    }
    // Ended work counts until it is taken: with 3 started and 2 ended, this leaves 1.
    m_in_flight -= m_ended.size();
    return std::exchange(m_ended, {});
}

void FetchPool::serve() {
    for (;;) {
        std::pair<std::size_t, Work> job;
        {
            std::unique_lock lock(m_mutex);
            m_work_changed.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
            // Stopping alone does not end the thread: work still queued is run first, with the
            // cancel flag set.
            if (m_waiting.empty()) return;
            job = std::move(m_waiting.front());
            m_waiting.pop_front();
        }
        Ended ended;
        ended.index = job.first;
        try {
            ended.chapter = job.second(m_cancel);
        } catch (...) {
            // An exception leaving the thread would terminate the program, so it is handed to the
            // taker.
            ended.failure = std::current_exception();
        }
        {
            const std::lock_guard lock(m_mutex);
            m_ended.push_back(std::move(ended));
        }
        m_ended_changed.notify_all();
    }
}

}  // namespace paperlark
