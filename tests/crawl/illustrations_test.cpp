// Illustrations in chapters: found in the text element as lazy-loading pages give them,
// fetched with the crawl, kept in "@ images" and marked in the chapter file; tracking
// pixels, advertisements and addresses of other schemes never fetched; a failed picture
// fails its row until a retry brings it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "crawl/crawl.h"
#include "crawl/crawl_fixture.h"
#include "crawl/retry.h"
#include "retrieval/illustrations.h"
#include "retrieval/image.h"
#include "support/images.h"
#include "support/test_proxy.h"

namespace paperlark {
namespace {

namespace fs = std::filesystem;

using Illustrations = Crawl;

int requests_of(const testing::TestServer& server, const std::string& path) {
    int n = 0;
    for (const auto& request : server.received()) n += request.path == path;
    return n;
}

TEST_F(Illustrations, KeptBesideTheChaptersAndMarkedInTheirText) {
    app.state.list_mode = ListMode::Detected;
    const std::string a = testing::png_image(300, 400);
    const std::string b = testing::png_image(800, 600);
    const std::string inline_png = testing::png_image(40, 40);
    server.serve("/img/a.png", a);
    server.serve("/img/b.png", b);
    server.serve("/img/t.png", testing::png_image(1, 1));
    server.serve("/img/page.png", "<!DOCTYPE html><html><body>防盗链</body></html>");
    server.serve("/b/1.html",
                 "<html><body><div class=nav><a href=/b/>目录</a></div><div id=content>"
                 "<p>第一段正文，写得很长，有逗号，也有句号。</p>"
                 "<p><img src=/img/loading.gif data-src=/img/a.png alt=插图></p>"
                 "<p>第二段\xEF\xB7\x90"
                 "0\xEF\xB7\x91正文&#xFDD0;1&#xFDD1;。</p>"
                 "<img srcset=\"/img/b-small.png 400w, /img/b.png 1200w\" src=/img/b-small.png>"
                 "<img src=/img/pixel.gif width=1 height=1>"
                 "<img src=/img/t.png>"
                 "<a href=http://shop.example/buy><img src=/img/shop.png></a>"
                 "<img src=\"javascript:alert(1)\">"
                 "<img src=\"data:image/png;base64," +
                     testing::base64(inline_png) +
                     "\">"
                     "<img src=/img/page.png>"
                     "<p><img src=/img/a.png>再见。</p>"
                     "</div></body></html>");
    app.state.list.append("第1章", server.url("/b/1.html"), 1);
    // What an earlier crawl of the chapter kept goes; what is not the crawl's stays.
    fs::create_directories(dir / "out" / "@ images");
    for (const char* name : {"0001-1.jpg", "0001-4.png", "0001-9.gif", "0002-1.png", "mine.png"})
        testing::write_file(dir / "out" / "@ images" / name, "x");
    but_go_clicked(app);

    for (const char* name : {"0001-1.jpg", "0001-4.png", "0001-9.gif"})
        EXPECT_FALSE(exists("@ images/" + std::string(name)));
    for (const char* name : {"0002-1.png", "mine.png"})
        EXPECT_TRUE(exists("@ images/" + std::string(name)));
    EXPECT_EQ(out("0001 第1章.txt"),
              "第1章\n第一段正文，写得很长，有逗号，也有句号。\n[插图 0001-1.png]\n"
              "第二段0正文1。\n[插图 0001-2.png]\n[插图 0001-3.png]\n[插图 0001-1.png]\n再见。");
    EXPECT_EQ(out("@ images/0001-1.png"), a);
    EXPECT_EQ(out("@ images/0001-2.png"), b);
    EXPECT_EQ(out("@ images/0001-3.png"), inline_png);
    // Asked for once each, from the chapter page; never the placeholder, the pixel by its
    // size, nor the advertisement.
    for (const char* path : {"/img/a.png", "/img/b.png", "/img/t.png", "/img/page.png"})
        EXPECT_EQ(requests_of(server, path), 1) << path;
    for (const char* path :
         {"/img/loading.gif", "/img/b-small.png", "/img/pixel.gif", "/img/shop.png"})
        EXPECT_EQ(requests_of(server, path), 0) << path;
    for (const auto& request : server.received()) {
        if (request.path == "/img/a.png") {
            EXPECT_EQ(request.referer, server.url("/b/1.html"));
        }
    }
    const std::string log = out("@ soup.log");
    EXPECT_NE(log.find("说明=插图“javascript:alert(1)”未采用：网址不是 http 或 https 网址，未下载\n"
                       "说明=插图“" +
                       server.url("/img/page.png") + "”未采用：不是图片，而是网页\n\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(out("@ error.log"), "");
}

// A picture whose server cannot answer now fails its row; "重 试" fetches the chapter and
// it again. One that the server says it has not is left out, with a note.
TEST_F(Illustrations, AFailedPictureFailsItsRowUntilARetry) {
    app.state.list_mode = ListMode::Detected;
    server.serve("/b/1.html",
                 "<div id=content><p>正文一。</p><img src=/img/x.png><img src=/img/gone.png>"
                 "<img src=/img/guarded.png></div>");
    server.serve("/img/x.png", testing::Page{"", 500});
    server.serve("/img/gone.png", testing::Page{"", 404});
    server.serve("/img/guarded.png", testing::Page{"", 403});
    app.state.list.append("第1章", server.url("/b/1.html"), 1);
    but_go_clicked(app);  // the question of a retry closed
    EXPECT_EQ(out("0001 第1章.txt"), "第1章\n");
    EXPECT_NE(out("@ soup.log").find("原因=插图“" + server.url("/img/x.png") + "”服务器返回 500"),
              std::string::npos);
    EXPECT_NE(out("@ error.log").find("0001name=0001 第1章"), std::string::npos);

    const std::string png = testing::png_image(64, 64);
    server.serve("/img/x.png", png);
    but_retry_clicked(app);
    EXPECT_EQ(out("0001 第1章.txt"), "第1章\n正文一。\n[插图 0001-1.png]");
    EXPECT_EQ(out("@ images/0001-1.png"), png);
    EXPECT_NE(out("@ soup.log")
                  .find("说明=插图“" + server.url("/img/gone.png") + "”未采用：服务器返回 404\n"),
              std::string::npos);
    // A 403 may be a guard that lets the next request through: asked twice, then left out.
    EXPECT_EQ(requests_of(server, "/img/gone.png"), 1);
    EXPECT_EQ(requests_of(server, "/img/guarded.png"), 2);
}

// Pages as sites write them: the text around a picture, addresses with commas, data
// addresses, a gallery over pages, a page of pictures alone, the length of a chapter of
// pictures.
TEST_F(Illustrations, AsPagesGiveThem) {
    app.state.list_mode = ListMode::Detected;
    const std::string png = testing::png_image(64, 64);
    for (const char* path : {"/img/a.png", "/up/w_800,h_600/a.png", "/img/p1.png", "/img/p2.png"})
        server.serve(path, png);
    server.serve("/img/t.png", testing::png_image(20, 20));
    const std::string big_data = "data:image/png;base64," + std::string(kMaxDataAddressBytes, 'A');
    // Its fifth character as "%XX".
    const std::string digits = testing::base64(png);
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(digits[4]));
    const std::string escaped = digits.substr(0, 4) + "%" + hex + digits.substr(5);
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> pages;  // 1.html first
        std::string text;                                        // of the chapter file
        std::vector<std::string> fetched;
        std::size_t min_chars = 0;
    } cases[] = {
        {"a glyph image left out joins its sentence",
         {{"1.html", "<div id=content><p>他走进了 <img src=/img/t.png> 房间，坐下了。</p></div>"}},
         "第1章\n他走进了 房间，坐下了。",
         {"/img/t.png"}},
        {"a picture inside a sentence is a line of its own",
         {{"1.html", "<div id=content><p>他走进了<img src=/img/a.png>房间。</p></div>"}},
         "第1章\n他走进了\n[插图 0001-1.png]\n房间。",
         {"/img/a.png"}},
        {"srcset addresses with commas",
         {{"1.html",
           "<div id=content><p>正文。</p><img srcset=\"/up/w_400,h_300/a.png 400w, "
           "/up/w_800,h_600/a.png 800w\"></div>"}},
         "第1章\n正文。\n[插图 0001-1.png]",
         {"/up/w_800,h_600/a.png"}},
        {"a data address too large and one percent-escaped",
         {{"1.html", "<div id=content><p>正文。</p><img src=\"" + big_data +
                         "\"><img src=\"data:image/png;base64," + escaped + "\"></div>"}},
         "第1章\n正文。\n[插图 0001-1.png]",
         {}},
        {"a gallery over pages",
         {{"1.html",
           "<div id=content><p>彩页</p><img src=/img/p1.png></div>"
           "<a href=1_2.html>下一页</a>"},
          {"1_2.html", "<div id=content><p>彩页</p><img src=/img/p2.png></div>"}},
         "第1章\n彩页\n[插图 0001-1.png]\n彩页\n[插图 0001-2.png]",
         {"/img/p1.png", "/img/p2.png"}},
        {"a page of pictures alone",
         {{"1.html",
           "<div class=top><a href=/><img src=/img/logo.png class=logo></a>"
           "<a href=/b/>目录</a></div><div class=read-box><img src=/img/p1.png>"
           "<img src=/img/p2.png></div><div class=footer>版权所有</div>"}},
         "第1章\n[插图 0001-1.png]\n[插图 0001-2.png]",
         {"/img/p1.png", "/img/p2.png"}},
        {"a block page with a counter's pixel",
         {{"1.html", "<div><img src=/img/t.png><p>请稍后再试</p></div>"}},
         "第1章\n",
         {}},
        {"pictures are no text to MIN_CHAPTER_CHARS",
         {{"1.html", "<div id=content><p>访问过于频繁。</p><img src=/img/a.png></div>"}},
         "第1章\n",
         {},
         20},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = "/c" + std::to_string(++round) + "/";
        for (const auto& [name, page] : c.pages) server.serve(folder + name, page);
        app.state.list.clear();
        app.state.list.append("第1章", server.url(folder + "1.html"), 1);
        app.state.settings.min_chapter_chars = c.min_chars;
        app.state.save_path = (dir / std::to_string(round)).string();
        app.state.crawl_state = CrawlState::Idle;
        const std::size_t before = server.received().size();
        but_go_clicked(app);
        EXPECT_EQ(testing::read_file(dir / std::to_string(round) / "0001 第1章.txt"), c.text);
        std::vector<std::string> fetched;
        const auto received = server.received();
        for (std::size_t i = before; i < received.size(); ++i)
            if (!received[i].path.starts_with(folder)) fetched.push_back(received[i].path);
        EXPECT_EQ(fetched, c.fetched);
    }
    const std::string log = testing::read_file(dir / "4" / "@ soup.log");
    EXPECT_NE(log.find("”未采用：内嵌图片超过 1 MiB，未采用\n"), std::string::npos) << log;
}

// A page of pictures alone is a chapter only where its template holds the text, and not
// when its own words or status say it is a block or error page.
TEST_F(Illustrations, PagesOfPicturesAlone) {
    app.state.list_mode = ListMode::Detected;
    server.serve("/img/p.png", testing::png_image(300, 200));
    const std::string plates = "<div class=read-content><img src=/img/p.png></div>";
    struct Case {
        const char* name;
        testing::Page page;
        std::string text;
        std::vector<std::string> block_phrases;
        std::size_t min_chars = 0;
    } cases[] = {
        {"colour plates", {"<h1>插图</h1>" + plates}, "第1章\n[插图 0001-1.png]", {}, 0},
        {"plates, with MIN_CHAPTER_CHARS", {plates}, "第1章\n[插图 0001-1.png]", {}, 50},
        {"a block page", {"<p>访问太频繁，请稍后再试</p>" + plates}, "第1章\n", {"请稍后再试"}, 0},
        {"an error page", {plates, 503}, "第1章\n", {}, 0},
        {"a book's cover beside a text the script was to fill",
         {"<div class=novel-info><img src=/img/p.png alt=封面><h2>书名</h2><p>作者：某人</p>"
          "</div><div class=read-content></div>"},
         "第1章\n",
         {},
         0},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/pa/" + std::to_string(++round) + ".html";
        server.serve(path, c.page);
        app.state.list.clear();
        app.state.list.append("第1章", server.url(path), 1);
        app.state.settings.block_phrases = c.block_phrases;
        app.state.settings.min_chapter_chars = c.min_chars;
        app.state.save_path = (dir / std::to_string(round)).string();
        app.state.crawl_state = CrawlState::Idle;
        but_go_clicked(app);
        EXPECT_EQ(testing::read_file(dir / std::to_string(round) / "0001 第1章.txt"), c.text);
    }
}

// Several chapters in flight write their pictures at once, each into its own file; the
// Referer names only the page's site to another one.
TEST_F(Illustrations, ParallelChaptersKeepTheirOwnPictures) {
    app.state.list_mode = ListMode::Detected;
    app.state.settings.parallel = 4;
    testing::TestServer pictures;  // another site: 127.0.0.1 on another port
    constexpr int kChapters = 12;
    for (int i = 1; i <= kChapters; ++i) {
        const std::string n = std::to_string(i);
        pictures.serve("/p/" + n + ".png", testing::png_image(200, 200, static_cast<unsigned>(i)));
        server.serve("/b/" + n + ".html", "<div id=content><p>正文" + n + "。</p><img src=" +
                                              pictures.url("/p/" + n + ".png") + "></div>");
        app.state.list.append("第" + n + "章", n + ".html", i);
    }
    but_go_clicked(app);
    for (int i = 1; i <= kChapters; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%04d-1.png", i);
        EXPECT_EQ(out("@ images/" + std::string(name)),
                  testing::png_image(200, 200, static_cast<unsigned>(i)))
            << name;
    }
    EXPECT_TRUE(app.state.failed_rows.empty());
    for (const auto& request : pictures.received()) EXPECT_EQ(request.referer, server.url("/"));
}

// Plain mode takes them with CONTENT_SELECTOR only; IMAGES=0 and the plain mode without
// it leave the text as it was and fetch none.
TEST_F(Illustrations, OnlyWhereTheTextElementIsKnown) {
    const std::string png = testing::png_image(64, 64);
    server.serve("/img/x.png", png);
    server.serve("/b/1.html",
                 "<div id=content>正文一<img src=/img/x.png>正文二</div>"
                 "<div class=text>正文一<img src=/img/x.png>正文二</div>"
                 "<div class=lazy>正文一<img src=/img/loading.gif data-src=/img/x.png>"
                 "<noscript><img src=/img/x.png></noscript>正文二</div>");
    struct Case {
        const char* name;
        ListMode mode;
        std::string selector;
        bool images;
        std::string text;
    } cases[] = {
        {"plain", ListMode::Plain, "", true, "第1章\n正文一正文二"},
        {"plain with a selector", ListMode::Plain, ".text", true,
         "第1章\n正文一\n[插图 0001-1.png]\n正文二"},
        {"plain with a selector, a lazy picture with its copy for browsers without scripts",
         ListMode::Plain, ".lazy", true, "第1章\n正文一\n[插图 0001-1.png]\n正文二"},
        {"detected, IMAGES=0", ListMode::Detected, "", false, "第1章\n正文一正文二"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.state.list.clear();
        app.state.list.append("第1章", "1.html", 1);
        app.state.list_mode = c.mode;
        app.state.settings.content_selector = c.selector;
        app.state.settings.images = c.images;
        app.state.save_path = (dir / std::to_string(++round)).string();
        app.state.crawl_state = CrawlState::Idle;
        const int before = requests_of(server, "/img/x.png");
        but_go_clicked(app);
        EXPECT_EQ(testing::read_file(dir / std::to_string(round) / "0001 第1章.txt"), c.text);
        const bool taken = c.text.find("插图") != std::string::npos;
        EXPECT_EQ(requests_of(server, "/img/x.png") - before, taken ? 1 : 0);
        EXPECT_EQ(fs::exists(dir / std::to_string(round) / "@ images"), taken);
    }
}

// A picture on the page's site that redirects to another site: that site is told only the
// page's origin, never the chapter's address with its query.
TEST_F(Illustrations, ARedirectToAnotherSiteIsToldOnlyTheOrigin) {
    app.state.list_mode = ListMode::Detected;
    testing::TestServer pictures;  // another site: 127.0.0.1 on another port
    pictures.serve("/p/1.png", testing::png_image(64, 64));
    server.redirect("/img/1.png", pictures.url("/p/1.png"));
    server.serve("/b/1.html?id=7", "<div id=content><p>正文一。</p><img src=/img/1.png></div>");
    app.state.list.append("第1章", server.url("/b/1.html?id=7#top"), 1);
    but_go_clicked(app);
    EXPECT_EQ(out("0001 第1章.txt"), "第1章\n正文一。\n[插图 0001-1.png]");
    ASSERT_EQ(requests_of(server, "/img/1.png"), 1);
    for (const auto& request : server.received()) {
        if (request.path == "/img/1.png") {
            EXPECT_EQ(request.referer, server.url("/b/1.html?id=7"));
        }
    }
    ASSERT_EQ(pictures.received().size(), 1u);
    EXPECT_EQ(pictures.received()[0].referer, server.url("/"));
}

// A book on a public site (here a name that the proxy leads to this machine) takes no
// picture, cover or illustration, from the user's own machine or network: each is left out
// with the reason in the crawl record, and the chapter is saved.
TEST_F(Illustrations, APublicSiteTakesNoPictureFromTheOwnMachine) {
    testing::TestProxy proxy;
    proxy.route("books.example", "127.0.0.1");
    app.state.settings.proxy = proxy.url();
    const std::string site = "http://books.example:" + std::to_string(server.port());
    const std::string localhost = "http://localhost:" + std::to_string(server.port());
    app.state.toc_address = site + "/b/";
    app.state.list_mode = ListMode::Detected;
    const std::string png = testing::png_image(64, 64);
    server.serve("/img/a.png", png);
    server.serve("/img/cover.png", png);
    server.serve("/b/1.html",
                 "<div id=content><p>正文一。</p><img src=" + server.url("/img/a.png") +
                     "><img src=/img/a.png><img src=" + localhost + "/img/a.png></div>");
    app.state.list.append("第1章", site + "/b/1.html", 1);
    app.state.book_info = {"作者甲", "", server.url("/img/cover.png"), site + "/b/"};
    but_go_clicked(app);

    EXPECT_EQ(out("0001 第1章.txt"), "第1章\n正文一。\n[插图 0001-1.png]");
    EXPECT_EQ(out("@ images/0001-1.png"), png);
    EXPECT_TRUE(app.state.failed_rows.empty());
    EXPECT_FALSE(exists("@ images/cover.png"));
    EXPECT_EQ(requests_of(server, "/img/a.png"), 1);  // through books.example
    EXPECT_EQ(requests_of(server, "/img/cover.png"), 0);
    const std::string log = out("@ soup.log");
    const std::string refused = "”未采用：网址指向本机或局域网地址，已拒绝\n";
    for (const std::string& address : {server.url("/img/a.png"), localhost + "/img/a.png"})
        EXPECT_NE(log.find("说明=插图“" + address + refused), std::string::npos) << log;
    EXPECT_NE(log.find("[封面]\n网址=" + server.url("/img/cover.png") +
                       "\n时间=2026-12-15 08:09:10\n原因=网址指向本机或局域网地址，已拒绝\n"),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace paperlark
