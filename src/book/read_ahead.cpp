#include "book/read_ahead.h"

#include <utility>

namespace paperlark {

ReadAhead::ReadAhead(std::size_t count, std::size_t depth, Make make)
    : m_count(count),
      m_depth(depth < 1 ? 1 : depth),
      m_make(std::move(make)),
      m_thread([this] { run(); }) {}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void ReadAhead::run() {
    for (std::size_t index = 0; index < m_count; ++index) {
        {
            std::unique_lock lock(m_mutex);
            // Once full, it waits until half are taken: a wake-up for every item would
            // cost more than making it.
            if (m_ready.size() >= m_depth) {
                m_changed.wait(lock, [&] { return m_stopping || m_ready.size() <= m_depth / 2; });
            }
            if (m_stopping) break;
        }
        Item item;
        try {
            item.ok = m_make(index, item.bytes);
        } catch (...) {
            item.error = std::current_exception();
        }
        const bool last = !item.ok;
        bool wake = false;
        {
            std::lock_guard lock(m_mutex);
            m_ready.push_back(std::move(item));
            // Only the item that a waiting taker waits for is worth a wake-up.
            wake = m_ready.size() == m_depth / 2 + 1;
        }
        if (wake) m_changed.notify_all();
        if (last) break;
    }
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
    }
    m_changed.notify_all();
}

bool ReadAhead::take(std::size_t index, std::string& out) {
    Item item;
    bool wake = false;
    {
        std::unique_lock lock(m_mutex);
        if (index != m_next_taken) return false;
        // Likewise, once empty, it waits for half of them.
        if (m_ready.empty()) {
            m_changed.wait(lock, [&] { return m_ready.size() > m_depth / 2 || m_ended; });
        }
        if (m_ready.empty()) return false;  // an item before it failed
        item = std::move(m_ready.front());
        m_ready.pop_front();
        ++m_next_taken;
        wake = m_ready.size() == m_depth / 2;  // what a waiting maker waits for
    }
    if (wake) m_changed.notify_all();
    if (item.error) std::rethrow_exception(item.error);
    out = std::move(item.bytes);
    return item.ok;
}

}  // namespace paperlark
