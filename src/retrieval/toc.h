// Table-of-contents extraction: chapter rows and book name from a decoded page.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace paperlark {

struct TocRow {
    std::string title;  // the row element's sole text, untrimmed; a selected one's bounded text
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

// A selected row's title is read from at most this much of the page: an element that
// holds the rest of a hostile page costs no more than a sound one.
inline constexpr std::size_t kMaxTitleBytes = 1024;
inline constexpr std::size_t kMaxTitleVisits = 4096;

namespace html {
class Selector;
}

// Rows and book name of a decoded page: the "dd" rows, or the elements `rows` selects
// (none once `cancel` is set).
Toc extract_toc(std::string_view utf8_page, const html::Selector* rows = nullptr,
                const std::atomic<bool>* cancel = nullptr);

// The message shown, under the operation's own title, when the encoding box names no
// encoding.
std::string unknown_encoding_text(const std::string& encoding);

}  // namespace paperlark
