/*
 * Runs whole crawls against a local test server and checks the pauses between requests: the set
 * delay, the wait a server asks for, the crawl's own back-off, and a stop click during any of
 * these. Pauses go through the scripted ui, which records their lengths in `waits`, adds them up
 * in `waited_seconds` and runs clicks or hooks at chosen moments, so long waits can be tested
 * without sleeping. The throttled crawls do sleep, because their server measures real time.
 * Afterwards the tests compare chapter files, "@ error.log", status text and the requests the
 * server received with what a finished or stopped crawl must leave.
 */
#include "crawl/pacing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "crawl/crawl.h"
#include "crawl/crawl_fixture.h"
#include "crawl/retry.h"
#include "retrieval/http.h"
#include "retrieval/request_options.h"
#include "state/admission.h"

namespace paperlark {
namespace {

using PacedCrawl = Crawl;

// Counts repeated requests and those answered with a block page too, so an exact count also shows
// that no row was fetched again.
int chapter_requests(const testing::TestServer& server) {
    int n = 0;
    for (const auto& request : server.received()) n += request.path.starts_with("/b/");
    return n;
}

// Row 2 fails by its block sentence and row 3 by its length; both keep a file with the title alone
// until a retry brings the text.
TEST_F(PacedCrawl, BlockPagesAreFailedRowsAndAreRetried) {
    app.state.settings.block_phrases = {"访问太频繁"};
    // The limit is inclusive and counts characters, not bytes: "正文1" has exactly 3 and is saved,
    // while "短" has 1 and fails, though it takes 3 bytes in UTF-8.
    app.state.settings.min_chapter_chars = 3;
    add_rows(4);
    server.serve("/b/2.html", "<div id=content>访问太频繁，请稍后再试</div>");
    server.serve("/b/3.html", "<div id=content>短</div>");
    but_go_clicked(app);  // manual retry, the question closed

    // Indices from 0, whereas file names and log entries number the rows from 1: rows 2 and 3 are
    // {1, 2}.
    EXPECT_EQ(app.state.failed_rows, (std::vector<int>{1, 2}));
    EXPECT_EQ(out("0001 第1章.txt"), "第1章\n正文1");
    EXPECT_EQ(out("0002 第2章.txt"), "第2章\n");
    EXPECT_EQ(out("0003 第3章.txt"), "第3章\n");
    EXPECT_EQ(out("@ error.log"), header() + "0002name=0002 第2章\n0002URL=2.html\n\n" +
                                      "0003name=0003 第3章\n0003URL=3.html\n\n");
    // Failed rows are entered in the crawl record as well, with 0 where a saved row has the 3
    // characters of its text.
    EXPECT_EQ(out("@ soup.log"),
              log_entry(1, "第1章", "1.html", 3) + log_entry(2, "第2章", "2.html", 0) +
                  log_entry(3, "第3章", "3.html", 0) + log_entry(4, "第4章", "4.html", 3));

    serve(2, true);
    serve(3, true);
    but_retry_clicked(app);
    EXPECT_EQ(out("0002 第2章.txt"), "第2章\n正文2");
    EXPECT_EQ(out("0003 第3章.txt"), "第3章\n正文3");
    EXPECT_EQ(out("@ error.log"), "");
}

// A site that answers more than `limit` pages served within `window` seconds with its
// block page: its normal template holding a block sentence, or that with 429.
struct ThrottleCase {
    const char* name;
    // If false, the block page comes with status 200 and only its sentence gives it away.
    bool with_429;
};

// The server runs the generator while the test's own thread reads the count, so both take the
// lock. The state lasts for the whole test: a second call of throttle() changes the limit and the
// window but keeps the times of pages already served.
class ThrottledCrawl : public Crawl, public ::testing::WithParamInterface<ThrottleCase> {
  protected:
    // A sliding window over served pages. With limit 3 and window 0.2, a fourth request within 0.2
    // s of the first is blocked, and pages flow again once the first is older than that. Blocked
    // requests are not recorded, so asking too often does not prolong the block.
    void throttle(int limit, double window, bool with_429) {
        server.generate([=, this](const std::string& path) -> std::optional<testing::Page> {
            if (!path.starts_with("/t/")) return std::nullopt;
            const auto now = std::chrono::steady_clock::now();
            std::lock_guard lock(m_mutex);
            while (!m_served.empty() &&
                   now - m_served.front() > std::chrono::duration<double>(window))
                m_served.pop_front();
            if (static_cast<int>(m_served.size()) >= limit) {
                ++m_blocked;
                testing::Page page{"<div id=content>访问太频繁，请稍后再试</div>",
                                   with_429 ? 429 : 200};
                if (with_429) page.retry_after = "1";
                return page;
            }
            m_served.push_back(now);
            // Drops "/t/" from the path, so "/t/7" gives "正文7" and each chapter file can be told
            // from the others.
            return testing::Page{"<div id=content>正文" + path.substr(3) + "</div>"};
        });
    }
    int blocked() {
        std::lock_guard lock(m_mutex);
        return m_blocked;
    }

