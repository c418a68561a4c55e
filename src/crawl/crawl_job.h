// What a crawl works on, taken once from the window's values when it starts: the window's
// boxes feed the next crawl, never the running one, so a site pick, an edit of the
// address or a new save directory cannot mix two books in one.
#pragma once

#include <string>

#include "base/list_mode.h"
#include "settings/settings.h"
#include "state/app_state.h"

namespace paperlark {

struct CrawlJob {
    std::string toc_address;
    std::string encoding;
    ListMode list_mode = ListMode::Plain;
    ChapterList list;       // rows, addresses and numbers by position
    std::string directory;  // the save directory, without a trailing "/"
    Settings settings;
    BookInfo book_info;  // a resumed crawl's: the save directory's "@ book.ini"
};

CrawlJob take_crawl_job(const AppState& s);

}  // namespace paperlark
