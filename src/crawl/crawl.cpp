#include "crawl/crawl.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "base/codec.h"
#include "base/shorten.h"
#include "base/temporary_files.h"
#include "crawl/cover.h"
#include "crawl/crawl_job.h"
#include "crawl/fetch_pool.h"
#include "crawl/in_flight.h"
#include "crawl/pacing.h"
#include "records/book_file.h"
#include "records/records.h"
#include "retrieval/address.h"
#include "retrieval/chapter.h"
#include "retrieval/continuation.h"
#include "retrieval/http.h"
#include "retrieval/image.h"
#include "retrieval/page_rules.h"
#include "retrieval/request_options.h"
#include "retrieval/toc.h"
#include "state/status.h"

namespace paperlark {

namespace {

constexpr const char* kCrawlTitle = "抓取内容";
constexpr const char* kStopTitle = "停止抓取";

std::string fill(std::string text, std::initializer_list<std::string> values) {
    std::size_t from = 0;
    for (const std::string& value : values) {
        const std::size_t at = text.find("{}", from);
        if (at == std::string::npos) break;
        text.replace(at, 2, value);
        from = at + value.size();
    }
    return text;
}

// Characters that the chapter files' encoding could not hold; they were replaced.
std::string replaced_text(std::size_t count) {
    return "无法写入的字符" + std::to_string(count) + "个已替换";
}

std::string format_one_decimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

enum class PassEnd { Complete, Stopped };

bool pause_shown(App& app, double seconds);

// The job's encoding is none that the converters know.
struct EncodingFault {
    std::string encoding;
};

// A setting that makes every request fail until it is mended and the program restarted.
struct SetupFault {
    std::string message;
};

// One pass over `rows`. The failure record is kept in memory and written whole under a
// temporary name, so that it is never seen torn: when the pass begins it names every row
// of the pass, every few seconds the rows not done yet, and at the end of the pass exactly
// its failures (and the stop entries after a stop). A crash at any moment therefore
// leaves a record that names every row still to fetch. The crawl record is appended to
// and flushed per entry.
class Pass {
  public:
    // stopped_before: a stop request ended the pause before this pass; it is taken up
    // before the first row, as one during the first row's own pause would be.
    Pass(App& app, const CrawlJob& job, const std::vector<int>& rows, Pacing& pacing,
         InFlightLimit& limit, std::size_t& replaced, bool record_holds_rows,
         bool stopped_before = false)
        : m_app(app),
          m_s(app.state),
          m_job(job),
          m_rows(rows),
          m_pacing(pacing),
          m_limit(limit),
          m_replaced(replaced),
          m_record_holds_rows(record_holds_rows),
          m_stopped_before(stopped_before) {}

    PassEnd run();
    const std::string& directory() const { return m_directory; }
    bool saved_any() const { return m_progress > m_loss; }

  private:
    PassEnd run_parallel();
    PassEnd end_pass();
    bool pause_before();
    std::string suffixes() const;
    void crawl_row(int p);
    std::optional<std::string> setup_problem() const;
    ChapterText fetch_row(int p, const ChapterAddresses* rows, const std::atomic<bool>& cancel);
    void learn(const ChapterText& chapter);
    void save_row(int p, ChapterText chapter);
    std::string header_now() const;
    std::string entries_of_rows(std::size_t from_index) const;
    const ChapterAddresses* list_addresses();
    bool pause_between_pages(const std::atomic<bool>& cancel);
    std::string entries_after(int p) const;
    bool write_record(const std::string& text);
    void checkpoint(std::size_t next_index);
    void take_up_stop(int p);
    void end_after_write_error(const WriteError& error, int first_unsaved, long long saved);
    void end_after_fault(const std::string& message, int first_unsaved, long long saved);
    void end_without_record(long long saved, const std::vector<int>& unsaved);
    std::string record_message() const;
    std::vector<int> rows_after(int p) const;
    void keep_pending_rows(const std::vector<int>& unsaved);
    void close_log();

