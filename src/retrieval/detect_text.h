// Finding the running text of a chapter page without rules, the way readability-style
// extractors do: every run of text scores for the block that holds its paragraph (fully),
// the one above (half) and the next (a third) by its length and commas; the block with the
// best score, less its share of link text, holds the chapter, together with the sibling
// blocks that score close to it or are paragraphs of prose (a chapter split over wrappers,
// cards, sections or around an advertisement). Navigation, scripts, hidden blocks,
// advertisements, captions and comment blocks inside it are left out.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace paperlark {

// What a chapter page without content gives, in either mode.
inline constexpr std::string_view kNoContent = "None";

// The chapter's text as a browser lays it out: source white space one space, one line per
// paragraph, list item, table row, heading or line break ("pre" keeps its lines), lines
// trimmed and blank ones dropped; "None" when no element qualifies. An element with the
// id "content" is taken when it holds the text found (not when it is a whole column
// around it, with comments and teasers).
// With rules, CONTENT_SELECTOR names the element and what REMOVE_SELECTOR selects is left out.
struct PageRules;
std::string detect_chapter_text(std::string_view utf8_page, const PageRules* rules = nullptr);

namespace html {
class Document;
}
class IllustrationMarks;
// The same on a page already parsed.
// Selecting ends with "None" once `cancel` is set. With `marks`, each illustration in the
// text stands there as a line with its mark (illustrations.h).
std::string detect_chapter_text(const html::Document& doc, const PageRules* rules = nullptr,
                                const std::atomic<bool>* cancel = nullptr,
                                IllustrationMarks* marks = nullptr);

}  // namespace paperlark
