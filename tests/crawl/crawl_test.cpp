#include "crawl/crawl.h"

#include <gtest/gtest.h>

#include "actions/contents.h"
#include "base/codec.h"
#include "base/shorten.h"
#include "crawl/crawl_fixture.h"
#include "crawl/retry.h"
#include "state/admission.h"

namespace paperlark {
namespace {

TEST_F(Crawl, PassWithAFailureDeclinedInManualMode) {
    add_rows(3, {2});
    but_go_clicked(app);

    EXPECT_EQ(ui.statuses, (std::vector<std::string>{
                               "", progress("33.33", 3, "第1章"), progress("66.67", 3, "第2章"),
                               progress("100.00", 3, "第3章--抓取失败共1篇！"),
                               "抓取完成！一共抓取章节3篇。共重试1次！"}));
    ASSERT_EQ(ui.shown.size(), 2u);
    EXPECT_EQ(ui.shown[0].kind, ShownBox::YesNoCancel);
    EXPECT_EQ(ui.shown[0].title, "是否重试抓取");
    EXPECT_EQ(ui.shown[0].text, "共有1个章节未能抓取成功，是否重试?");
    EXPECT_EQ(ui.shown[1].title, "请查看失败记录");
    EXPECT_EQ(ui.shown[1].text,
              "请打开\"" + (dir / "out").string() + "\\@ error.log\"文件查看抓取失败的详细信息！");

    EXPECT_EQ(app.state.status_text, "抓取完成！一共抓取章节3篇。共重试1次！");
    EXPECT_EQ(app.state.retry_passes, 1);
    EXPECT_EQ(app.state.failed_rows, std::vector<int>{1});
    EXPECT_EQ(app.state.crawl_state, CrawlState::Finished);
    EXPECT_EQ(app.state.start_button_text, "停止并记录");
    EXPECT_TRUE(app.state.looks[Control::btn_merge]);
    EXPECT_EQ(app.state.looks.merge_colour, Colour::Red);
    EXPECT_FALSE(app.state.looks[Control::btn_retry]);
    EXPECT_EQ(app.state.looks.encoding_box_mode, ComboMode::Disabled);

    EXPECT_EQ(out("0001 第1章.txt"), "第1章\n正文1");
    EXPECT_EQ(out("0002 第2章.txt"), "第2章\n");
    EXPECT_EQ(out("0003 第3章.txt"), "第3章\n正文3");
    EXPECT_EQ(out("@ error.log"), header() + "0002name=0002 第2章\n0002URL=2.html\n\n");
    EXPECT_EQ(out("@ soup.log"), log_entry(1, "第1章", "1.html", 3) +
                                     log_entry(2, "第2章", "2.html", 0) +
                                     log_entry(3, "第3章", "3.html", 3));
}

TEST_F(Crawl, DeclinedRetryNamesTheDirectoryThePassWroteTo) {
    add_rows(2, {2});
    app.state.failed_rows = {1};
    std::filesystem::create_directories(dir / "out");
    ui.clicks_at[1] = [&] { app.state.save_path = (dir / "elsewhere").string(); };
    but_retry_clicked(app);  // controls idle: the path may change during the pass
    ASSERT_EQ(ui.shown.size(), 2u);
    EXPECT_EQ(ui.shown[1].text,
              "请打开\"" + (dir / "out").string() + "\\@ error.log\"文件查看抓取失败的详细信息！");
    EXPECT_TRUE(exists("@ error.log"));
}

TEST_F(Crawl, AutomaticRetryRunsPassesUntilNothingFails) {
    add_rows(3, {2});
    app.state.retry_mode = RetryMode::UntilDone;
    ui.clicks_at[6] = [&] { serve(2, true); };  // the page appears before the third pass
    but_go_clicked(app);

    // The first retry pass saved nothing: a second's pause, shown, before the next.
    ASSERT_EQ(ui.statuses.size(), 8u);
    EXPECT_EQ(ui.statuses[4], progress("100.00", 1, "第2章【重试1】"));
    EXPECT_EQ(ui.statuses[5], progress("100.00", 1, "第2章【重试1】（1.0秒后抓取下一章节）"));
    EXPECT_EQ(ui.statuses[6], progress("100.00", 1, "第2章【重试2】"));
    EXPECT_EQ(ui.waits, std::vector<double>{1});
    EXPECT_EQ(app.state.status_text, "抓取完成！一共抓取章节3篇。共重试2次！");
    EXPECT_TRUE(ui.shown.empty());
    EXPECT_EQ(out("0002 第2章.txt"), "第2章\n正文2");
    EXPECT_EQ(out("@ error.log"), "");  // the record of the last pass, which had no failure
    EXPECT_TRUE(app.state.failed_rows.empty());
}

TEST_F(Crawl, TimedRetryWaitsWithTheWindowReacting) {
    add_rows(3, {2});
    app.state.retry_mode = RetryMode::AfterPause;
    ui.clicks_at[4] = [&] { serve(2, true); };
    but_go_clicked(app);
    EXPECT_EQ(ui.waits, std::vector<double>{3});
    EXPECT_EQ(ui.event_points, 7);  // busy, three rows, the pause, one retried row, the finish
    EXPECT_EQ(app.state.status_text, "抓取完成！一共抓取章节3篇。共重试1次！");
}

TEST_F(Crawl, StopDuringTheTimedRetryPauseEndsTheCrawl) {
    add_rows(3, {2});
    app.state.retry_mode = RetryMode::AfterPause;
    ui.clicks_at[5] = [&] { but_go_clicked(app); };  // in the pause
    but_go_clicked(app);
    EXPECT_EQ(ui.waits, std::vector<double>{3});
    EXPECT_EQ(app.state.status_text, "停止抓取:已抓取0篇章节,余下章节1篇！");  // of the retry pass
    EXPECT_NE(out("@ error.log").find("0002URL=2.html"), std::string::npos);
    EXPECT_EQ(app.state.crawl_state, CrawlState::Idle);
}

TEST_F(Crawl, ManualRetryAnsweredYes) {
    add_rows(2, {1});
    ui.yes_no_cancel_answers = {Answer::Yes};
    ui.clicks_at[3] = [&] { serve(1, true); };
    but_go_clicked(app);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.statuses.at(ui.statuses.size() - 2), progress("100.00", 1, "第1章【重试1】"));
    EXPECT_EQ(out("0001 第1章.txt"), "第1章\n正文1");
    EXPECT_EQ(app.state.status_text, "抓取完成！一共抓取章节2篇。共重试1次！");
}

TEST_F(Crawl, StopClickedAtRowKIsTakenUpAfterThatRow) {
    add_rows(4);
    app.state.list.rows[3] = "第4章 风/雨";
    ui.clicks_at[3] = [&] { but_go_clicked(app); };  // while row 2 is on display
    but_go_clicked(app);

    EXPECT_TRUE(exists("0002 第2章.txt"));
    EXPECT_FALSE(exists("0003 第3章.txt"));
    EXPECT_EQ(out("@ error.log"), header() + "0003name=0003 第3章\n0003URL=3.html\n\n" +
                                      "0004name=0004 第4章 风/雨\n0004URL=4.html\n\n");
    EXPECT_EQ(app.state.status_text, "停止抓取:已抓取2篇章节,余下章节2篇！");
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].title, "停止抓取");
    EXPECT_EQ(ui.shown[0].text, stop_message(2));
    EXPECT_EQ(app.state.crawl_state, CrawlState::Idle);
    EXPECT_TRUE(app.state.failed_rows.empty());
    EXPECT_EQ(app.state.looks.merge_colour, Colour::Default);
    expect_idle();
}

