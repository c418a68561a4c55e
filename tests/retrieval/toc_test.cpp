/*
 * Runs table-of-contents extraction from the click down to the rows. Most tests put an address
 * into the app's state, call the click handler and then read what it left there: the chapter list,
 * the book name, the status text and the message boxes recorded by the scripted UI. Pages come
 * from a local test server, whose log also shows when no request was made. The selector and deep
 * nesting tests call extract_toc directly, without the handler. Much of the checking is about
 * order: which refusals leave the old list alone and which failures come after it was emptied.
 */
#include "retrieval/toc.h"
#include "actions/contents.h"
#include "actions/site_picker.h"
#include "retrieval/detect_toc.h"
#include "retrieval/selector.h"
#include "state/admission.h"

#include <gtest/gtest.h>

#include "support/scripted_ui.h"
#include "support/test_server.h"

namespace paperlark {
namespace {

using testing::fixture;
using testing::ShownBox;

// Compared whole, behind the box title and the slash that messages() puts in front of it.
const std::string kNoStructure =
    "未发现合适的目录结构，请确定输入的链接为目录，如是则说明本程度不适用于该网站！";

// Members are constructed in the order they are declared, and app is built from ui, so ui has to
// stay above app.
class Extraction : public ::testing::Test {
  protected:
    Extraction() : app(ui) {}

    // The handler returns only when the extraction is over, so a test can check the state right
    // after this call. The path need not be served: a test that expects a refusal can pass one the
    // server does not know.
    void get(const std::string& path) {
        app.state.toc_address = server.url(path);
        but_get_clicked(app);
    }
    // Joins title and text so that a single comparison checks the number of boxes, their order and
    // both of their strings.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const ShownBox& box : ui.shown) out.push_back(box.title + "/" + box.text);
        return out;
    }