    App& m_app;
    AppState& m_s;
    const CrawlJob& m_job;
    const std::vector<int>& m_rows;
    Pacing& m_pacing;
    InFlightLimit& m_limit;
    std::size_t& m_replaced;  // characters the chapter files could not hold, in this crawl
    std::string m_directory;
    std::string m_record_path;
    std::vector<std::string> m_unsynced;  // chapter files saved since the last record
    std::unique_ptr<RecordFile> m_log;
    std::string m_header;                    // as at the pass's first failure
    std::string m_failures;                  // the failure entries of the pass so far
    std::optional<int> m_failure_entry_row;  // the current row, once its failure entry is out
    // Rows given up for the stop or the close under way: not saved, so that their earlier
    // files stay as they were; their entries are among the failures', for every record.
    std::vector<int> m_cancelled_rows;
    bool m_record_holds_rows;   // the record on disk names every row still to fetch
    std::string m_last_reason;  // why a chapter read in full was last given up
    bool m_stopped_before;
    std::string m_record_error;  // why the record could not be written last
    std::chrono::steady_clock::time_point m_checkpointed;
    long long m_progress = 0;
    long long m_loss = 0;
    // The list's own addresses, for chapters split over pages; made at the first use.
    std::optional<ChapterAddresses> m_list_addresses;
};

// Often enough that a crash costs little work, rarely enough to cost no time.
constexpr auto kCheckpointEvery = std::chrono::seconds(2);

PassEnd Pass::run() {
    m_directory = m_job.directory;
    m_record_path = m_directory + "/" + m_job.settings.failure_record_name;
    remove_stale_temporaries(m_directory);
    remove_stale_temporaries(m_directory + "/" + kImagesFolder);
    m_s.failed_rows.clear();
    if (!write_record(header_now() + entries_of_rows(0))) {
        end_without_record(0, m_rows);
        return PassEnd::Stopped;
    }
    m_record_holds_rows = true;
    try {
        m_log =
            std::make_unique<RecordFile>(m_directory + "/" + m_job.settings.crawl_record_name,
                                         record_encoding(m_job.settings), RecordFile::Mode::Append);
    } catch (const WriteError& error) {
        end_after_write_error(error, m_rows.empty() ? 0 : m_rows.front(), 0);
        return PassEnd::Stopped;
    }
    if (m_job.settings.parallel > 1) return run_parallel();
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const int p = m_rows[i];
        if ((i == 0 && m_stopped_before) || !pause_before()) {
            // As after the row before: every row from this one on goes into the record.
            take_up_stop(i == 0 ? p - 1 : m_rows[i - 1]);
            return PassEnd::Stopped;
        }
        ++m_progress;
        show_process(m_app, m_progress, static_cast<long long>(m_rows.size()),
                     std::string(kProgressTemplate) +
                         m_job.list.rows.at(static_cast<std::size_t>(p)) + suffixes());
        try {
            crawl_row(p);
        } catch (const WriteError& error) {
            end_after_write_error(error, p, m_progress - 1);
            return PassEnd::Stopped;
        } catch (const EncodingFault& fault) {
            end_after_fault(unknown_encoding_text(fault.encoding), p, m_progress - 1);
            return PassEnd::Stopped;
        } catch (const SetupFault& fault) {
            end_after_fault(fault.message, p, m_progress - 1);
            return PassEnd::Stopped;
        }
        if (m_s.crawl_state == CrawlState::StopRequested || !m_cancelled_rows.empty()) {
            take_up_stop(p);
            return PassEnd::Stopped;
        }
        checkpoint(i + 1);
    }
    return end_pass();
}

PassEnd Pass::end_pass() {
    close_log();
    if (!write_record(m_failures.empty() ? std::string() : m_header + m_failures)) {
        end_without_record(m_progress, {});
        return PassEnd::Stopped;
    }
    return PassEnd::Complete;
}

ChapterOutcome outcome_of(const ChapterText& chapter) {
    if (chapter.throttled || chapter.overloaded) return ChapterOutcome::Strained;
    if (chapter.fetched && chapter.text != kNoContent) return ChapterOutcome::Clean;
    return ChapterOutcome::Failed;
}

// Several rows in flight at once (PARALLEL). Their requests start in the order of the
// pass, spaced by the pacing and the limit, on the pool's threads; their files and
// record entries are written here, in the order of the pass, so that the failure
// record always names every row from the first one not written on. A stop lets the
// requests in flight end and saves them before it is taken up, but for a chapter waiting
// for a later page or a picture, which it cancels; the window closing cancels them all.
// A cancelled chapter is not saved and stays in the record.
PassEnd Pass::run_parallel() {
    if (m_stopped_before) {
        take_up_stop(m_rows.front() - 1);
        return PassEnd::Stopped;
    }
    const ChapterAddresses* rows = list_addresses();  // made here: the fetches only read it
    const auto most = static_cast<std::size_t>(m_job.settings.parallel);
    FetchPool pool(m_job.settings.parallel);
    std::map<std::size_t, FetchPool::Ended> ended;  // by index in the pass, not written yet
    std::vector<double> started_at(m_rows.size());
    double last_start = -std::numeric_limits<double>::infinity();
    std::size_t next_start = 0;
    std::size_t next_write = 0;
    bool stopping = false;
    std::optional<std::string> fault;  // found before the row at next_start
    try {
        for (;;) {
            // A stop taken up at an event point is seen before the next start, as a sequential
            // crawl sees it after its row.
            while (!stopping && m_s.crawl_state != CrawlState::StopRequested && !fault &&
                   next_start < m_rows.size() &&
                   pool.in_flight() < static_cast<std::size_t>(m_limit.now()) &&
                   next_start - next_write < 2 * most) {
                // The limit's spacing, mostly a fraction of a second, is shown when it is long.
                const double spaced = m_limit.gap() - (steady_seconds() - last_start);
                const double paced = m_pacing.before_request(std::max(0.0, spaced));
                const bool go_on = paced > spaced || spaced >= 1 ? pause_shown(m_app, paced)
                                                                 : wait_responsive(m_app, paced);
                if (!go_on) {
                    stopping = true;
                    break;
                }
                fault = setup_problem();
                if (fault) break;
                const int p = m_rows[next_start];
                show_process(m_app, static_cast<long long>(next_start) + 1,
                             static_cast<long long>(m_rows.size()),
                             std::string(kProgressTemplate) +
                                 m_job.list.rows.at(static_cast<std::size_t>(p)) + suffixes() +
                                 "--并发" + std::to_string(pool.in_flight() + 1));
                last_start = steady_seconds();
                started_at[next_start] = last_start;
                m_limit.started(last_start);
                pool.start(next_start, [this, p, rows](const std::atomic<bool>& cancel) {
                    return fetch_row(p, rows, cancel);
                });
                ++next_start;
            }
            if (m_s.crawl_state == CrawlState::StopRequested) stopping = true;
            if (pool.in_flight() == 0) break;
            std::vector<FetchPool::Ended> taken;
            m_app.fetch([&](const std::atomic<bool>& cancel) { taken = pool.take(cancel); });
            for (FetchPool::Ended& one : taken) {
                // A strain already answered by a cut does not feed the back-off again.
                if (m_limit.chapter_came(outcome_of(one.chapter), started_at[one.index]))
                    learn(one.chapter);
                else
                    m_pacing.server_asked(one.chapter.retry_after);
                const std::size_t index = one.index;
                ended.emplace(index, std::move(one));
            }
            for (auto it = ended.find(next_write); it != ended.end(); it = ended.find(next_write)) {
                FetchPool::Ended one = std::move(it->second);
                ended.erase(it);
                ++m_progress;
                if (one.failure) {
                    try {
                        std::rethrow_exception(one.failure);
                    } catch (const codec::UnknownEncoding&) {
                        throw EncodingFault{m_job.encoding};
                    }
                }
                save_row(m_rows[next_write], std::move(one.chapter));
                ++next_write;
                checkpoint(next_write);
            }
        }
    } catch (const WriteError& error) {
        pool.cancel();
        end_after_write_error(error, m_rows[next_write], m_progress - 1);
        return PassEnd::Stopped;
    } catch (const EncodingFault& encoding_fault) {
        pool.cancel();
        end_after_fault(unknown_encoding_text(encoding_fault.encoding), m_rows[next_write],
                        m_progress - 1);
        return PassEnd::Stopped;
    }
    // Every row started is written.
    if (fault) {
        m_failure_entry_row.reset();
        end_after_fault(*fault, m_rows[next_write], m_progress);
        return PassEnd::Stopped;
    }
    if (stopping || !m_cancelled_rows.empty()) {
        take_up_stop(next_write == 0 ? m_rows.front() - 1 : m_rows[next_write - 1]);
        return PassEnd::Stopped;
    }
    return end_pass();
}

std::string Pass::suffixes() const {
    std::string text;
    if (m_loss > 0) text += "--抓取失败共" + std::to_string(m_loss) + "篇！";
    if (m_replaced > 0) text += "--" + replaced_text(m_replaced) + "！";
    if (!m_last_reason.empty()) text += "--" + m_last_reason + "！";
    if (m_s.retry_passes > 0) text += "【重试" + std::to_string(m_s.retry_passes) + "】";
    return text;
}

std::string Pass::header_now() const {
    return failure_header(m_job.toc_address, m_job.encoding, m_job.list_mode,
                          m_job.settings.file_encoding);
}

// Entries for the rows of the pass from this index on, in the order of the pass.
std::string Pass::entries_of_rows(std::size_t from_index) const {
    std::string text;
    for (std::size_t i = from_index; i < m_rows.size(); ++i) {
        const auto q = static_cast<std::size_t>(m_rows[i]);
        text += failure_entry(m_job.settings, m_job.list.numbers[q], m_job.list.rows[q],
                              m_job.list.hrefs[q]);
    }
    return text;
}

// Stop entries: every list row after p, in list order. p is -1 for a stop before a
// pass's first row, when that row is row 0.
std::string Pass::entries_after(int p) const {
    std::string text;
    for (auto q = static_cast<std::size_t>(std::max(p + 1, 0)); q < m_job.list.size(); ++q) {
        text += failure_entry(m_job.settings, m_job.list.numbers[q], m_job.list.rows[q],
                              m_job.list.hrefs[q]);
    }
    return text;
}

bool Pass::write_record(const std::string& text) {
    const std::vector<std::string> saved = std::exchange(m_unsynced, {});
    const std::string encoding = record_encoding(m_job.settings);
    bool written = false;
    std::string reason;
    // Off the window's thread: a slow disk must not freeze it.
    m_app.ui.run_file_work([&] {
        try {
            // The chapter files saved since the last record are on disk before the record
            // stops naming their rows: after a power cut each row is in a file or in the
            // record.
            sync_files(m_directory, saved);
            replace_file(m_record_path, text, encoding);
            written = true;
        } catch (const WriteError& error) {
            reason = error.reason;
        }
    });
    if (!written) {
        // The old record still names their rows; the next record syncs them again.
        m_unsynced.insert(m_unsynced.begin(), saved.begin(), saved.end());
        m_record_error = reason;
        return false;
    }
    m_checkpointed = std::chrono::steady_clock::now();
    return true;
}

// The failures so far and the rows not begun yet. When it cannot be written, the
// record before it still names all of them.
void Pass::checkpoint(std::size_t next_index) {
    if (next_index >= m_rows.size() ||
        std::chrono::steady_clock::now() - m_checkpointed < kCheckpointEvery)
        return;
    write_record((m_header.empty() ? header_now() : m_header) + m_failures +
                 entries_of_rows(next_index));
}

// A pause with the seconds shown after the status line; false when a stop request
// ended it.
bool pause_shown(App& app, double seconds) {
    if (seconds <= 0) return true;
    AppState& s = app.state;
    const std::string shown = s.status_text;
    s.status_text = shown + "（" + format_one_decimal(seconds) + "秒后抓取下一章节）";
    const bool go_on = wait_responsive(app, seconds);
    s.status_text = shown;
    return go_on;
}

// The pause before the next row's request; false when a stop request ended it.
bool Pass::pause_before() {
    return pause_shown(m_app, m_pacing.before_request());
}

const ChapterAddresses* Pass::list_addresses() {
    if (m_job.list_mode != ListMode::Detected && !m_job.settings.next_page) return nullptr;
    if (!m_list_addresses)
        m_list_addresses.emplace(m_job.toc_address, m_job.list.hrefs, m_job.list_mode);
    return &*m_list_addresses;
}

// The pause before a chapter's later page, on the fetch's thread; false when a stop or
// the window closing ended it.
bool Pass::pause_between_pages(const std::atomic<bool>& cancel) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(m_pacing.before_request()));
    const auto stopped = [&] { return cancel.load() || m_app.stop_signal.load(); };
    while (!stopped() && Clock::now() < until) {
        std::this_thread::sleep_for(
            std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(20)));
    }
    return !stopped();
}