// During a chapter's fetch only the crawl's own clicks run: a stop is taken up after
// the row, and a site pick changes nothing of the row under way.
TEST_F(Crawl, ClicksDuringAFetchFollowTheCrawlsRules) {
    add_rows(3);
    ui.clicks_in_fetch[2] = [&] {
        run_command(app, Command::GetContents, &but_get_clicked);
        app.state.toc_address = "http://elsewhere.invalid/";  // as a site pick does
        app.state.encoding = "gbk";
        run_command(app, Command::StartStop, &but_go_clicked);
    };
    but_go_clicked(app);

    EXPECT_EQ(out("0002 第2章.txt"), "第2章\n正文2");
    EXPECT_FALSE(exists("0003 第3章.txt"));
    EXPECT_EQ(app.state.status_text, "停止抓取:已抓取2篇章节,余下章节1篇！");
    EXPECT_EQ(ui.fetches, 2);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].title, "停止抓取");
}

TEST_F(Crawl, StopInARetryPassListsEveryLaterRow) {
    add_rows(4, {1});
    app.state.retry_mode = RetryMode::UntilDone;
    ui.clicks_at[6] = [&] { but_go_clicked(app); };  // the retry pass's only row
    but_go_clicked(app);

    EXPECT_EQ(out("@ error.log"), header() + "0001name=0001 第1章\n0001URL=1.html\n\n" +
                                      "0002name=0002 第2章\n0002URL=2.html\n\n" +
                                      "0003name=0003 第3章\n0003URL=3.html\n\n" +
                                      "0004name=0004 第4章\n0004URL=4.html\n\n");
    EXPECT_EQ(app.state.status_text, "停止抓取:已抓取1篇章节,余下章节0篇！");
    EXPECT_EQ(app.state.retry_passes, 1);
    EXPECT_TRUE(app.state.failed_rows.empty());
}