    testing::TestServer server;
    testing::ScriptedUi ui;
    App app;
};

TEST_F(Extraction, FillsTheListFromRowElements) {
    server.serve("/book/", fixture("toc_utf8.html"));
    get("/book/");
    const ChapterList& list = app.state.list;
    // Equal rows are kept twice, blanks and line ends around a title are not trimmed, and braces
    // in a title stay literal.
    EXPECT_EQ(list.rows, (std::vector<std::string>{"第一章 开始", "第二章 A & B", "第二章 A & B",
                                                   "  第三章 空白 \n", "第{}章\u00a0完"}));
    // Links are stored as the page writes them, not resolved against its address.
    EXPECT_EQ(list.hrefs, (std::vector<std::string>{"1.html", "/book/2.html", "/book/2.html",
                                                    "3.html", "4.html?a=1&b=2"}));
    // Numbers follow the position in the list, starting at 1, so the two equal rows still get 2
    // and 3.
    EXPECT_EQ(list.numbers, (std::vector<long long>{1, 2, 3, 4, 5}));
    EXPECT_EQ(app.state.book_name, "\n  示例书 & 续 ");
    EXPECT_EQ(app.state.status_text, "共获取章节\u00a05\u00a0篇，如为乱码则选其他编码再试！");
    EXPECT_TRUE(ui.shown.empty());
    EXPECT_EQ(ui.event_points, 0);  // sets the status without processing events
}

TEST_F(Extraction, DecodesWithTheChosenEncodingOnly) {
    server.serve("/gbk/", fixture("toc_gbk.html"));  // declares utf-8, holds GBK bytes
    app.state.encoding = "gbk";
    get("/gbk/");
    // The page declares utf-8, yet these titles come out right, so the encoding chosen in the
    // state wins over the declaration.
    EXPECT_EQ(app.state.list.rows, (std::vector<std::string>{"第一章 风雨", "第二章 “归来”"}));
    EXPECT_EQ(app.state.book_name, "测试书");

    // A wrong choice is not an error. The tags are plain ASCII and survive the decoding, so both
    // rows are still found, but their titles hold replacement characters.
    app.state.encoding = "utf-8";
    get("/gbk/");
    ASSERT_EQ(app.state.list.size(), 2u);
    EXPECT_NE(app.state.list.rows[0].find("\uFFFD"), std::string::npos);
}

TEST_F(Extraction, SecondExtractionReplacesTheWholeList) {
    server.serve("/a/", fixture("toc_utf8.html"));
    server.serve("/b/", "<title>B</title><dd><a href=x>only</a></dd>");
    get("/a/");
    // These positions belong to the first list of five rows. The second list has one row, so a
    // selection carried over would point past its end.
    app.state.list.selection = {1, 2};
    get("/b/");
    EXPECT_EQ(app.state.list.rows, std::vector<std::string>{"only"});
    EXPECT_EQ(app.state.list.hrefs, std::vector<std::string>{"x"});
    EXPECT_EQ(app.state.list.numbers, std::vector<long long>{1});
    EXPECT_TRUE(app.state.list.selection.empty());
    EXPECT_EQ(app.state.status_text, "共获取章节\u00a01\u00a0篇，如为乱码则选其他编码再试！");
}

TEST_F(Extraction, NewListDropsTheFailedPositionsOfAnEarlierPass) {
    server.serve("/a/", fixture("toc_utf8.html"));
    // Failed positions refer to rows of the current list. They must outlive a refused click, which
    // leaves that list in place, and must go once a new list makes them meaningless.
    app.state.failed_rows = {0, 3};
    app.state.encoding = "utf-9";
    get("/a/");  // refused before the list is touched
    EXPECT_EQ(app.state.failed_rows, (std::vector<int>{0, 3}));
    app.state.encoding = "utf-8";
    get("/a/");
    EXPECT_TRUE(app.state.failed_rows.empty());
}

TEST_F(Extraction, IgnoredWhileACrawlRuns) {
    server.serve("/a/", fixture("toc_utf8.html"));
    app.state.list.append("keep", "k", 1);
    app.state.crawls_running = 1;
    app.state.toc_address = server.url("/a/");
    // Sent through run_command rather than get(), so that the running crawl can have the click
    // ignored. Ignored means silent: no request, no box and the old row still there.
    run_command(app, Command::GetContents, &but_get_clicked);
    EXPECT_EQ(app.state.list.rows, std::vector<std::string>{"keep"});
    EXPECT_TRUE(ui.shown.empty());
    EXPECT_TRUE(server.received().empty());
}

// While the page comes, only the directory chooser and the site box run; the page is
// read with the address and encoding it was asked with.
TEST_F(Extraction, OnlyTheChooserAndTheSiteBoxRunDuringItsFetch) {
    server.serve("/a/", fixture("toc_utf8.html"));
    app.state.save_path = "/tmp";
    ui.chosen_directories = {"/srv/books"};
    // These clicks arrive while the first request is still open. The lambdas with FAIL report a
    // wrongly admitted command by name, while GetContents uses the real handler, whose second
    // request would show up in received().
    ui.clicks_in_fetch[1] = [&] {
        run_command(app, Command::GetContents, &but_get_clicked);
        run_command(app, Command::OneClick, [](App&) { FAIL() << "one-click ran"; });
        run_command(app, Command::StartStop, [](App&) { FAIL() << "a crawl began"; });
        run_command(app, Command::Preview, [](App&) { FAIL() << "a preview began"; });
        run_command(app, Command::ChooseSavePath, &but_sel_path_clicked);
        run_command(app, Command::PickSite, [](App& a) { a.state.encoding = "big5"; });
    };
    get("/a/");
    EXPECT_EQ(server.received().size(), 1u);
    EXPECT_EQ(app.state.list.rows.front(), "第一章 开始");
    EXPECT_EQ(app.state.save_path, "/srv/books");
    EXPECT_EQ(app.state.encoding, "big5");
    // The count has to return to 0, because a count left at 1 would keep further extractions from
    // being admitted.
    EXPECT_EQ(app.state.fetches_running, 0);
}

TEST_F(Extraction, PageWithoutRowsEmptiesTheListAndKeepsTheStatus) {
    server.serve("/a/", fixture("toc_utf8.html"));
    // The 404 does not count as a failed transfer: the body is parsed like any other page, and its
    // title becomes the book name.
    server.serve("/gone/", testing::Page{"<title>页面不存在</title><p>404</p>", 404});
    get("/a/");
    // Overwrites the count written by the first extraction, so that an untouched status can be
    // told from a rewritten one.
    app.state.status_text = "before";
    get("/gone/");
    EXPECT_EQ(app.state.list.size(), 0u);
    EXPECT_TRUE(app.state.list.hrefs.empty());
    EXPECT_TRUE(app.state.list.numbers.empty());
    EXPECT_EQ(app.state.book_name, "页面不存在");
    EXPECT_EQ(app.state.status_text, "before");
    EXPECT_EQ(messages(), std::vector<std::string>{"获取章节/" + kNoStructure});
}

TEST_F(Extraction, PageWithoutTitleGivesAnEmptyBookName) {
    app.state.book_name = "old";
    server.serve("/n/", "<dd><a href=1>一</a></dd>");
    get("/n/");
    EXPECT_EQ(app.state.book_name, "");
    EXPECT_EQ(app.state.list.size(), 1u);
}

TEST_F(Extraction, ShortAddressIsRefusedBeforeAnythingChanges) {
    app.state.list.append("keep", "k", 1);
    // The limit counts characters. If it counted bytes, these fifteen would pass a minimum of six
    // and a request would be tried.
    app.state.toc_address = "第一二三四";  // five characters, fifteen bytes
    but_get_clicked(app);
    EXPECT_EQ(app.state.list.size(), 1u);
    EXPECT_EQ(messages(), std::vector<std::string>{"获取章节/请先输入要抓取书籍目录页的网址！"});

    // Six characters pass the check and empty the list before the request fails.
    app.state.toc_address = "abcdef";
    but_get_clicked(app);
    EXPECT_EQ(app.state.list.size(), 0u);
    EXPECT_TRUE(server.received().empty());
}

TEST_F(Extraction, UnknownEncodingIsReportedBeforeAnythingChanges) {
    app.state.list.append("keep", "k", 1);
    // The name is checked before the request and before the list is emptied, so the row stays and
    // the server sees nothing.
    app.state.encoding = "utf-9";
    get("/a/");
    EXPECT_EQ(app.state.list.size(), 1u);
    EXPECT_TRUE(server.received().empty());
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].title, "获取章节");
    EXPECT_NE(ui.shown[0].text.find("utf-9"), std::string::npos);
}