    std::mutex m_mutex;
    std::deque<std::chrono::steady_clock::time_point> m_served;
    int m_blocked = 0;
};

// Maps file names to contents, so comparing two maps finds missing, extra and differing chapters
// at once. The logs are left out by their extension: a throttled crawl records failures there that
// an unthrottled one does not have.
std::map<std::string, std::string> chapter_files(const std::filesystem::path& directory) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().extension() == ".txt")
            files[entry.path().filename().string()] = testing::read_file(entry.path());
    }
    return files;
}

// The same book is crawled twice, first without hindrance as the model and then throttled; the
// chapter files must come out equal byte for byte.
TEST_P(ThrottledCrawl, AutomaticRetryEndsWithTheBookOfAnUnthrottledCrawl) {
    constexpr int kChapters = 12;
    const auto fill = [](App& target, const std::string& address, const std::string& path) {
        target.state.toc_address = address;
        target.state.save_path = path;
        for (int i = 1; i <= kChapters; ++i)
            target.state.list.append("第" + std::to_string(i) + "章", std::to_string(i), i);
    };
    testing::ScriptedUi plain_ui;
    App plain(plain_ui);
    fill(plain, server.url("/t/"), (dir / "plain").string());
    // The limit equals the number of chapters: the twelfth request finds 11 pages served and still
    // passes. The assertion below makes sure the model holds no block page.
    throttle(kChapters, 60, false);
    but_go_clicked(plain);
    ASSERT_EQ(blocked(), 0);

    Settings& settings = app.state.settings;
    // Each kind of block page needs its own setting to count as a failure: the status for 429, the
    // sentence for a page sent with 200. Without it the block text would be saved as a chapter.
    if (GetParam().with_429) {
        throttle(4, 1.0, true);
        settings.http_errors_fail = true;
    } else {
        throttle(3, 0.2, false);
        settings.block_phrases = {"访问太频繁"};
        settings.chapter_delay = 0.03;
    }
    app.state.retry_mode = RetryMode::UntilDone;
    // The server's window runs on the steady clock, so pauses that returned at once would never
    // let it empty.
    ui.sleep_in_waits = true;
    fill(app, server.url("/t/"), (dir / "out").string());
    but_go_clicked(app);

    EXPECT_GT(blocked(), 0);
    EXPECT_GT(app.state.retry_passes, 0);
    EXPECT_EQ(chapter_files(dir / "out"), chapter_files(dir / "plain"));
    EXPECT_EQ(chapter_files(dir / "out").size(), static_cast<std::size_t>(kChapters));
    EXPECT_EQ(out("@ error.log"), "");
    EXPECT_TRUE(ui.shown.empty());
    // Each pause must be the one second named by Retry-After. The other case is not checked this
    // way, since its chapter delay adds pauses of varying length.
    if (GetParam().with_429) {
        EXPECT_FALSE(ui.waits.empty());
        for (double wait : ui.waits) EXPECT_EQ(wait, 1.0);
    }
}

