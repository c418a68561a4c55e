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

std::optional<FetchedPage> fetch_page(const std::string& address) {
    const http::Response response = http::get(address, 10);
    if (!response.ok) return std::nullopt;
    return FetchedPage{response.body, response.address};
}

// Every family of the zoo: the contents give exactly the chapters in reading order, and
// each chapter page gives exactly the text it was made from.
TEST(Detection, FindsTheChaptersAndTheTextOfEveryLayoutFamily) {
    for (const testing::ZooSite& site : testing::zoo_sites()) {
        SCOPED_TRACE(site.family);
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
        std::vector<std::string> want_titles;
        std::vector<std::string> want_addresses;
        for (const testing::ZooChapter& c : site.chapters) {
            want_titles.push_back(c.title);
            want_addresses.push_back(server.url(c.path));
        }
        EXPECT_EQ(titles, want_titles);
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
    };
    for (const auto& [address, shape] : cases) EXPECT_EQ(address_shape(address), shape) << address;
}

TEST(Detection, PageLinks) {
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
    };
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
    };
    for (const auto& [base, link, want] : cases) EXPECT_EQ(http::resolve(base, link), want) << link;
}

// Pages without a list of chapters, or without running text, give nothing.
TEST(Detection, NothingQualifies) {
    const DetectedToc toc =
        detect_toc("<title>首页</title><a href=\"/\">首页</a><a href=\"javascript:x()\">登录</a>",
                   "http://a.cn/");
    EXPECT_TRUE(toc.rows.empty());
    EXPECT_EQ(detect_chapter_text("<title>x</title><div><a href=/a>上一章</a> <a href=/b>下一章"
                                  "</a></div><p>访问太频繁</p>"),
              kNoContent);
}

}  // namespace
}  // namespace paperlark