TEST_F(Crawl, StopAtTheLastRowLeavesTheHeaderAlone) {
    add_rows(2);
    ui.clicks_at[3] = [&] { but_go_clicked(app); };
    but_go_clicked(app);
    EXPECT_EQ(out("@ error.log"), header());
    EXPECT_EQ(app.state.status_text, "停止抓取:已抓取2篇章节,余下章节0篇！");
}

TEST_F(Crawl, OneClickStopQuestion) {
    add_rows(3);
    app.state.one_click_step = OneClickStep::Crawl;
    ui.clicks_at[2] = [&] { but_go_clicked(app); };  // answered No: the crawl goes on
    but_go_clicked(app);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].kind, ShownBox::YesNo);
    EXPECT_EQ(ui.shown[0].title, "停止抓取");
    EXPECT_EQ(ui.shown[0].text,
              "【一键抓取】抓取中，停止后将无法继续使用【一键抓取】，但仍可用【重试】键继续。\n是否"
              "确定停止？");
    EXPECT_EQ(app.state.looks.retry_colour, Colour::Red);
    EXPECT_EQ(app.state.crawl_state, CrawlState::Finished);
    EXPECT_EQ(app.state.status_text, "抓取完成！一共抓取章节3篇。");

    // Answered Yes: the stop is taken up and the state stays StopRequested for the sequence to
    // reset.
    app.state.crawl_state = CrawlState::Idle;
    ui.yes_no_answers = {true};
    ui.clicks_at[ui.event_points + 2] = [&] { but_go_clicked(app); };
    but_go_clicked(app);
    EXPECT_EQ(app.state.crawl_state, CrawlState::StopRequested);
    EXPECT_EQ(ui.shown.back().text, stop_message(1));
}

TEST_F(Crawl, TransferFailureIsAFailedRow) {
    add_rows(3);
    app.state.list.hrefs[1] = "";
    but_go_clicked(app);
    EXPECT_EQ(app.state.failed_rows, std::vector<int>{1});
    EXPECT_EQ(out("@ error.log"), header() + "0002name=0002 第2章\n0002URL=\n\n");
    EXPECT_EQ(out("0002 第2章.txt"), "第2章\n");
}

