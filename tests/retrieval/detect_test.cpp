/*
 * Runs chapter-list detection, chapter-text extraction and the link helpers beside them on sample
 * pages, and compares the results with known answers. The first test serves each sample site from
 * a local server and goes the whole way: fetch the contents page, detect the book, then fetch each
 * chapter and detect its text. The other tests pass addresses, link texts or HTML strings straight
 * to the functions, with no server. For the text tests, small builders make numbered paragraphs
 * twice over, once inside markup as input and once as bare lines as the expected result, so the
 * two must stay in step.
 */
#include "retrieval/detect_text.h"
#include "retrieval/detect_toc.h"

#include <gtest/gtest.h>

#include "base/codec.h"
#include "retrieval/chapter.h"
#include "retrieval/http.h"
#include "support/site_zoo.h"
#include "support/test_server.h"

namespace paperlark {
namespace {

// Serves both as a direct call in the test below and as the callback that detect_book gets for
// loading pages. A failed request becomes nullopt, so the caller must check before reading the
// page.
std::optional<FetchedPage> fetch_page(const std::string& address) {
    const http::Response response = http::get(address, 10);
    if (!response.ok) return std::nullopt;
    // The address is the one the response reports, not the argument; the test below hands it to
    // detect_book together with the text.
    return FetchedPage{response.body, response.address};
}

// Every family of the zoo: the contents give exactly the chapters in reading order, and
// each chapter page gives exactly the text it was made from.
TEST(Detection, FindsTheChaptersAndTheTextOfEveryLayoutFamily) {
    for (const testing::ZooSite& site : testing::zoo_sites()) {
        // All families run in one test, so a failure needs the family's name beside it. A failed
        // ASSERT leaves the whole test, and the families after it are then not tried.
        SCOPED_TRACE(site.family);
        // A new server for each family: pages of one site cannot answer for another, and addresses
        // must come from this server's url() while it is still alive, which is until the end of
        // this round.
        testing::TestServer server;
        testing::serve_site(server, site);
        const std::optional<FetchedPage> contents = fetch_page(server.url(site.contents_path));
        ASSERT_TRUE(contents);
        const DetectedBook book = detect_book(contents->text, contents->address, fetch_page);
        EXPECT_FALSE(book.failed_page);
        std::vector<std::string> titles;
        std::vector<std::string> addresses;
        for (const TocRow& row : book.first.rows) {
            titles.push_back(row.title);
            addresses.push_back(row.href);
        }
        // The expected lists are built from the site's own chapters in their stored order.
        // Comparing whole vectors then catches a missing, extra, repeated or misplaced chapter at
        // once.
        std::vector<std::string> want_titles;
        std::vector<std::string> want_addresses;
        for (const testing::ZooChapter& c : site.chapters) {
            want_titles.push_back(c.title);
            // The site stores paths, while detected rows carry absolute addresses, so the path
            // goes through the server's url() before comparing.
            want_addresses.push_back(server.url(c.path));
        }
        EXPECT_EQ(titles, want_titles);
        // Wrong titles let the test go on, but wrong addresses end it. Past this line the detected
        // addresses equal the expected ones, so the loop below may fetch by the site's own paths.
        ASSERT_EQ(addresses, want_addresses);
        for (const testing::ZooChapter& c : site.chapters) {
            const std::optional<FetchedPage> page = fetch_page(server.url(c.path));
            ASSERT_TRUE(page);
            EXPECT_EQ(detect_chapter_text(page->text), c.text()) << c.path;
        }
    }
}

TEST(Detection, AddressShapes) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://a.cn/book/123/4567.html", "http://a.cn/book/#/*.html"},
        {"http://a.cn/book/456/", "http://a.cn/book/#/*"},
        {"https://a.cn/read.php?bid=1&cid=22", "https://a.cn/*.php?bid&cid&"},
        {"http://a.cn", "http://a.cn/*"},
        {"http://a.cn/n/x/chapter-12.5", "http://a.cn/n/x/*"},
        {"http://a.cn/n/12.HTM", "http://a.cn/n/*.HTM"},
        {"http://a.cn?x=1", "http://a.cn/*?x&"},
    };
    for (const auto& [address, shape] : cases) EXPECT_EQ(address_shape(address), shape) << address;
}

