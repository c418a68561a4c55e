/*
 * Copies the window's values into a CrawlJob; the settings are derived from the job's own
 * directory, which must be set first.
 */
#include "crawl/crawl_job.h"

#include "records/records.h"

namespace paperlark {

CrawlJob take_crawl_job(const AppState& s) {
    CrawlJob job;
    job.toc_address = s.toc_address;
    job.encoding = s.encoding;
    job.list_mode = s.list_mode;
    job.list = s.list;
    job.directory = pass_directory(s.save_path);
    job.settings = s.files_settings(job.directory);
    job.book_info = s.book_info;
    return job;
}

}  // namespace paperlark