// Why the settings make every request fail, or nothing.
std::optional<std::string> Pass::setup_problem() const {
    if (auto problem =
            http::setting_problem(web_request(m_job.settings, m_job.toc_address, std::nullopt)))
        return *problem + "。";
    if (auto problem = selector_problem(m_job.settings)) return *problem + "。";
    return std::nullopt;
}

void Pass::crawl_row(int p) {
    if (auto problem = setup_problem()) {
        m_failure_entry_row.reset();
        throw SetupFault{*problem};
    }
    const ChapterAddresses* rows = list_addresses();
    ChapterText chapter;
    try {
        m_app.fetch([&](const std::atomic<bool>& cancel) { chapter = fetch_row(p, rows, cancel); });
    } catch (const codec::UnknownEncoding&) {
        throw EncodingFault{m_job.encoding};
    }
    learn(chapter);
    save_row(p, std::move(chapter));
}

// On a fetch's thread: reads only the job, and the pacing under its lock.
ChapterText Pass::fetch_row(int p, const ChapterAddresses* rows, const std::atomic<bool>& cancel) {
    const long long number = m_job.list.numbers.at(static_cast<std::size_t>(p));
    // Written as they come, so that a chapter of many holds none of them in memory; marked
    // in the chapter file's encoding.
    const std::string encoding = files_encoding(m_job.settings, m_job.encoding);
    const KeepImage keep = [this, number, &encoding](int k, ImageKind kind,
                                                     std::string_view bytes) {
        KeptImage kept;
        kept.file = illustration_file_name(m_job.settings, number, k, file_extension(kind), bytes);
        kept.line = illustration_line(kept.file, encoding);
        kept.error = write_image_file(m_directory, kept.file, bytes).value_or(std::string());
        return kept;
    };
    // A chapter's later pages and illustrations are paced like the rows.
    return get_text(
        m_job.toc_address, m_job.list.hrefs.at(static_cast<std::size_t>(p)), m_job.settings,
        m_job.encoding, &cancel, m_job.list_mode, rows,
        [this, &cancel] { return pause_between_pages(cancel); }, keep);
}

