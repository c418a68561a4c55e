// The rows of a detected contents: only the links of the element that holds the contents,
// in its order, whatever bars and lists around it link; page-number links of any length
// are pages, never rows; a contents cut by the page cap says so.
#include "retrieval/detect_toc.h"

#include <gtest/gtest.h>

#include <map>

#include "actions/contents.h"
#include "support/scripted_ui.h"
#include "support/test_server.h"

namespace paperlark {
namespace {

// Each pair is an address and a title, put into the markup as they stand. The href has no quotes
// around it, so an address must hold no space or ">", and a title is read as HTML. An empty list
// gives an empty string.
std::string items(const std::vector<std::pair<std::string, std::string>>& links) {
    std::string html;
    for (const auto& [href, title] : links)
        html += "<li><a href=" + href + ">" + title + "</a></li>";
    return html;
}

std::vector<std::pair<std::string, std::string>> numbered_chapters(int count) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int n = 1; n <= count; ++n)
        out.push_back({std::to_string(100 + n) + ".html", "第" + std::to_string(n) + "章 风起"});
    return out;
}

// Reduces a detected contents to its titles in row order. A comparison of two such lists catches a
// missing, extra or misplaced row, but not a row with a wrong address.
std::vector<std::string> titles_of(const DetectedToc& toc) {
    std::vector<std::string> titles;
    for (const TocRow& row : toc.rows) titles.push_back(row.title);
    return titles;
}

// The same reduction for the links a case is built from, so the expected rows come from the very
// list that went into the page.
std::vector<std::string> titles_of(const std::vector<std::pair<std::string, std::string>>& links) {
    std::vector<std::string> titles;
    for (const auto& link : links) titles.push_back(link.second);
    return titles;
}

struct ContentsCase {
    const char* name;
    std::string page;  // at http://a.cn/book/index.html
    std::vector<std::string> rows;
    // Cases that leave this out expect 0, so they also check that no bar link or chapter link is
    // taken for a page of the contents.
    std::size_t pages = 0;  // further pages of the contents found
};

