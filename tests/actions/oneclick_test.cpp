/*
 * Drives btn_lazy_clicked from the click to the merged book, against a local HTTP server and a
 * scripted user. The fixture serves a three-chapter book and builds an App on a UI that notes
 * every box together with the colours and address shown at that moment. A test scripts the answers
 * first, clicks, then compares the boxes in order and checks the step the sequence stopped at, the
 * list and the files on disk. State stays in the App between clicks, so a second click in the same
 * test continues from one_click_step.
 */
#include "actions/oneclick.h"
#include "state/admission.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "crawl/crawl.h"
#include "crawl/retry.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace paperlark {
namespace {

using testing::ShownBox;

// These constants have the form see() builds, title and text joined by a slash, so one comparison
// covers both.
const std::string kListQuestion = "一键抓取/列表框中有章节信息，将清空后重新获取，是否继续？";
// The extraction refuses with the same sentence under the title "获取章节", so the title is what tells
// which of the two checks spoke.
const std::string kNoAddress = "一键抓取/请先输入要抓取书籍目录页的网址！";
const std::string kNoPath = "一键抓取/请先指定要保存路径！\n建议创建新的空文件夹！";
const std::string kConfirm =
    "一键抓取/请确定获取的章节信息是否正确！\n信息正常按【是】进入下一步！\n信息为乱码按【否】，"
    "切换编码后按进行【一键抓取】！\n按【取消】则中止【一键抓取】！";
const std::string kChooser = "保存文件/目录/";  // title, then the initial directory
const std::string kStopQuestion =
    "停止抓取/【一键抓取】抓取中，停止后将无法继续使用【一键抓取】，但仍可用【重试】键继续。\n"
    "是否确定停止？";

// What the window showed while each box was open.
struct Seen {
    std::string box;  // "title/text"
    Colour l2;
    Colour entry;
    std::string address;
};

// Each override records first and delegates second, so an entry shows the window as the handler
// had set it when opening the box, before the scripted answer takes effect.
class OneClickUi : public testing::ScriptedUi {
  public:
    void information(const std::string& title, const std::string& text) override {
        see(title, text);
        ScriptedUi::information(title, text);
    }
    bool ask_yes_no(const std::string& title, const std::string& text) override {
        see(title, text);
        return ScriptedUi::ask_yes_no(title, text);
    }
    Answer ask_yes_no_cancel(const std::string& title, const std::string& text) override {
        see(title, text);
        return ScriptedUi::ask_yes_no_cancel(title, text);
    }
    std::string choose_directory(const std::string& title, const std::string& initial) override {
        see(title, initial);
        return ScriptedUi::choose_directory(title, initial);
    }

    // Not owned. It has to be set after construction because the App itself is built from this
    // object, and see() dereferences it unchecked, so it must be set before the first box.
    const AppState* state = nullptr;
    std::vector<Seen> seen;

  private:
    void see(const std::string& title, const std::string& text) {
        seen.push_back({title + "/" + text, state->looks.l2_colour, state->looks.entry_colour,
                        state->toc_address});
    }
};

class OneClick : public ::testing::Test {
  protected:
    // The page title "书名" becomes the name of the merged file, and the relative links resolve
    // against "/b/", so row 2 is fetched from "/b/2.html".
    OneClick() : app(ui, clock) {
        ui.state = &app.state;
        std::string toc = "<title>书名</title>";
        for (int i = 1; i <= 3; ++i) {
            toc +=
                "<dd><a href=" + std::to_string(i) + ".html>第" + std::to_string(i) + "章</a></dd>";
            serve(i, true);
        }
        server.serve("/b/", toc);
        app.state.toc_address = server.url("/b/");
        app.state.save_path = out().string();
    }

    // Without content the page has no "content" element, which makes the crawl count the row as
    // failed although the request itself succeeds. Serving the same path again replaces the page.
    void serve(int i, bool with_content) {
        server.serve("/b/" + std::to_string(i) + ".html",
                     with_content ? "<div id=content>正文" + std::to_string(i) + "</div>"
                                  : std::string("<p>稍后</p>"));
    }
    // Nothing here creates this directory, so a test can take its absence as proof that no chapter
    // was written.
    std::filesystem::path out() const { return dir / "out"; }
    std::vector<std::string> boxes() const {
        std::vector<std::string> all;
        for (const Seen& s : ui.seen) all.push_back(s.box);
        return all;
    }
    // Matches the contents path exactly; chapter requests such as "/b/1.html" do not count.
    std::size_t toc_requests() const {
        std::size_t n = 0;
        for (const auto& request : server.received()) n += request.path == "/b/";
        return n;
    }