// The case names become part of the test names, where googletest allows no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Sites, ThrottledCrawl,
                         ::testing::Values(ThrottleCase{"BlockSentence", false},
                                           ThrottleCase{"TooManyRequests", true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The crawl's own back-off, without any setting but the block sentence. Time is the
// crawl's pauses added up (nothing is slept); a stop click far beyond what the crawl needs
// ends a crawl that would hammer forever.
TEST_F(PacedCrawl, BackOffLetsAThrottlingSiteServeEveryChapter) {
    constexpr int kChapters = 30;
    std::mutex mutex;
    std::deque<double> requests;  // in the last second, blocked ones too
    server.generate([&](const std::string& path) -> std::optional<testing::Page> {
        if (!path.starts_with("/v/")) return std::nullopt;
        std::lock_guard lock(mutex);
        // The site's clock is the sum of the crawl's pauses, so time stands still between them and
        // requests made without a pause all fall in the same instant.
        const double now = ui.waited_seconds;
        while (!requests.empty() && requests.front() <= now - 1) requests.pop_front();
        // Recorded before the check, so blocked requests use up the allowance too: the seventh
        // within a second is blocked, and a crawl that keeps asking without pausing is never
        // served again.
        requests.push_back(now);
        if (requests.size() > 6) return testing::Page{"<div id=content>访问太频繁</div>"};
        return testing::Page{"<div id=content>正文" + path.substr(3) + "</div>"};
    });
    app.state.toc_address = server.url("/v/");
    app.state.retry_mode = RetryMode::UntilDone;
    app.state.settings.block_phrases = {"访问太频繁"};
    for (int i = 1; i <= kChapters; ++i)
        app.state.list.append("第" + std::to_string(i) + "章", std::to_string(i), i);
    ui.clicks_at[5000] = [&] { run_command(app, Command::StartStop, &but_go_clicked); };
    but_go_clicked(app);

    // rfind from position 0 matches only at the start, so this asks whether the status begins with
    // the words; what follows them is left open.
    EXPECT_EQ(app.state.status_text.rfind("抓取完成！", 0), 0u) << app.state.status_text;
    int served = 0;
    for (const auto& request : server.received()) served += request.path.starts_with("/v/");
    // Counts blocked requests too: at most 90 for the 30 chapters, so a crawl that gets there by
    // sheer repetition fails.
    EXPECT_LE(served, 3 * kChapters);
    // Every file as an unthrottled crawl writes it.
    for (int i = 1; i <= kChapters; ++i) {
        // Pads the number to four digits, as in "0009 第9章.txt" and "0010 第10章.txt".
        const std::string name =
            (i < 10 ? "000" : "00") + std::to_string(i) + " 第" + std::to_string(i) + "章.txt";
        EXPECT_EQ(out(name), "第" + std::to_string(i) + "章\n正文" + std::to_string(i)) << name;
    }
    EXPECT_EQ(out("@ error.log"), "");
}

TEST_F(PacedCrawl, BackOffSparesASiteThatIsDownAndGoesOnOnceItIsBack) {
    int port = 0;
    {
        // Lives only long enough to be given a free port, which the later server takes over at the
        // same address.
        testing::TestServer gone;  // its port then refuses connections
        port = gone.port();
    }
    app.state.toc_address = "http://127.0.0.1:" + std::to_string(port) + "/b/";
    app.state.retry_mode = RetryMode::UntilDone;
    for (int i = 1; i <= 3; ++i)
        app.state.list.append("第" + std::to_string(i) + "章", std::to_string(i) + ".html", i);
    std::unique_ptr<testing::TestServer> back;
    long long passes_while_down = 0;
    // Brings the site back after the first pause that takes the total to a minute. `back` being
    // set keeps this from happening twice.
    ui.after_wait = [&] {
        if (back || ui.waited_seconds < 60) return;
        passes_while_down = app.state.retry_passes;  // each counted once it failed
        back = std::make_unique<testing::TestServer>(
            testing::TestServer::Connections::ClosedAfterEachRequest, port);
        for (int i = 1; i <= 3; ++i)
            back->serve("/b/" + std::to_string(i) + ".html",
                        "<div id=content>正文" + std::to_string(i) + "</div>");
    };
    // A safety stop: without it a crawl that never finishes would hang the test. It would then
    // fail on the status text.
    ui.clicks_at[1000] = [&] { run_command(app, Command::StartStop, &but_go_clicked); };
    but_go_clicked(app);

    ASSERT_TRUE(back) << "the crawl never paused for a minute";
    // The lower bound shows that the crawl kept trying, the upper that its pauses grow: steady
    // pauses of one second would make about 60 passes in that minute.
    EXPECT_GE(passes_while_down, 2);
    EXPECT_LE(passes_while_down, 12);
    EXPECT_EQ(app.state.status_text.rfind("抓取完成！", 0), 0u) << app.state.status_text;
    EXPECT_EQ(out("0003 第3章.txt"), "第3章\n正文3");
}

// Row 2 fails in the first pass and again in the retry pass. Only then does the crawl pause, and
// the hook stops it there.
TEST_F(PacedCrawl, StopDuringThePauseBetweenFruitlessPassesEndsTheCrawlThere) {
    add_rows(3, {2});
    app.state.retry_mode = RetryMode::UntilDone;
    ui.after_wait = [&] { run_command(app, Command::StartStop, &but_go_clicked); };
    but_go_clicked(app);
    EXPECT_EQ(ui.waits, std::vector<double>{1});  // after the retry pass that saved nothing
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].title, "停止抓取");
    // As for a stop before a retry pass's first row: the rows from that one on.
    EXPECT_EQ(out("@ error.log"), header() + "0002name=0002 第2章\n0002URL=2.html\n\n" +
                                      "0003name=0003 第3章\n0003URL=3.html\n\n");
    int row_2 = 0;
    for (const auto& request : server.received()) row_2 += request.path == "/b/2.html";
    // Once in the first pass and once in the retry pass; none after the stop.
    EXPECT_EQ(row_2, 2);
}