TEST_F(Crawl, StartChecksListAndSavePathAndCreatesTheDirectory) {
    but_go_clicked(app);
    add_rows(1);
    app.state.save_path = "x";
    but_go_clicked(app);
    ASSERT_EQ(ui.shown.size(), 2u);
    EXPECT_EQ(ui.shown[0].title + "/" + ui.shown[0].text, "抓取内容/请先从目录页面提取章节信息！");
    EXPECT_EQ(ui.shown[1].title + "/" + ui.shown[1].text, "抓取内容/请先指定要保存路径！");
    EXPECT_EQ(app.state.crawl_state, CrawlState::Idle);

    app.state.save_path = (dir / "a" / "b" / "c").string() + "/";
    app.state.encoding = "klingon";
    but_go_clicked(app);
    ASSERT_EQ(ui.shown.size(), 3u);
    EXPECT_EQ(ui.shown[2].text, "无法识别编码“klingon”，请选择或输入正确的网页编码！");
    EXPECT_FALSE(std::filesystem::exists(dir / "a"));

    app.state.encoding = "utf-8";
    but_go_clicked(app);
    EXPECT_TRUE(std::filesystem::exists(dir / "a" / "b" / "c" / "0001 第1章.txt"));
}

TEST_F(Crawl, AfterTheFinishTheNextStartBeginsANewCrawl) {
    add_rows(1);
    but_go_clicked(app);
    ASSERT_EQ(app.state.crawl_state, CrawlState::Finished);
    EXPECT_EQ(app.state.start_button_text, "停止并记录");  // as long as the book is not merged
    but_go_clicked(app);  // "停止并记录" with no crawl running: the controls return to idle
    EXPECT_EQ(app.state.crawl_state, CrawlState::Idle);
    expect_idle();
    EXPECT_TRUE(ui.shown.empty());

    std::filesystem::remove(dir / "out" / "0001 第1章.txt");
    but_go_clicked(app);  // "④ 开始抓取"
    EXPECT_EQ(out("0001 第1章.txt"), "第1章\n正文1");
    EXPECT_EQ(app.state.crawl_state, CrawlState::Finished);
    EXPECT_EQ(ui.fetches, 2);
}

TEST_F(Crawl, StartDoesNothingWhileAStopIsPending) {
    add_rows(2);
    std::size_t boxes_then = 99;
    ui.clicks_at[2] = [&] {   // while row 1 is on display
        but_go_clicked(app);  // the stop
        but_go_clicked(app);  // nothing, not even a message
        EXPECT_EQ(app.state.crawl_state, CrawlState::StopRequested);
        boxes_then = ui.shown.size();
    };
    but_go_clicked(app);
    EXPECT_EQ(boxes_then, 0u);
    EXPECT_EQ(ui.fetches, 1);
    EXPECT_EQ(app.state.status_text, "停止抓取:已抓取1篇章节,余下章节1篇！");
    EXPECT_EQ(app.state.crawl_state, CrawlState::Idle);
}

TEST_F(Crawl, AStopClickedInTheFinishLeavesNoDeadClick) {
    add_rows(1);
    ui.clicks_at[3] = [&] { but_go_clicked(app); };  // point 3 is the finish's status line
    but_go_clicked(app);
    EXPECT_EQ(app.state.status_text, "抓取完成！一共抓取章节1篇。");
    EXPECT_EQ(app.state.crawl_state, CrawlState::Idle);
    expect_idle();
    but_go_clicked(app);
    EXPECT_EQ(ui.fetches, 2);
}

TEST_F(Crawl, SavePathThatCannotBeCreated) {
    add_rows(2);
    testing::write_file(dir / "file", "x");
    app.state.save_path = (dir / "file" / "sub").string();
    but_go_clicked(app);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text,
              "无法创建保存目录“" + app.state.save_path + "”：路径中有一部分不是目录。");
    EXPECT_EQ(app.state.crawl_state, CrawlState::Idle);
    EXPECT_EQ(app.state.start_button_text, "④ 开始抓取");
}

