// The detected mode end to end: contents found on any layout, every chapter crawled into
// its file, and a crawl resumed after a restart in the same mode.
#include <gtest/gtest.h>

#include <filesystem>

#include "actions/contents.h"
#include "actions/preview.h"
#include "base/codec.h"
#include "book/merge.h"
#include "crawl/crawl.h"
#include "crawl/retry.h"
#include "support/scripted_ui.h"
#include "support/site_zoo.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace paperlark {
namespace {

std::string file_of(const testing::TempDir& dir, const App& app, std::size_t row) {
    const std::string name = app.state.settings.chapter_number(app.state.list.numbers[row]) + " " +
                             app.state.list.rows[row] + ".txt";
    return testing::read_file(dir / "out" / name);
}

TEST(DetectedMode, EveryFamilyIsCrawledToItsOwnText) {
    for (const testing::ZooSite& site : testing::zoo_sites()) {
        SCOPED_TRACE(site.family);
        testing::TestServer server;
        testing::serve_site(server, site);
        testing::ScriptedUi ui;
        App app(ui);
        testing::TempDir dir;
        app.state.toc_address = server.url(site.contents_path);
        app.state.save_path = (dir / "out").string();
        but_get_detected_clicked(app);
        ASSERT_EQ(app.state.list.size(), site.chapters.size());
        EXPECT_EQ(app.state.list_mode, ListMode::Detected);
        EXPECT_EQ(app.state.status_text, "共获取章节\u00a0" + std::to_string(site.chapters.size()) +
                                             "\u00a0篇，如为乱码则选其他编码再试！");
        but_go_clicked(app);
        EXPECT_TRUE(ui.shown.empty()) << ui.shown.front().text;
        for (std::size_t i = 0; i < site.chapters.size(); ++i)
            EXPECT_EQ(file_of(dir, app, i),
                      site.chapters[i].title + "\n" + site.chapters[i].text());
    }
}

// AUTO_STRUCTURE=1 makes "② 目录提取" detect, also on a page with stray "dd" rows; the
// preview shows the detected text.
TEST(DetectedMode, TheKeyMakesTheButtonDetect) {
    const testing::ZooSite site = testing::zoo_sites().at(1);  // the "ul" family
    testing::TestServer server;
    testing::serve_site(server, site);
    std::string contents = site.pages.at(site.contents_path);
    contents.insert(contents.find("<div class=\"catalog\">"),
                    "<dl><dd><a href=\"/help.html\">帮助</a></dd></dl>");
    server.serve(site.contents_path, contents);
    testing::ScriptedUi ui;
    App app(ui);
    app.state.settings.auto_structure = true;
    app.state.toc_address = server.url(site.contents_path);
    but_get_clicked(app);
    ASSERT_EQ(app.state.list.size(), site.chapters.size());
    EXPECT_EQ(app.state.list.rows.front(), site.chapters.front().title);
    but_test_clicked(app);
    EXPECT_EQ(app.state.text_view, site.chapters.front().text());
}

// The detected mode finds the encoding too: a GBK site that declares nothing is read,
// and its chapters written, in GB18030, whatever the box said.
TEST(DetectedMode, FindsThePagesEncoding) {
    const testing::ZooSite site = testing::zoo_sites().at(0);
    testing::TestServer server;
    for (auto [path, body] : site.pages) {
        for (std::size_t at = body.find("{origin}"); at != std::string::npos;
             at = body.find("{origin}", at))
            body.replace(at, 8, server.base());
        server.serve(path, codec::encode(body, "gbk"));
    }
    testing::ScriptedUi ui;
    App app(ui);
    testing::TempDir dir;
    app.state.toc_address = server.url(site.contents_path);
    app.state.save_path = (dir / "out").string();
    app.state.encoding = "big5";
    but_get_detected_clicked(app);
    EXPECT_EQ(app.state.encoding, "gb18030");
    ASSERT_EQ(app.state.list.size(), site.chapters.size());
    EXPECT_EQ(app.state.list.rows.front(), site.chapters.front().title);
    but_go_clicked(app);
    EXPECT_EQ(codec::decode(file_of(dir, app, 0), "gb18030"),
              site.chapters.front().title + "\n" + site.chapters.front().text());
}

// A crawl in detected mode says so in its failure record; "重 试" after a restart
// resumes in detected mode. A page without running text is a failed row.
TEST(DetectedMode, ResumesAfterARestartInDetectedMode) {
    const testing::ZooSite site = testing::zoo_sites().at(2);  // the "ol" family
    testing::TestServer server;
    testing::serve_site(server, site);
    const testing::ZooChapter& missing = site.chapters.at(3);
    server.serve(missing.path, "<title>稍后</title><p>访问太频繁</p>");
    testing::TempDir dir;
    {
        testing::ScriptedUi ui;
        App app(ui);
        app.state.toc_address = server.url(site.contents_path);
        app.state.save_path = (dir / "out").string();
        but_get_detected_clicked(app);
        but_go_clicked(app);  // the question whether to retry is answered No
        const std::string record = testing::read_file(dir / "out" / "@ error.log");
        EXPECT_EQ(record.substr(0, record.find("\n\n") + 2),
                  "dirURL=" + server.url(site.contents_path) + "\ncode=utf-8\nmode=detected\n\n");
    }
    testing::serve_site(server, site);
    testing::ScriptedUi ui;
    App restarted(ui);
    restarted.state.save_path = (dir / "out").string();
    but_retry_clicked(restarted);
    EXPECT_EQ(restarted.state.list_mode, ListMode::Detected);
    EXPECT_EQ(testing::read_file(dir / "out" / ("0004 " + missing.title + ".txt")),
              missing.title + "\n" + missing.text());
}

// What the contents page tells of the book is kept beside the chapters for the EPUB, also
// after a restart, and never goes into the text book.
TEST(DetectedMode, TheBooksInformationIsKeptBesideTheChapters) {
    const testing::ZooSite site = testing::zoo_sites().at(0);
    testing::TestServer server;
    testing::serve_site(server, site);
    server.serve(site.contents_path,
                 "<meta property=\"og:novel:author\" content=\"作者甲\">"
                 "<meta property=\"og:description\" content=\"简介乙\">" +
                     site.pages.at(site.contents_path));
    testing::TempDir dir;
    {
        testing::ScriptedUi ui;
        App app(ui);
        app.state.toc_address = server.url(site.contents_path);
        app.state.save_path = (dir / "out").string();
        but_get_detected_clicked(app);
        EXPECT_EQ(app.state.book_info.author, "作者甲");
        but_go_clicked(app);
    }
    EXPECT_EQ(testing::read_file(dir / "out" / "@ book.ini"),
              "author=作者甲\ndescription=简介乙\nsource=" + server.url(site.contents_path) + "\n");
    testing::ScriptedUi ui;
    App restarted(ui);
    restarted.state.save_path = (dir / "out").string();
    restarted.state.book_name = "书";
    but_merge_clicked(restarted);
    EXPECT_EQ(testing::read_file(dir / "out" / "书.txt").find("作者甲"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / "@ book.ini"));
}

}  // namespace
}  // namespace paperlark

