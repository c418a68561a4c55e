/*
 * Follows a chapter from its address to the preview. The first tests take the steps singly:
 * joining the list page's address with the chapter's, writing the content element back as markup,
 * and stripping that markup to text. The GetText tests then run the steps together against a local
 * server, and the Preview tests click the handler and look at the application state and the
 * messages shown. Many cases expect "None", the text that stands for a page without a usable
 * content element.
 */
#include "retrieval/chapter.h"
#include "actions/preview.h"
#include "retrieval/address.h"
#include "state/admission.h"

#include <gtest/gtest.h>

#include <random>

#include "base/codec.h"
#include "retrieval/html.h"
#include "support/scripted_ui.h"
#include "support/test_server.h"

namespace paperlark {
namespace {

// A chapter address that starts with "/" is put after the page's scheme, host and port; another is
// appended to the whole page address, with a "/" supplied where it lacks one. Nothing is resolved,
// so "../x" and even a full address are appended as they stand. An empty result means that a "/"
// address had no http or https page to take the host from.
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

// The id must match exactly, so "Content" gives "None", and a page whose text really is "None"
// gives the same result as one without the element. A bare br becomes a line break but one with
// attributes does not, and "</br>" counts as another br because HTML parsers read it so. "&lt;"
// and "&gt;" stay as references, while "&amp;" and "&nbsp;" are decoded.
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

// strip_markup relies on this form. Each bare br comes out as exactly "<br/>", the spelling it
// turns into a line break, and a ">" inside an attribute value is escaped, so the first ">" after
// a tag's "<" is the tag's own end.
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
    // The match runs from the first "<" to the first ">", which removes "<<a>" and leaves the last
    // ">".
    EXPECT_EQ(strip_markup("<<a>>"), ">");
}

// The stripping as it was first written: each distinct tag text removed in a sweep of
// its own. On sound markup the linear pass must give exactly the same text.
std::string strip_tag_by_tag(std::string markup) {
    // Line breaks go in before any tag is removed, or "<br/>" would be swept away like the rest.
    // It happens inside comments too: "<!-- <br/> -->" becomes a comment around a line break,
    // which then vanishes whole.
    std::string with_breaks;
    std::size_t from = 0;
    for (std::size_t at; (at = markup.find("<br/>", from)) != std::string::npos; from = at + 5)
        with_breaks.append(markup, from, at - from).append("\n");
    markup = with_breaks.append(markup, from);
    // No "<" is left before start, so the text kept in front of open cannot hold a copy of the
    // tag. With "a<b>c<d", the first round removes "<b>" at 1 and gives "ac<d"; the second finds
    // "<" at 3 with no ">" after it and stops.
    for (std::size_t start = 0;;) {
        const std::size_t open = markup.find('<', start);
        if (open == std::string::npos) break;
        const std::size_t close = markup.find('>', open + 1);
        if (close == std::string::npos) break;
        const std::string tag = markup.substr(open, close - open + 1);
        std::string kept = markup.substr(0, open);
        for (std::size_t read = open; read < markup.size();) {
            if (markup.compare(read, tag.size(), tag) == 0) {
                read += tag.size();
            } else {
                kept += markup[read++];
            }
        }
        markup.swap(kept);
        // The tag at open is gone and what followed it has moved there, so the search must go on
        // from this same place, not after it.
        start = open;
    }
    return markup;
}

TEST(StripMarkup, OnePassGivesWhatTagByTagGaveOnWrittenPages) {
    // The fixed seed gives the same pages on each run, so a failure can be repeated.
    std::mt19937 random(20261216);
    const char* const pieces[] = {
        "<p>",        "</p>",       "<b class=\"x\">",
        "</b>",       "<br>",       "<br/>",
        "<BR>",       "<br id=a>",  "<img src=a>",
        "<!-- c -->", "<!--a>b-->", "<!-- <br/> -->",
        "一",         "&lt;",       "&gt;",
        "&amp;",      "&nbsp;",     "x > y",
        "<span>",     "</span>",    "<i a=1>",
        "<i a=2>",    "</i>",       "\n  ",
        "<x-y>",      "</x-y>",     "<hr>",
        "None",       "<div>",      "</div>",
    };
    for (int page = 0; page < 3000; ++page) {
        std::string body = "<div id=content>";
        const int length = static_cast<int>(random() % 40);
        // Pieces are joined with no regard for nesting; the parser and the writer turn them into
        // the sound markup on which the two strippers must agree.
        for (int i = 0; i < length; ++i) body += pieces[random() % std::size(pieces)];
        html::Document doc("<html><body>" + body + "</div></body></html>");
        const std::string markup = html::write_markup(doc.element_by_id("content"));
        ASSERT_EQ(strip_markup(markup), strip_tag_by_tag(markup)) << body;
    }
}

// HTML allows "<" inside a tag name, so "<x<b>" opens one element named "x<b", and stripping must
// take it as one tag without touching the text around it. For the same reason "<p<br>" is one tag
// and gives no line break.
TEST(ChapterText, MalformedNamesLoseNoText) {
    struct Case {
        const char* name;
        const char* content;
        const char* text;
    } cases[] = {
        {"less-than in a tag name", "<b>B</b><x<b>X</x<b> tail text<i>I</i>", "BX tail textI"},
        {"typo before a line break", "一<p<br>二", "一二"},
        {"less-than in an attribute name", "<span a<b=1>S</span>t", "St"},
        {"quote in an attribute name", "<span a\"b=1>S</span>t", "St"},
        {"equals and slash", "<span =a/ b==c>S</span>t", "St"},
        {"unknown names", "<my-tag>M</my-tag>", "M"},
        // Not a tag: kept as text, with its "<" and ">" as references.
        {"underscore first", "<_x>U</_x>", "&lt;_x&gt;U"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            chapter_text_from_page(std::string("<div id=\"content\">") + c.content + "</div>"),
            c.text)
            << c.name;
    }
}

TEST(ChapterText, DeepNestingGivesTheTextOrAFailedRow) {
    // The elements are left unclosed, so the parser has to keep all of them open at once.
    const auto nested = [](const std::string& open, int depth) {
        std::string page = "<div id=content>";
        for (int i = 0; i < depth; ++i) page += open;
        return page + "深处";
    };
    // Nesting that the parser builds in linear time: any depth gives the text.
    EXPECT_EQ(chapter_text_from_page(nested("<span>", 100000)), "深处");
    EXPECT_EQ(chapter_text_from_page(nested("<xdd>", 100000)), "深处");
    EXPECT_EQ(chapter_text_from_page(nested("<div>", 9000)), "深处");
    // Nesting that it builds in quadratic time: refused before parsing, a failed row.
    EXPECT_EQ(chapter_text_from_page(nested("<div>", 100000)), "None");
    std::string attributes = "<div id=content>";
    // The attribute values must differ: a parser keeps at most three identical formatting elements
    // to reopen, but would keep each of these.
    for (int i = 0; i < 60000; ++i) attributes += "<i a=" + std::to_string(i) + ">";
    EXPECT_EQ(chapter_text_from_page(attributes), "None");
    // Closed elements do not count, however many.
    std::string closed = "<div id=content>";
    for (int i = 0; i < 30000; ++i) closed += "<div><b>x</b></div>";
    EXPECT_EQ(chapter_text_from_page(closed).size(), 30000u);
}

class GetText : public ::testing::Test {
  protected:
    static Settings timeout(double seconds) {
        Settings settings;
        settings.connect_timeout = seconds;
        return settings;
    }
    testing::TestServer server;
};

TEST_F(GetText, FetchesJoinsAndDecodes) {
    server.serve("/b/1.html", codec::encode("<div id=content>第一章<br>正文</div>", "gbk"));
    // The page address has no final "/", so the path the server received shows that the join
    // supplied it.
    ChapterText r = get_text(server.url("/b"), "1.html", timeout(5), "gbk");
    ASSERT_TRUE(r.fetched) << r.error;
    EXPECT_EQ(r.text, "第一章\n正文");
    EXPECT_EQ(server.received().back().path, "/b/1.html");

    r = get_text(server.url("/b/index.html"), "/b/1.html", timeout(5), "gbk");
    EXPECT_EQ(r.text, "第一章\n正文");
}

TEST_F(GetText, ReportsTransferFailures) {
    testing::Page slow{"<div id=content>late</div>"};
    // Longer than the one-second limit passed below, so the transfer has to time out.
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
    // An unknown encoding is thrown, not reported in the error field as the failures above are, so
    // callers have to catch it.
    EXPECT_THROW(get_text(server.url("/"), "x", timeout(5), "nope"), codec::UnknownEncoding);
}

class Preview : public ::testing::Test {
  protected:
    Preview() : app(ui) {
        server.serve("/b/1.html", "<div id=content>一</div>");
        server.serve("/b/4.html", "<div id=content>四</div>");
        app.state.toc_address = server.url("/b/");
        // Rows count from 0 but chapters from 1: row 3 holds "4.html". Of the eight, just rows 0
        // and 3 have a page on the server.
        for (int i = 1; i <= 8; ++i) {
            app.state.list.append("第" + std::to_string(i) + "章", std::to_string(i) + ".html", i);
        }
        app.state.set_text_view("help");
    }
    testing::TestServer server;
    // Must stay declared before app, which is constructed from it: members are built in the order
    // of their declaration.
    testing::ScriptedUi ui;
    App app;
};

TEST_F(Preview, ShowsTheFirstSelectedRowOrRowZero) {
    but_test_clicked(app);
    EXPECT_EQ(app.state.text_view, "一");
    EXPECT_TRUE(app.state.text_view_readonly);

    // The first of the two rows, 3, leads to 4.html; row 7 is ignored.
    app.state.list.selection = {3, 7};
    but_test_clicked(app);
    EXPECT_EQ(app.state.text_view, "四");

    app.state.list.selection = {2};  // no such page: the 404 body has no content element
    but_test_clicked(app);
    EXPECT_EQ(app.state.text_view, "None");
    EXPECT_TRUE(ui.shown.empty());
    EXPECT_EQ(app.state.list.selection, std::vector<int>{2});
}

TEST_F(Preview, IgnoredWhileACrawlRuns) {
    app.state.crawls_running = 1;
    // This goes through run_command with its Command, where the other tests call the handler
    // directly.
    run_command(app, Command::Preview, &but_test_clicked);
    EXPECT_EQ(app.state.text_view, "help");
    // The click is turned away before any request, not merely kept from changing the view.
    EXPECT_TRUE(server.received().empty());
}

TEST_F(Preview, UsesTheAddressEntryAsItIsNow) {
    server.serve("/other/1.html", "<div id=content>别处</div>");
    app.state.toc_address = server.url("/other");
    but_test_clicked(app);
    EXPECT_EQ(app.state.text_view, "别处");
}

TEST_F(Preview, ExplainsWhatItCannotShow) {
    app.state.toc_address = "book";
    app.state.list.hrefs[0] = "/1.html";
    but_test_clicked(app);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].title, "查看内容");
    EXPECT_EQ(ui.shown[0].text,
              "无法获取章节“”：章节网址以“/”开头，但目录页网址不是 http 或 https 网址。");
    EXPECT_TRUE(app.state.text_view_readonly);
    // A failed fetch empties the view, while an unknown encoding or an empty list, tried below,
    // leaves the old text in place.
    EXPECT_EQ(app.state.text_view, "");

    app.state.encoding = "nope";
    app.state.set_text_view("kept");
    // The address is still unusable here, yet the view is kept, so the unknown encoding is what
    // ends this click.
    but_test_clicked(app);
    EXPECT_EQ(app.state.text_view, "kept");
    EXPECT_EQ(ui.shown.back().title, "查看内容");

    app.state.list.clear();
    // The encoding is still unknown too, but the message is about the empty list: that is checked
    // first.
    but_test_clicked(app);
    EXPECT_EQ(ui.shown.back().text, "请先从目录页面提取章节信息！");
    EXPECT_EQ(app.state.text_view, "kept");
}

}  // namespace
}  // namespace paperlark