TEST(Detection, PageLinks) {
    // Results have four meanings: a positive number is that page, 0 is the next page, -1 is a
    // paging link not to follow, such as previous or last, and nullopt is not a paging link. Hence
    // the text "0" must give nullopt, or it would read as "next". Chapter titles must give nullopt
    // too, even with a number in front or the words for "next page" inside; 第3页 is page 3 but 第3章
    // is a chapter.
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"2", 2},
        {" 12 ", 12},
        {"第3页", 3},
        {"[4]", 4},
        {"下一页", 0},
        {"下一页 »", 0},
        {"next", 0},
        {"上一页", -1},
        {"尾页", -1},
        {"第3章", std::nullopt},
        {"12345", std::nullopt},
        {"第1章 下一页的故事是什么呢很长很长的标题", std::nullopt},
        {"12. The last day", std::nullopt},
        {"Chapter 9: Blast", std::nullopt},
        {"0", std::nullopt},
        {"« 上一页", -1},
        {"[下一页]", 0},
        {"»", 0},
        {"<<", -1},
    };
    // An optional holding 0 is not equal to nullopt, so this comparison keeps "next page" apart
    // from "no paging link".
    for (const auto& [text, number] : cases) EXPECT_EQ(page_link_number(text), number) << text;
}

TEST(Detection, LinksResolveAsBrowsersResolveThem) {
    const std::tuple<const char*, const char*, std::optional<std::string>> cases[] = {
        {"http://a.cn/book/123.html", "123/1.html", "http://a.cn/book/123/1.html"},
        {"http://a.cn/book/123.html", "../b/1.html", "http://a.cn/b/1.html"},
        {"http://a.cn/book/", "/x/1.html#top", "http://a.cn/x/1.html"},
        {"http://a.cn/book/", "//b.cn/1.html", "http://b.cn/1.html"},
        {"http://a.cn/book/", " 2.html ", "http://a.cn/book/2.html"},
        {"http://a.cn/book/", "javascript:void(0)", std::nullopt},
        {"http://a.cn/book/", "mailto:a@b.cn", std::nullopt},
        {"http://a.cn/book/", "?page=2", "http://a.cn/book/?page=2"},
        {"http://a.cn/book/", "\\\\b.cn\\x\\1.html", "http://b.cn/x/1.html"},
        {"https://a.cn/book/", "\\x\\1.html", "https://a.cn/x/1.html"},
        {"http://a.cn/book/", "ch\\2.html#a\\b", "http://a.cn/book/ch/2.html"},
        {"http://a.cn/book/", "HTTP:\\\\b.cn\\3.html", "http://b.cn/3.html"},
        {"http://a.cn/book/", "ftp:\\\\b.cn\\3.html", std::nullopt},
    };
    for (const auto& [base, link, want] : cases) EXPECT_EQ(http::resolve(base, link), want) << link;
}

// Detected mode reads backslashed links as browsers do; the plain mode keeps them as written.
TEST(Detection, BackslashedLinksAreReadAsSlashes) {
    // In the page itself the first link reads \b\1.html, since C++ halves the backslashes. The
    // third begins with two of them and so names a host, where the first two are paths from the
    // root.
    const std::string page =
        "<title>书</title><dl><dd><a href='\\b\\1.html'>第1章</a></dd>"
        "<dd><a href='\\b\\2.html'>第2章</a></dd>"
        "<dd><a href='\\\\a.cn\\b\\3.html'>第3章</a></dd></dl>";
    const DetectedToc detected = detect_toc(page, "http://a.cn/b/");
    std::vector<std::string> hrefs;
    for (const TocRow& row : detected.rows) hrefs.push_back(row.href);
    EXPECT_EQ(hrefs, (std::vector<std::string>{"http://a.cn/b/1.html", "http://a.cn/b/2.html",
                                               "http://a.cn/b/3.html"}));
    // No address is passed here, so there is nothing to join the links to.
    const Toc plain = extract_toc(page);
    ASSERT_EQ(plain.rows.size(), 3u);
    EXPECT_EQ(plain.rows.front().href, "\\b\\1.html");
}

