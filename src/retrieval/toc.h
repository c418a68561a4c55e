// Table-of-contents extraction: the handler of "② 目录提取" and the pure extraction
// of chapter rows and book name from a decoded page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/app_state.h"

namespace paperlark {

struct TocRow {
    std::string title;  // the row element's sole text, untrimmed
    std::string href;   // the first a-descendant's href, unchanged
};

struct Toc {
    std::string book_name;  // all text of the first title element, untrimmed
    std::vector<TocRow> rows;
    bool too_large = false;  // the rows' texts would pass kMaxRowsText; no rows then
    bool too_deep = false;   // nested too deep to parse in reasonable time; not parsed
};

// Nested row elements repeat their text: a page within the body cap could ask for
// gigabytes of titles.
inline constexpr std::size_t kMaxRowsText = 64u << 20;

// Rows and book name of a decoded page.
Toc extract_toc(std::string_view utf8_page);

void but_get_clicked(App& app);

// The handler's work, telling whether the extraction failed in a way that the one-click
// sequence does not go past: an encoding that names none, or a page that could not be
// fetched. Its own refusals (a short address, a page without rows) count as done.
enum class Extraction { Done, Failed };
Extraction get_chapters(App& app);

// The message shown, under the operation's own title, when the encoding box names no
// encoding.
std::string unknown_encoding_text(const std::string& encoding);

}  // namespace paperlark
