#include "retrieval/chapter.h"

#include <gtest/gtest.h>

#include "retrieval/codec.h"
#include "retrieval/html.h"
#include "support/scripted_ui.h"
#include "support/test_server.h"

namespace paperlark {
namespace {

TEST(JoinAddress, ConcatenatesInsteadOfResolving) {
    struct Case {
        const char* page;
        const char* chapter;
        const char* joined;
    } cases[] = {
        {"http://h/book/12/", "345.html", "http://h/book/12/345.html"},
        {"http://h/book/12", "345.html", "http://h/book/12/345.html"},
        {"http://h/book/12/index.html", "345.html", "http://h/book/12/index.html/345.html"},
        {"http://h/book/12/index.html", "/book/12/345.html", "http://h/book/12/345.html"},
        {"HTTPS://H:8080/a/b", "/x", "HTTPS://H:8080/x"},
        {"http://h", "/x", "http://h/x"},
        {"http://h/a", "//other/x", "http://h//other/x"},
        {"http://h/a/", "../x", "http://h/a/../x"},
        {"http://h/a", "http://o/x", "http://h/a/http://o/x"},
        {"", "345.html", "345.html"},
        {"h/a", "/x", ""},
        {"ftp://h/a", "/x", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(join_address(c.page, c.chapter), c.joined) << c.page << " + " << c.chapter;
}

TEST(ChapterText, WritesThenStripsTheContentElement) {
    struct Case {
        const char* name;
        const char* content;  // inside <body>
        const char* text;
    } cases[] = {
        {"br forms", "<div id=content>一<br>二<br/>三<BR>四<br></br>五</div>",
         "一\n二\n三\n四\n\n五"},
        {"br with attributes", "<div id=content>a<br class=x>b</div>", "ab"},
        {"paragraphs", "<div id=content><p>一</p>\n  <p>二</p></div>", "一\n  二"},
        {"references", "<div id=content>a &lt; b &gt; c &amp; d&nbsp;e</div>",
         "a &lt; b &gt; c & d\u00a0e"},
        {"comment", "<div id=content>x<!-- note -->y</div>", "xy"},
        {"comment with >", "<div id=content>x<!-- a > b -->y</div>", "x b -->y"},
        {"attribute with >", "<div id=content><span title='a>b\"c'>x</span></div>", "x"},
        {"void element", "<div id=content>a<img src=x>b<hr>c</div>", "abc"},
        {"empty", "<div id=content></div>", ""},
        {"text None", "<div id=content><p>None</p></div>", "None"},
        {"id Content", "<div id=Content>x</div>", "None"},
        {"class content", "<div class=content>x</div>", "None"},
        {"first of two", "<p id=content>first</p><div id=content>second</div>", "first"},
        {"any tag", "<td id=content>cell</td>", "None"},  // a stray td is dropped by the parser
        {"section", "<section id=content>s</section>", "s"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            chapter_text_from_page(std::string("<html><body>") + c.content + "</body></html>"),
            c.text)
            << c.name;
    }
}

TEST(ChapterText, WriterKeepsTagsSelfContained) {
    html::Document doc("<div id=content title='<&\">'>1 < 2<br>x<BR/><!--c--></div>");
    EXPECT_EQ(
        html::write_markup(doc.element_by_id("content")),
        "<div id=\"content\" title=\"&lt;&amp;&quot;&gt;\">1 &lt; 2<br/>x<br/><!--c--></div>");
}

TEST(StripMarkup, RemovesEachDistinctTagInOneSweep) {
    EXPECT_EQ(strip_markup("<p>a</p><p>b</p>"), "ab");
    EXPECT_EQ(strip_markup("x<br/>y"), "x\ny");
    // A "<" with no ">" after it ends the loop; the rest is kept as it is.
    EXPECT_EQ(strip_markup("a<b>c<d"), "ac<d");
    EXPECT_EQ(strip_markup("a>b<c"), "a>b<c");
    EXPECT_EQ(strip_markup("<<a>>"), ">");
}

class GetText : public ::testing::Test {
  protected:
    static Settings timeout(double seconds) {
        Settings settings;
        settings.CONNECT_TIMEOUT = seconds;
        return settings;
    }
    testing::TestServer server;
};

TEST_F(GetText, FetchesJoinsAndDecodes) {
    server.serve("/b/1.html", codec::encode("<div id=content>第一章<br>正文</div>", "gbk"));
    ChapterText r = get_text(server.url("/b"), "1.html", timeout(5), "gbk");
    ASSERT_TRUE(r.fetched) << r.error;
    EXPECT_EQ(r.text, "第一章\n正文");
    EXPECT_EQ(server.received().back().path, "/b/1.html");

    r = get_text(server.url("/b/index.html"), "/b/1.html", timeout(5), "gbk");
    EXPECT_EQ(r.text, "第一章\n正文");
}

TEST_F(GetText, ReportsTransferFailures) {
    testing::Page slow{"<div id=content>late</div>"};
    slow.delay_ms = 1500;
    server.serve("/slow", slow);
    ChapterText r = get_text(server.url("/"), "slow", timeout(1), "utf-8");
    EXPECT_FALSE(r.fetched);
    EXPECT_EQ(r.error, "连接超时");

    r = get_text(server.url("/b"), "", timeout(5), "utf-8");
    EXPECT_FALSE(r.fetched);
    EXPECT_EQ(r.error, "章节网址为空");

    r = get_text("book/", "/1.html", timeout(5), "utf-8");
    EXPECT_FALSE(r.fetched);
    EXPECT_EQ(r.error, "章节网址以“/”开头，但目录页网址不是 http 或 https 网址");
    EXPECT_THROW(get_text(server.url("/"), "x", timeout(5), "nope"), codec::UnknownEncoding);
}

class Preview : public ::testing::Test {
  protected:
    Preview() : app(ui) {
        server.serve("/b/1.html", "<div id=content>一</div>");
        server.serve("/b/4.html", "<div id=content>四</div>");
        app.state.m_str_var = server.url("/b/");
        for (int i = 1; i <= 8; ++i) {
            app.state.list.append("第" + std::to_string(i) + "章", std::to_string(i) + ".html", i);
        }
        app.state.set_text_view("help");
    }
    testing::TestServer server;
    testing::ScriptedUi ui;
    App app;
};

TEST_F(Preview, ShowsTheFirstSelectedRowOrRowZero) {
    but_test_clicked(app);
    EXPECT_EQ(app.state.m_text, "一");
    EXPECT_TRUE(app.state.m_text_readonly);

    app.state.list.selection = {3, 7};
    but_test_clicked(app);
    EXPECT_EQ(app.state.m_text, "四");

    app.state.list.selection = {2};  // no such page: the 404 body has no content element
    but_test_clicked(app);
    EXPECT_EQ(app.state.m_text, "None");
    EXPECT_TRUE(ui.shown.empty());
    EXPECT_EQ(app.state.list.selection, std::vector<int>{2});
}

TEST_F(Preview, IgnoredWhileACrawlRuns) {
    app.state.crawls_running = 1;
    but_test_clicked(app);
    EXPECT_EQ(app.state.m_text, "help");
    EXPECT_TRUE(server.received().empty());
}

TEST_F(Preview, UsesTheAddressEntryAsItIsNow) {
    server.serve("/other/1.html", "<div id=content>别处</div>");
    app.state.m_str_var = server.url("/other");
    but_test_clicked(app);
    EXPECT_EQ(app.state.m_text, "别处");
}

TEST_F(Preview, ExplainsWhatItCannotShow) {
    app.state.m_str_var = "book";
    app.state.list.arr_URL[0] = "/1.html";
    but_test_clicked(app);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].title, "查看内容");
    EXPECT_EQ(ui.shown[0].text,
              "无法获取章节“”：章节网址以“/”开头，但目录页网址不是 http 或 https 网址。");
    EXPECT_TRUE(app.state.m_text_readonly);
    EXPECT_EQ(app.state.m_text, "");

    app.state.xVariable = "nope";
    app.state.set_text_view("kept");
    but_test_clicked(app);
    EXPECT_EQ(app.state.m_text, "kept");
    EXPECT_EQ(ui.shown.back().title, "查看内容");

    app.state.list.clear();
    but_test_clicked(app);
    EXPECT_EQ(ui.shown.back().text, "请先从目录页面提取章节信息！");
    EXPECT_EQ(app.state.m_text, "kept");
}

}  // namespace
}  // namespace paperlark
