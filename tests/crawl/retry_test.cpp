#include "crawl/retry.h"
#include "state/admission.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "base/codec.h"
#include "book/merge.h"
#include "crawl/crawl.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace paperlark {
namespace {

namespace fs = std::filesystem;

class Retry : public ::testing::Test {
  protected:
    Retry() : app(ui, clock) {
        for (int i = 1; i <= 20; ++i) serve(i, true);
        prepare(app);
    }

    void prepare(App& a) {
        a.state.toc_address = server.url("/b/");
        a.state.save_path = out().string();
    }
    void serve(int i, bool with_content) {
        server.serve("/b/" + std::to_string(i) + ".html",
                     with_content ? "<div id=content>正文" + std::to_string(i) + "</div>"
                                  : std::string("<p>稍后</p>"));
    }
    void add_rows(int n) {
        for (int i = 1; i <= n; ++i) {
            app.state.list.append("第" + std::to_string(i) + "章", std::to_string(i) + ".html", i);
        }
    }
    std::filesystem::path out() const { return dir / "out"; }
    std::string file(const std::string& name) const { return testing::read_file(out() / name); }
    void write_record(const std::string& text) {
        std::filesystem::create_directories(out());
        testing::write_file(out() / "@ error.log", text);
    }
    std::string header() const { return "dirURL=" + server.url("/b/") + "\ncode=utf-8\n\n"; }
    std::string messages() const {
        std::string all;
        for (const auto& box : ui.shown) all += box.title + "/" + box.text + "|";
        return all;
    }

