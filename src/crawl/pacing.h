// The pauses between the chapter requests of a crawl that setup.ini or a server ask
// for: CHAPTER_DELAY, varied at random, between any two requests of a crawl (also
// across retry passes), and Retry-After; and the back-off that needs no setting: a
// throttled chapter makes the gap grow, and a pass that saved nothing is followed by
// a pause before the next. The window keeps reacting while they run, and a stop
// request ends them at once. A crawl without delay, throttling or fruitless passes
// has no pause. Its calls may come from the fetches of a parallel crawl at once.
#pragma once

#include <mutex>
#include <optional>
#include <random>

#include "settings/settings.h"
#include "state/app_state.h"

namespace paperlark {

inline constexpr double kLongestServerWait = 300;
// The back-off starts at a second and doubles up to a minute.
inline constexpr double kFirstBackOff = 1;
inline constexpr double kLongestBackOff = 60;

class Pacing {
  public:
    explicit Pacing(const Settings& settings);

    // The seconds to wait before the next request of the crawl, at least `not_before`. In a
    // parallel crawl the requests of every thread (rows, later pages, pictures) keep the
    // gap between them, whoever asks: each call takes the next turn after the last one.
    double before_request(double not_before = 0);
    // A server's Retry-After for the next request, at most kLongestServerWait.
    void server_asked(std::optional<double> seconds);
    // A wait elsewhere (the timed retry) that counts towards the server's.
    void waited(double seconds);
    // A chapter's answer: throttled ones make the gap before the next request grow,
    // others ease it back towards CHAPTER_DELAY.
    void chapter_answered(bool throttled);
    // The seconds to wait before the next automatic pass: none after a pass that saved
    // a row, growing after passes that saved none.
    double after_pass(bool saved_any);

  private:
    std::mutex m_mutex;
    double m_delay;
    double m_server_wait = 0;
    double m_back_off = 0;       // before each request, while a site throttles
    double m_pass_back_off = 0;  // before a pass, while passes save nothing
    bool m_first = true;
    // When the last turn was given, on the steady clock; only where several threads ask.
    std::optional<double> m_last_turn;
    bool m_threads_ask;
    std::mt19937 m_random;
};

// Seconds on the steady clock, for spacing requests.
double steady_seconds();

// Waits with the window reacting; false when a stop request ended the wait.
bool wait_responsive(App& app, double seconds);

}  // namespace paperlark
