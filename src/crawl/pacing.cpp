#include "crawl/pacing.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace paperlark {

Pacing::Pacing(const Settings& settings)
    : m_delay(settings.chapter_delay),
      m_threads_ask(settings.parallel > 1),
      m_random(std::random_device{}()) {}

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double Pacing::before_request(double not_before) {
    const std::lock_guard lock(m_mutex);
    double gap = 0;
    // An immediate retry pass must not hammer the site either: only the first waits not.
    if (!std::exchange(m_first, false) && m_delay > 0) {
        // A fixed rhythm is what throttling sites look for.
        std::uniform_real_distribution<double> spread(0.7, 1.3);
        gap = m_delay * spread(m_random);
    }
    gap = std::max(gap, m_back_off);
    double seconds = std::max({gap, m_server_wait, not_before});
    m_server_wait = 0;
    // One asker waits after its own request has ended; among several, a request asked for
    // now may follow one that another thread is about to send.
    if (m_threads_ask) {
        const double now = steady_seconds();
        if (m_last_turn) seconds = std::max(seconds, *m_last_turn + gap - now);
        m_last_turn = now + seconds;
    }
    return seconds;
}

namespace {

double doubled(double seconds, double at_least) {
    return std::min(kLongestBackOff, std::max({kFirstBackOff, at_least, seconds * 2}));
}

}  // namespace

void Pacing::chapter_answered(bool throttled) {
    const std::lock_guard lock(m_mutex);
    if (throttled) {
        m_back_off = doubled(m_back_off, m_delay * 2);
    } else if (m_back_off > 0) {
        m_back_off /= 2;
        if (m_back_off < kFirstBackOff || m_back_off <= m_delay) m_back_off = 0;
    }
}

double Pacing::after_pass(bool saved_any) {
    const std::lock_guard lock(m_mutex);
    m_pass_back_off = saved_any ? 0 : doubled(m_pass_back_off, 0);
    return m_pass_back_off;
}

void Pacing::server_asked(std::optional<double> seconds) {
    const std::lock_guard lock(m_mutex);
    if (seconds) m_server_wait = std::clamp(*seconds, 0.0, kLongestServerWait);
}

void Pacing::waited(double seconds) {
    const std::lock_guard lock(m_mutex);
    m_server_wait = std::max(0.0, m_server_wait - seconds);
}

bool wait_responsive(App& app, double seconds) {
    // A handler that ran meanwhile (a stop, a site pick) ends one slice; the rest follows.
    while (seconds > 0 && app.state.crawl_state != CrawlState::StopRequested)
        seconds -= app.ui.wait_with_events(seconds);
    return app.state.crawl_state != CrawlState::StopRequested;
}

}  // namespace paperlark
