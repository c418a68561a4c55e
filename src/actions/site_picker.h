// The site picker and the directory chooser: picking a site sets the encoding name from
// the entry and offers to open the site in the browser; the chooser sets the save path.
// Neither examines nor creates anything on disk. No Qt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "state/app_state.h"

namespace paperlark {

struct SiteEntry {
    std::string name;                     // everything before the encoding's "("
    std::optional<std::string> encoding;  // between that "(" and the last ")"
};

// Splits at the last "(" that has a ")" after it; without one the whole entry is the
// name.
SiteEntry split_site_entry(std::string_view entry);

// Runs on every pick of the site box, `index` being the picked position.
void open_web_url(App& app, int index);

// "~" and "~user" at the start of a path by the usual POSIX rule; any other path, and
// a user who does not exist, unchanged.
std::string expand_home(const std::string& path);

// "浏览..": the directory chooser sets the save path.
void but_sel_path_clicked(App& app);

}  // namespace paperlark