void Pass::learn(const ChapterText& chapter) {
    m_pacing.server_asked(chapter.retry_after);
    if (chapter.fetched) m_pacing.chapter_answered(chapter.throttled);
}

void Pass::save_row(int p, ChapterText chapter) {
    const auto row = static_cast<std::size_t>(p);
    const std::string& title = m_job.list.rows.at(row);
    const std::string& href = m_job.list.hrefs.at(row);
    const long long number = m_job.list.numbers.at(row);
    const std::string safe = file_safe_title(title);
    m_failure_entry_row.reset();
    if (chapter.cancelled) {
        m_cancelled_rows.push_back(p);
        --m_progress;
        if (m_header.empty()) m_header = header_now();
        m_failures += failure_entry(m_job.settings, number, safe, href);
        return;
    }
    // A failed transfer counts like a page without content: retried by the retry mode.
    const bool failed = !chapter.fetched || chapter.text == kNoContent;
    // A chapter given up after its pages were read (cut at the page cap, a later page on
    // another site) says why in the crawl record: nothing else tells it from a page without
    // text. The failure record keeps the lines the resume reads.
    const std::string reason = chapter.fetched && failed ? chapter.error : std::string();
    if (!reason.empty()) m_last_reason = reason;
    const std::string text = failed ? std::string() : std::move(chapter.text);
    if (failed) {
        ++m_loss;
        m_s.failed_rows.push_back(p);
        if (m_loss == 1) m_header = header_now();
        m_failures += failure_entry(m_job.settings, number, safe, href);
        m_failure_entry_row = p;
    }
    // The file first: a crawl record entry names a chapter that is saved.
    std::size_t replaced = 0;
    m_unsynced.push_back(write_chapter_file(m_directory, m_job.settings, number, title, text,
                                            files_encoding(m_job.settings, m_job.encoding),
                                            &replaced));
    if (!failed && chapter.illustrations)
        remove_stale_illustrations(m_directory, m_job.settings, number, *chapter.illustrations,
                                   files_encoding(m_job.settings, m_job.encoding));
    m_replaced += replaced;
    m_log->write(crawl_entry(m_job.settings, p + 1LL, safe, m_job.toc_address, href,
                             m_app.clock.local_time_text(), codec::count_code_points(text),
                             replaced, reason, chapter.notes));
}

