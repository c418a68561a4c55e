// The crawl: the Start/Stop handler and soup_book, which runs passes over list
// positions, retries failed rows by the retry mode, and takes a stop up after the
// current row. Runs on the UI thread; other handlers run inside it at its event-
// processing points (show_process, set_but_status, the fetches and record writes, the
// pauses between chapters, the RETRY_TIME wait and the back-off before a retry pass), as
// far as state/admission.h admits them. Whatever they change, the running crawl keeps to
// the CrawlJob it was started with.
#pragma once

#include <memory>
#include <vector>

#include "crawl/crawl_job.h"
#include "state/app_state.h"

namespace paperlark {

// "④ 开始抓取", and "停止并记录" while a crawl runs.
void but_go_clicked(App& app);

// Crawls the job's rows at these positions, in this order; returns when the crawl has
// ended, finished, been declined or stopped. record_holds_rows: the failure record in
// the save directory already names these rows (a retry or a resume). The job is kept as
// the one whose rows fail, for "重 试".
void soup_book(App& app, std::shared_ptr<const CrawlJob> job, std::vector<int> rows,
               bool record_holds_rows = true);

}  // namespace paperlark
