// Illustrations in chapters: found in the text element as lazy-loading pages give them,
// fetched with the crawl, kept in "@ images" and marked in the chapter file; tracking
// pixels, advertisements and addresses of other schemes never fetched; a failed picture
// fails its row until a retry brings it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/codec.h"
#include "base/text.h"
#include "chapters/list_commands.h"
#include "crawl/crawl.h"
#include "crawl/crawl_fixture.h"
#include "crawl/retry.h"
#include "records/book_file.h"
#include "retrieval/illustrations.h"
#include "retrieval/image.h"
#include "support/images.h"
#include "support/test_proxy.h"

namespace paperlark {
namespace {

namespace fs = std::filesystem;

using Illustrations = Crawl;

// The file the crawl keeps the chapter's k-th picture in.
std::string kept_as(int k, const std::string& bytes, long long chapter = 1) {
    return illustration_file_name(Settings(), chapter, k, "png", bytes);
}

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
    const std::vector<std::string> stale = {"0001-1.jpg", "0001-4.png", "0001-9.gif",
                                            "0001-2-0123456789ab.png"};
    for (const std::string& name : stale) testing::write_file(dir / "out" / "@ images" / name, "x");
    for (const char* name : {"0002-1.png", "mine.png"})
        testing::write_file(dir / "out" / "@ images" / name, "x");
    but_go_clicked(app);

