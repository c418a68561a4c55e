#include "state/app_state.h"

namespace paperlark {

void ChapterList::clear() {
    rows.clear();
    hrefs.clear();
    numbers.clear();
    selection.clear();
    changed();
}

void ChapterList::append(std::string title, std::string url, long long number) {
    rows.push_back(std::move(title));
    hrefs.push_back(std::move(url));
    numbers.push_back(number);
    changed();
}

void App::fetch(const UserInterface::Fetch& work) {
    struct Counted {
        int& count;
        explicit Counted(int& c) : count(c) { ++count; }
        ~Counted() { --count; }
        Counted(const Counted&) = delete;
        Counted& operator=(const Counted&) = delete;
    } counted(state.fetches_running);
    ui.run_fetch(work);
}

}  // namespace paperlark
