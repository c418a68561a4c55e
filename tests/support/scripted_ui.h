// A scripted stand-in for the window: answers queued per kind of box, every box
// shown recorded, and clicks queued to run at the next event-processing point.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/clock.h"
#include "book/cleaning_choice.h"
#include "state/app_state.h"
#include "state/user_interface.h"

namespace paperlark::testing {

struct ShownBox {
    enum Kind { Information, YesNo, YesNoCancel, Chooser, Browser } kind;
    std::string title;
    std::string text;
};

class ScriptedUi : public UserInterface {
  public:
    void information(const std::string& title, const std::string& text) override;
    bool ask_yes_no(const std::string& title, const std::string& text) override;
    Answer ask_yes_no_cancel(const std::string& title, const std::string& text) override;
    std::string choose_directory(const std::string& title, const std::string& initial) override;
    void open_browser(const std::string& url) override;
    void process_events() override;
    // An event-processing point that then reports the whole time as passed, or sleeps
    // it when sleep_in_waits is set; every wait is recorded.
    double wait_with_events(double seconds) override;
    // Runs the work, on a thread of its own while the click queued for this fetch runs
    // here, if there is one; fetches are not event-processing points.
    void run_fetch(const Fetch& work) override;
    // Runs the file work as run_fetch runs a fetch, with clicks_in_file_work.
    void run_file_work(const std::function<void()>& work) override;
    std::map<int, std::function<void()>> clicks_in_file_work;
    int file_works = 0;
    // Answered by the next of cleaning_choices, given the offer; Cancel without one.
    CleaningChoice choose_cleaning(const CleaningOffer& offer) override;
    std::deque<std::function<CleaningChoice(const CleaningOffer&)>> cleaning_choices;
    std::vector<CleaningOffer> cleaning_offers;

    // Answers are taken in order; a box without a queued answer is closed
    // (No, Cancel, or an empty directory).
    std::deque<bool> yes_no_answers;
    std::deque<Answer> yes_no_cancel_answers;
    std::deque<std::string> chosen_directories;
    // All run at the next event-processing point, oldest first.
    std::deque<std::function<void()>> pending_clicks;
    // Run at the event-processing point with this number (the first is 1).
    std::map<int, std::function<void()>> clicks_at;

    std::vector<double> waits;
    bool sleep_in_waits = false;
    // The waits' seconds added up: the time a crawl has paused, readable from a server's
    // thread; after_wait runs after each wait.
    std::atomic<double> waited_seconds{0};
    std::function<void()> after_wait;

    // Run during the fetch with this number (the first is 1), as a click while it waits.
    std::map<int, std::function<void()>> clicks_in_fetch;
    int fetches = 0;
    // Handed to every fetch: set it to act as a window being closed.
    std::atomic<bool> cancel_fetches{false};

    std::vector<ShownBox> shown;
    int event_points = 0;
    // When set, the status text at every event-processing point is kept in statuses.
    const std::string* watched_status = nullptr;
    std::vector<std::string> statuses;

  private:
    // The work, on a thread of its own while the click queued for its number runs here.
    void run_with_click(const std::function<void()>& work,
                        std::map<int, std::function<void()>>& clicks, int number);
};

// Fixed local time.
class FakeClock : public Clock {
  public:
    std::string local_time_text() override { return "2026-12-15 08:09:10"; }
};

}  // namespace paperlark::testing