TEST_F(PacedCrawl, StopDuringALongDelayIsTakenUpAtOnce) {
    app.state.settings.chapter_delay = 600;
    add_rows(3);
    // The keys of clicks_at count status updates, so the third is the one that announces the
    // pause.
    ui.clicks_at[3] = [&] { but_go_clicked(app); };  // busy, row 1, then the pause
    but_go_clicked(app);

    ASSERT_EQ(ui.waits.size(), 1u);
    // The delay varies by up to 30 % either way: 600 s gives 420 to 780.
    EXPECT_GE(ui.waits[0], 420);
    EXPECT_LE(ui.waits[0], 780);
    // Busy, row 1, the pause, the stop click's switch to idle, the stop status.
    ASSERT_EQ(ui.statuses.size(), 5u);
    EXPECT_TRUE(ui.statuses[2].starts_with(progress("33.33", 3, "第1章（")));
    EXPECT_TRUE(ui.statuses[2].ends_with("秒后抓取下一章节）"));
    EXPECT_EQ(chapter_requests(server), 1);
    EXPECT_TRUE(exists("0001 第1章.txt"));
    EXPECT_FALSE(exists("0002 第2章.txt"));
    // Rows not yet asked for are listed like failed ones, so that a later retry takes them up.
    EXPECT_EQ(out("@ error.log"), header() + "0002name=0002 第2章\n0002URL=2.html\n\n" +
                                      "0003name=0003 第3章\n0003URL=3.html\n\n");
    EXPECT_EQ(app.state.status_text, "停止抓取:已抓取1篇章节,余下章节2篇！");
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text, stop_message(1));
    EXPECT_EQ(app.state.crawl_state, CrawlState::Idle);
    expect_idle();
}