// Shapes of real pages the zoo does not have.
TEST(Detection, ListsOfOtherShapes) {
    // Chapters at the site's root beside a few pages in sub-folders: the chapters' own shape.
    std::string root =
        "<div class=nav><a href=/news/1.html>新闻</a><a href=/about/index.html>关于</a>"
        "</div><ul>";
    // Five chapters, /1.html to /5.html, share one address shape, while /news/1.html sits in a
    // folder and has another. Exactly five rows must come back, without the two navigation links.
    for (int i = 1; i <= 5; ++i)
        root +=
            "<li><a href=/" + std::to_string(i) + ".html>第" + std::to_string(i) + "章</a></li>";
    root += "</ul>";
    DetectedToc toc = detect_toc(root, "https://novel.example/");
    ASSERT_EQ(toc.rows.size(), 5u);
    EXPECT_EQ(toc.rows.front().href, "https://novel.example/1.html");

    // A contents page over several pages, each with a latest block larger than its share of
    // the list; links joined against an address with an upper-case scheme and dot segments.
    std::string paged = "<h2>最新章节</h2><ul class=a>";
    // Twelve links, 30 down to 19, against ten in the real list below. Taking the largest block
    // would give the wrong one; the checks want ten rows that start at 1.html.
    for (int i = 30; i > 18; --i)
        paged +=
            "<li><a href=" + std::to_string(i) + ".html>第" + std::to_string(i) + "章</a></li>";
    paged += "</ul><h2>正文</h2><ul class=b>";
    for (int i = 1; i <= 10; ++i)
        paged +=
            "<li><a href=" + std::to_string(i) + ".html>第" + std::to_string(i) + "章</a></li>";
    paged += "</ul><a href=index_2.html>下一页</a>";
    toc = detect_toc(paged, "HTTP://a.cn/x/../b/");
    ASSERT_EQ(toc.rows.size(), 10u);
    EXPECT_EQ(toc.rows.front().href, "http://a.cn/b/1.html");
    // The link to the next page belongs in pages, not among the chapter rows. The size is asserted
    // first because front() on an empty vector is undefined.
    ASSERT_EQ(toc.pages.size(), 1u);
    EXPECT_EQ(toc.pages.front().address, "http://a.cn/b/index_2.html");
}