void Pass::close_log() {
    if (!m_log) return;
    try {
        m_log->close();
    } catch (const WriteError&) {
        // Each entry was flushed when it was written; nothing is left to lose.
    }
}

void Pass::take_up_stop(int p) {
    close_log();
    const long long total = static_cast<long long>(m_rows.size());
    if (!write_record((m_header.empty() ? header_now() : m_header) + m_failures +
                      entries_after(p))) {
        end_without_record(m_progress, rows_after(p));
        return;
    }
    m_s.failed_rows.clear();
    show_process(m_app, m_progress, total,
                 fill("停止抓取:已抓取{}篇章节,余下章节{}篇！",
                      {std::to_string(m_progress), std::to_string(total - m_progress)}));
    m_app.ui.information(kStopTitle, fill("已抓取{}篇章节，余下章节可用【重试】按键继续！注意：\n"
                                          "【开始抓取】为全部重新开始！！！\n"
                                          "【重试】为继续往后抓取章节，关闭程序不影响继续抓取。",
                                          {std::to_string(m_progress)}));
    if (m_s.one_click_step == OneClickStep::Idle) m_s.crawl_state = CrawlState::Idle;
}

void Pass::end_after_write_error(const WriteError& error, int first_unsaved, long long saved) {
    end_after_fault("无法写入文件“" + shorten(error.path) + "”：" + error.reason + "。",
                    first_unsaved, saved);
}