TEST(DetectedContents, RowsComeFromTheContentsInItsOrder) {
    // None of these titles carries a chapter number, so the rows cannot be told from the bars by
    // numbering.
    const std::vector<std::pair<std::string, std::string>> docs{{"intro.html", "Introduction"},
                                                                {"setup.html", "Setup"},
                                                                {"usage.html", "Usage"},
                                                                {"faq.html", "FAQ"}};
    // A preface and an appendix without chapter numbers stand around the numbered chapters and
    // must stay rows at both ends.
    const std::vector<std::pair<std::string, std::string>> book{{"preface.html", "序言"},
                                                                {"ch1.html", "第1章 开始"},
                                                                {"ch2.html", "第2章 深入"},
                                                                {"ch3.html", "第3章 结束"},
                                                                {"appendix.html", "附录 术语"}};
    // The bars in the cases below link to some of these same addresses under other words, such as
    // 1.html as "上一章". The row must keep its own title and place.
    const std::vector<std::pair<std::string, std::string>> four{{"1.html", "第1章 出山"},
                                                                {"2.html", "第2章 夜雨"},
                                                                {"3.html", "第3章 江湖"},
                                                                {"4.html", "第4章 故人"}};
    // More page numbers than the 40 chapters they stand beside, so the longest run of links on
    // that page is not the contents.
    std::string sixty;
    for (int k = 1; k <= 60; ++k)
        sixty +=
            "<a href='index.html?page=" + std::to_string(k) + "'>" + std::to_string(k) + "</a> ";
    // Here the number is part of the file name instead of the query, and the run is shorter than
    // the 40 chapters.
    std::string thirty;
    for (int k = 1; k <= 30; ++k)
        thirty += "<a href=index_" + std::to_string(k) + ".html>" + std::to_string(k) + "</a> ";
    const ContentsCase cases[] = {
        {"next_bar_after_the_contents",
         "<div class=doc><ul class=toc>" + items(docs) +
             "</ul><div class=bar><a href=intro.html>Next: Introduction</a></div></div>",
         titles_of(docs)},
        {"index_and_about_bar",
         "<div class=doc><div class=related><a href=genindex.html>Index</a> "
         "<a href=about.html>?</a></div><ul class=toc>" +
             items(docs) + "</ul></div>",
         titles_of(docs)},
        {"list_of_tables_after_the_contents",
         "<div class=doc><h2>目录</h2><ul class=toc>" + items(book) +
             "</ul><h2>表格目录</h2><ul class=lot>" +
             items({{"ch1.html#t1", "表 1.1 参数"},
                    {"ch2.html#t2", "表 2.1 结果"},
                    {"ch3.html#t3", "表 3.1 对比"},
                    {"ch3.html#t4", "表 3.2 汇总"}}) +
             "</ul></div>",
         titles_of(book)},
        {"preface_and_its_sections",
         "<div class=toc><p><a href=preface.html>序言</a></p><h3>序言各节</h3><ul>" +
             items({{"preface.html#s1", "1. 免责声明"}, {"preface.html#s2", "2. 致谢"}}) +
             "</ul><h3>正文</h3><ul>" +
             items({{"ch1.html", "第1章 开始"},
                    {"ch1.html#a", "1.1 背景"},
                    {"ch2.html", "第2章 深入"},
                    {"ch3.html", "第3章 结束"}}) +
             "</ul></div>",
         {"序言", "第1章 开始", "第2章 深入", "第3章 结束"}},
        {"chinese_bars_before_and_after",
         "<div class=box><div class=bar><a href=mulu.html>目录</a> <a href=suoyin.html>索引"
         "</a> <a href=2.html>下一章</a></div><ul>" +
             items(four) +
             "</ul><div class=bar><a href=1.html>上一章</a> <a href=mulu.html>目录</a> "
             "<a href=suoyin.html>索引</a></div></div>",
         titles_of(four)},
        {"japanese_bars_before_and_after",
         "<div class=box><div class=nav><a href=1.html>前へ</a> <a href=mokuji.html>目次</a> "
         "<a href=3.html>次へ »</a></div><ul>" +
             items(four) +
             "</ul><div class=nav><a href=2.html>« 前へ</a> <a href=mokuji.html>目次</a> "
             "<a href=4.html>次へ</a></div></div>",
         titles_of(four)},
        {"chapters_titled_with_a_bars_words",
         "<div class=toc><ul>" +
             items({{"1.html", "The Road"},
                    {"2.html", "A Storm"},
                    {"3.html", "Home"},
                    {"4.html", "The Letter"},
                    {"5.html", "Up"},
                    {"6.html", "Night Rain"},
                    {"7.html", "???"},
                    {"8.html", "Old Friends"}}) +
             "</ul></div><div class=bar><a href=1.html>Next: The Road</a></div>",
         {"The Road", "A Storm", "Home", "The Letter", "Up", "Night Rain", "???", "Old Friends"}},
        {"forty_rows_and_sixty_page_numbers",
         "<ul class=list>" + items(numbered_chapters(40)) + "</ul><div class=pages>" + sixty +
             "</div>",
         titles_of(numbered_chapters(40)), 60},
        {"thirty_index_pages_beside_the_chapters",
         "<ul class=list>" + items(numbered_chapters(40)) + "</ul><div class=pages>" + thirty +
             "</div>",
         titles_of(numbered_chapters(40)), 30},
    };
    for (const ContentsCase& c : cases) {
        const DetectedToc toc = detect_toc(c.page, "http://a.cn/book/index.html");
        EXPECT_EQ(titles_of(toc), c.rows) << c.name;
        // All 60 numbered links count, the one to ?page=1 included, because its address differs
        // from the plain index.html the page was read from.
        EXPECT_EQ(toc.pages.size(), c.pages) << c.name;
    }
}

// The zoo's latest-chapters block before the list still goes when nothing marks it; an
// "Index" that the contents itself lists is a row.
TEST(DetectedContents, ALatestBlockGoesAndAnIndexInsideStays) {
    // Newest first and with the same addresses as the last three rows of the full list. If these
    // copies were kept, the rows would open with 40, 39, 38 instead of chapter 1.
    const std::string latest =
        items({{"40.html", "第40章 终"}, {"39.html", "第39章 归"}, {"38.html", "第38章 远"}});
    std::vector<std::pair<std::string, std::string>> all;
    for (int n = 1; n <= 40; ++n)
        all.push_back({std::to_string(n) + ".html", "第" + std::to_string(n) + "章"});
    // Index 37 is chapter 38. The last three rows get the titles used in the latest block, so both
    // links to one chapter agree in address and title.
    all[37].second = "第38章 远";
    all[38].second = "第39章 归";
    all[39].second = "第40章 终";
    const DetectedToc toc = detect_toc("<ul>" + latest + items(all) + "</ul>", "http://a.cn/book/");
    EXPECT_EQ(titles_of(toc), titles_of(all));

    // The same word "Index" is dropped in the bar case above. Here it is the last item of the list
    // itself, which makes 41 rows.
    std::vector<std::pair<std::string, std::string>> with_index = all;
    with_index.push_back({"genindex.html", "Index"});
    EXPECT_EQ(titles_of(detect_toc("<ul>" + items(with_index) + "</ul>", "http://a.cn/book/")),
              titles_of(with_index));
}