TEST_F(Crawl, ChapterFileThatCannotBeWrittenEndsTheCrawlLikeAStop) {
    add_rows(3);
    app.state.list.rows[1] = std::string(300, 'a');  // longer than a file name may be
    but_go_clicked(app);

    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].title, "抓取内容");
    // The path is cut in the middle: a message box shows a few hundred characters at most.
    EXPECT_EQ(ui.shown[0].text,
              "无法写入文件“" +
                  shorten((dir / "out").string() + "/0002 " + std::string(300, 'a') + ".txt") +
                  "”：文件名过长。抓取已停止，排除问题后可用【重试】按键继续。");
    EXPECT_LT(codec::count_code_points(ui.shown[0].text), 260u);
    EXPECT_EQ(out("0001 第1章.txt"), "第1章\n正文1");
    // The crawl record names saved chapters only: "只保留新章节" relies on it.
    EXPECT_EQ(out("@ soup.log"), log_entry(1, "第1章", "1.html", 3));
    EXPECT_EQ(out("@ error.log"),
              header() + "0002name=0002 " + std::string(300, 'a') +
                  "\n0002URL=2.html\n\n0003name=0003 第3章\n0003URL=3.html\n\n");
    EXPECT_EQ(app.state.crawl_state, CrawlState::Idle);
    EXPECT_TRUE(app.state.failed_rows.empty());
    expect_idle();
}

// The boxes feed the next crawl: one letter typed into the address, a site pick and a new
// save directory during a fetch change nothing of the running crawl, nor of its records.
TEST_F(Crawl, ACrawlKeepsToWhatItWasStartedWith) {
    add_rows(4);
    ui.clicks_in_fetch[1] = [&] {
        app.state.toc_address = server.url("/b/x");
        app.state.encoding = "gbk";
        app.state.save_path = (dir / "other").string();
    };
    ui.clicks_at[3] = [&] { but_go_clicked(app); };  // a stop while row 2 is on display
    but_go_clicked(app);

    EXPECT_EQ(out("0002 第2章.txt"), "第2章\n正文2");
    EXPECT_EQ(out("@ soup.log"),
              log_entry(1, "第1章", "1.html", 3) + log_entry(2, "第2章", "2.html", 3));
    EXPECT_EQ(out("@ error.log"), header() +
                                      "0003name=0003 第3章\n0003URL=3.html\n\n"
                                      "0004name=0004 第4章\n0004URL=4.html\n\n");
    // The stop click made the directory it names, as a stop does; nothing went there.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "other"));

    // A name no converter knows, picked meanwhile, is refused for the next crawl only.
    app.state.save_path = (dir / "out").string();
    app.state.encoding = "klingon";
    ui.clicks_in_fetch[3] = [&] { app.state.encoding = "klingon"; };
    but_retry_clicked(app);  // resumes with what the record names
    EXPECT_EQ(out("0004 第4章.txt"), "第4章\n正文4");
    EXPECT_EQ(ui.shown.size(), 1u);
    but_go_clicked(app);
    ASSERT_EQ(ui.shown.size(), 2u);
    EXPECT_EQ(ui.shown[1].text, "无法识别编码“klingon”，请选择或输入正确的网页编码！");
}

// A retry pass writes where the crawl began, whatever the save path says by then.
TEST_F(Crawl, RetryPassesKeepToTheCrawlsDirectoryAndEncoding) {
    add_rows(3, {2});
    app.state.retry_mode = RetryMode::UntilDone;
    ui.clicks_in_fetch[1] = [&] {
        app.state.save_path = (dir / "other").string();
        app.state.encoding = "gbk";
    };
    ui.clicks_at[4] = [&] { serve(2, true); };  // there for the second pass
    // While the first pass's last record is written, off the window's thread.
    ui.clicks_in_file_work[2] = [&] { app.state.save_path = (dir / "another").string(); };
    but_go_clicked(app);
    EXPECT_EQ(out("0002 第2章.txt"), "第2章\n正文2");
    EXPECT_EQ(out("0003 第3章.txt"), "第3章\n正文3");
    EXPECT_EQ(app.state.status_text, "抓取完成！一共抓取章节3篇。共重试1次！");
    EXPECT_FALSE(std::filesystem::exists(dir / "other"));
    EXPECT_FALSE(std::filesystem::exists(dir / "another"));
}

