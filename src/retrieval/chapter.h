// Chapter text: fetching the chapter page (and its later pages) at the row's address
// (address.h), and stripping the markup of its content element.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/list_mode.h"
#include "retrieval/detect_text.h"
#include "retrieval/illustrations.h"
#include "settings/settings.h"

namespace paperlark {

// The markup with every "<br/>" a line feed and every tag text (a "<" up to the next
// ">") removed, up to a "<" that no ">" follows. One linear pass.
std::string strip_markup(std::string markup);

struct PageRules;

// The text of the first element whose id is exactly "content", or "None". With rules, the
// first element CONTENT_SELECTOR selects instead, and without what REMOVE_SELECTOR selects;
// selecting ends with "None" once `cancel` is set.
std::string chapter_text_from_page(std::string_view utf8_page, const PageRules* rules = nullptr);

namespace html {
class Document;
}
class IllustrationMarks;
// The same on a page already parsed; with `marks`, each illustration in the element stands
// there as a line with its mark (illustrations.h).
std::string chapter_text_from_document(const html::Document& doc, const PageRules* rules,
                                       const std::atomic<bool>* cancel = nullptr,
                                       IllustrationMarks* marks = nullptr);

class ChapterAddresses;

struct ChapterText {
    bool fetched = false;  // false: the transfer failed, see error
    // Given up for a stop or the window closing, not for what the site answered: nothing
    // of it is saved, and the row stays to fetch.
    bool cancelled = false;
    std::string text;     // the chapter text, or "None" without content element or when blocked
    std::string address;  // the address that was requested
    std::string error;    // also why a fetched chapter is "None": cut at kMaxChapterPages, a
                          // later page on another site
    long status = 0;
    std::optional<double> retry_after;  // what a 429 or 503 asked for, when the user counts them
    bool throttled = false;             // a block page by the user's rules, or a 429 or 503 answer
    bool overloaded = false;            // a page's transfer timed out or was refused
    std::vector<std::string> notes;     // illustrations left out, and why
    // The illustrations kept, the k-th at k - 1; nothing when they were not looked for.
    std::optional<std::vector<std::string>> illustrations;
};

// Joins, fetches with CONNECT_TIMEOUT and the request settings, decodes with the
// encoding and extracts; a block page by the user's rules gives "None". Throws
// codec::UnknownEncoding for an encoding that names none. `cancel` ends the transfer
// from another thread.
// In detected mode the href is an address of its own (resolved against the table of
// contents when relative) and the text is found by detection.
// In detected mode, and with NEXT_PAGE, the chapter's later pages are fetched and their
// texts joined (continuation.h); a link to one of `rows` is never such a page. When one of
// them fails, the whole chapter does, and so does one that goes on past kMaxChapterPages.
// `pause` waits before each later page (the crawl's
// pacing) and says false when the chapter is to be given up (a stop, the window closing).
// With `keep`, IMAGES on, and in detected mode or with CONTENT_SELECTOR, the illustrations
// in the text are fetched after the pages, paced the same way, and given to `keep`; the text
// has the line that `keep` gives for each ("[插图 <file>]", illustrations.h). One whose
// transfer fails fails the chapter.
using PagePause = std::function<bool()>;
ChapterText get_text(std::string_view toc_address, std::string_view href, const Settings& settings,
                     std::string_view encoding, const std::atomic<bool>* cancel = nullptr,
                     ListMode mode = ListMode::Plain, const ChapterAddresses* rows = nullptr,
                     const PagePause& pause = {}, const KeepImage& keep = {});

}  // namespace paperlark