// Chapter pages the zoo does not have: the text in two blocks around an advertisement; a
// body in a form and with class names of comments.
TEST(Detection, TextOfOtherShapes) {
    std::string first, second;
    // Thirty sentences here and fifteen in the second block, so the second is clearly the smaller
    // one and must still be kept.
    for (int i = 0; i < 30; ++i) first += "第一部分的正文，山风穿过松林，少年握紧长剑。<br>";
    for (int i = 0; i < 15; ++i) second += "第二部分的正文，夜色渐深，灯火若隐若现。<br>";
    const std::string split = "<div id=box><div class=a>" + first +
                              "</div><div class=gg><a href=/ad>广告</a></div><div class=b>" +
                              second + "</div></div><div class=footer>版权所有，违者必究。</div>";
    const std::string text = detect_chapter_text(split);
    // These searches show that both blocks are present and the advertisement and footer are not;
    // they do not check the order or the full wording.
    EXPECT_NE(text.find("第一部分"), std::string::npos);
    EXPECT_NE(text.find("第二部分"), std::string::npos);
    EXPECT_EQ(text.find("广告"), std::string::npos);
    EXPECT_EQ(text.find("版权"), std::string::npos);

    // The words "comments" and "footer" stand on the body element, which holds the whole chapter.
    // Dropping an element for its name alone would leave nothing here.
    const std::string wrapped =
        "<body class=\"showing-comments footer-top-visible\"><form id=form1>"
        "<div class=entry><p>" +
        first + "</p></div></form></body>";
    EXPECT_NE(detect_chapter_text(wrapped).find("第一部分"), std::string::npos);
    // A scene break is the story's own; a line of chapter navigation is not.
    EXPECT_EQ(detect_chapter_text(
                  "<div class=txt><p>" + first + "</p><p>- - -</p><p>" + second +
                  "</p><p><a href=1.html>上一章</a> | <a href=3.html>下一章</a></p></div>"),
              detect_chapter_text("<div class=txt><p>" + first + "</p><p>- - -</p><p>" + second +
                                  "</p></div>"));
    // The comparison above would also hold if both sides lost the scene break, so this checks that
    // the break itself survives, here as the last line of the text.
    EXPECT_NE(
        detect_chapter_text("<div class=txt><p>" + first + "</p><p>- - -</p></div>").find("- - -"),
        std::string::npos);
}

// Paragraphs of running text: sentences with commas, each long enough to count as prose.
std::string prose(int n) {
    // The number makes each paragraph different, so a lost, doubled or misplaced one changes the
    // result and shows which it was.
    return "Paragraph " + std::to_string(n) +
           " of the chapter, where the river turns north, the old mill stands empty, and the "
           "miller's daughter, who left long ago, comes back to find the door unlocked.";
}

// Both ends are included, and from greater than to gives an empty string. The open and close
// strings go around each paragraph and may carry more than tags: some cases put an extra short
// line into close, and it then follows every paragraph.
std::string paragraphs(int from, int to, const std::string& open = "<p>",
                       const std::string& close = "</p>") {
    std::string html;
    for (int n = from; n <= to; ++n) html += open + prose(n) + close + "\n";
    return html;
}

// The expected text for paragraphs() over the same range: lines(1, 2) is prose(1), a line break,
// prose(2). No break comes first or last, because the results are compared exactly.
std::string lines(int from, int to) {
    std::string text;
    for (int n = from; n <= to; ++n) text += (text.empty() ? "" : "\n") + prose(n);
    return text;
}

const std::string kNavigation =
    "<div class=\"top-nav\"><a href=\"/\">Home</a> <a href=\"/news\">News</a> "
    "<a href=\"/sport\">Sport</a> <a href=\"/about\">About us</a></div>";

// Each item has two commas and a fair length, much like running text, but lies wholly inside a
// link.
std::string related() {
    std::string html = "<div class=\"related-links\"><h3>Read more</h3><ul>";
    for (int i = 1; i <= 5; ++i)
        html += "<li><a href=\"/story/" + std::to_string(i) + "\">Another story, number " +
                std::to_string(i) + ", about something else entirely</a></li>";
    return html + "</ul></div>";
}

// Each reader's paragraph has five commas, as many as one from prose(), so punctuation does not
// tell it from the story; its surroundings must.
std::string comments() {
    std::string html = "<div class=\"comments\"><h3>Comments</h3>";
    for (int i = 1; i <= 3; ++i)
        html += "<div class=\"comment\"><p>Reader " + std::to_string(i) +
                " wrote: I enjoyed this, truly, and I will read it again, slowly, "
                "with a cup of tea, before the next one comes out.</p></div>";
    return html + "</div>";
}

