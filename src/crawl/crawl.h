// The crawl: the Start/Stop handler and soup_book, which runs passes over list
// positions, retries failed rows by the retry mode, and takes a stop up after the
// current row. Runs on the UI thread; other handlers run inside it at its event-
// processing points (show_process, set_but_status, the pauses between chapters and the
// back-off before a retry pass; not the blocking RETRY_TIME wait), as far as
// state/admission.h admits them.
#pragma once

#include <vector>

#include "state/app_state.h"

namespace paperlark {

// "④ 开始抓取", and "停止并记录" while a crawl runs.
void but_go_clicked(App& app);

// Crawls the rows at these positions, in this order; returns when the crawl has
// ended, finished, been declined or stopped. record_holds_rows: the failure record in
// the save directory already names these rows (a retry or a resume).
void soup_book(App& app, std::vector<int> rows, bool record_holds_rows = true);

}  // namespace paperlark