// What the user is told when the failure record could not be written: whether the one
// on disk still names every row to fetch, and what to do.
std::string Pass::record_message() const {
    const std::string shown = "“" + shorten(m_record_path) + "”";
    if (m_record_holds_rows) {
        return "无法更新失败记录" + shown + "：" + m_record_error +
               "。已保留上一次完整的失败记录。抓取已停止，排除问题（如腾出磁盘空间）后可用【重试】"
               "按键继续，关闭程序也不影响继续抓取。";
    }
    return "无法写入失败记录" + shown + "：" + m_record_error +
           "。抓取已停止，排除问题（如腾出磁盘空间）后可用【重试】按键继续；在此之前请勿关闭"
           "程序，否则余下的章节需重新开始抓取。";
}

std::vector<int> Pass::rows_after(int p) const {
    std::vector<int> rows;
    for (int q = std::max(p + 1, 0); q < static_cast<int>(m_job.list.size()); ++q)
        rows.push_back(q);
    return rows;
}

// Without a record written, this run's "重 试" takes the failed and unsaved rows from
// failed_rows.
void Pass::keep_pending_rows(const std::vector<int>& unsaved) {
    std::vector<int> pending = m_s.failed_rows;
    pending.insert(pending.end(), m_cancelled_rows.begin(), m_cancelled_rows.end());
    for (int q : unsaved) {
        if (std::find(pending.begin(), pending.end(), q) == pending.end()) pending.push_back(q);
    }
    m_s.failed_rows = std::move(pending);
}

void Pass::end_without_record(long long saved, const std::vector<int>& unsaved) {
    close_log();
    keep_pending_rows(unsaved);
    const long long total = static_cast<long long>(m_rows.size());
    m_s.status_text = fill("停止抓取:已抓取{}篇章节,余下章节{}篇！",
                           {std::to_string(saved), std::to_string(total - saved)});
    set_but_status(m_app, true);
    m_app.ui.information(kCrawlTitle, record_message());
    m_s.crawl_state =
        m_s.one_click_step == OneClickStep::Idle ? CrawlState::Idle : CrawlState::StopRequested;
}