    testing::TestServer server;
    testing::ScriptedUi ui;
    testing::FakeClock clock;
    testing::TempDir dir;
    App app;
};

TEST_F(Retry, ResumeInAFreshRunContinuesAStoppedCrawl) {
    add_rows(4);
    app.state.list.rows[3] = "第4章 风/雨";
    ui.clicks_at[3] = [&] { but_go_clicked(app); };  // stop while row 2 is on display
    but_go_clicked(app);
    ASSERT_FALSE(std::filesystem::exists(out() / "0003 第3章.txt"));

    // A new program run: nothing but the save path is known.
    testing::ScriptedUi ui2;
    App fresh(ui2, clock);
    fresh.state.save_path = out().string() + "/";
    but_retry_clicked(fresh);

    EXPECT_EQ(fresh.state.toc_address, server.url("/b/"));
    EXPECT_EQ(fresh.state.list.rows, (std::vector<std::string>{"第3章", "第4章 风/雨"}));
    EXPECT_EQ(fresh.state.list.numbers, (std::vector<long long>{3, 4}));
    EXPECT_EQ(file("0003 第3章.txt"), "第3章\n正文3");
    EXPECT_EQ(file("0004 第4章 风 雨.txt"), "第4章 风/雨\n正文4");
    EXPECT_EQ(file("@ error.log"), "");
    // The crawl record numbers the resumed rows by their positions.
    const std::string log = file("@ soup.log");
    EXPECT_NE(log.find("[0001]\n章节名=第3章\n"), std::string::npos);
    EXPECT_NE(log.find("[0002]\n章节名=第4章 风 雨\n"), std::string::npos);
    EXPECT_EQ(fresh.state.status_text, "抓取完成！一共抓取章节2篇。");
    EXPECT_EQ(fresh.state.crawl_state, CrawlState::Idle);
    EXPECT_EQ(fresh.state.start_button_text, "④ 开始抓取");
    EXPECT_EQ(fresh.state.looks.retry_colour, Colour::Red);
    EXPECT_TRUE(ui2.shown.empty());
}

TEST_F(Retry, TitlesWithLineBreaksStayOnOneRecordLineThroughStopResumeAndMerge) {
    struct Case {
        const char* name;
        std::string title;
        std::string on_one_line;  // as the record keeps it, and so the resumed heading
        std::string in_file_name;
    } cases[] = {
        {"line feed", "第2章\n下", "第2章 下", "第2章 下"},
        {"carriage return and tab", "第2章\r\t下", "第2章  下", "第2章  下"},
        {"a forged header and entry",
         "x\ndirURL=http://127.0.0.1:1/evil\ncode=ibm-37\n0099name=0099 y",
         "x dirURL=http://127.0.0.1:1/evil code=ibm-37 0099name=0099 y",
         "x dirURL=http   127.0.0.1 1 evil code=ibm-37 0099name=0099 y"},
        {"next line and separators", "a\u0085b\u2028c\u2029d\x7f", "a b c d ", "a b c d "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(out());
        testing::ScriptedUi first_ui;
        App first(first_ui, clock);
        prepare(first);
        for (int i = 1; i <= 3; ++i)
            first.state.list.append(i == 2 ? c.title : "第" + std::to_string(i) + "章",
                                    std::to_string(i) + ".html", i);
        first_ui.clicks_at[2] = [&] { but_go_clicked(first); };  // stop after row 1
        but_go_clicked(first);

        // A new run resumes from the record: the same address, encoding and files.
        testing::ScriptedUi ui2;
        App fresh(ui2, clock);
        fresh.state.save_path = out().string();
        but_retry_clicked(fresh);
        EXPECT_EQ(fresh.state.toc_address, server.url("/b/"));
        EXPECT_EQ(fresh.state.encoding, "utf-8");
        EXPECT_EQ(fresh.state.list.numbers, (std::vector<long long>{2, 3}));
        EXPECT_EQ(fresh.state.list.rows.at(0), c.on_one_line);
        EXPECT_EQ(file("0002 " + c.in_file_name + ".txt"), c.on_one_line + "\n正文2");

        fresh.state.book_name = "书";
        ui2.shown.clear();
        but_merge_clicked(fresh);
        ASSERT_EQ(ui2.shown.size(), 1u);
        EXPECT_NE(ui2.shown[0].text.find("一共合并3个章节"), std::string::npos)
            << ui2.shown[0].text;
    }
}

// FILE_ENCODING's choice is in the record: a resume after a restart writes the rest of the
// book's files in it, whatever the setting says then, and the merge reads them in it.
TEST_F(Retry, TheRecordKeepsTheFilesEncodingAcrossARestart) {
    for (int i = 1; i <= 3; ++i)
        server.serve("/b/" + std::to_string(i) + ".html",
                     codec::encode("<div id=content>正文" + std::to_string(i) + "</div>", "gbk"));
    add_rows(3);
    app.state.encoding = "gbk";
    app.state.settings.file_encoding = "utf-8";
    ui.clicks_at[2] = [&] { but_go_clicked(app); };  // stop after row 1
    but_go_clicked(app);
    EXPECT_EQ(file("@ error.log"), "dirURL=" + server.url("/b/") +
                                       "\ncode=gbk\nfile_code=utf-8\n\n"
                                       "0002name=0002 第2章\n0002URL=2.html\n\n"
                                       "0003name=0003 第3章\n0003URL=3.html\n\n");

    testing::ScriptedUi ui2;
    App fresh(ui2, clock);  // FILE_ENCODING no longer set
    fresh.state.save_path = out().string();
    but_retry_clicked(fresh);
    EXPECT_EQ(fresh.state.encoding, "gbk");
    EXPECT_EQ(file("0001 第1章.txt"), "第1章\n正文1");
    EXPECT_EQ(file("0003 第3章.txt"), "第3章\n正文3");
    fresh.state.book_name = "书";
    but_merge_clicked(fresh);
    EXPECT_EQ(file("书.txt"), "第1章\n正文1第2章\n正文2第3章\n正文3");

    // A record without the line (older, or written without FILE_ENCODING): the page's.
    std::filesystem::remove_all(out());
    write_record("dirURL=" + server.url("/b/") +
                 "\ncode=gbk\n\n0002name=0002 第2章\n0002URL=2.html\n\n");
    testing::ScriptedUi ui3;
    App later(ui3, clock);
    later.state.settings.file_encoding = "utf-8";
    later.state.save_path = out().string();
    but_retry_clicked(later);
    EXPECT_EQ(file("0002 第2章.txt"), codec::encode("第2章\n正文2", "gbk"));
    EXPECT_TRUE(ui3.shown.empty());
    // The merge reads them so; the setting itself is untouched, and the next new crawl
    // writes in it again.
    later.state.book_name = "书";
    but_merge_clicked(later);
    EXPECT_EQ(file("书.txt"), codec::encode("第2章\n正文2", "gbk"));
    EXPECT_EQ(later.state.settings.file_encoding, "utf-8");
    // Another directory is no part of the resumed book: its files are read as the setting
    // says, not in the resumed book's encoding.
    const fs::path other = dir / "other";
    fs::create_directories(other);
    testing::write_file(other / "0001 甲.txt", "甲\n正文");
    later.state.save_path = other.string();
    but_merge_clicked(later);
    EXPECT_EQ(testing::read_file(other / "书.txt"), "甲\n正文");
    later.state.save_path = out().string();
    but_go_clicked(later);
    EXPECT_EQ(file("0002 第2章.txt"), "第2章\n正文2");
}

TEST_F(Retry, ResumeAfterAStopInARetryPass) {
    add_rows(3);
    serve(1, false);
    app.state.retry_mode = RetryMode::UntilDone;
    ui.clicks_at[5] = [&] {
        serve(1, true);
        but_go_clicked(app);
    };
    but_go_clicked(app);  // the first pass fails row 1; the retry pass stops after it
    ASSERT_EQ(file("@ error.log"), header() + "0002name=0002 第2章\n0002URL=2.html\n\n" +
                                       "0003name=0003 第3章\n0003URL=3.html\n\n");
    ASSERT_EQ(app.state.crawl_state, CrawlState::Idle);

    but_retry_clicked(app);
    EXPECT_EQ(app.state.list.rows, (std::vector<std::string>{"第2章", "第3章"}));
    EXPECT_EQ(app.state.status_text, "抓取完成！一共抓取章节2篇。共重试1次！");
    EXPECT_EQ(file("0001 第1章.txt"), "第1章\n正文1");
}

TEST_F(Retry, ResumeFromRecordsOfEveryShape) {
    struct Case {
        const char* name;
        std::string record;
        std::vector<std::string> rows;  // after the resume
        std::vector<std::string> files;
        std::string encoding;
    } cases[] = {
        {"header alone", "dirURL=http://x/\ncode=big5\n\n", {}, {}, "big5"},
        {"numbers 7 and 12",
         header() + "0007name=0007 七\n0007URL=7.html\n\n0012name=0012 十二\n0012URL=12.html\n\n",
         {"七", "十二"},
         {"0007 七.txt", "0012 十二.txt"},
         "utf-8"},
        {"five digits at width four",
         header() + "0001name=0001 一\n0001URL=1.html\n\n12345name=12345 wide\n12345URL=x\n\n" +
             "0002name=0002 二\n0002URL=2.html\n\n",
         {"一", "二"},
         {"0001 一.txt", "0002 二.txt"},
         "utf-8"},
        {"crlf",
         "dirURL=" + server.url("/b/") +
             "\r\ncode=utf-8\r\n\r\n0003name=0003 三\r\n0003URL=3.html\r\n",
         {"三"},
         {"0003 三.txt"},
         "utf-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(out());
        write_record(c.record);
        app.state.list.clear();
        app.state.list.append("old", "old.html", 1);
        app.state.encoding = "utf-8";
        but_retry_clicked(app);
        EXPECT_TRUE(ui.shown.empty()) << messages();
        EXPECT_EQ(app.state.list.rows, c.rows);
        EXPECT_EQ(app.state.encoding, c.encoding);
        for (const std::string& f : c.files) EXPECT_TRUE(std::filesystem::exists(out() / f)) << f;
        EXPECT_EQ(app.state.crawl_state, CrawlState::Idle);
        EXPECT_EQ(app.state.start_button_text, "④ 开始抓取");
    }
    EXPECT_EQ(app.state.toc_address, server.url("/b/"));
}

TEST_F(Retry, RefusedResumesChangeNothing) {
    const std::string shown = "“" + out().string() + "\\@ error.log”";
    struct Case {
        const char* name;
        std::optional<std::string> record;  // nothing: no record file
        std::string save_path;
        std::string message;
    } cases[] = {
        {"no save path", std::nullopt, "x", "抓取内容/请先指定要保存路径！"},
        {"no record", std::nullopt, out().string() + "\\",
         "重新抓取失败的章节/导入" + shown + "文件错误，请检查保存路径是否正确！"},
        {"FIFO in its place", "fifo", out().string(),
         "重新抓取失败的章节/导入" + shown + "文件错误，请检查保存路径是否正确！"},
        {"empty record", "", out().string(),
         "重新抓取失败的章节/" + shown + "文件中未找到章节记录，请重新抓取！"},
        {"one line", "dirURL=x\n", out().string() + "/",
         "重新抓取失败的章节/" + shown + "文件中未找到章节记录，请重新抓取！"},
        {"undecodable", "dirURL=x\ncode=gbk\n\n0001name=0001 \xb5\xda\n0001URL=1\n", out().string(),
         "重新抓取失败的章节/" + shown +
             "文件无法按“utf-8”编码读取，请检查该文件或设置中的 DEF_CODE！"},
        {"unpaired", header() + "0001name=0001 a\n0002name=0002 b\n0002URL=2.html\n",
         out().string(),
         "重新抓取失败的章节/" + shown +
             "文件中的章节名称（2个）与章节网址（1个）不能一一对应，请检查该文件！"},
        {"unknown encoding", "dirURL=x\ncode=klingon\n\n0001name=0001 a\n0001URL=1.html\n",
         out().string(),
         "重新抓取失败的章节/" + shown + "文件中的网页编码“klingon”无法识别，请检查该文件！"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(out());
        if (c.record && *c.record == "fifo") {
            std::filesystem::create_directories(out());
            ASSERT_EQ(::mkfifo((out() / "@ error.log").c_str(), 0644), 0);
        } else if (c.record) {
            write_record(*c.record);
        }
        ui.shown.clear();
        app.state.list.clear();
        app.state.list.append("old", "old.html", 1);
        app.state.save_path = c.save_path;
        but_retry_clicked(app);
        EXPECT_EQ(messages(), c.message + "|");
        EXPECT_EQ(app.state.list.rows, std::vector<std::string>{"old"});
        EXPECT_EQ(app.state.crawl_state, CrawlState::Idle);
        EXPECT_EQ(ui.event_points, 0);
        // A resume never creates the directory.
        if (!c.record) {
            EXPECT_FALSE(std::filesystem::exists(out()));
        }
    }
}

TEST_F(Retry, FailedRowsFromTheButtonAfterTheFinish) {
    add_rows(3);
    serve(1, false);
    serve(2, false);
    but_go_clicked(app);  // manual mode, declined: failed_rows keeps both rows
    ASSERT_EQ(app.state.failed_rows, (std::vector<int>{0, 1}));
    but_go_clicked(app);  // "停止并记录" after the finish: the controls return to idle
    ASSERT_EQ(app.state.crawl_state, CrawlState::Idle);
    serve(1, true);
    serve(2, true);
    ui.shown.clear();

    // Start clicked during this pass, which runs with idle controls, asks it to stop.
    ui.clicks_at[ui.event_points + 1] = [&] { but_go_clicked(app); };
    but_retry_clicked(app);
    EXPECT_EQ(file("0001 第1章.txt"), "第1章\n正文1");
    EXPECT_EQ(file("@ error.log"), header() + "0002name=0002 第2章\n0002URL=2.html\n\n" +
                                       "0003name=0003 第3章\n0003URL=3.html\n\n");
    EXPECT_EQ(app.state.status_text, "停止抓取:已抓取1篇章节,余下章节1篇！");
    EXPECT_EQ(app.state.crawl_state, CrawlState::Idle);
}

// The failed rows are positions in the list of the crawl that failed them: "重 试" crawls
// them with that crawl's address, encodings, directory and book, whatever the window was
// given meanwhile (a site pick, "浏览..", another book's contents).
TEST_F(Retry, FailedRowsAreRetriedAsTheCrawlThatFailedThem) {
    struct Case {
        const char* name;
        std::function<void(App&)> meanwhile;
    };
    const fs::path elsewhere = dir / "elsewhere";
    const Case cases[] = {
        {"a site pick with another encoding", [](App& a) { a.state.encoding = "gbk"; }},
        {"another save directory", [&](App& a) { a.state.save_path = elsewhere.string(); }},
        {"another book",
         [](App& a) {
             a.state.toc_address = "http://127.0.0.1:9/other/";
             a.state.book_info = {"作者乙", "", "", ""};
             a.state.list.rows[1] = "别的书";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScriptedUi fresh_ui;
        App a(fresh_ui, clock);
        prepare(a);
        fs::remove_all(out());
        for (int i = 1; i <= 3; ++i)
            a.state.list.append("第" + std::to_string(i) + "章", std::to_string(i) + ".html", i);
        a.state.book_info = {"作者甲", "", "", server.url("/b/")};
        serve(2, false);
        bool changed = false;
        fresh_ui.clicks_at[2] = [&] {  // as row 1 is fetched
            c.meanwhile(a);
            changed = true;
        };
        but_go_clicked(a);  // the question to retry closed
        ASSERT_TRUE(changed);
        ASSERT_EQ(a.state.failed_rows, std::vector<int>{1});

        serve(2, true);
        but_retry_clicked(a);
        EXPECT_EQ(file("0002 第2章.txt"), "第2章\n正文2");
        EXPECT_EQ(file("@ book.ini"), "author=作者甲\nsource=" + server.url("/b/") + "\n");
        EXPECT_EQ(file("@ error.log"), "");
        EXPECT_FALSE(fs::exists(elsewhere));
    }
}

// After a resume of one book while the window showed another, a retry of the resumed
// crawl's failures keeps to the resumed book's information.
TEST_F(Retry, FailedRowsOfAResumeKeepToTheResumedBook) {
    add_rows(3);
    app.state.book_info = {"作者甲", "", "", server.url("/b/")};
    serve(2, false);
    but_go_clicked(app);  // declined
    // The next start: the window shows another book, and nothing failed in this run.
    testing::ScriptedUi ui2;
    App later(ui2, clock);
    prepare(later);
    later.state.toc_address = "http://127.0.0.1:9/other/";
    later.state.book_info = {"作者乙", "", "", ""};
    later.state.list.append("别的书", "x.html", 1);
    but_retry_clicked(later);  // resumed, row 2 fails again, declined
    ASSERT_EQ(later.state.failed_rows, std::vector<int>{0});
    EXPECT_EQ(later.state.book_info.author, "作者甲");

    serve(2, true);
    but_retry_clicked(later);
    EXPECT_EQ(file("0002 第2章.txt"), "第2章\n正文2");
    EXPECT_EQ(file("@ book.ini"), "author=作者甲\nsource=" + server.url("/b/") + "\n");
}

// From its first file write on, a crawl is one: "重 试" is not admitted inside it, and a
// close there is a stop.
TEST_F(Retry, TheCrawlCountsItselfFromItsFirstFileWrite) {
    const auto requests = [&] {
        int n = 0;
        for (const auto& request : server.received()) n += request.path.starts_with("/b/");
        return n;
    };
    add_rows(2);
    serve(1, false);
    serve(2, false);
    app.state.book_info = {"作者甲", "", "", ""};
    but_go_clicked(app);  // both fail, declined
    ASSERT_EQ(app.state.failed_rows, (std::vector<int>{0, 1}));
    serve(1, true);
    serve(2, true);

    int before = requests();
    ui.clicks_in_file_work[ui.file_works + 1] = [&] {
        run_command(app, Command::Retry, &but_retry_clicked);
    };
    run_command(app, Command::Retry, &but_retry_clicked);
    EXPECT_EQ(requests() - before, 2);  // each row once
    EXPECT_EQ(file("0002 第2章.txt"), "第2章\n正文2");

    // A close during the first file write of a retry: taken as a stop before any row.
    serve(1, false);
    serve(2, false);
    app.state.crawl_state = CrawlState::Idle;
    but_go_clicked(app);  // both fail again, declined
    app.state.crawl_state = CrawlState::Idle;
    serve(1, true);
    before = requests();
    ui.clicks_in_file_work[ui.file_works + 1] = [&] {
        ui.cancel_fetches = true;
        // As the window takes a close.
        if (app.state.crawls_running > 0 || app.state.crawl_state == CrawlState::Running)
            app.request_stop();
    };
    run_command(app, Command::Retry, &but_retry_clicked);
    EXPECT_EQ(requests(), before);
    EXPECT_EQ(file("@ error.log"), header() + "0001name=0001 第1章\n0001URL=1.html\n\n" +
                                       "0002name=0002 第2章\n0002URL=2.html\n\n");
}

TEST_F(Retry, FailedRowsNeedASavePath) {
    app.state.failed_rows = {0};
    add_rows(1);
    app.state.save_path = "";
    but_retry_clicked(app);
    EXPECT_EQ(messages(), "抓取内容/请先指定要保存路径！|");
    EXPECT_EQ(ui.event_points, 0);
}

TEST_F(Retry, NothingElseRunsInsideACrawl) {
    add_rows(2);
    app.state.book_name = "书";
    ui.clicks_at[2] = [&] {
        run_command(app, Command::Retry, &but_retry_clicked);
        run_command(app, Command::Merge, &but_merge_clicked);
        run_command(app, Command::StartStop, &but_go_clicked);  // a stop, taken up after row 1
    };
    // Inside the stop click, while the row is still to be saved.
    ui.clicks_at[3] = [&] { run_command(app, Command::Retry, &but_retry_clicked); };
    but_go_clicked(app);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].title, "停止抓取");
}

}  // namespace
}  // namespace paperlark