// A stop clicked while the last record of a pass is written finds nothing left to stop:
// the controls are idle, and the next click starts a new crawl.
TEST_F(Crawl, AStopDuringTheLastRecordWriteLeavesNoDeadClick) {
    add_rows(1);
    ui.clicks_in_file_work[2] = [&] { run_command(app, Command::StartStop, &but_go_clicked); };
    but_go_clicked(app);
    EXPECT_EQ(out("0001 第1章.txt"), "第1章\n正文1");
    EXPECT_EQ(out("@ error.log"), "");
    EXPECT_EQ(app.state.crawl_state, CrawlState::Idle);
    expect_idle();
    but_go_clicked(app);
    EXPECT_EQ(ui.fetches, 2);
}

TEST_F(Crawl, FailureRecordThatIsNoRegularFileIsNeverReplaced) {
    add_rows(3);
    app.state.settings.failure_record_name = "../../../../../../../../../../dev/full";
    but_go_clicked(app);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text,
              "无法写入失败记录“" + (dir / "out").string() + "/" +
                  app.state.settings.failure_record_name +
                  "”：不是普通文件。抓取已停止，排除问题（如腾出磁盘空间）后可用【重试】按键继续；"
                  "在此之前请勿关闭程序，否则余下的章节需重新开始抓取。");
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
    EXPECT_TRUE(server.received().empty());
    // This run's "重 试" still has every row.
    EXPECT_EQ(app.state.failed_rows, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(app.state.status_text, "停止抓取:已抓取0篇章节,余下章节3篇！");
    EXPECT_EQ(app.state.crawl_state, CrawlState::Idle);
    expect_idle();
}

TEST_F(Crawl, StartClickedInTheFinishOfARetryFromTheButtonStartsANewCrawl) {
    add_rows(2);
    app.state.failed_rows = {1};
    std::filesystem::create_directories(dir / "out");
    // Point 1 shows the one row of the retry, point 2 its finish.
    ui.clicks_at[2] = [&] { but_go_clicked(app); };
    but_retry_clicked(app);
    EXPECT_EQ(out("0001 第1章.txt"), "第1章\n正文1");
    EXPECT_EQ(app.state.crawl_state, CrawlState::Finished);
    EXPECT_EQ(app.state.start_button_text, "停止并记录");
    EXPECT_EQ(app.state.status_text, "抓取完成！一共抓取章节2篇。");
}

TEST_F(Crawl, StopRequestGoesThroughWhenTheSavePathCannotBeCreated) {
    add_rows(3);
    app.state.failed_rows = {0, 1, 2};
    std::filesystem::create_directories(dir / "out");
    testing::write_file(dir / "file", "x");
    ui.clicks_at[1] = [&] {
        app.state.save_path = (dir / "file" / "sub").string();  // editable: controls idle
        but_go_clicked(app);
    };
    but_retry_clicked(app);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].title, "停止抓取");
    EXPECT_EQ(app.state.status_text, "停止抓取:已抓取1篇章节,余下章节2篇！");
}

TEST_F(Crawl, AFilesEncodingThatNamesNothingStopsTheStart) {
    add_rows(1);
    app.state.settings.file_encoding = "klingon";
    but_go_clicked(app);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text,
              "设置文件中的 FILE_ENCODING“klingon”不是可识别的编码，请改正（如 utf-8）后重新启动"
              "程序！");
    EXPECT_FALSE(exists("0001 第1章.txt"));
    EXPECT_EQ(app.state.crawl_state, CrawlState::Idle);
}

