// Chapters split over pages: the evidence that makes a link the chapter's next page, and
// a site whose chapters run over one, two and three pages crawled whole.
#include "retrieval/continuation.h"

#include <gtest/gtest.h>
#include <algorithm>

#include <filesystem>

#include "actions/preview.h"
#include "crawl/crawl.h"
#include "crawl/retry.h"
#include "retrieval/address.h"
#include "retrieval/chapter.h"
#include "retrieval/html.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace paperlark {
namespace {

struct EvidenceCase {
    const char* name;
    std::string page;  // a chapter page at http://s/b/7.html, its page `number`
    int number;
    std::optional<std::string> expected;
};

TEST(Continuation, FollowsALinkOnlyWhenTheEvidenceAgrees) {
    const std::string rows_of_list[] = {"7.html", "8.html", "7_9.html"};
    const ChapterAddresses rows("http://s/b/", {std::begin(rows_of_list), std::end(rows_of_list)},
                                ListMode::Plain);
    const EvidenceCase cases[] = {
        {"words_and_address", "<p>甲</p><a href=7_2.html>下一页</a>", 1, "http://s/b/7_2.html"},
        {"words_and_query", "<p>甲</p><a href='7.html?page=2'>下一頁 &gt;</a>", 1,
         "http://s/b/7.html?page=2"},
        {"dash_address_and_number", "<p>甲</p><a href=7-2.html>2</a>", 1, "http://s/b/7-2.html"},
        {"third_page", "<p>甲</p><a href=7_3.html>下页</a>", 2, "http://s/b/7_3.html"},
        {"words_and_notice", "<p>甲。本章未完，请点击下一页继续阅读</p><a href=/r?x=1>下一页</a>",
         1, "http://s/r?x=1"},
        {"words_and_counter", "<h1>第七章（1/2）</h1><p>甲</p><a href=/r?x=1>下一页</a>", 1,
         "http://s/r?x=1"},
        {"words_alone", "<p>甲</p><a href=/r?x=1>下一页</a>", 1, std::nullopt},
        {"address_alone", "<p>甲</p><a href=7_2.html>目录</a>", 1, std::nullopt},
        {"wrong_number", "<p>甲</p><a href=7_3.html>下一页</a>", 1, std::nullopt},
        {"a_row_of_the_list", "<p>甲。本章未完</p><a href=8.html>下一页</a>", 1, std::nullopt},
        {"a_row_shaped_like_a_page", "<p>甲。本章未完</p><a href=7_9.html>下一页</a>", 8,
         std::nullopt},
        {"next_chapter", "<p>甲。本章未完</p><a href=/c/99.html>下一章</a>", 1, std::nullopt},
        {"counter_says_last", "<h1>（2/2）</h1><p>甲</p><a href=7_3.html>下一页</a>", 2,
         std::nullopt},
        {"itself", "<p>甲。本章未完</p><a href=7.html>下一页</a>", 1, std::nullopt},
        {"page_limit", "<p>甲</p><a href=7_21.html>下一页</a>", kMaxChapterPages, std::nullopt},
    };
    for (const EvidenceCase& c : cases) {
        const html::Document doc(c.page);
        const std::string here = c.number == 1
                                     ? "http://s/b/7.html"
                                     : "http://s/b/7_" + std::to_string(c.number) + ".html";
        EXPECT_EQ(next_page_address(doc, here, "http://s/b/7.html", c.number, "甲", {here}, &rows),
                  c.expected)
            << c.name;
    }
    // A page already read for this chapter is never read again, however good the evidence.
    const html::Document doc("<p>甲。本章未完</p><a href=7_2.html>下一页</a>");
    EXPECT_EQ(next_page_address(doc, "http://s/b/7.html", "http://s/b/7.html", 1, "甲",
                                {"http://s/b/7.html"}, nullptr),
              "http://s/b/7_2.html");
    EXPECT_EQ(next_page_address(doc, "http://s/b/7.html", "http://s/b/7.html", 1, "甲",
                                {"http://s/b/7.html", "http://s/b/7_2.html"}, nullptr),
              std::nullopt);
}

TEST(Continuation, ReadsCountersNoticesAndAddressShapes) {
    using Counter = std::optional<std::pair<int, int>>;
    EXPECT_EQ(page_counter("第一章 少年(1/3)"), (Counter{{1, 3}}));
    EXPECT_EQ(page_counter("第一章（2／3）"), (Counter{{2, 3}}));
    EXPECT_EQ(page_counter("第2/5页"), (Counter{{2, 5}}));
    EXPECT_EQ(page_counter("第1页/共3页"), (Counter{{1, 3}}));
    EXPECT_EQ(page_counter("他分了1/3给我"), std::nullopt);
    EXPECT_EQ(page_counter("(4/3)"), std::nullopt);

    EXPECT_TRUE(says_unfinished("……\n本章未完，请点击下一页继续阅读"));
    EXPECT_FALSE(says_unfinished("未完待续"));  // the next chapter, not the next page
    EXPECT_EQ(without_unfinished_notice("甲\n乙\n  本章未完，点击下一页继续阅读\u3000\n"),
              "甲\n乙\n");
    EXPECT_EQ(without_unfinished_notice("甲\n乙"), "甲\n乙");
    EXPECT_EQ(without_unfinished_notice("甲\n（本章未完，点击下一页继续）"), "甲\n");
    EXPECT_EQ(without_unfinished_notice("甲\n丁。本章未完"), "甲\n丁。本章未完");
    // A story line that says it among other words stays.
    EXPECT_EQ(
        without_unfinished_notice(
            "他叹道：本章未完的故事还有很多很多很多很多很多很多很多很多很多很多很多很多很多很多"
            "很多很多很多很多很多很多很多很多很多很多很多很多很多很多。"),
        "他叹道：本章未完的故事还有很多很多很多很多很多很多很多很多很多很多很多很多很多很多"
        "很多很多很多很多很多很多很多很多很多很多很多很多很多很多。");

    for (const char* next : {"http://s/b/7_2.html", "http://s/b/7-2.html", "http://s/b/7/2.html",
                             "http://s/b/7.html?page=2", "http://s/b/7.html?p=2"})
        EXPECT_TRUE(continues_address("http://s/b/7.html", next, 2)) << next;
    EXPECT_TRUE(continues_address("http://s/b/7/", "http://s/b/7/2.html", 2));
    EXPECT_TRUE(continues_address("http://s/r.php?id=7", "http://s/r.php?id=7&page=2", 2));
    for (const char* other : {"http://s/b/8.html", "http://s/b/7_3.html", "http://s/b/17_2.html",
                              "http://s/r.php?id=8&page=2", "http://s/b/7.html?page=3"})
        EXPECT_FALSE(continues_address("http://s/b/7.html", other, 2)) << other;
}

// A site whose chapters run over one, two and three pages, by "_2" addresses and by
// "?page=", with a notice at the end of a page, a "下一页" on the last page that leads to
// the next chapter, and a chapter whose address looks like a later page of another.
class SplitChapters : public ::testing::Test {
  protected:
    SplitChapters() : app(ui) {
        app.state.toc_address = server.url("/b/");
        app.state.save_path = (dir / "out").string();
        const char* titles[] = {"一", "二", "三", "四", "五"};
        const char* hrefs[] = {"1.html", "2.html", "3.html", "4.html", "4_2.html"};
        for (int i = 0; i < 5; ++i) app.state.list.append(titles[i], hrefs[i], i + 1);
        page("/b/1.html", "<h1>一</h1>", "独页。", "<a href=2.html>下一章</a>");
        page("/b/2.html", "<h1>二</h1>", "甲段。<br/>本章未完，请点击下一页继续阅读",
             "<a href=1.html>上一章</a><a href=2_2.html>下一页</a>");
        page("/b/2_2.html", "<h1>二</h1>", "乙段。", "<a href=3.html>下一章</a>");
        page("/b/3.html", "<h1>三(1/3)</h1>", "丙一。", "<a href='3.html?page=2'>下一页</a>");
        page("/b/3.html?page=2", "<h1>三(2/3)</h1>", "丙二。",
             "<a href='3.html?page=3'>下一页</a>");
        page("/b/3.html?page=3", "<h1>三(3/3)</h1>", "丙三。", "<a href=4.html>下一页</a>");
        page("/b/4.html", "<h1>四</h1>", "丁。本章未完",
             "<a href=4_2.html>下一页</a><a href=/b/>目录</a>");
        page("/b/4_2.html", "<h1>五</h1>", "戊。", "");
    }
    void page(const std::string& path, const std::string& head, const std::string& text,
              const std::string& links) {
        server.serve(path, head + "<div id=content>" + text + "</div>" + links);
    }
    std::string file(int row) const {
        const std::string name = app.state.settings.chapter_number(row + 1) + " " +
                                 app.state.list.rows[static_cast<std::size_t>(row)] + ".txt";
        return testing::read_file(dir / "out" / name);
    }