TEST_F(Extraction, TransferFailureNamesTheAddressAndReason) {
    app.state.list.append("old", "o", 1);
    // Declared outside the block because the address is needed after the server that gave it is
    // gone.
    std::string refused;
    {
        testing::TestServer closed;  // a port that nobody listens on once it is gone
        refused = closed.url("/toc/");
    }
    app.state.toc_address = refused;
    but_get_clicked(app);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].title, "获取章节");
    EXPECT_EQ(ui.shown[0].text, "无法获取网页“" + refused + "”：无法连接到服务器。");
    // Unlike the unknown encoding, a failed transfer is noticed only after the list was emptied,
    // so the old row is gone.
    EXPECT_EQ(app.state.list.size(), 0u);

    // A scheme other than http or https is reported in the same sentence frame, with its own
    // reason.
    app.state.toc_address = "file:///etc/passwd";
    but_get_clicked(app);
    ASSERT_EQ(ui.shown.size(), 2u);
    EXPECT_EQ(ui.shown[1].text,
              "无法获取网页“file:///etc/passwd”：网址须以 http:// 或 https:// 开头。");
}

TEST_F(Extraction, NestedRowsThatWouldPassTheTextLimitChangeNothing) {
    app.state.list.append("old", "o", 1);
    app.state.book_name = "旧书";
    std::string page = "<title>大</title>";
    // Each unclosed xdd is a row that contains the one link below, so its text counts 1,000 times:
    // 1,000 x 71,680 bytes are 71,680,000, just past 64 MiB, which is 67,108,864.
    for (int i = 0; i < 1000; ++i) page += "<xdd>";
    page += "<a href=1.html>" + std::string(70 * 1024, 'x') + "</a>";  // 1,000 x 70 KB
    server.serve("/big/", page);
    get("/big/");
    EXPECT_EQ(messages(),
              std::vector<std::string>{
                  "获取章节/目录页的章节标题和网址共超过 64 MiB，已放弃，请确认网址是否正确！"});
    // The size is judged before anything is replaced, so both the list and the book name survive,
    // where a failed transfer would have left the list empty.
    EXPECT_EQ(app.state.list.rows, std::vector<std::string>{"old"});
    EXPECT_EQ(app.state.book_name, "旧书");
}

// A bad selector marks the test as failed but still returns an empty Selector, since ASSERT macros
// cannot be used in a function that returns a value.
html::Selector selector_of(const char* text) {
    std::string error;
    auto selector = html::Selector::parse(text, error);
    EXPECT_TRUE(selector) << text << ": " << error;
    return selector ? std::move(*selector) : html::Selector();
}

