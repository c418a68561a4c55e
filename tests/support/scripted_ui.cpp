/*
 * Answers the program's user-interface calls from queues a test filled beforehand, recording what
 * was shown before it looks for an answer. Clicks run at numbered event-processing points, or
 * while a piece of work runs on a second thread. Waits pass through the same event points, whereas
 * fetches and file work share one helper that pairs the work with its click.
 */
#include "support/scripted_ui.h"

#include <chrono>
#include <exception>
#include <thread>

namespace paperlark::testing {

void ScriptedUi::information(const std::string& title, const std::string& text) {
    shown.push_back({ShownBox::Information, title, text});
}

bool ScriptedUi::ask_yes_no(const std::string& title, const std::string& text) {
    shown.push_back({ShownBox::YesNo, title, text});
    if (yes_no_answers.empty()) return false;
    bool answer = yes_no_answers.front();
    yes_no_answers.pop_front();
    return answer;
}

Answer ScriptedUi::ask_yes_no_cancel(const std::string& title, const std::string& text) {
    shown.push_back({ShownBox::YesNoCancel, title, text});
    if (yes_no_cancel_answers.empty()) return Answer::Cancel;
    Answer answer = yes_no_cancel_answers.front();
    yes_no_cancel_answers.pop_front();
    return answer;
}

std::string ScriptedUi::choose_directory(const std::string& title, const std::string& initial) {
    shown.push_back({ShownBox::Chooser, title, initial});
    if (chosen_directories.empty()) return {};
    std::string dir = chosen_directories.front();
    chosen_directories.pop_front();
    return dir;
}

void ScriptedUi::open_browser(const std::string& url) {
    shown.push_back({ShownBox::Browser, {}, url});
}

CleaningChoice ScriptedUi::choose_cleaning(const CleaningOffer& offer) {
    cleaning_offers.push_back(offer);
    if (cleaning_choices.empty()) return {};
    // Taken off the queue before it is called, so the callback may itself queue further choices.
    auto choose = std::move(cleaning_choices.front());
    cleaning_choices.pop_front();
    return choose(offer);
}

void ScriptedUi::process_events() {
    // Counted before the lookup, so the first call matches key 1 in clicks_at.
    ++event_points;
    if (watched_status) statuses.push_back(*watched_status);
    if (auto it = clicks_at.find(event_points); it != clicks_at.end()) {
        // Removed before it runs, so a click that processes events again cannot set itself off
        // twice.
        auto click = std::move(it->second);
        clicks_at.erase(it);
        click();
    }
    // Clicks queued by a click that runs here wait for the next point, as real events would.
    std::deque<std::function<void()>> now;
    now.swap(pending_clicks);
    while (!now.empty()) {
        auto click = std::move(now.front());
        now.pop_front();
        click();
    }
}

}  // namespace paperlark::testing

namespace paperlark::testing {

double ScriptedUi::wait_with_events(double seconds) {
    waits.push_back(seconds);
    process_events();
    if (sleep_in_waits) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // A load followed by a store, so the sum holds only while a single thread does the waiting;
    // other threads may read it.
    waited_seconds = waited_seconds + seconds;
    if (after_wait) after_wait();
    return seconds;
}

}  // namespace paperlark::testing

namespace paperlark::testing {

void ScriptedUi::run_file_work(const std::function<void()>& work) {
    // Counted first, so the first piece of work looks up click number 1.
    ++file_works;
    run_with_click(work, clicks_in_file_work, file_works);
}

void ScriptedUi::run_fetch(const Fetch& work) {
    ++fetches;
    run_with_click([&] { work(cancel_fetches); }, clicks_in_fetch, fetches);
}

// Work with a click runs on a thread of its own while the click runs here, as in the
// window, so that the thread sanitizer sees what the two share.
void ScriptedUi::run_with_click(const std::function<void()>& work,
                                std::map<int, std::function<void()>>& clicks, int number) {
    auto it = clicks.find(number);
    if (it == clicks.end()) {
        work();
        return;
    }
    auto click = std::move(it->second);
    clicks.erase(it);
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    try {
        click();
    } catch (...) {
        // Destroying a thread that is still joinable ends the program, so the worker is joined
        // before the click's exception goes on; that exception wins over one from the work.
        worker.join();
        throw;
    }
    worker.join();
    // Read only after the join, which orders it after the worker's write.
    if (failure) std::rethrow_exception(failure);
}

}  // namespace paperlark::testing