// The first pass is over, with row 1 failed and row 2 saved, when the stop comes in the second
// pause. The log then lists the rows from the retry pass's first one on, and the status counts
// that pass alone: 0 fetched, 1 left.
TEST_F(PacedCrawl, StopDuringThePauseBeforeARetryPassListsAllItsRows) {
    app.state.settings.chapter_delay = 600;
    app.state.retry_mode = RetryMode::UntilDone;
    add_rows(2, {1});
    ui.clicks_at[5] = [&] { but_go_clicked(app); };  // busy, row 1, pause, row 2, pause
    but_go_clicked(app);

    EXPECT_EQ(ui.waits.size(), 2u);
    EXPECT_EQ(chapter_requests(server), 2);
    EXPECT_EQ(out("@ error.log"), header() + "0001name=0001 第1章\n0001URL=1.html\n\n" +
                                      "0002name=0002 第2章\n0002URL=2.html\n\n");
    EXPECT_EQ(app.state.status_text, "停止抓取:已抓取0篇章节,余下章节1篇！");
    EXPECT_EQ(ui.shown.at(0).text, stop_message(0));
    EXPECT_TRUE(app.state.failed_rows.empty());
}

// Three rows and one retried row make four requests and so three delays, whichever way the retry
// is started.
TEST_F(PacedCrawl, DelayComesBeforeEveryRequestButTheCrawlsFirst) {
    for (RetryMode mode : {RetryMode::UntilDone, RetryMode::AfterPause}) {
        SCOPED_TRACE(static_cast<int>(mode));
        testing::ScriptedUi fresh_ui;
        testing::FakeClock fresh_clock;
        App paced(fresh_ui, fresh_clock);
        paced.state.settings.chapter_delay = 2;
        paced.state.retry_mode = mode;
        paced.state.toc_address = server.url("/b/");
        paced.state.save_path = (dir / "out").string();
        // add_rows fills the fixture's own app, so the list is copied to the app under test and
        // then cleared for the next round.
        add_rows(3, {2});
        paced.state.list = app.state.list;
        app.state.list.clear();
        // The sixth status update: busy, row 1, pause, row 2, pause, row 3. Mending row 2 only now
        // makes it fail once and then succeed in the retry pass.
        fresh_ui.clicks_at[6] = [&] { serve(2, true); };  // row 3, before the retry pass
        but_go_clicked(paced);

        // Between rows 1, 2 and 3, and before the retry pass's row: also in mode 1, and in
        // mode 2 after the pause of RETRY_TIME (3 s).
        std::vector<double> delays = fresh_ui.waits;
        // The recorded waits are delay, delay, 3, delay. The 3 lies outside the 1.4 to 2.6 s that
        // a delay of 2 can take, so the two cannot be confused; it is removed to leave the delays
        // alone.
        if (mode == RetryMode::AfterPause) {
            ASSERT_EQ(delays.size(), 4u);
            EXPECT_EQ(delays[2], 3);
            delays.erase(delays.begin() + 2);
        }
        ASSERT_EQ(delays.size(), 3u);
        for (double wait : delays) {
            EXPECT_GE(wait, 1.4);
            EXPECT_LE(wait, 2.6);
        }
        EXPECT_EQ(out("0002 第2章.txt"), "第2章\n正文2");
    }
}

// One answer to the first of two rows, with the pauses expected over the whole crawl and whether
// that row must count as failed.
struct RetryAfterCase {
    const char* name;
    bool http_error_fails;
    int status;
    std::string retry_after;
    std::vector<double> waits;
    bool failed;
};

class RetryAfter : public Crawl, public ::testing::WithParamInterface<RetryAfterCase> {};