    for (const std::string& name : stale) EXPECT_FALSE(exists("@ images/" + name)) << name;
    for (const char* name : {"0002-1.png", "mine.png"})
        EXPECT_TRUE(exists("@ images/" + std::string(name)));
    EXPECT_EQ(out("0001 第1章.txt"), "第1章\n第一段正文，写得很长，有逗号，也有句号。\n[插图 " +
                                         kept_as(1, a) + "]\n第二段0正文1。\n[插图 " +
                                         kept_as(2, b) + "]\n[插图 " + kept_as(3, inline_png) +
                                         "]\n[插图 " + kept_as(1, a) + "]\n再见。");
    EXPECT_EQ(out("@ images/" + kept_as(1, a)), a);
    EXPECT_EQ(out("@ images/" + kept_as(2, b)), b);
    EXPECT_EQ(out("@ images/" + kept_as(3, inline_png)), inline_png);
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
    EXPECT_EQ(out("0001 第1章.txt"), "第1章\n正文一。\n[插图 " + kept_as(1, png) + "]");
    EXPECT_EQ(out("@ images/" + kept_as(1, png)), png);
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
    const std::string first = "[插图 " + kept_as(1, png) + "]";
    const std::string second = "[插图 " + kept_as(2, png) + "]";
    // Of one size: only their digests tell them apart.
    const std::string noise = testing::png_image(64, 64, 7);
    const std::string other = testing::png_image(64, 64, 8);
    ASSERT_EQ(noise.size(), other.size());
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
         "第1章\n他走进了\n" + first + "\n房间。",
         {"/img/a.png"}},
        {"srcset addresses with commas",
         {{"1.html",
           "<div id=content><p>正文。</p><img srcset=\"/up/w_400,h_300/a.png 400w, "
           "/up/w_800,h_600/a.png 800w\"></div>"}},
         "第1章\n正文。\n" + first,
         {"/up/w_800,h_600/a.png"}},
        {"a data address too large and one percent-escaped",
         {{"1.html", "<div id=content><p>正文。</p><img src=\"" + big_data +
                         "\"><img src=\"data:image/png;base64," + escaped + "\"></div>"}},
         "第1章\n正文。\n" + first,
         {}},
        {"a gallery over pages",
         {{"1.html",
           "<div id=content><p>彩页</p><img src=/img/p1.png></div>"
           "<a href=1_2.html>下一页</a>"},
          {"1_2.html", "<div id=content><p>彩页</p><img src=/img/p2.png></div>"}},
         "第1章\n彩页\n" + first + "\n彩页\n" + second,
         {"/img/p1.png", "/img/p2.png"}},
        {"a gallery of inline pictures over pages, the same but for them",
         {{"1.html", "<div id=content><p>彩页</p><img src=\"data:image/png;base64," +
                         testing::base64(noise) + "\"></div><a href=1_2.html>下一页</a>"},
          {"1_2.html", "<div id=content><p>彩页</p><img src=\"data:image/png;base64," +
                           testing::base64(other) + "\"></div>"}},
         "第1章\n彩页\n[插图 " + kept_as(1, noise) + "]\n彩页\n[插图 " + kept_as(2, other) + "]",
         {}},
        {"a page of pictures alone",
         {{"1.html",
           "<div class=top><a href=/><img src=/img/logo.png class=logo></a>"
           "<a href=/b/>目录</a></div><div class=read-box><img src=/img/p1.png>"
           "<img src=/img/p2.png></div><div class=footer>版权所有</div>"}},
         "第1章\n" + first + "\n" + second,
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

// Pictures written into the pages are held until the chapter's pages are read: a crawl holds
// 16 MiB of them, each of the PARALLEL chapters in flight its share; those past it are left
// out with a note, and a small one is still taken.
TEST_F(Illustrations, InlinePicturesBoundedPerCrawl) {
    app.state.settings.content_selector = "#content";
    std::vector<std::string> large;
    std::string page = "<div id=content>正文";
    for (unsigned i = 1; i <= 6; ++i) {
        large.push_back(testing::png_image(500, 500, i));
        const std::string address = "data:image/png;base64," + testing::base64(large.back());
        // Five of them would pass 4 MiB, one alone does not pass 1 MiB.
        ASSERT_GT(address.size() * 5, std::size_t{4} << 20);
        ASSERT_LE(address.size(), kMaxDataAddressBytes);
        page += "<img src=\"" + address + "\">";
    }
    server.serve("/b/1.html", page + "</div>");
    const std::string small = testing::png_image(64, 64);
    server.serve("/b/2.html", "<div id=content>正文<img src=\"data:image/png;base64," +
                                  testing::base64(small) + "\"></div>");
    const struct {
        int parallel;
        std::size_t taken;
        std::string share;
    } cases[] = {{1, 6, "16"}, {4, 4, "4"}, {16, 1, "1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parallel);
        app.state.settings.parallel = c.parallel;
        app.state.list.clear();
        app.state.list.append("第1章", "1.html", 1);
        app.state.list.append("第2章", "2.html", 2);
        const fs::path saved = dir / std::to_string(c.parallel);
        app.state.save_path = saved.string();
        app.state.crawl_state = CrawlState::Idle;
        but_go_clicked(app);
        const std::string text = testing::read_file(saved / "0001 第1章.txt");
        for (std::size_t k = 1; k <= large.size(); ++k) {
            const std::string name = kept_as(static_cast<int>(k), large[k - 1]);
            EXPECT_EQ(text.find(name) != std::string::npos, k <= c.taken) << k;
            EXPECT_EQ(fs::exists(saved / "@ images" / name), k <= c.taken) << k;
        }
        const std::string log = testing::read_file(saved / "@ soup.log");
        const std::string note = "”未采用：本章内嵌图片超过 " + c.share + " MiB，未采用\n";
        std::size_t notes = 0;
        for (std::size_t at = log.find(note); at != std::string::npos; at = log.find(note, at + 1))
            ++notes;
        EXPECT_EQ(notes, large.size() - c.taken) << log;
        EXPECT_NE(testing::read_file(saved / "0002 第2章.txt").find(kept_as(1, small, 2)),
                  std::string::npos);
    }
}

// A page of pictures alone is a chapter only where its template holds the text, and not
// when its own words or status say it is a block or error page.
TEST_F(Illustrations, PagesOfPicturesAlone) {
    app.state.list_mode = ListMode::Detected;
    const std::string png = testing::png_image(300, 200);
    server.serve("/img/p.png", png);
    const std::string plates = "<div class=read-content><img src=/img/p.png></div>";
    const std::string marked = "第1章\n[插图 " + kept_as(1, png) + "]";
    struct Case {
        const char* name;
        testing::Page page;
        std::string text;
        std::vector<std::string> block_phrases;
        std::size_t min_chars = 0;
    } cases[] = {
        {"colour plates", {"<h1>插图</h1>" + plates}, marked, {}, 0},
        {"plates, with MIN_CHAPTER_CHARS", {plates}, marked, {}, 50},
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
        const std::string png = testing::png_image(200, 200, static_cast<unsigned>(i));
        EXPECT_TRUE(out("@ images/" + kept_as(1, png, i)) == png) << i;
    }
    EXPECT_TRUE(app.state.failed_rows.empty());
    for (const auto& request : pictures.received()) EXPECT_EQ(request.referer, server.url("/"));
}

// Deleting a row renumbers the rows after it, and a crawl then saves a chapter under the
// number of another whose file stays: each chapter file still names its own picture.
TEST_F(Illustrations, RenumberedChaptersKeepEachOthersPictures) {
    // The first crawl's files also in GBK, read back by the second in UTF-8.
    for (const char* first_files : {"", "gbk"}) {
        SCOPED_TRACE(first_files);
        fs::remove_all(dir / "out");
        app.state.list.clear();
        app.state.settings.file_encoding = first_files;
        app.state.settings.content_selector = "#content";
        std::map<std::string, std::string> picture_of;  // by title
        long long number = 0;
        for (const std::string title : {"A", "B", "C"}) {
            picture_of[title] = testing::png_image(64, 64, static_cast<unsigned>(title[0]));
            server.serve("/img/" + title + ".png", picture_of[title]);
            server.serve("/b/" + title + ".html",
                         "<div id=content>正文" + title + "<img src=/img/" + title + ".png></div>");
            app.state.list.append(title, title + ".html", ++number);
        }
        app.state.crawl_state = CrawlState::Idle;
        but_go_clicked(app);
        app.state.list.selection = {0};
        but_del_clicked(app);
        app.state.settings.file_encoding = "";
        app.state.crawl_state = CrawlState::Idle;
        but_go_clicked(app);

        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(dir / "out")) {
            const std::string name = entry.path().filename().string();
            if (!name.ends_with(".txt")) continue;
            files.push_back(name);
            SCOPED_TRACE(name);
            std::vector<std::string> named;
            const std::string bytes = testing::read_file(entry.path());
            for (const char* encoding : {"utf-8", "gbk"}) {
                for (const std::string& line : split_lines(codec::decode(bytes, encoding)))
                    if (const auto picture = illustration_in_line(line)) named.push_back(*picture);
                if (!named.empty()) break;
            }
            EXPECT_EQ(named.size(), 1u);
            for (const std::string& picture : named)
                EXPECT_TRUE(out("@ images/" + picture) == picture_of.at(name.substr(5, 1)))
                    << picture;
        }
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{"0001 A.txt", "0001 B.txt", "0002 B.txt",
                                                   "0002 C.txt", "0003 C.txt"}));
    }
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
         "第1章\n正文一\n[插图 " + kept_as(1, png) + "]\n正文二"},
        {"plain with a selector, a lazy picture with its copy for browsers without scripts",
         ListMode::Plain, ".lazy", true, "第1章\n正文一\n[插图 " + kept_as(1, png) + "]\n正文二"},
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
    EXPECT_EQ(out("0001 第1章.txt"),
              "第1章\n正文一。\n[插图 " + kept_as(1, testing::png_image(64, 64)) + "]");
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

    EXPECT_EQ(out("0001 第1章.txt"), "第1章\n正文一。\n[插图 " + kept_as(1, png) + "]");
    EXPECT_EQ(out("@ images/" + kept_as(1, png)), png);
    EXPECT_TRUE(app.state.failed_rows.empty());
    EXPECT_FALSE(exists("@ images/cover.png"));
    EXPECT_EQ(requests_of(server, "/img/a.png"), 1);  // through books.example
    EXPECT_EQ(requests_of(server, "/img/cover.png"), 0);
    const std::string log = out("@ soup.log");
    const std::string refused = "”未采用：网址指向本机或局域网地址，已拒绝\n";
    for (const std::string& address : {server.url("/img/a.png"), localhost + "/img/a.png"})
        EXPECT_NE(log.find("说明=插图“" + address + refused), std::string::npos) << log;
    EXPECT_NE(out("@ book.ini").find("cover_problem=网址指向本机或局域网地址，已拒绝\n"),
              std::string::npos);
}

}  // namespace
}  // namespace paperlark