namespace paperlark {
namespace {

// The selector keys replace the rule or the detection for their part, in either mode.
TEST(SelectorKeys, ReplaceTheRulesInBothModes) {
    const testing::ZooSite site = testing::zoo_sites().at(1);  // the "ul" family
    testing::TestServer server;
    testing::serve_site(server, site);
    std::string chapter = site.pages.at(site.chapters.front().path);
    chapter.insert(chapter.find("<div class=\"ad-box\">"),
                   "<p class=\"note\">作者有话说：求月票！</p>");
    server.serve(site.chapters.front().path, chapter);
    for (const ListMode mode : {ListMode::Plain, ListMode::Detected}) {
        SCOPED_TRACE(static_cast<int>(mode));
        testing::ScriptedUi ui;
        App app(ui);
        app.state.settings.toc_selector = "ul.chapter-list > li";
        app.state.settings.content_selector = ".read-content";
        app.state.settings.remove_selector = ".note, .ad-box";
        app.state.toc_address = server.url(site.contents_path);
        get_chapters(app, mode);
        ASSERT_EQ(app.state.list.size(), site.chapters.size());
        EXPECT_EQ(app.state.list.rows.front(), site.chapters.front().title);
        EXPECT_EQ(app.state.list.hrefs.front(), mode == ListMode::Plain
                                                    ? site.chapters.front().path
                                                    : server.url(site.chapters.front().path));
        but_test_clicked(app);
        for (const std::string& paragraph : site.chapters.front().paragraphs)
            EXPECT_NE(app.state.text_view.find(paragraph), std::string::npos);
        EXPECT_EQ(app.state.text_view.find("月票"), std::string::npos);
        EXPECT_EQ(app.state.text_view.find("限时免费"), std::string::npos);
        // The selector, not the detection, names the element.
        app.state.settings.content_selector = ".comment-list";
        but_test_clicked(app);
        EXPECT_NE(app.state.text_view.find("读者甲"), std::string::npos);
        EXPECT_EQ(app.state.text_view.find(site.chapters.front().paragraphs.front()),
                  std::string::npos);
    }
}

TEST(SelectorKeys, OneThatDoesNotParseIsNamed) {
    testing::TestServer server;
    server.serve("/b/", "<dd><a href=1.html>第1章</a></dd>");
    server.serve("/b/1.html", "<div id=content>一</div>");
    testing::ScriptedUi ui;
    App app(ui);
    testing::TempDir dir;
    app.state.toc_address = server.url("/b/");
    app.state.save_path = (dir / "out").string();
    but_get_clicked(app);
    ASSERT_EQ(app.state.list.size(), 1u);
    app.state.settings.content_selector = "div:first-child";
    but_get_clicked(app);
    but_test_clicked(app);
    but_go_clicked(app);
    ASSERT_EQ(ui.shown.size(), 3u);
    for (const testing::ShownBox& box : ui.shown)
        EXPECT_NE(box.text.find("设置 CONTENT_SELECTOR 无法使用：第 4 个字符“:”无法识别。请修改 "
                                "setup.ini 后重新启动程序"),
                  std::string::npos)
            << box.text;
    EXPECT_EQ(app.state.list.size(), 1u);  // the list stays
    EXPECT_FALSE(std::filesystem::exists(dir / "out" / "0001 第1章.txt"));
}

}  // namespace
}  // namespace paperlark
