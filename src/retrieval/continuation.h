// Chapters split over pages: on a chapter page, the link to the chapter's next page, found
// by evidence that has to agree (the link's words, its address continuing the chapter's
// own, a page counter, a "not finished" notice), never a link to another row of the list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "retrieval/address.h"
#include "settings/settings.h"

namespace paperlark {

namespace html {
class Document;
}

// At most this many pages make one chapter.
inline constexpr int kMaxChapterPages = 20;

// Whether `candidate` continues the chapter at `first` as its page `number` (2 and up):
// "123.html" → "123_2.html", "123-2.html", "123/2.html", "123.html?page=2" and the like.
bool continues_address(std::string_view first, std::string_view candidate, int number);

// A page counter in the text, "(1/3)", "（1/3）", "第1/3页", "第1页/共3页": this page and
// the count.
std::optional<std::pair<int, int>> page_counter(std::string_view text);

// Whether the text says that the chapter goes on on the next page ("本章未完…").
bool says_unfinished(std::string_view text);

// The text without its last lines when they are only such a notice.
std::string without_unfinished_notice(std::string_view text);

// Where the chapter goes on after this page, its page `page_number`, or nothing. `first`
// is the chapter's own address, `visited` the pages already read for it (this one too).
// Nothing once `page_number` reaches `max_pages`.
std::optional<std::string> next_page_address(const html::Document& page,
                                             std::string_view page_address, std::string_view first,
                                             int page_number, std::string_view chapter_text,
                                             const std::vector<std::string>& visited,
                                             const ChapterAddresses* rows,
                                             int max_pages = kMaxChapterPages);

}  // namespace paperlark