    testing::TestServer server;
    testing::ScriptedUi ui;
    testing::TempDir dir;
    App app;
};

TEST_F(SplitChapters, NextPageJoinsEveryPageOfEachChapter) {
    app.state.settings.next_page = true;
    but_go_clicked(app);
    EXPECT_EQ(file(0), "一\n独页。");
    EXPECT_EQ(file(1), "二\n甲段。\n乙段。");
    EXPECT_EQ(file(2), "三\n丙一。\n丙二。\n丙三。");
    EXPECT_EQ(file(3), "四\n丁。本章未完");
    EXPECT_EQ(file(4), "五\n戊。");
    // One crawl-record entry a chapter, with the joined count.
    const std::string log = testing::read_file(dir / "out" / "@ soup.log");
    EXPECT_NE(log.find("字符数=11\n"), std::string::npos) << log;  // 丙一。\n丙二。\n丙三。
    EXPECT_EQ(server.received().size(), 8u);
    // The preview shows the joined chapter.
    app.state.list.selection = {2};
    but_test_clicked(app);
    EXPECT_EQ(app.state.text_view, "丙一。\n丙二。\n丙三。");
}

// The detected mode always joins them.
TEST_F(SplitChapters, TheDetectedModeJoinsThemWithoutTheKey) {
    app.state.list_mode = ListMode::Detected;
    but_go_clicked(app);
    EXPECT_EQ(file(1), "二\n甲段。\n乙段。");
    EXPECT_EQ(file(2), "三\n丙一。\n丙二。\n丙三。");
    EXPECT_EQ(file(3), "四\n丁。本章未完");
}

TEST_F(SplitChapters, WithoutTheKeyOnlyTheFirstPageIsRead) {
    but_go_clicked(app);
    EXPECT_EQ(file(1), "二\n甲段。\n本章未完，请点击下一页继续阅读");
    EXPECT_EQ(file(2), "三\n丙一。");
    EXPECT_EQ(server.received().size(), 5u);
}

// A later page that fails fails its chapter whole; "重 试" fetches it again from page 1.
TEST_F(SplitChapters, AFailedLaterPageFailsTheWholeChapter) {
    app.state.settings.next_page = true;
    server.serve("/b/3.html?page=2", "<p>访问太频繁</p>");
    but_go_clicked(app);
    EXPECT_EQ(file(2), "三\n");
    EXPECT_EQ(app.state.failed_rows, std::vector<int>{2});
    const std::string record = testing::read_file(dir / "out" / "@ error.log");
    EXPECT_NE(record.find("3.html"), std::string::npos) << record;
    page("/b/3.html?page=2", "<h1>三(2/3)</h1>", "丙二。", "<a href='3.html?page=3'>下一页</a>");
    but_retry_clicked(app);
    EXPECT_EQ(file(2), "三\n丙一。\n丙二。\n丙三。");
}

// The chapter's length counts whole (a short last page is no block page); a later page
// that is an error page fails the chapter; later pages are paced like rows.
TEST_F(SplitChapters, LaterPagesAreCheckedAndPacedAsPartsOfTheChapter) {
    app.state.settings.next_page = true;
    app.state.settings.min_chapter_chars = 5;
    int pauses = 0;
    const auto counted = [&pauses] {
        ++pauses;
        return true;
    };
    ChapterText three = get_text(app.state.toc_address, "3.html", app.state.settings, "utf-8",
                                 nullptr, ListMode::Plain, nullptr, counted);
    EXPECT_EQ(three.text, "丙一。\n丙二。\n丙三。");
    EXPECT_EQ(pauses, 2);
    testing::Page missing("<div id=content>找不到</div>", 404);
    server.serve("/b/2_2.html", missing);
    const ChapterText two = get_text(app.state.toc_address, "2.html", app.state.settings, "utf-8");
    EXPECT_EQ(two.text, kNoContent);
}

// A stop ends the pause before a chapter's later page at once (CHAPTER_DELAY and the
// back-off may ask for a minute); the chapter is not saved as if complete. The delay is
// the longest there is: a stop that waited for it would outlast the test's time-out. The
// chapter given up is not saved at all, so a file of an earlier crawl stays as it was.
TEST_F(SplitChapters, AStopEndsThePauseBetweenPagesAtOnce) {
    app.state.settings.next_page = true;
    app.state.settings.chapter_delay = kLongestChapterDelay;
    ui.clicks_in_fetch[2] = [&] { but_go_clicked(app); };  // row 2, which has a page 2
    but_go_clicked(app);
    EXPECT_FALSE(std::filesystem::exists(dir / "out" / "0002 二.txt"));
    for (const auto& request : server.received()) EXPECT_NE(request.path, "/b/2_2.html");
    const std::string record = testing::read_file(dir / "out" / "@ error.log");
    EXPECT_NE(record.find("0002URL=2.html"), std::string::npos) << record;
    EXPECT_NE(record.find("0005URL=4_2.html"), std::string::npos) << record;
    EXPECT_EQ(app.state.status_text, "停止抓取:已抓取1篇章节,余下章节4篇！");
}

// Later pages stay on the site where the chapter's first page landed (its host, and its
// port unless it is the scheme's own): a "下一页" to another host or port, or a later page
// that redirects there, is never taken in, and the chapter without it fails.
TEST_F(SplitChapters, LaterPagesNeverLeaveTheChaptersSite) {
    app.state.settings.next_page = true;
    testing::TestServer other;
    other.serve("/secret.html", "<div id=content>内部页面。</div>");
    std::string other_host = server.url("/secret.html");
    other_host.replace(other_host.find("127.0.0.1"), 9, "localhost");
    page("/secret.html", "", "内部页面。", "");
    for (const std::string& elsewhere : {other.url("/secret.html"), other_host}) {
        page("/b/2.html", "<h1>二</h1>", "甲段。本章未完",
             "<a href='" + elsewhere + "'>下一页</a>");
        const ChapterText linked =
            get_text(app.state.toc_address, "2.html", app.state.settings, "utf-8");
        EXPECT_EQ(linked.text, kNoContent) << elsewhere;
        EXPECT_TRUE(linked.fetched);
        page("/b/2.html", "<h1>二</h1>", "甲段。本章未完", "<a href=2_2.html>下一页</a>");
        server.redirect("/b/2_2.html", elsewhere);
        EXPECT_EQ(get_text(app.state.toc_address, "2.html", app.state.settings, "utf-8").text,
                  kNoContent)
            << elsewhere;
    }
    // The link was never followed; only the redirect reached the other port.
    EXPECT_EQ(other.received().size(), 1u);
}

// A first page that redirects (to https, to a mobile host) is continued from where it
// landed, and the list's rows are still known there.
TEST_F(SplitChapters, ARedirectedFirstPageIsContinuedWhereItLanded) {
    app.state.settings.next_page = true;
    server.redirect("/old/2.html", server.url("/b/2.html"));
    app.state.toc_address = server.url("/old/");
    const ChapterAddresses rows(app.state.toc_address, app.state.list.hrefs, ListMode::Plain);
    const ChapterText two = get_text(app.state.toc_address, "2.html", app.state.settings, "utf-8",
                                     nullptr, ListMode::Plain, &rows);
    EXPECT_EQ(two.text, "甲段。\n乙段。");
    // Rows are known under another scheme or host, as after such a redirect.
    EXPECT_TRUE(rows.contains("https://m.example.com/old/4_2.html"));
    EXPECT_FALSE(rows.contains("https://m.example.com/old/4_3.html"));
}

// A site that links every page to one more ends at the page cap, and the chapter cut
// there is a failed row that says why in the crawl record and the progress line (its counter says
// 1/999, in the detected mode too); one that serves the same page again ends the chapter.
TEST_F(SplitChapters, EndlessPagesFailAtTheCapAndARepeatedPageEndsTheChapter) {
    for (const ListMode mode : {ListMode::Plain, ListMode::Detected}) {
        SCOPED_TRACE(static_cast<int>(mode));
        app.state.settings.next_page = true;
        server.generate([](const std::string& path) -> std::optional<testing::Page> {
            if (!path.starts_with("/e/1_")) return std::nullopt;
            const int n = std::stoi(path.substr(5));
            return testing::Page("<h1>甲（" + std::to_string(n) + "/999）</h1><div id=content>页" +
                                 std::to_string(n) +
                                 "，夜色渐深，少年握紧手中的长剑。</div>"
                                 "<a href=1_" +
                                 std::to_string(n + 1) + ".html>下一页</a>");
        });
        server.serve("/e/1.html",
                     "<h1>甲（1/999）</h1><div id=content>页1，夜色渐深，少年握紧"
                     "手中的长剑。</div><a href=1_2.html>下一页</a>");
        server.serve("/e/2.html", "<div id=content>同</div><a href=2_2.html>下一页</a>");
        server.serve("/e/2_2.html", "<div id=content>同</div><a href=2_3.html>下一页</a>");
        app.state.toc_address = server.url("/e/");
        app.state.list = {};
        app.state.list_mode = mode;
        app.state.list.append("甲", "1.html", 1);
        app.state.list.append("乙", "2.html", 2);
        std::filesystem::remove_all(dir / "out");
        const std::size_t before = server.received().size();
        ui.watched_status = &app.state.status_text;
        ui.statuses.clear();
        but_go_clicked(app);  // the question whether to retry is answered No
        // The next row's progress line says why the first was given up.
        EXPECT_TRUE(std::any_of(ui.statuses.begin(), ui.statuses.end(), [](const auto& status) {
            return status.find("乙--抓取失败共1篇！--章节超过 20 页，只读取了前 20 页！") !=
                   std::string::npos;
        }));
        EXPECT_EQ(file(0), "甲\n");
        EXPECT_EQ(file(1), "乙\n同");
        EXPECT_EQ(app.state.failed_rows, std::vector<int>{0});
        const std::string reason = "原因=章节超过 20 页，只读取了前 20 页\n";
        const std::string record = testing::read_file(dir / "out" / "@ error.log");
        EXPECT_NE(record.find("0001URL=1.html\n\n"), std::string::npos) << record;
        const std::string log = testing::read_file(dir / "out" / "@ soup.log");
        EXPECT_NE(log.find("字符数=0\n" + reason + "\n[0002]"), std::string::npos) << log;
        // The link to page 21 is enough: it is never fetched.
        std::size_t requests = 0;
        const auto received = server.received();
        for (std::size_t i = before; i < received.size(); ++i)
            requests += received[i].path.starts_with("/e/1");
        EXPECT_EQ(requests, static_cast<std::size_t>(kMaxChapterPages));
        // The preview says why too, instead of showing "None".
        app.state.list.selection = {0};
        ui.shown.clear();
        but_test_clicked(app);
        ASSERT_FALSE(ui.shown.empty());
        EXPECT_NE(ui.shown.back().text.find("章节超过 20 页"), std::string::npos);
        app.state.crawl_state = CrawlState::Idle;  // as a click on Start after the crawl
    }
}

}  // namespace
}  // namespace paperlark
