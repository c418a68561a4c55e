// The crawl's own cost per page for chapters split over two pages (NEXT_PAGE=1) against
// single-page chapters of the same page size, side by side in one run: 1,000 pages
// either way, crawled through the real handlers from a loopback server, less the time
// that bare libcurl takes to fetch the same pages. A third crawl sets NEXT_PAGE on the
// single pages: the cost of looking for a later page that is not there.
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "chapter_page.h"
#include "crawl/crawl.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace {

using paperlark::bench::median;
using Clock = std::chrono::steady_clock;
namespace pl = paperlark;

constexpr int kPages = 1000;

// A chapter page of about 5 KB text with a site's navigation: "上一章 目录 下一章" on a
// single page, "下一页" and a notice on the first of two.
std::string page(int n, const std::string& links, const std::string& notice) {
    const std::string text = paperlark::bench::chapter_markup();
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>第" + std::to_string(n) +
           "章</title></head><body><div class=\"nav\">" + links + "</div><div id=\"content\">" +
           text + notice + "</div><div class=\"footer\">本站</div></body></html>";
}

std::string nav(const std::string& previous, const std::string& next, const std::string& word) {
    return "<a href=\"" + previous + "\">上一章</a><a href=\"./\">目录</a><a href=\"" + next +
           "\">" + word + "</a>";
}

void serve(pl::testing::TestServer& server) {
    server.generate([](const std::string& path) -> std::optional<pl::testing::Page> {
        const int n = std::atoi(path.c_str() + 3);
        const std::string number = std::to_string(n);
        const std::string previous = std::to_string(n - 1) + ".html";
        const std::string next = std::to_string(n + 1) + ".html";
        if (path.starts_with("/s/"))
            return pl::testing::Page{page(n, nav(previous, next, "下一章"), "")};
        if (!path.starts_with("/t/")) return std::nullopt;
        if (path.find('_') == std::string::npos)
            return pl::testing::Page{page(n, nav(previous, number + "_2.html", "下一页"),
                                          "<br/>本章未完，请点击下一页继续阅读")};
        return pl::testing::Page{page(n, nav(number + ".html", next, "下一章"), "")};
    });
}

double crawl_ms(pl::testing::TestServer& server, const std::string& folder, int chapters,
                bool next_page) {
    pl::testing::ScriptedUi ui;
    pl::App app(ui);
    app.state.settings.next_page = next_page;
    pl::testing::TempDir dir;
    app.state.toc_address = server.url(folder);
    app.state.save_path = dir.path().string();
    for (int i = 1; i <= chapters; ++i)
        app.state.list.append("第" + std::to_string(i) + "章", std::to_string(i) + ".html", i);
    return pl::bench::crawl_handler_ms(app, ui);
}

size_t keep(char*, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(size * count, '\0');
    return size * count;
}

double bare_fetch_ms(pl::testing::TestServer& server, const std::vector<std::string>& paths) {
    const auto start = Clock::now();
    for (const std::string& path : paths) {
        std::string body;
        CURL* h = curl_easy_init();
        const std::string url = server.url(path);
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
        curl_easy_perform(h);
        curl_easy_cleanup(h);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
    pl::testing::TestServer server;
    serve(server);
    std::vector<std::string> single_paths, split_paths;
    for (int i = 1; i <= kPages; ++i) single_paths.push_back("/s/" + std::to_string(i) + ".html");
    for (int i = 1; i <= kPages / 2; ++i) {
        split_paths.push_back("/t/" + std::to_string(i) + ".html");
        split_paths.push_back("/t/" + std::to_string(i) + "_2.html");
    }
    constexpr int kRuns = 7;
    std::vector<double> single, looking, split, bare_single, bare_split;
    for (int run = 0; run < kRuns; ++run) {
        single.push_back(crawl_ms(server, "/s/", kPages, false));
        looking.push_back(crawl_ms(server, "/s/", kPages, true));
        split.push_back(crawl_ms(server, "/t/", kPages / 2, true));
        bare_single.push_back(bare_fetch_ms(server, single_paths));
        bare_split.push_back(bare_fetch_ms(server, split_paths));
    }
    const double own_single = (median(single) - median(bare_single)) / kPages;
    const double own_looking = (median(looking) - median(bare_single)) / kPages;
    const double own_split = (median(split) - median(bare_split)) / kPages;
    std::printf("%d pages of about 5 KB text, median of %d runs; own cost = crawl - bare fetch\n",
                kPages, kRuns);
    std::printf("  single pages, NEXT_PAGE off:   %.3f ms per page\n", own_single);
    std::printf("  single pages, NEXT_PAGE=1:     %.3f ms per page (%.2f of the first)\n",
                own_looking, own_looking / own_single);
    std::printf("  two pages a chapter, joined:   %.3f ms per page (%.2f of the first)\n",
                own_split, own_split / own_single);
    return 0;
}