// What a chapter file cannot hold in its encoding is counted in the crawl record and the
// status line, never dropped unseen; GBK labels hold everything through GB18030, and
// FILE_ENCODING names the files' own encoding.
struct WrittenCase {
    const char* name;
    std::string page;  // the chapter page's bytes
    std::string encoding;
    std::string file_encoding;  // FILE_ENCODING
    std::string file;           // the chapter file's bytes
    std::size_t replaced;
};

class CrawlWriting : public Crawl, public ::testing::WithParamInterface<WrittenCase> {};

TEST_P(CrawlWriting, SavesTheChapterAndCountsWhatWasReplaced) {
    const WrittenCase& c = GetParam();
    server.serve("/b/1.html", c.page);
    app.state.list.append("c1", "1.html", 1);
    app.state.encoding = c.encoding;
    app.state.settings.file_encoding = c.file_encoding;
    but_go_clicked(app);

    EXPECT_TRUE(ui.shown.empty());
    EXPECT_EQ(out("0001 c1.txt"), c.file);
    const std::string entry = log_entry(1, "c1", "1.html", 6);
    const std::string counted = "替换字符数=" + std::to_string(c.replaced) + "\n";
    EXPECT_EQ(out("@ soup.log"),
              c.replaced == 0 ? entry : entry.substr(0, entry.size() - 1) + counted + "\n");
    std::string done = "抓取完成！一共抓取章节1篇。";
    if (c.replaced > 0) {
        done += "有" + std::to_string(c.replaced) + "个字符无法用“" + c.encoding +
                "”编码写入章节文件，已替换，设置 FILE_ENCODING=utf-8 可保留全部字符！";
    }
    EXPECT_EQ(app.state.status_text, done);
}

// The progress says it from the row after the first replacement on.
TEST_F(Crawl, TheProgressCountsReplacedCharacters) {
    server.serve("/b/1.html", "<div id=content>&#712;&#712;x</div>");
    server.serve("/b/2.html", "<div id=content>y</div>");
    app.state.list.append("c1", "1.html", 1);
    app.state.list.append("c2", "2.html", 2);
    app.state.encoding = "windows-1252";
    but_go_clicked(app);
    EXPECT_EQ(ui.statuses.at(2), progress("100.00", 2, "c2--无法写入的字符2个已替换！"));
    EXPECT_EQ(out("0001 c1.txt"), "c1\n??x");
}

const std::string kBig5Sky = "\xa4\xd1";  // 天

INSTANTIATE_TEST_SUITE_P(
    Encodings, CrawlWriting,
    ::testing::Values(
        WrittenCase{"windows_1252_reference", "<div id=content>caf\xe9&#712;a</div>",
                    "windows-1252", "", "c1\ncaf\xe9?a", 1},
        WrittenCase{"gb2312_beyond_gbk",
                    codec::encode("<meta charset=gb2312><div id=content>吉&#134071;&#128512;甲乙丙"
                                  "</div>",
                                  "gbk"),
                    "gb2312", "", codec::encode("c1\n吉𠮷😀甲乙丙", "gb18030"), 0},
        WrittenCase{"big5_emoji",
                    "<div id=content>" + kBig5Sky + "&#128512;" + kBig5Sky + kBig5Sky + kBig5Sky +
                        kBig5Sky + "</div>",
                    "big5", "",
                    "c1\n" + kBig5Sky + "\xa1\x48" + kBig5Sky + kBig5Sky + kBig5Sky + kBig5Sky, 1},
        WrittenCase{"big5_page_utf8_file",
                    "<div id=content>" + kBig5Sky + "&#128512;" + kBig5Sky + kBig5Sky + kBig5Sky +
                        kBig5Sky + "</div>",
                    "big5", "utf-8", "c1\n天😀天天天天", 0}),
    [](const ::testing::TestParamInfo<WrittenCase>& param) { return param.param.name; });

}  // namespace
}  // namespace paperlark
