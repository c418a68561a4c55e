// The book's cover, fetched before the first chapter of a crawl that knows its address
// and whose save directory has none yet, paced like a chapter, into "@ images/cover.<ext>".
// It fails no row; the crawl record tells where it went or why it was not taken.
#pragma once

#include "crawl/crawl_job.h"
#include "crawl/pacing.h"
#include "state/app_state.h"

namespace paperlark {

void fetch_cover(App& app, const CrawlJob& job, Pacing& pacing);

}  // namespace paperlark