// Ends the crawl like a stop: what is still unsaved goes into the failure record, so
// that "重 试" continues once the cause is mended.
void Pass::end_after_fault(const std::string& message, int first_unsaved, long long saved) {
    close_log();
    // A row whose failure entry is already out is not listed twice.
    const int after = m_failure_entry_row == first_unsaved ? first_unsaved : first_unsaved - 1;
    const bool recorded = write_record((m_header.empty() ? header_now() : m_header) + m_failures +
                                       entries_after(after));
    if (recorded) {
        m_s.failed_rows.clear();
    } else {
        keep_pending_rows(rows_after(after));
    }
    const long long total = static_cast<long long>(m_rows.size());
    m_s.status_text = fill("停止抓取:已抓取{}篇章节,余下章节{}篇！",
                           {std::to_string(saved), std::to_string(total - saved)});
    set_but_status(m_app, true);
    m_app.ui.information(kCrawlTitle, recorded
                                          ? message + "抓取已停止，排除问题后可用【重试】按键继续。"
                                          : message + record_message());
    m_s.crawl_state =
        m_s.one_click_step == OneClickStep::Idle ? CrawlState::Idle : CrawlState::StopRequested;
}

void finish(App& app, const CrawlJob& job, std::size_t replaced) {
    AppState& s = app.state;
    // A retry started with "重 试" from idle controls leaves the state as it found it.
    if (s.crawl_state == CrawlState::Running) s.crawl_state = CrawlState::Finished;
    s.looks[Control::btn_merge] = true;
    s.looks.merge_colour = Colour::Red;
    std::string text = "抓取完成！一共抓取章节" + std::to_string(job.list.size()) + "篇。";
    if (s.retry_passes > 0) text += "共重试" + std::to_string(s.retry_passes) + "次！";
    if (replaced > 0) {
        text += "有" + std::to_string(replaced) + "个字符无法用“" +
                shorten(files_encoding(job.settings, job.encoding)) +
                "”编码写入章节文件，已替换，设置 FILE_ENCODING=utf-8 可保留全部字符！";
    }
    const auto n = static_cast<long long>(job.list.size());
    show_process(app, n, n > 0 ? n : 1, text);
}

struct RunningCrawl {
    explicit RunningCrawl(AppState& state) : s(state) { ++s.crawls_running; }
    ~RunningCrawl() { --s.crawls_running; }
    AppState& s;
};

// The passes with their retries; false when a stop or a fault ended the crawl.
bool run_passes(App& app, const CrawlJob& job, std::vector<int> rows, bool record_holds_rows,
                bool stop_asked_before, std::size_t& replaced) {
    AppState& s = app.state;
    Pacing pacing(job.settings);
    InFlightLimit limit(job.settings.parallel);
    fetch_cover(app, job, pacing);
    // A stop asked for while the book's information was written or its cover fetched is
    // taken up before the first row, in both kinds of pass.
    bool stopped_in_pause = !stop_asked_before && s.crawl_state == CrawlState::StopRequested;
    for (;;) {
        Pass pass(app, job, rows, pacing, limit, replaced, record_holds_rows, stopped_in_pause);
        if (pass.run() == PassEnd::Stopped) return false;
        record_holds_rows = true;  // the record of this pass names the rows of the next
        if (s.failed_rows.empty()) break;
        ++s.retry_passes;
        if (s.retry_mode == RetryMode::Ask) {
            Answer answer = app.ui.ask_yes_no_cancel("是否重试抓取",
                                                     fill("共有{}个章节未能抓取成功，是否重试?",
                                                          {std::to_string(s.failed_rows.size())}));
            if (answer != Answer::Yes) {
                app.ui.information("请查看失败记录", "请打开\"" +
                                                         shorten(pass.directory() + "\\" +
                                                                 job.settings.failure_record_name) +
                                                         "\"文件查看抓取失败的详细信息！");
                break;
            }
        } else {
            // Passes that save nothing (a site down, or blocking every request) must not
            // follow each other at full speed.
            const double back_off = pacing.after_pass(pass.saved_any());
            double still = back_off;
            bool go_on = true;
            if (s.retry_mode == RetryMode::AfterPause) {
                // RETRY_TIME passes without a word in the status line, the window reacting.
                go_on = wait_responsive(app, job.settings.retry_pause);
                pacing.waited(job.settings.retry_pause);
                still -= job.settings.retry_pause;
            }
            stopped_in_pause = !(go_on && pause_shown(app, still));
        }
        rows = s.failed_rows;  // the next pass empties failed_rows and fills it anew
    }
    return true;
}

}  // namespace

