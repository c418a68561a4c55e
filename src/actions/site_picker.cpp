/*
 * Handles a pick in the site box and the choice of the save directory, both by changing AppState.
 * A pick uses one index into site_names and site_addresses, takes the encoding out of the name,
 * then asks before opening the address. The chooser starts from the save path with its home
 * directory expanded, while the stored path keeps its "~" until another is chosen.
 */
#include "actions/site_picker.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace paperlark {

namespace {

// Only text is folded, and only A to Z, so prefix must be given in lower case.
bool starts_with_no_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// A site line may hold anything; only web addresses go to the browser.
bool web_address(std::string_view address) {
    return starts_with_no_case(address, "http://") || starts_with_no_case(address, "https://");
}

// HOME wins whenever it is set, even to an empty string; the password database is asked only when
// it is unset.
std::optional<std::string> home_of_current_user() {
    if (const char* home = std::getenv("HOME")) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return std::nullopt;
}

}  // namespace

// Searching from the right keeps earlier brackets in the name: "A(b)(gbk)" gives "A(b)" and "gbk".
// "A()" gives an empty encoding, not none. A ")" at position 0 is turned away first, as close - 1
// would wrap around.
SiteEntry split_site_entry(std::string_view entry) {
    const std::size_t close = entry.rfind(')');
    if (close == std::string_view::npos || close == 0) return {std::string(entry), std::nullopt};
    const std::size_t open = entry.rfind('(', close - 1);
    if (open == std::string_view::npos) return {std::string(entry), std::nullopt};
    return {std::string(entry.substr(0, open)),
            std::string(entry.substr(open + 1, close - open - 1))};
}

void open_web_url(App& app, int index) {
    AppState& s = app.state;
    if (index < 0 || static_cast<std::size_t>(index) >= s.site_names.size()) return;
    const std::string picked = s.site_names[static_cast<std::size_t>(index)];
    s.site_box_text = picked;
    SiteEntry entry = split_site_entry(picked);
    // Set before the question and kept whatever the answer.
    if (entry.encoding) s.encoding = std::move(*entry.encoding);

    // More "name=" than "site=" lines: the entry has no address to open.
    const std::string address = static_cast<std::size_t>(index) < s.site_addresses.size()
                                    ? s.site_addresses[static_cast<std::size_t>(index)]
                                    : std::string();
    std::string question = "是否要在浏览器中打开【";
    question.append(entry.name).append("】“").append(address).append("”网页?");
    if (app.ui.ask_yes_no_cancel("打开网址", question) != Answer::Yes) return;
    if (web_address(address)) app.ui.open_browser(address);
}

// With HOME "/home/a/", "~/books" loses the trailing slash of the home and becomes
// "/home/a/books". With HOME "/", a lone "~" shrinks to nothing and is returned as "/".
std::string expand_home(const std::string& path) {
    if (!path.starts_with('~')) return path;
    const std::size_t end = path.find('/');
    const std::string user = path.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    std::string home;
    if (user.empty()) {
        std::optional<std::string> own = home_of_current_user();
        if (!own) return path;
        home = std::move(*own);
    } else {
        const passwd* entry = ::getpwnam(user.c_str());
        if (!entry || !entry->pw_dir) return path;
        // Copied at once, since the entry lies in static storage that a later lookup may
        // overwrite.
        home = entry->pw_dir;
    }
    while (!home.empty() && home.back() == '/') home.pop_back();
    std::string expanded = home + (end == std::string::npos ? std::string() : path.substr(end));
    return expanded.empty() ? "/" : expanded;
}

void but_sel_path_clicked(App& app) {
    AppState& s = app.state;
    std::string chosen = app.ui.choose_directory("保存文件/目录", expand_home(s.save_path));
    if (!chosen.empty()) s.save_path = std::move(chosen);
}

}  // namespace paperlark
