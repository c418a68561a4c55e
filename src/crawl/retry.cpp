#include "crawl/retry.h"

#include <memory>

#include "base/codec.h"
#include "base/shorten.h"
#include "crawl/crawl.h"
#include "records/book_file.h"
#include "records/records.h"
#include "retrieval/toc.h"
#include "state/status.h"

namespace paperlark {

namespace {

constexpr const char* kResumeTitle = "重新抓取失败的章节";

bool save_path_given(App& app) {
    if (codec::count_code_points(app.state.save_path) >= 2) return true;
    app.ui.information("抓取内容", "请先指定要保存路径！");
    return false;
}

// The rows are positions in the list of the crawl that failed them, and go into its
// directory with its encodings and book, whatever the window shows now.
void retry_failed_rows(App& app) {
    AppState& s = app.state;
    // Held here: the crawl below puts its own job in its place. Rows that no crawl of
    // this run failed can only be the window's own.
    if (!s.failed_job && !save_path_given(app)) return;
    const std::shared_ptr<const CrawlJob> job =
        s.failed_job ? s.failed_job : std::make_shared<const CrawlJob>(take_crawl_job(s));
    if (!codec::known(job->encoding)) {
        app.ui.information("抓取内容", unknown_encoding_text(job->encoding));
        return;
    }
    if (auto problem = file_encoding_problem(job->settings)) {
        app.ui.information("抓取内容", *problem);
        return;
    }
    // A stop requested while no crawl ran would end this pass after its first row.
    if (s.crawl_state == CrawlState::StopRequested) s.crawl_state = CrawlState::Idle;
    soup_book(app, job, s.failed_rows);
}

void resume_from_record(App& app) {
    AppState& s = app.state;
    if (!save_path_given(app)) return;
    std::string directory = s.save_path;
    if (directory.ends_with("/") || directory.ends_with("\\")) directory.pop_back();
    const std::string shown =
        "“" + shorten(directory + "\\" + s.settings.failure_record_name) + "”";
    const std::string path = directory + "/" + s.settings.failure_record_name;

    std::string bytes;
    std::string reason;
    if (!read_regular_file(path, bytes, reason)) {
        app.ui.information(kResumeTitle, "导入" + shown + "文件错误，请检查保存路径是否正确！");
        return;
    }
    const std::string encoding = record_encoding(s.settings);
    bool undecodable = false;
    const std::vector<std::string> lines =
        split_lines(codec::decode(bytes, encoding, &undecodable));
    if (undecodable) {
        app.ui.information(kResumeTitle, shown + "文件无法按“" + shorten(encoding) +
                                             "”编码读取，请检查该文件或设置中的 DEF_CODE！");
        return;
    }
    if (lines.size() < 2) {
        app.ui.information(kResumeTitle, shown + "文件中未找到章节记录，请重新抓取！");
        return;
    }
    // Checked before anything changes: every row needs a title, a number and an address.
    FailureRecord record = read_failure_record(lines, s.settings.digital_width);
    if (record.chapters.size() != record.hrefs.size()) {
        app.ui.information(kResumeTitle,
                           shown + "文件中的章节名称（" + std::to_string(record.chapters.size()) +
                               "个）与章节网址（" + std::to_string(record.hrefs.size()) +
                               "个）不能一一对应，请检查该文件！");
        return;
    }
    // Checked before anything changes, like the pairing above.
    const std::string encoding_of_pages = record.encoding ? *record.encoding : s.encoding;
    if (!record.chapters.empty() && !codec::known(encoding_of_pages)) {
        app.ui.information(kResumeTitle, record.encoding
                                             ? shown + "文件中的网页编码“" +
                                                   shorten(encoding_of_pages) +
                                                   "”无法识别，请检查该文件！"
                                             : unknown_encoding_text(encoding_of_pages));
        return;
    }
    // The chapter files of this book are in what the record says, whatever FILE_ENCODING
    // says now: the rest are written in it too, and the merge reads them so.
    const std::string file_encoding = record.file_encoding.value_or("");
    if (!record.chapters.empty() && !file_encoding.empty() && !codec::known(file_encoding)) {
        app.ui.information(kResumeTitle, shown + "文件中的章节文件编码“" + shorten(file_encoding) +
                                             "”无法识别，请检查该文件！");
        return;
    }

    // Taken before any event is handled: what the boxes say from now on is for the next
    // crawl. The window shows what the record gave, as before.
    CrawlJob job = take_crawl_job(s);
    if (record.address) job.toc_address = *record.address;
    if (record.encoding) job.encoding = *record.encoding;
    job.list_mode = record.mode;
    job.settings.file_encoding = file_encoding;
    // The directory's book, not the one whose contents the window may show now.
    job.book_info = read_book_file(job.directory);
    job.list.clear();
    for (std::size_t k = 0; k < record.chapters.size(); ++k) {
        job.list.append(std::move(record.chapters[k].second), std::move(record.hrefs[k]),
                        record.chapters[k].first);
    }
    s.crawl_state = CrawlState::Running;
    set_but_status(app, false);
    s.toc_address = job.toc_address;
    s.encoding = job.encoding;
    s.list_mode = job.list_mode;
    // A crawl started from this list is of the resumed book.
    s.book_info = job.book_info;
    s.resumed_files = AppState::ResumedFiles{job.directory, file_encoding};
    s.list = job.list;
    s.list.changed();
    s.failed_rows.clear();
    std::vector<int> all(job.list.size());
    for (std::size_t p = 0; p < all.size(); ++p) all[p] = static_cast<int>(p);
    soup_book(app, std::make_shared<const CrawlJob>(std::move(job)), std::move(all));
    set_but_status(app, true);
    s.crawl_state = CrawlState::Idle;
}

}  // namespace

void but_retry_clicked(App& app) {
    if (!app.state.failed_rows.empty()) {
        retry_failed_rows(app);
    } else {
        resume_from_record(app);
    }
}

}  // namespace paperlark
