// A crawl with several chapters in flight (PARALLEL): as many as the site takes, and its
// files and records those of a crawl of one chapter at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>

#include "crawl/crawl.h"
#include "crawl/crawl_fixture.h"
#include "crawl/in_flight.h"
#include "crawl/retry.h"
#include "records/records.h"
#include "support/images.h"

namespace paperlark {
namespace {

namespace fs = std::filesystem;

// Table test of the limit alone. Each step feeds `count` chapters of one outcome and then checks
// `now()`, so the steps of a case build on one another and their order matters.
TEST(InFlightLimit, GrowsWithCleanChaptersAndHalvesUnderStrain) {
    using enum ChapterOutcome;
    struct Step {
        ChapterOutcome outcome;
        int count;
        int in_flight;  // after the step
    };
    // `most` stands for PARALLEL: it caps the limit and is also the number of clean chapters
    // needed to raise it by one. With 4, three clean chapters leave the limit at 2, the fourth
    // makes it 3 and four more make it 4, where twenty others change nothing. In the last case
    // seven clean chapters give 3 with three counted towards the next; the strain cuts 3 to 1 and
    // drops those three, so it takes four new ones to reach 2.
    struct Case {
        const char* name;
        int most;
        std::vector<Step> steps;
    } cases[] = {
        {"one is one", 1, {{Clean, 10, 1}, {Strained, 1, 1}}},
        {"grows by one per PARALLEL clean chapters",
         4,
         {{Clean, 3, 2}, {Clean, 1, 3}, {Clean, 4, 4}, {Clean, 20, 4}}},
        {"failures of their own count for nothing",
         3,
         {{Clean, 2, 2}, {Failed, 5, 2}, {Clean, 1, 3}}},
        {"halves, at least one",
         8,
         {{Clean, 60, 8}, {Strained, 1, 4}, {Strained, 1, 2}, {Strained, 1, 1}, {Strained, 1, 1}}},
        {"a cut begins the count anew",
         4,
         {{Clean, 7, 3}, {Strained, 1, 1}, {Clean, 3, 1}, {Clean, 1, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InFlightLimit limit(c.most);
        // A crawl begins with two in flight, or with one when PARALLEL is 1.
        EXPECT_EQ(limit.now(), std::min(2, c.most));
        double clock = 0;
        for (const Step& step : c.steps) {
            for (int i = 0; i < step.count; ++i) {
                // Each chapter starts later than the one before. With a clock that stood still,
                // the second strain in a row would look like an answer to something started before
                // the last cut, and the limit would not go from 4 on to 2 and 1.
                clock += 1;
                limit.started(clock);
                limit.chapter_came(step.outcome, clock);
            }
            EXPECT_EQ(limit.now(), step.in_flight);
        }
    }
}

// The second argument of `chapter_came` is held against the last cut, so that one burst of
// refusals counts once. The gap is the least time between two starts; it stays at 0 until the site
// first shows strain.
TEST(InFlightLimit, StrainSpacesTheStartsAndCleanChaptersNarrowThem) {
    InFlightLimit limit(4);
    // Eight starts 0.1 apart, the last at 0.7. This is the pace the first cut measures: 0.1
    // widened by half gives the 0.15 expected below.
    for (int i = 0; i < 8; ++i) limit.started(0.1 * i);
    EXPECT_EQ(limit.gap(), 0);
    limit.chapter_came(ChapterOutcome::Strained, 0.7);
    EXPECT_NEAR(limit.gap(), 0.15, 1e-9);  // half as wide again as they came
    // Answers to what was started before the cut cut nothing more.
    limit.chapter_came(ChapterOutcome::Strained, 0.6);
    limit.chapter_came(ChapterOutcome::Strained, 0.7);
    EXPECT_NEAR(limit.gap(), 0.15, 1e-9);
    EXPECT_EQ(limit.now(), 1);
    // A start after the cut makes the next strain news again. The limit is already 1 and can't
    // fall further, so the wider gap is what slows the crawl now.
    limit.started(0.9);
    limit.chapter_came(ChapterOutcome::Strained, 0.9);
    EXPECT_GT(limit.gap(), 0.15);
    const double widened = limit.gap();
    // Recovery is slow on purpose of the rule tested here: eighty clean chapters take the gap to
    // between 0.6 and 0.7 of its width, not back to nothing.
    for (int i = 0; i < 80; ++i) limit.chapter_came(ChapterOutcome::Clean, 1.0 + i);
    EXPECT_LT(limit.gap(), widened * 0.7);
    EXPECT_GT(limit.gap(), widened * 0.6);
    // The comparison with 0 is exact, so after enough clean chapters the gap has to end at zero
    // itself and not merely become very small.
    for (int i = 0; i < 3000; ++i) limit.chapter_came(ChapterOutcome::Clean, 50.0 + i);
    EXPECT_EQ(limit.gap(), 0);
}

// Four digits with leading zeros, then the title: row 7 gives "0007 第7章.txt". Tests compare whole
// names, so this has to match what the crawl writes.
std::string chapter_file(int i) {
    char number[16];
    std::snprintf(number, sizeof number, "%04d", i);
    return std::string(number) + " 第" + std::to_string(i) + "章.txt";
}

// The heading, a line break and the body, with no line break at the end. A file of the heading
// alone therefore never equals it.
std::string chapter_bytes(int i) {
    return "第" + std::to_string(i) + "章\n正文" + std::to_string(i);
}

// Maps name to content. The map sorts by name, so two directories compare equal whatever order the
// file system lists them in.
std::map<std::string, std::string> files_in(const fs::path& directory) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(directory))
        files[entry.path().filename().string()] = testing::read_file(entry.path());
    return files;
}

// Adds pages that answer slowly, so that requests overlap and the number in flight can be seen and
// interrupted.
class ParallelCrawl : public Crawl {
  protected:
    // Rows 1 … n, each page answered after `delay_ms`; the rows in `failing` have no content.
    void add_slow_rows(int n, int delay_ms, std::vector<int> failing = {}) {
        // Fills the chapter list first; the loop then serves each row's page under the same
        // address with its delay.
        add_rows(n, failing);
        for (int i = 1; i <= n; ++i) {
            const bool with_content = std::find(failing.begin(), failing.end(), i) == failing.end();
            testing::Page page{with_content ? "<div id=content>正文" + std::to_string(i) + "</div>"
                                            : std::string("<p>稍后再来</p>")};
            page.delay_ms = delay_ms;
            server.serve("/b/" + std::to_string(i) + ".html", page);
        }
    }
    // Counts chapter pages and leaves out covers. The server's list runs on through a test, so a
    // test with several crawls takes the count before and after and uses the difference.
    int chapter_requests() const {
        int n = 0;
        for (const auto& request : server.received()) n += request.path.starts_with("/b/");
        return n;
    }
};

TEST_F(ParallelCrawl, FilesRecordsAndMessagesAreThoseOfASequentialCrawl) {
    add_slow_rows(24, 60, {5, 17});
    but_go_clicked(app);  // the retry question closed
    // Copied now, because the directory is renamed before the second crawl and its name is used
    // again.
    const auto sequential = files_in(dir / "out");
    const std::vector<ShownBox> sequential_boxes = ui.shown;
    const std::string sequential_status = app.state.status_text;
    EXPECT_EQ(server.most_in_flight(), 1);

    // The same crawl in a run of its own, into another directory.
    testing::ScriptedUi parallel_ui;
    App parallel(parallel_ui, clock);
    parallel.state.toc_address = app.state.toc_address;
    parallel.state.list = app.state.list;
    parallel.state.save_path = (dir / "out").string();
    // Moves the first crawl's files away. Both crawls then save under the same path, and the
    // comparison below sees nothing but what the second one wrote.
    fs::rename(dir / "out", dir / "sequential");
    parallel.state.settings.parallel = 4;
    parallel_ui.watched_status = &parallel.state.status_text;
    but_go_clicked(parallel);

    // Four is within reach: the limit starts at 2 and rises after four clean chapters and again
    // after four more, and there are 24 rows.
    EXPECT_EQ(server.most_in_flight(), 4);
    EXPECT_EQ(files_in(dir / "out"), sequential);
    ASSERT_EQ(ui.shown.size(), sequential_boxes.size());
    for (std::size_t i = 0; i < ui.shown.size(); ++i)
        EXPECT_EQ(ui.shown[i].text, sequential_boxes[i].text);
    EXPECT_EQ(app.state.status_text, sequential_status);
    const auto shown = [&](const std::string& mark) {
        return std::any_of(parallel_ui.statuses.begin(), parallel_ui.statuses.end(),
                           [&](const std::string& status) { return status.ends_with(mark); });
    };
    EXPECT_TRUE(shown("--并发4"));
    EXPECT_FALSE(shown("--并发5"));
    // Row indexes from 0, so rows 5 and 17 appear as 4 and 16.
    EXPECT_EQ(parallel.state.failed_rows, (std::vector<int>{4, 16}));
}

// A stop lets the requests in flight end and saves them; closing the window cancels them.
// Either way each row is saved or named in the record, and "重 试" finishes the book.
// A stop clicked while a row starts lets that row go out, as one at a time does, and no
// row after it.
TEST_F(ParallelCrawl, AStopClickedAsARowStartsStartsNoOther) {
    add_slow_rows(6, 30);
    app.state.settings.parallel = 4;
    bool stopped = false;
    // The handler is set at the first ten points and acts at the one where the status shows row 1
    // with one in flight, so the test needn't know which point that is. `stopped` keeps a later
    // point from clicking the button again, since outside a crawl the same button starts one.
    for (int point = 1; point <= 10; ++point) {
        ui.clicks_at[point] = [&] {
            if (stopped || !app.state.status_text.ends_with("当前抓取章节：第1章--并发1")) return;
            stopped = true;
            but_go_clicked(app);
        };
    }
    but_go_clicked(app);
    EXPECT_TRUE(stopped);
    // The limit would have allowed a second row at once; the stop has to be noticed before that
    // row is sent.
    EXPECT_EQ(chapter_requests(), 1);
    EXPECT_EQ(out(chapter_file(1)), chapter_bytes(1));
    EXPECT_FALSE(exists(chapter_file(2)));
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text, stop_message(1));
}

TEST_F(ParallelCrawl, AStopOrACloseLeavesEveryUnsavedRowInTheRecord) {
    for (const bool closing : {false, true}) {
        SCOPED_TRACE(closing ? "close" : "stop");
        testing::TempDir directory;
        app.state.save_path = (directory / "out").string();
        app.state.settings.parallel = 4;
        // App, UI and server are shared by both rounds, so what the first leaves behind is reset
        // here. `fetches` goes back to 0 so that the click lands in the fifth fetch of this crawl.
        app.state.crawl_state = CrawlState::Idle;
        app.state.list.clear();
        ui.shown.clear();
        ui.cancel_fetches = false;
        ui.fetches = 0;
        add_slow_rows(20, 60);
        const int before = chapter_requests();
        ui.clicks_in_fetch[5] = [&] {
            if (closing) {
                // Closing sets the cancel flag before asking for the stop, so fetches in progress
                // are cut off instead of finishing as they do after a click.
                ui.cancel_fetches = true;
                app.request_stop();
            } else {
                but_go_clicked(app);
            }
        };
        but_go_clicked(app);

        const std::string saved_dir = (directory / "out").string();
        // Compares the content as well, so a file cut short counts as not saved.
        const auto saved = [&](int i) {
            const fs::path file = fs::path(saved_dir) / chapter_file(i);
            return fs::exists(file) && testing::read_file(file) == chapter_bytes(i);
        };
        const FailureRecord record = read_failure_record(
            split_lines(testing::read_file(fs::path(saved_dir) / "@ error.log")), 4);
        int complete = 0;
        for (int i = 1; i <= 20; ++i) {
            const bool named = std::any_of(record.chapters.begin(), record.chapters.end(),
                                           [&](const auto& entry) { return entry.first == i; });
            // Two bools that must differ: a row that is both saved and named fails here, just as
            // one that is neither does.
            EXPECT_NE(named, saved(i)) << "row " << i;
            complete += saved(i);
        }
        const int requested = chapter_requests() - before;
        // Fewer than the twenty rows were asked for, which shows that the crawl was really
        // interrupted and the checks above weren't met by a finished book.
        EXPECT_LT(requested, 20);
        ASSERT_EQ(ui.shown.size(), 1u);
        EXPECT_EQ(ui.shown[0].title, "停止抓取");
        if (!closing) {
            // Every request started was answered and saved, and no later one went out.
            EXPECT_EQ(complete, requested);
            // Saved rows have no holes. If seven requests went out, files 1 to 7 exist, and the
            // status speaks of 7 saved and 13 left.
            for (int i = 1; i <= complete; ++i) EXPECT_TRUE(saved(i)) << "row " << i;
            EXPECT_EQ(ui.shown[0].text, stop_message(complete));
            EXPECT_EQ(app.state.status_text, "停止抓取:已抓取" + std::to_string(complete) +
                                                 "篇章节,余下章节" + std::to_string(20 - complete) +
                                                 "篇！");
        }
        // Has to be cleared first, or the retry's own fetches would be cancelled too.
        ui.cancel_fetches = false;
        but_retry_clicked(app);
        for (int i = 1; i <= 20; ++i) EXPECT_TRUE(saved(i)) << "row " << i;
        EXPECT_EQ(testing::read_file(fs::path(saved_dir) / "@ error.log"), "");
    }
}

// CHAPTER_DELAY spaces every request of a parallel crawl, whichever thread sends it:
// rows, their later pages and what a retry asks again.
TEST_F(ParallelCrawl, TheDelaySpacesEveryRequest) {
    constexpr double kDelay = 0.5;
    // The server may call the generator from several threads at once, so the list of times is
    // written under a lock.
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> times;
    server.generate([&](const std::string& path) -> std::optional<testing::Page> {
        {
            const std::lock_guard lock(mutex);
            times.push_back(std::chrono::steady_clock::now());
        }
        // The text between "/b/" and the first "_" or ".": "6" for both "/b/6.html" and
        // "/b/6_2.html". The first page links to the second, so each row costs two requests.
        const std::string number = path.substr(3, path.find_first_of("_.") - 3);
        if (path.find("_2") != std::string::npos)
            return testing::Page{"<div id=content>后半" + number + "</div>"};
        return testing::Page{"<div id=content>前半" + number + "</div><a href=" + number +
                             "_2.html>下一页</a>"};
    });
    for (int i = 1; i <= 6; ++i)
        app.state.list.append("第" + std::to_string(i) + "章", std::to_string(i) + ".html", i);
    app.state.settings.parallel = 4;
    app.state.settings.next_page = true;
    app.state.settings.chapter_delay = kDelay;
    // The times are taken from the real clock, so waits have to last as long as they say.
    ui.sleep_in_waits = true;
    but_go_clicked(app);

    EXPECT_EQ(out("0006 第6章.txt"), "第6章\n前半6\n后半6");
    // Six rows of two pages each.
    ASSERT_EQ(times.size(), 12u);
    std::sort(times.begin(), times.end());
    for (std::size_t i = 1; i < times.size(); ++i) {
        // The spread's least, less what a thread waking late on a busy machine adds.
        EXPECT_GE(std::chrono::duration<double>(times[i] - times[i - 1]).count(),
                  0.7 * kDelay - 0.1)
            << "request " << i;
    }
}

// A stop or a close while the cover is fetched ends the crawl before its first row, the
// same way whatever PARALLEL is; a close with rows in flight never puts a file of the
// heading alone over a good chapter file of an earlier crawl.
TEST_F(ParallelCrawl, AStopOrACloseBeforeOrDuringRowsKeepsEveryGoodFile) {
    // What the user and the disk are left with. The defaulted comparison lets a parallel crawl be
    // held against the sequential one in a single check.
    struct Outcome {
        std::string record;
        std::string status;
        std::vector<std::string> shown;
        bool operator==(const Outcome&) const = default;
    };
    // Asks for a stop only while a crawl runs; the cancel flag is set either way.
    const auto close_window = [&] {
        ui.cancel_fetches = true;
        if (app.state.crawls_running > 0 || app.state.crawl_state == CrawlState::Running)
            app.request_stop();
    };
    std::map<bool, Outcome> at_cover;  // by closing, for PARALLEL 1
    // PARALLEL 1 has to come first, since its outcomes are what the rounds with 4 are compared
    // with.
    for (const int parallel : {1, 4}) {
        for (const bool closing : {false, true}) {
            for (const bool during_cover : {true, false}) {
                SCOPED_TRACE(std::to_string(parallel) + (closing ? " close" : " stop") +
                             (during_cover ? " during the cover" : " during rows"));
                testing::TempDir directory;
                const fs::path saved = directory / "out";
                fs::create_directories(saved);
                // Stand for the good files of an earlier crawl. A row the crawl doesn't complete
                // must still hold this text at the end.
                for (int i = 1; i <= 6; ++i) testing::write_file(saved / chapter_file(i), "旧");
                app.state.save_path = saved.string();
                app.state.settings.parallel = parallel;
                app.state.crawl_state = CrawlState::Idle;
                app.state.list.clear();
                ui.shown.clear();
                ui.cancel_fetches = false;
                ui.fetches = 0;
                // The click sits under key 1 or 2 depending on the round; without this, one left
                // at 1 by a cover round would also fire in the round that clicks at 2.
                ui.clicks_in_fetch.clear();
                add_slow_rows(6, 150);
                testing::Page cover{testing::png_image(300, 400)};
                cover.delay_ms = 150;
                server.serve("/img/cover.png", cover);
                app.state.book_info = {"", "", server.url("/img/cover.png"), ""};
                const int before = chapter_requests();
                // The cover is the first fetch; the second is row 1 (or rows 1 … n at once).
                ui.clicks_in_fetch[during_cover ? 1 : 2] = [&] {
                    if (closing) {
                        close_window();
                    } else {
                        but_go_clicked(app);
                    }
                };
                but_go_clicked(app);

                int kept_old = 0;
                for (int i = 1; i <= 6; ++i) {
                    const std::string bytes = testing::read_file(saved / chapter_file(i));
                    // Either the old file or the complete new one. A heading alone, such as
                    // "第3章\n", is neither and fails.
                    EXPECT_TRUE(bytes == "旧" || bytes == chapter_bytes(i)) << i << ": " << bytes;
                    kept_old += bytes == "旧";
                }
                EXPECT_GT(kept_old, 0);
                // With rows in flight, how many get saved depends on PARALLEL and on timing, so
                // the comparison below is for the cover rounds.
                if (!during_cover) continue;
                EXPECT_EQ(chapter_requests(), before);
                const Outcome outcome{testing::read_file(saved / "@ error.log"),
                                      app.state.status_text, [&] {
                                          std::vector<std::string> texts;
                                          for (const auto& box : ui.shown)
                                              texts.push_back(box.text);
                                          return texts;
                                      }()};
                if (parallel == 1) {
                    at_cover[closing] = outcome;
                } else {
                    EXPECT_EQ(outcome, at_cover[closing]);
                }
            }
        }
    }
}

// A site that answers 429 to more than five requests in any quarter second, once it has
// served a dozen: fewer requests go out at once, and the crawl still completes.
TEST_F(ParallelCrawl, ASiteThatBlocksAboveARateGetsFewerInFlight) {
    using Clock = std::chrono::steady_clock;
    std::mutex mutex;
    std::deque<Clock::time_point> served;
    int answered = 0;
    int blocked = 0;
    server.generate([&](const std::string& path) -> std::optional<testing::Page> {
        if (!path.starts_with("/b/r")) return std::nullopt;
        const std::lock_guard lock(mutex);
        const auto now = Clock::now();
        // `served` holds the times of the pages given out in the last quarter second. Refused
        // requests aren't added, so they don't prolong the block.
        while (!served.empty() && now - served.front() > std::chrono::milliseconds(250))
            served.pop_front();
        // The count goes up with each request, refused or not, so the first twelve pass freely and
        // give the limit time to grow before the site resists.
        if (++answered > 12 && served.size() >= 5) {
            ++blocked;
            return testing::Page{"<p>请求过于频繁</p>", 429};
        }
        served.push_back(now);
        testing::Page page{"<div id=content>正文" + path.substr(4, path.find('.') - 4) + "</div>"};
        // At 20 ms a page, even one request at a time could fit about twelve into a quarter
        // second, well over five. Cutting the number in flight isn't enough by itself; the starts
        // have to be spaced too.
        page.delay_ms = 20;
        return page;
    });
    for (int i = 1; i <= 40; ++i)
        app.state.list.append("第" + std::to_string(i) + "章", "r" + std::to_string(i) + ".html",
                              i);
    app.state.settings.parallel = 4;
    // Refused chapters are asked for again until they come, which is why the crawl can end with
    // all 40.
    app.state.retry_mode = RetryMode::UntilDone;
    ui.sleep_in_waits = true;
    but_go_clicked(app);

    EXPECT_TRUE(app.state.status_text.starts_with("抓取完成！一共抓取章节40篇。"));
    for (int i = 1; i <= 40; ++i) EXPECT_EQ(out(chapter_file(i)), chapter_bytes(i));
    EXPECT_GT(blocked, 0);
    // Four in flight before the site pushed back, one after.
    const auto shown = [&](const std::string& mark) {
        return std::find_if(ui.statuses.begin(), ui.statuses.end(),
                            [&](const std::string& status) { return status.ends_with(mark); });
    };
    const auto four = shown("--并发4");
    ASSERT_NE(four, ui.statuses.end());
    // Searches from the first "并发4" onwards, because a crawl also shows "并发1" when its first row
    // starts, and that one would prove nothing.
    EXPECT_TRUE(std::any_of(four, ui.statuses.end(),
                            [](const std::string& status) { return status.ends_with("--并发1"); }));
}

}  // namespace
}  // namespace paperlark
