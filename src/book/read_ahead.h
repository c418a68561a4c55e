// Items made in order on a thread of their own, a few ahead of the one in use, so that
// making the next one (reading and converting a file) overlaps using this one
// (compressing and writing it).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace paperlark {

class ReadAhead {
  public:
    // Makes item `index` into `out`; false fails it, and no later item is made.
    using Make = std::function<bool(std::size_t index, std::string& out)>;

    // Starts making items 0 to count - 1, at most `depth` of them waiting at a time.
    ReadAhead(std::size_t count, std::size_t depth, Make make);
    ~ReadAhead();  // stops making and waits for the thread
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next item in order, which must be `index`. False when making it failed, or
    // for any other index. What making it threw is thrown here.
    bool take(std::size_t index, std::string& out);

  private:
    struct Item {
        bool ok = false;
        std::string bytes;
        std::exception_ptr error;
    };
    void run();

    const std::size_t m_count;
    const std::size_t m_depth;
    Make m_make;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Item> m_ready;  // made and not yet taken, in order
    std::size_t m_next_taken = 0;
    bool m_ended = false;  // the thread makes no more items
    bool m_stopping = false;
    std::thread m_thread;  // last: starts once everything above exists
};

}  // namespace paperlark
