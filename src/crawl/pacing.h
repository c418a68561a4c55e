// The pauses between the chapter requests of a crawl that setup.ini or a server ask
// for: CHAPTER_DELAY, varied at random, between any two requests of a crawl (also
// across retry passes), and Retry-After. The window keeps reacting
// while they run, and a stop request ends them at once. Without either, no pause.
#pragma once

#include <optional>
#include <random>

#include "settings/settings.h"
#include "state/app_state.h"

namespace paperlark {

inline constexpr double kLongestServerWait = 300;

class Pacing {
  public:
    explicit Pacing(const Settings& settings);

    // The seconds to wait before the next chapter request of the crawl.
    double before_request();
    // A server's Retry-After for the next request, at most kLongestServerWait.
    void server_asked(std::optional<double> seconds);
    // A wait elsewhere (the timed retry) that counts towards the server's.
    void waited(double seconds);

  private:
    double m_delay;
    double m_server_wait = 0;
    bool m_first = true;
    std::mt19937 m_random;
};

// Waits with the window reacting; false when a stop request ended the wait.
bool wait_responsive(App& app, double seconds);

}  // namespace paperlark
