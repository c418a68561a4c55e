// The chapter fetches of a parallel crawl, each on a thread of the pool. The crawl's
// thread starts them and takes them as they end, in any order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "retrieval/chapter.h"

namespace paperlark {

class FetchPool {
  public:
    // The flag is set when the pool is cancelled: the fetch then ends at once.
    using Work = std::function<ChapterText(const std::atomic<bool>& cancel)>;
    struct Ended {
        std::size_t index = 0;
        ChapterText chapter;
        std::exception_ptr failure;  // what the work threw
    };

    explicit FetchPool(int threads);
    // Cancels what is in flight and waits for it to end.
    ~FetchPool();
    FetchPool(const FetchPool&) = delete;
    FetchPool& operator=(const FetchPool&) = delete;

    void start(std::size_t index, Work work);
    // Started and not yet taken.
    std::size_t in_flight() const;
    // Waits until a fetch has ended and takes every one that has; nothing when none is in
    // flight. Once `cancel` is set the fetches in flight are cancelled, and it waits on for
    // their end.
    std::vector<Ended> take(const std::atomic<bool>& cancel);
    void cancel();

  private:
    void serve();

    mutable std::mutex m_mutex;
    std::condition_variable m_work_changed;
    std::condition_variable m_ended_changed;
    std::deque<std::pair<std::size_t, Work>> m_waiting;
    std::vector<Ended> m_ended;
    std::size_t m_in_flight = 0;
    bool m_stopping = false;
    std::atomic<bool> m_cancel{false};
    std::vector<std::thread> m_threads;
};

}  // namespace paperlark