    testing::TestServer server;
    OneClickUi ui;
    testing::FakeClock clock;
    testing::TempDir dir;
    // Declared last because it is constructed from ui and clock: members are initialised in
    // declaration order and destroyed in reverse, so both outlive the App.
    App app;
};

// The failed second chapter is fetched again without a question, since the sequence crawls in
// UntilDone mode; hence only three boxes, and one retry pass.
TEST_F(OneClick, OneClickRunsExtractionCrawlWithRetriesAndMerge) {
    app.state.list.append("旧", "old.html", 1);
    serve(2, false);                            // fails at first ...
    ui.clicks_at[5] = [&] { serve(2, true); };  // ... and is there for the second pass
    // Answers are used in the order of the questions: true clears the old list, false belongs to
    // the merge's offer to delete the chapter files.
    ui.yes_no_answers = {true, false};          // go on; keep the chapter files
    ui.yes_no_cancel_answers = {Answer::Yes};
    btn_lazy_clicked(app);

    const std::string book = out().string() + "/书名.txt";
    ASSERT_EQ(boxes(), (std::vector<std::string>{
                           kListQuestion, kConfirm,
                           "合并文件/“" + book +
                               "”合并文件成功，一共合并3个章节。\n是否删除所有章节文件？"}));
    EXPECT_EQ(ui.seen[1].l2, Colour::Red);  // pointing at the encoding box during the question
    EXPECT_EQ(app.state.looks.l2_colour, Colour::Black);
    EXPECT_EQ(app.state.retry_mode, RetryMode::UntilDone);
    EXPECT_EQ(app.state.retry_passes, 1);
    EXPECT_EQ(app.state.one_click_step, OneClickStep::Idle);
    EXPECT_EQ(app.state.crawl_state, CrawlState::Idle);
    EXPECT_EQ(app.state.list.rows, (std::vector<std::string>{"第1章", "第2章", "第3章"}));
    // Each chapter contributes its title, a newline and its text, with nothing added between
    // chapters, so "正文1" runs straight into "第2章".
    EXPECT_EQ(testing::read_file(book), "第1章\n正文1第2章\n正文2第3章\n正文3");
}

// No answer is scripted, which counts as No. The question comes before any request, so the old row
// survives and the contents page is not fetched.
TEST_F(OneClick, NoToTheListQuestionChangesNothing) {
    app.state.list.append("旧", "old.html", 1);
    btn_lazy_clicked(app);
    EXPECT_EQ(boxes(), std::vector<std::string>{kListQuestion});
    EXPECT_EQ(app.state.one_click_step, OneClickStep::Idle);
    EXPECT_EQ(app.state.list.rows, std::vector<std::string>{"旧"});
    EXPECT_EQ(toc_requests(), 0u);
}

TEST_F(OneClick, AddressOfFourCharactersIsReplacedByARedHintThenEmptied) {
    app.state.toc_address = "书目网址";
    btn_lazy_clicked(app);
    ASSERT_EQ(boxes(), std::vector<std::string>{kNoAddress});
    EXPECT_EQ(ui.seen[0].entry, Colour::Red);
    // The hint stands in the address field only while the box is open, so it has to be caught by
    // the recording; afterwards the field is empty.
    EXPECT_EQ(ui.seen[0].address, "请在此处复制小说目录的网址");
    EXPECT_EQ(app.state.looks.entry_colour, Colour::Black);
    EXPECT_EQ(app.state.toc_address, "");
    EXPECT_EQ(app.state.one_click_step, OneClickStep::Idle);
}

// The extraction's own refusals are followed by the question all the same.
TEST_F(OneClick, ExtractionRefusalsAreFollowedByTheQuestion) {
    // With five characters the first address passes the sequence's own check, which refuses four,
    // and is turned down by the extraction instead. The second case has a good address but an
    // unknown encoding, refused before any request is sent.
    const struct {
        std::string address, encoding, message;
    } cases[] = {
        {"书目的网址", "utf-8", "获取章节/请先输入要抓取书籍目录页的网址！"},
        {server.url("/b/"), "klingon",
         "获取章节/无法识别编码“klingon”，请选择或输入正确的网页编码！"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        // Both cases share one App. Cancel returns the step to Idle, so the second starts from the
        // beginning, and only the recorded boxes need clearing.
        ui.seen.clear();
        app.state.toc_address = c.address;
        app.state.encoding = c.encoding;
        ui.yes_no_cancel_answers = {Answer::Cancel};
        btn_lazy_clicked(app);
        EXPECT_EQ(boxes(), (std::vector<std::string>{c.message, kConfirm}));
        EXPECT_EQ(app.state.toc_address, c.address);
        EXPECT_EQ(app.state.one_click_step, OneClickStep::Idle);
        // Cancel leaves the retry mode alone; it is UntilDone only once the sequence has gone on
        // to crawl.
        EXPECT_EQ(app.state.retry_mode, RetryMode::Ask);
    }
    EXPECT_EQ(toc_requests(), 0u);
}

// Three clicks end at different steps: a cancelled chooser leaves SavePath, No leaves Extract, and
// Cancel resets to Idle. The boxes accumulate over the clicks: 3, then 4 more, then 1, which gives
// the 8 checked at the end.
TEST_F(OneClick, ClicksResumeAtTheStepWhereTheyEnded) {
    server.serve("/g/", testing::fixture("toc_gbk.html"));
    app.state.toc_address = server.url("/g/");
    app.state.save_path = "";
    app.state.list.append("旧", "old.html", 1);
    ui.yes_no_answers = {true};
    btn_lazy_clicked(app);  // the chooser is cancelled
    EXPECT_EQ(boxes(), (std::vector<std::string>{kListQuestion, kNoPath, kChooser}));
    EXPECT_EQ(app.state.one_click_step, OneClickStep::SavePath);

    // No question about the list, and the address is not looked at.
    app.state.toc_address = "x";
    ui.chosen_directories = {out().string()};
    ui.yes_no_cancel_answers = {Answer::No};
    btn_lazy_clicked(app);
    EXPECT_EQ(boxes(),
              (std::vector<std::string>{kListQuestion, kNoPath, kChooser, kNoPath, kChooser,
                                        "获取章节/请先输入要抓取书籍目录页的网址！", kConfirm}));
    EXPECT_EQ(app.state.save_path, out().string());
    EXPECT_EQ(app.state.one_click_step, OneClickStep::Extract);

    // Straight to a new extraction with the encoding chosen meanwhile.
    app.state.toc_address = server.url("/g/");
    app.state.encoding = "gbk";
    ui.yes_no_cancel_answers = {Answer::Cancel};
    btn_lazy_clicked(app);
    EXPECT_EQ(boxes().size(), 8u);
    EXPECT_EQ(boxes().back(), kConfirm);
    EXPECT_EQ(app.state.one_click_step, OneClickStep::Idle);
    EXPECT_EQ(app.state.list.rows, (std::vector<std::string>{"第一章 风雨", "第二章 “归来”"}));
    EXPECT_FALSE(std::filesystem::exists(out()));  // nothing crawled
}

// The stop click runs nested inside btn_lazy_clicked, from the UI's event processing. The chapter
// in hand is still written, the third is not fetched, and the merge is left out.
TEST_F(OneClick, StopDuringItsCrawlSkipsTheMergeAndRetryContinues) {
    ui.yes_no_cancel_answers = {Answer::Yes};
    ui.yes_no_answers = {true};                      // to the stop question
    ui.clicks_at[3] = [&] { but_go_clicked(app); };  // while the second row is on display
    btn_lazy_clicked(app);

    ASSERT_EQ(ui.seen.size(), 3u);
    EXPECT_EQ(ui.seen[1].box, kStopQuestion);
    EXPECT_EQ(ui.shown[2].title, "停止抓取");
    EXPECT_EQ(app.state.one_click_step, OneClickStep::Idle);
    EXPECT_EQ(app.state.crawl_state, CrawlState::Idle);
    EXPECT_TRUE(std::filesystem::exists(out() / "0002 第2章.txt"));
    EXPECT_FALSE(std::filesystem::exists(out() / "0003 第3章.txt"));
    EXPECT_FALSE(std::filesystem::exists(out() / "书名.txt"));

    but_retry_clicked(app);
    EXPECT_EQ(testing::read_file(out() / "0003 第3章.txt"), "第3章\n正文3");
}

// The leftover request is used up by this run: both states are back at Idle, so it cannot stop a
// later crawl as well.
TEST_F(OneClick, StaleStopRequestEndsTheSequenceWithoutCrawlOrMerge) {
    app.state.crawl_state =
        CrawlState::StopRequested;  // "停止并记录" clicked after a crawl had ended
    ui.yes_no_cancel_answers = {Answer::Yes};
    btn_lazy_clicked(app);
    EXPECT_EQ(boxes(), std::vector<std::string>{kConfirm});
    EXPECT_EQ(app.state.one_click_step, OneClickStep::Idle);
    EXPECT_EQ(app.state.crawl_state, CrawlState::Idle);
    EXPECT_FALSE(std::filesystem::exists(out() / "0001 第1章.txt"));
}

// A crawl finished with "④ 开始抓取" and not merged is over: the sequence crawls its own
// list and merges that, without asking whether to stop.
TEST_F(OneClick, AfterAFinishedCrawlItCrawlsAndMergesItsOwnBook) {
    server.serve("/old/1.html", "<div id=content>旧文</div>");
    app.state.toc_address = server.url("/old/");
    app.state.list.append("旧章", "1.html", 1);
    but_go_clicked(app);
    ASSERT_EQ(app.state.crawl_state, CrawlState::Finished);

    app.state.toc_address = server.url("/b/");
    app.state.save_path = (dir / "new").string();
    ui.yes_no_answers = {true, false};  // clear the list; keep the chapter files
    ui.yes_no_cancel_answers = {Answer::Yes};
    btn_lazy_clicked(app);
    const std::vector<std::string> shown = boxes();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), kStopQuestion), 0);
    EXPECT_EQ(testing::read_file(dir / "new" / "书名.txt"), "第1章\n正文1第2章\n正文2第3章\n正文3");
    EXPECT_EQ(app.state.crawl_state, CrawlState::Idle);
}