// A contents over exactly 30 pages, each linking all 30 by number: every page is read.
TEST(DetectedContents, ThirtyPageLinksAreAllRead) {
    constexpr int kPages = 30;
    std::map<std::string, std::string> pages;
    std::string bar = "<div class=page>";
    for (int k = 1; k <= kPages; ++k)
        bar += "<a href='/b/?page=" + std::to_string(k) + "'>" + std::to_string(k) + "</a>";
    bar += "</div>";
    for (int k = 1; k <= kPages; ++k) {
        // Page k holds 40 chapters from (k - 1) * 40 + 1, so page 2 has 41 to 80 and page 30 ends
        // at 1200. No chapter is on two pages.
        std::vector<std::pair<std::string, std::string>> rows;
        for (int n = (k - 1) * 40 + 1; n <= k * 40; ++n)
            rows.push_back({std::to_string(n) + ".html", "第" + std::to_string(n) + "章"});
        pages["http://a.cn/b/?page=" + std::to_string(k)] = "<ul>" + items(rows) + "</ul>" + bar;
    }
    int fetched = 0;
    const auto fetch = [&](const std::string& address) -> std::optional<FetchedPage> {
        // Counted before the lookup, so a request for an address outside the map would show in the
        // total too.
        ++fetched;
        const auto it = pages.find(address);
        if (it == pages.end()) return std::nullopt;
        return FetchedPage{it->second, address};
    };
    // Page 1 is handed over already read, and fetch is left to supply the other pages.
    const DetectedBook book =
        detect_book(pages.at("http://a.cn/b/?page=1"), "http://a.cn/b/?page=1", fetch);
    EXPECT_FALSE(book.failed_page);
    EXPECT_FALSE(book.stopped_at_cap);
    // 29 fetches: each further page once, and page 1 not again although every bar links to it.
    EXPECT_EQ(fetched, kPages - 1);
    // The rows of all pages are joined in book.first. This is an ASSERT because the next line
    // calls back(), which needs a row to exist.
    ASSERT_EQ(book.first.rows.size(), 40u * kPages);
    EXPECT_EQ(book.first.rows.back().title, "第1200章");
}

// A contents of more pages than the cap is read to the cap, and the status line says so;
// one that ends at the cap says nothing more than its count.
TEST(DetectedContents, TheStatusLineSaysWhenThePageCapEndsTheContents) {
    // The first run ends exactly at the cap and the second has 50 pages beyond it. Both read the
    // same number of pages, so only the notice tells them apart.
    for (const int last_page : {kMaxTocPages, kMaxTocPages + 50}) {
        SCOPED_TRACE(last_page);
        testing::TestServer server;
        server.generate([last_page](const std::string& path) -> std::optional<testing::Page> {
            if (!path.starts_with("/c/list_")) return std::nullopt;
            // "/c/list_" is 8 characters long, and stoi stops at the dot: "/c/list_12.html" gives
            // 12.
            const int k = std::stoi(path.substr(8));
            std::string html = "<title>长书</title><ul>";
            // Two chapters a page: page 3 lists 5 and 6.
            for (int n = 2 * k - 1; n <= 2 * k; ++n)
                html += "<li><a href=/c/" + std::to_string(n) + ".html>第" + std::to_string(n) +
                        "章</a></li>";
            html += "</ul>";
            // Pages are chained by this link alone, with no numbers to jump by. The last page has
            // none, which is how a contents that ends at the cap differs from one that is cut
            // there.
            if (k < last_page)
                html += "<a href=/c/list_" + std::to_string(k + 1) + ".html>下一页</a>";
            return testing::Page(html);
        });
        testing::ScriptedUi ui;
        App app(ui);
        app.state.toc_address = server.url("/c/list_1.html");
        but_get_detected_clicked(app);
        const int read = std::min(last_page, kMaxTocPages);
        EXPECT_EQ(app.state.list.size(), static_cast<std::size_t>(2 * read));
        // The comparison is strict, so a contents of exactly kMaxTocPages pages expects no notice.
        // The 100 is spelled out in the text and not built from the constant.
        const std::string cap =
            last_page > kMaxTocPages ? "（目录超过 100 页，只读取了前 100 页）" : "";
        EXPECT_EQ(app.state.status_text, "共获取章节\u00a0" + std::to_string(2 * read) +
                                             "\u00a0篇" + cap + "，如为乱码则选其他编码再试！");
    }
}

}  // namespace
}  // namespace paperlark
