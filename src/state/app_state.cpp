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

}  // namespace paperlark