TEST_P(RetryAfter, WaitsBeforeTheNextRequest) {
    const RetryAfterCase& c = GetParam();
    app.state.settings.http_errors_fail = c.http_error_fails;
    add_rows(2);
    // The body is a normal chapter text, so only the status and the header can make the row fail
    // or the crawl wait.
    testing::Page busy{"<div id=content>正文1</div>", c.status};
    busy.retry_after = c.retry_after;
    server.serve("/b/1.html", busy);
    but_go_clicked(app);
    EXPECT_EQ(ui.waits, c.waits);
    EXPECT_EQ(app.state.failed_rows, c.failed ? std::vector<int>{0} : std::vector<int>{});
}

// The wait asked for is held to 300 s and heeded only for 429 and 503, and only while error
// statuses count as failures. In the last case the row is saved, yet the crawl still pauses for
// its own second.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetryAfter,
    ::testing::Values(RetryAfterCase{"Seconds", true, 429, "2", {2}, true},
                      RetryAfterCase{"AtMostFiveMinutes", true, 503, "100000", {300}, true},
                      // Otherwise the back-off's first second: the site throttles.
                      RetryAfterCase{
                          "APastDate", true, 429, "Tue, 14 Nov 2023 22:00:00 GMT", {1}, true},
                      RetryAfterCase{"OnlyFor429And503", true, 500, "2", {1}, true},
                      RetryAfterCase{"OnlyWhenStatusesCount", false, 429, "2", {1}, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Settings that make every request fail end the crawl with their message: retrying
// cannot help before they are mended.
TEST_F(PacedCrawl, UnusableRequestSettingsEndTheCrawlWithAMessage) {
    // Each entry spoils one setting; `key` is the name the message must contain so that the user
    // can find it.
    const struct {
        const char* name;
        void (*set)(Settings&);
        const char* key;
    } cases[] = {
        {"proxy", [](Settings& s) { s.proxy = "ftp://127.0.0.1:1"; }, "PROXY"},
        {"cookie", [](Settings& s) { s.cookie = std::string(900 * 1024, 'c'); }, "COOKIE"},
        {"user agent", [](Settings& s) { s.user_agent = std::string(100 * 1024, 'u'); },
         "USER_AGENT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScriptedUi fresh_ui;
        App fresh(fresh_ui, clock);
        fresh.state.toc_address = server.url("/b/");
        fresh.state.save_path = (dir / c.name).string();
        fresh.state.retry_mode = RetryMode::UntilDone;  // would retry forever otherwise
        c.set(fresh.state.settings);
        for (int i = 1; i <= 2; ++i)
            fresh.state.list.append("第" + std::to_string(i) + "章", std::to_string(i) + ".html",
                                    i);
        but_go_clicked(fresh);

        ASSERT_EQ(fresh_ui.shown.size(), 1u);
        EXPECT_EQ(fresh_ui.shown[0].title, "抓取内容");
        // The expected text comes from the same check, given a made-up address, since the problem
        // lies in the settings and not in the page. The check must report a problem here, or there
        // is nothing to dereference.
        EXPECT_EQ(fresh_ui.shown[0].text,
                  *http::setting_problem(web_request(fresh.state.settings, "http://h/", 5)) +
                      "。抓取已停止，排除问题后可用【重试】按键继续。");
        EXPECT_NE(fresh_ui.shown[0].text.find(c.key), std::string::npos);
        // Both rows are listed though neither was requested, so a retry can go on from the first
        // once the setting is mended.
        EXPECT_EQ(testing::read_file(dir / c.name / "@ error.log"),
                  header() + "0001name=0001 第1章\n0001URL=1.html\n\n" +
                      "0002name=0002 第2章\n0002URL=2.html\n\n");
        EXPECT_EQ(fresh.state.crawl_state, CrawlState::Idle);
    }
    // Holds over all the cases together: the crawl gave up before anything reached the server.
    EXPECT_TRUE(server.received().empty());
}

}  // namespace
}  // namespace paperlark