// The crawl's refusal of an empty list does not end the sequence, unlike a stop: the merge still
// runs and shows its own box.
TEST_F(OneClick, EmptyListAfterYesGoesOnToTheMerge) {
    server.serve("/none/", "<title>空书</title><p>没有目录</p>");
    app.state.toc_address = server.url("/none/");
    ui.yes_no_cancel_answers = {Answer::Yes};
    btn_lazy_clicked(app);
    const std::vector<std::string> shown = boxes();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[1], kConfirm);
    EXPECT_EQ(shown[2], "抓取内容/请先从目录页面提取章节信息！");
    EXPECT_EQ(shown[3].substr(0, shown[3].find('/')), "合并文件");
    EXPECT_EQ(app.state.one_click_step, OneClickStep::Idle);
}

// A failed transfer ends the click before the confirmation, unlike the extraction's refusals. The
// label colour is still Default, as it turns red only for that question, and the step stays at
// Extract so that the next click tries again.
TEST_F(OneClick, TransferFailureEndsTheClickInTheExtractionStep) {
    {
        testing::TestServer closed;  // nobody listens on its port once it is gone
        app.state.toc_address = closed.url("/b/");
    }
    btn_lazy_clicked(app);
    ASSERT_EQ(ui.seen.size(), 1u);
    EXPECT_EQ(ui.seen[0].box.substr(0, ui.seen[0].box.find('/')), "获取章节");
    EXPECT_EQ(app.state.looks.l2_colour, Colour::Default);
    EXPECT_EQ(app.state.one_click_step, OneClickStep::Extract);

    app.state.toc_address = server.url("/b/");
    btn_lazy_clicked(app);  // resumes there; the question is closed: Cancel
    EXPECT_EQ(boxes().back(), kConfirm);
    EXPECT_EQ(app.state.list.size(), 3u);
    EXPECT_EQ(app.state.one_click_step, OneClickStep::Idle);
}

// Goes through run_command because the admission table is what drops the click; the other tests
// call the handler directly and bypass it. With the step at Extract, a click let through would
// have requested the contents page.
TEST_F(OneClick, IgnoredWhileACrawlRuns) {
    app.state.crawls_running = 1;
    app.state.one_click_step = OneClickStep::Extract;
    run_command(app, Command::OneClick, &btn_lazy_clicked);
    EXPECT_TRUE(ui.seen.empty());
    EXPECT_EQ(app.state.one_click_step, OneClickStep::Extract);
    EXPECT_EQ(toc_requests(), 0u);
}

}  // namespace
}  // namespace paperlark
