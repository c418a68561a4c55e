// The narrow channel through which the handlers reach the user: message boxes,
// the directory chooser, the browser and the event-processing point. The Qt
// window implements it; tests script it. Widget values live in AppState.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace paperlark {

enum class Answer { Yes, No, Cancel };

// "清理广告后合并": the dialog's offer and the user's choice (book/cleaning_choice.h).
struct CleaningOffer;
struct CleaningChoice;

class UserInterface {
  public:
    virtual ~UserInterface() = default;

    // Modal boxes. Closing a yes/no box counts as No, a yes/no/cancel box as Cancel.
    virtual void information(const std::string& title, const std::string& text) = 0;
    virtual bool ask_yes_no(const std::string& title, const std::string& text) = 0;
    virtual Answer ask_yes_no_cancel(const std::string& title, const std::string& text) = 0;

    // Returns the chosen directory, or the empty text when the user cancels.
    virtual std::string choose_directory(const std::string& title,
                                         const std::string& initial_dir) = 0;
    virtual void open_browser(const std::string& url) = 0;

    // Shows the current state and handles every pending event; handlers of other
    // controls may run inside this call.
    virtual void process_events() = 0;

    // Handles events as they come for at most `seconds`, returning early once a handler
    // has run; returns the seconds that passed.
    virtual double wait_with_events(double seconds) = 0;

    // Runs `work` (a fetch) while events are handled as at process_events, and returns
    // once it has ended; what it throws is thrown here. It may run on another thread, so it
    // reads only what no handler changes (the settings, its own copies). The flag it gets
    // is set when the user closes the window: the fetch then ends at once.
    using Fetch = std::function<void(const std::atomic<bool>& cancel)>;
    virtual void run_fetch(const Fetch& work) = 0;

    // Runs file work that a slow or busy disk can make long (putting files on disk) the
    // same way: events are handled meanwhile, and it may run on another thread.
    virtual void run_file_work(const std::function<void()>& work) = 0;

    // The cleaning dialog: found lines to check, rules, a preview; closing it cancels.
    virtual CleaningChoice choose_cleaning(const CleaningOffer& offer) = 0;
};

}  // namespace paperlark
