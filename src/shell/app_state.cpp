/*
 * Changes titles, addresses and numbers together so that positions stay paired, and bumps the
 * revision after each such change.
 */
#include "shell/app_state.h"

namespace paperlark {

void ChapterList::clear() {
    rows.clear();
    arr_URL.clear();
    arr_index.clear();
    selection.clear();
    changed();
}

void ChapterList::append(std::string title, std::string url, long long number) {
    rows.push_back(std::move(title));
    arr_URL.push_back(std::move(url));
    arr_index.push_back(number);
    changed();
}

}  // namespace paperlark
