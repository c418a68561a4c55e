/*
 * Works on the shared state: picks the settings for a directory's chapter files, fills and empties
 * the chapter list, and counts fetches while they run.
 */
#include "state/app_state.h"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace paperlark {

namespace {

// Keeps a lone "/" whole and strips just one separator, so "a//" becomes "a/".
std::string_view without_trailing_separator(std::string_view path) {
    if (path.size() > 1 && (path.ends_with('/') || path.ends_with('\\'))) path.remove_suffix(1);
    return path;
}

bool same_directory(const std::string& a, const std::string& b) {
    if (without_trailing_separator(a) == without_trailing_separator(b)) return true;
    std::error_code error;
    // Matches different spellings of one existing directory; on failure it returns false instead
    // of throwing.
    return std::filesystem::equivalent(a, b, error);
}

}  // namespace

Settings AppState::files_settings(const std::string& directory) const {
    Settings files = settings;
    if (resumed_files && same_directory(resumed_files->directory, directory))
        files.file_encoding = resumed_files->file_encoding;
    return files;
}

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
    // The destructor counts down even when the fetch throws; a count left raised would make
    // admitted refuse nearly every command outside a crawl.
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
