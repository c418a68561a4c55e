#include "crawl/pacing.h"

#include <algorithm>
#include <utility>

namespace paperlark {

Pacing::Pacing(const Settings& settings)
    : m_delay(settings.chapter_delay), m_random(std::random_device{}()) {}

double Pacing::before_request() {
    double seconds = 0;
    // An immediate retry pass must not hammer the site either: only the first waits not.
    if (!std::exchange(m_first, false) && m_delay > 0) {
        // A fixed rhythm is what throttling sites look for.
        std::uniform_real_distribution<double> spread(0.7, 1.3);
        seconds = m_delay * spread(m_random);
    }
    seconds = std::max(seconds, m_server_wait);
    m_server_wait = 0;
    return seconds;
}

void Pacing::server_asked(std::optional<double> seconds) {
    if (seconds) m_server_wait = std::clamp(*seconds, 0.0, kLongestServerWait);
}

void Pacing::waited(double seconds) {
    m_server_wait = std::max(0.0, m_server_wait - seconds);
}

bool wait_responsive(App& app, double seconds) {
    // A handler that ran meanwhile (a stop, a site pick) ends one slice; the rest follows.
    while (seconds > 0 && app.state.crawl_state != CrawlState::StopRequested)
        seconds -= app.ui.wait_with_events(seconds);
    return app.state.crawl_state != CrawlState::StopRequested;
}

}  // namespace paperlark