// Pages the zoo does not have, one per shape of page that detection once got wrong: the
// chapter's text is exactly the running text, in order, and nothing around it.
TEST(Detection, TakesTheWholeTextAndNoMore) {
    const std::string page_end =
        related() + comments() + "<div class=\"footer\">Copyright, all rights reserved.</div>";
    const struct {
        const char* shape;
        // Some pages repeat prose() outside the chapter: in the case with the id content,
        // paragraphs 5 to 7 are teasers, and the expected text ends at 4. Names must not decide
        // alone either: a section with the id Header and a column with "sidebar" in its class both
        // hold the chapter.
        std::string page;
        // One line for each block of text. Line breaks in the source fold into single spaces,
        // while <br> starts a new line. Inside pre the line breaks stay but the indentation goes,
        // so "    return 0;" is expected as "return 0;". A caption in a plain paragraph is kept,
        // one in figcaption is left out.
        std::string text;
    } cases[] = {
        {"each paragraph in a wrapper of its own",
         kNavigation + "<div class=\"story\">" +
             paragraphs(1, 2, "<div class=\"para\"><p>", "</p></div>") + "</div>" + page_end,
         lines(1, 2)},
        {"sections",
         kNavigation + "<article>" +
             paragraphs(1, 2, "<section><p>", "</p><p>Short, plain line.</p></section>") +
             "</article>" + page_end,
         prose(1) + "\nShort, plain line.\n" + prose(2) + "\nShort, plain line."},
        {"definition list",
         kNavigation + "<dl><dt>Term</dt>" +
             paragraphs(1, 2, "<dd><p>", "</p><p>Short, plain line.</p></dd>") + "</dl>" + page_end,
         "Term\n" + prose(1) + "\nShort, plain line.\n" + prose(2) + "\nShort, plain line."},
        {"cards",
         kNavigation + "<main><div class=\"cards\">" +
             paragraphs(1, 4, "<div class=\"card\"><div class=\"card-body\"><p>",
                        "</p></div></div>") +
             "</div></main>" + page_end,
         lines(1, 4)},
        {"split by an embedded player",
         kNavigation + "<div class=\"body\">" + paragraphs(1, 3) +
             "</div><div class=\"embed\"><iframe src=\"/player\"></iframe></div>"
             "<div class=\"body\">" +
             paragraphs(4, 5) + "</div>" + related() + comments(),
         lines(1, 5)},
        {"story blocks between advertisements",
         kNavigation + "<div class=\"main\">" +
             paragraphs(1, 2, "<div class=\"ad\">Advertisement</div><div class=\"story-block\"><p>",
                        "</p></div>") +
             "</div>" + page_end,
         lines(1, 2)},
        {"a section with the id Header",
         kNavigation + "<section id=\"Header\"><h2>The header file</h2>" + paragraphs(1, 4) +
             "</section>" + related(),
         "The header file\n" + lines(1, 4)},
        {"a page column named as a sidebar's neighbour",
         kNavigation + "<div class=\"page-block and-w-sidebar\">" + paragraphs(1, 4) +
             "</div><div class=\"sidebar\">" + related() + "</div>",
         lines(1, 4)},
        {"a caption with many commas inside the article",
         kNavigation + "<div class=\"article\">" + paragraphs(1, 2) +
             "<div class=\"photo\"><img src=\"a.jpg\"><p>From left, Ann, Bob, Cid, Dan, Eve, "
             "Fay, Gus, Hal, Ida, Jo, Kim, Lee, Max, Ned, Oz, Pam, Quin, Roy, Sue, Tom, at the "
             "mill, in June, 1950, photo, archive, Uma, Val, Wes, Xia, Yul, Zed, Abe, Bea, Cy, "
             "Di, Al, Bo, Ce, Du, Ed, Fi</p></div>" +
             paragraphs(3, 4) + "</div>" + page_end,
         prose(1) + "\n" + prose(2) +
             "\nFrom left, Ann, Bob, Cid, Dan, Eve, Fay, Gus, Hal, Ida, Jo, Kim, Lee, Max, Ned, "
             "Oz, Pam, Quin, Roy, Sue, Tom, at the mill, in June, 1950, photo, archive, Uma, Val, "
             "Wes, Xia, Yul, Zed, Abe, Bea, Cy, Di, Al, Bo, Ce, Du, Ed, Fi\n" +
             prose(3) + "\n" + prose(4)},
        {"a figure's caption inside the article",
         kNavigation + "<div class=\"article\">" + paragraphs(1, 2) +
             "<figure><img src=\"a.jpg\"><figcaption>From left, Ann, Bob, Cid, Dan, Eve, Fay, "
             "Gus, Hal, Ida, Jo, Kim, Lee, Max, Ned, Oz, Pam, Quin, Roy, Sue, Tom, Uma, Val, "
             "Wes, Xia, Yul, Zed, Abe, Bea, Cy, Di, Al, Bo, Ce, Du, Ed, Fi, Guy, Hu</figcaption>"
             "</figure>" +
             paragraphs(3, 4) + "</div>" + page_end,
         lines(1, 4)},
        {"a column with the id content around the text and teasers",
         "<div id=\"content\">" + kNavigation + "<div class=\"entry\">" + paragraphs(1, 4) +
             "</div><div class=\"more\"><h3>More stories</h3>" +
             paragraphs(5, 7, "<div class=\"item\"><h4><a href=\"/s\">Another story</a></h4><p>",
                        "</p></div>") +
             "</div></div>",
         lines(1, 4)},
        {"a paragraph over several source lines",
         kNavigation +
             "<div class=\"text\">The river turns north,\n   where the old mill\n"
             "stands <em>empty</em>, and the miller's daughter,\n\twho left long "
             "ago,\ncomes back.<br>" +
             prose(1) + "<br>" + prose(2) + "</div>" + page_end,
         "The river turns north, where the old mill stands empty, and the miller's daughter, "
         "who left long ago, comes back.\n" +
             prose(1) + "\n" + prose(2)},
        {"code in pre keeps its lines",
         kNavigation + "<div class=\"article\">" + paragraphs(1, 3) +
             "<pre><code>int main() {\n    return 0;\n}</code></pre>" + paragraphs(4, 4) +
             "</div>" + page_end,
         lines(1, 3) + "\nint main() {\nreturn 0;\n}\n" + prose(4)},
    };
    for (const auto& c : cases) EXPECT_EQ(detect_chapter_text(c.page), c.text) << c.shape;
}

