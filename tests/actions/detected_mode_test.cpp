// The detected mode end to end: contents found on any layout, every chapter crawled into
// its file, and a crawl resumed after a restart in the same mode.
#include <gtest/gtest.h>

#include <filesystem>

#include "actions/contents.h"
#include "actions/preview.h"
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

}  // namespace
}  // namespace paperlark