// Unclosed elements each hold the rest of the page: a selected one's title is its own
// bounded text, the same as detected mode gives, not the whole text below it.
TEST(SelectedRows, NestedOnesTakeBoundedTitles) {
    std::string page;
    // No div is closed, so div number i contains links i to 3999.
    for (int i = 0; i < 4000; ++i)
        page += "<div><a href=" + std::to_string(i) + ".html>第" + std::to_string(i) + "章</a>";
    const html::Selector divs = selector_of("div");
    const Toc plain = extract_toc(page, &divs);
    const DetectedToc detected = detect_toc(page, "http://a.example/b/", std::nullopt, &divs);
    // Both sizes are asserted first because the loop indexes the two row lists side by side.
    ASSERT_EQ(plain.rows.size(), 4000u);
    ASSERT_EQ(detected.rows.size(), plain.rows.size());
    for (std::size_t i = 0; i < plain.rows.size(); ++i) {
        ASSERT_LE(plain.rows[i].title.size(), kMaxTitleBytes) << i;
        ASSERT_EQ(plain.rows[i].title, detected.rows[i].title) << i;
        // Each row takes the first link inside it, which is its own and not one of the nested
        // divs'.
        ASSERT_EQ(plain.rows[i].href, std::to_string(i) + ".html");
    }
    // The outermost div's title runs on through the chapters nested in it until the bound, while
    // the innermost holds just its own.
    EXPECT_TRUE(plain.rows.front().title.starts_with("第0章第1章第2章"));
    EXPECT_EQ(plain.rows.back().title, "第3999章");
}

// Nested selected elements sharing one long link would copy it once each.
TEST(SelectedRows, ThatWouldPassTheTextLimitGiveNone) {
    std::string page;
    // The title is only three bytes, so the links alone pass the limit: 700 x 102,400 bytes are
    // 71,680,000.
    for (int i = 0; i < 700; ++i) page += "<div>";
    page += "<a href=" + std::string(100 * 1024, 'x') + ">一</a>";  // 700 x 100 KB
    const html::Selector divs = selector_of("div");
    const Toc toc = extract_toc(page, &divs);
    // The flag tells this result from a page that simply has no rows, and no partial list is
    // returned.
    EXPECT_TRUE(toc.too_large);
    EXPECT_TRUE(toc.rows.empty());
}

TEST_F(Extraction, DeeplyNestedPagesGiveTheirRows) {
    // Nested row elements each take the link and text of the chain below them.
    std::string nested_rows = "<title>书</title>";
    // Many rows but little text: 20,000 x 9 bytes of title and link are 180,000, far below the
    // size limit.
    for (int i = 0; i < 20000; ++i) nested_rows += "<xdd>";
    nested_rows += "<a href=1.html>一</a>";
    Toc toc = extract_toc(nested_rows);
    ASSERT_EQ(toc.rows.size(), 20000u);
    EXPECT_EQ(toc.rows.back().title, "一");
    EXPECT_EQ(toc.rows.front().href, "1.html");

    // Deep enough to overflow a recursive walk or a recursive tree destruction.
    std::string deep;
    for (int i = 0; i < 400000; ++i) deep += "<span>";
    deep += "<dd><a href=2.html>二</a></dd>";
    toc = extract_toc(deep);
    ASSERT_EQ(toc.rows.size(), 1u);
    EXPECT_EQ(toc.rows[0].title, "二");
}

TEST_F(Extraction, NestingTooDeepToParseIsRefusedBeforeAnythingChanges) {
    app.state.list.append("old", "o", 1);
    std::string page = "<title>深</title>";
    // Ten times the 10,000 levels named in the message. The refusal comes before the list is
    // replaced, so the old row stays.
    for (int i = 0; i < 100000; ++i) page += "<div>";
    page += "<dd><a href=1.html>一</a></dd>";
    server.serve("/deep/", page);
    get("/deep/");
    EXPECT_EQ(messages(),
              std::vector<std::string>{
                  "获取章节/目录页的网页元素嵌套超过 10000 层，已放弃，请确认网址是否正确！"});
    EXPECT_EQ(app.state.list.rows, std::vector<std::string>{"old"});
}

}  // namespace
}  // namespace paperlark
