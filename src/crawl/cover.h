// The book's cover, fetched before the first chapter of a crawl that knows its address
// and whose save directory has none yet, paced like a chapter, into "@ images/cover.<ext>".
// It fails no row; the crawl record tells where it went or why it was not taken.
#pragma once

#include "crawl/crawl_job.h"
#include "crawl/pacing.h"
#include "state/app_state.h"

namespace paperlark {

// Puts the job's book information into the save directory's "@ book.ini" for the EPUB,
// also after a restart; a cover of another address that an earlier crawl left there goes.
void keep_book_info(App& app, const CrawlJob& job);

void fetch_cover(App& app, const CrawlJob& job, Pacing& pacing);

}  // namespace paperlark