// Class and id names are words, split at "-", "_" and case changes: a short block so named
// is left out of the text around it.
TEST(Detection, ClassAndIdAreReadAsWords) {
    // AdSlot gives "ad" and "slot", and mainNav gives "main" and "nav", so one telling word is
    // enough even beside a harmless one.
    for (const char* name : {"ad", "AdSlot", "share_bar", "mainNav", "comment-box"}) {
        // The named block stands between paragraphs 2 and 3, so leaving it out must not end the
        // text early: paragraph 3 is still expected.
        const std::string page = "<div class=\"article\">" + paragraphs(1, 2) + "<div class=\"" +
                                 std::string(name) + "\">Buy now, while stocks last, today</div>" +
                                 paragraphs(3, 3) + "</div>";
        EXPECT_EQ(detect_chapter_text(page), lines(1, 3)) << name;
    }
}

// Pages without a list of chapters, or without running text, give nothing.
TEST(Detection, NothingQualifies) {
    // One link leads to the site's own front page and the other is a script, which resolves to no
    // address, so no row may remain.
    const DetectedToc toc =
        detect_toc("<title>首页</title><a href=\"/\">首页</a><a href=\"javascript:x()\">登录</a>",
                   "http://a.cn/");
    EXPECT_TRUE(toc.rows.empty());
    // A page with chapter navigation and a short notice must give kNoContent, not the notice as if
    // it were the chapter.
    EXPECT_EQ(detect_chapter_text("<title>x</title><div><a href=/a>上一章</a> <a href=/b>下一章"
                                  "</a></div><p>访问太频繁</p>"),
              kNoContent);
}

}  // namespace
}  // namespace paperlark