void soup_book(App& app, std::shared_ptr<const CrawlJob> shared_job, std::vector<int> rows,
               bool record_holds_rows) {
    if (rows.empty()) return;
    AppState& s = app.state;
    // Held here as well: whatever replaces the state's job, this crawl keeps its own.
    const CrawlJob& job = *shared_job;
    s.failed_job = shared_job;
    const bool stop_asked_before = s.crawl_state == CrawlState::StopRequested;
    app.stop_signal = stop_asked_before;
    std::size_t replaced = 0;
    bool ran = false;
    {
        // Counted from its first file write: a click or a close at any event point from
        // here on meets a running crawl. The finish lies outside: a Start click there is
        // no stop request for a crawl that ran.
        RunningCrawl running(s);
        keep_book_info(app, job);
        ran = run_passes(app, job, std::move(rows), record_holds_rows, stop_asked_before, replaced);
    }
    if (ran) finish(app, job, replaced);
    // A stop asked for after the last row finds nothing left to stop: the crawl has ended,
    // and the next click starts a new one.
    if (s.crawl_state == CrawlState::StopRequested && s.one_click_step == OneClickStep::Idle)
        s.crawl_state = CrawlState::Idle;
}

void but_go_clicked(App& app) {
    AppState& s = app.state;
    if (s.list.size() == 0) {
        app.ui.information(kCrawlTitle, "请先从目录页面提取章节信息！");
        return;
    }
    if (codec::count_code_points(s.save_path) < 2) {
        app.ui.information(kCrawlTitle, "请先指定要保存路径！");
        return;
    }
    CrawlState state = s.crawl_state;
    // A retry started with the button runs with idle controls: Start then asks it to stop.
    if ((state == CrawlState::Idle || state == CrawlState::Finished) && s.crawls_running > 0)
        state = CrawlState::Running;
    if (state == CrawlState::Idle && !codec::known(s.encoding)) {
        app.ui.information(kCrawlTitle, unknown_encoding_text(s.encoding));
        return;
    }
    if (state == CrawlState::Idle) {
        if (auto problem = file_encoding_problem(s.settings)) {
            app.ui.information(kCrawlTitle, *problem);
            return;
        }
    }
    std::error_code ec;
    if (!std::filesystem::exists(s.save_path, ec)) {
        std::filesystem::create_directories(s.save_path, ec);
        // A stop request still goes through; only a new crawl needs the directory.
        if (ec && state == CrawlState::Idle) {
            app.ui.information(kCrawlTitle, "无法创建保存目录“" + shorten(s.save_path) + "”：" +
                                                system_reason(ec.value()) + "。");
            return;
        }
    }
    switch (state) {
        case CrawlState::Idle: {
            // Taken before any event is handled: what the boxes say from now on is for the
            // next crawl.
            // A new crawl writes every file anew, as the settings say.
            s.resumed_files.reset();
            auto job = std::make_shared<const CrawlJob>(take_crawl_job(s));
            s.crawl_state = CrawlState::Running;
            set_but_status(app, false);
            std::vector<int> all(job->list.size());
            for (std::size_t p = 0; p < all.size(); ++p) all[p] = static_cast<int>(p);
            // The record in the directory may be an earlier crawl's, of other rows.
            soup_book(app, std::move(job), std::move(all), false);
            break;
        }
        case CrawlState::Finished:
            // Nothing runs any more: the click returns the controls to idle, and the next
            // one starts a new crawl.
            s.crawl_state = CrawlState::Idle;
            set_but_status(app, true);
            break;
        case CrawlState::Running:
            if (s.one_click_step != OneClickStep::Idle) {
                s.looks.retry_colour = Colour::Red;
                if (!app.ui.ask_yes_no(kStopTitle,
                                       "【一键抓取】抓取中，停止后将无法继续使用【一键抓取】，"
                                       "但仍可用【重试】键继续。\n是否确定停止？")) {
                    return;
                }
            }
            app.request_stop();
            set_but_status(app, true);
            break;
        case CrawlState::StopRequested:
            break;
    }
}

}  // namespace paperlark
