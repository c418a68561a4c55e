// Illustrations in chapters: found in the text element as lazy-loading pages give them,
// fetched with the crawl, kept in "@ images" and marked in the chapter file; tracking
// pixels, advertisements and addresses of other schemes never fetched; a failed picture
// fails its row until a retry brings it.
#include <gtest/gtest.h>

#include <filesystem>

#include "crawl/crawl.h"
#include "crawl/crawl_fixture.h"
#include "crawl/retry.h"
#include "retrieval/image.h"
#include "support/images.h"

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
    for (const char* name : {"0001-1.jpg", "0001-4.png", "0002-1.png", "mine.png"})
        testing::write_file(dir / "out" / "@ images" / name, "x");
    but_go_clicked(app);

    for (const char* name : {"0001-1.jpg", "0001-4.png"})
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

// A picture whose transfer fails fails its row; "重 试" fetches the chapter and it again.
TEST_F(Illustrations, AFailedPictureFailsItsRowUntilARetry) {
    app.state.list_mode = ListMode::Detected;
    server.serve("/b/1.html", "<div id=content><p>正文一。</p><img src=/img/x.png></div>");
    server.serve("/img/x.png", testing::Page{"", 404});
    app.state.list.append("第1章", server.url("/b/1.html"), 1);
    but_go_clicked(app);  // the question of a retry closed
    EXPECT_EQ(out("0001 第1章.txt"), "第1章\n");
    EXPECT_NE(out("@ soup.log").find("原因=插图“" + server.url("/img/x.png") + "”服务器返回 404"),
              std::string::npos);
    EXPECT_NE(out("@ error.log").find("0001name=0001 第1章"), std::string::npos);

    const std::string png = testing::png_image(64, 64);
    server.serve("/img/x.png", png);
    but_retry_clicked(app);
    EXPECT_EQ(out("0001 第1章.txt"), "第1章\n正文一。\n[插图 0001-1.png]");
    EXPECT_EQ(out("@ images/0001-1.png"), png);
}

// Plain mode takes them with CONTENT_SELECTOR only; IMAGES=0 and the plain mode without
// it leave the text as it was and fetch none.
TEST_F(Illustrations, OnlyWhereTheTextElementIsKnown) {
    const std::string png = testing::png_image(64, 64);
    server.serve("/img/x.png", png);
    server.serve("/b/1.html",
                 "<div id=content>正文一<img src=/img/x.png>正文二</div>"
                 "<div class=text>正文一<img src=/img/x.png>正文二</div>");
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

}  // namespace
}  // namespace paperlark
