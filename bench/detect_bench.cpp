// What detection costs beside the plain rule, side by side in one run: the chapter list of
// a 10,000-link table of contents of about 1 MB (with navigation and other books around
// it), and the text of a chapter page of about 5 KB (with navigation, an advertisement and
// comments), each against the plain extraction and the bare gumbo parse of the same bytes.
#include <gumbo.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "parse_timing.h"
#include "retrieval/chapter.h"
#include "retrieval/detect_text.h"
#include "retrieval/detect_toc.h"
#include "retrieval/toc.h"

namespace {

using paperlark::bench::median;
using paperlark::bench::parse_only;
using paperlark::bench::time_ms;

std::string contents_page(int chapters) {
    std::string page =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>基准测试书</title></head>"
        "<body><div class=\"nav\"><a href=\"/\">首页</a><a href=\"/sort/1/\">玄幻</a>"
        "<a href=\"/top/\">排行榜</a></div><div class=\"side\"><ul>";
    for (int i = 1; i <= 20; ++i)
        page += "<li><a href=\"/book/" + std::to_string(2000 + i) + "/\">别的书</a></li>";
    page += "</ul></div><div class=\"listmain\"><dl>\n";
    for (int i = 1; i <= chapters; ++i)
        page += "<dd><a href=\"/book/1234/" + std::to_string(100000 + i) + ".html\">第" +
                std::to_string(i) + "章 风起云涌之时，少年踏上了漫长的旅程</a></dd>\n";
    return page + "</dl></div><div class=\"footer\">Copyright</div></body></html>\n";
}

std::string chapter_page() {
    std::string text;
    while (text.size() < 5000)
        text += "<p>　　夜色渐深，山风穿过松林，少年握紧手中的长剑，望着远处若隐若现的灯火。</p>\n";
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>第1章</title>"
           "<script>var a=1;</script></head><body><div class=\"nav\"><a href=\"/\">首页</a>"
           "</div><div class=\"bottem\"><a href=\"0.html\">上一章</a><a href=\"./\">目录</a>"
           "<a href=\"2.html\">下一章</a></div><div class=\"read-content\">" +
           text +
           "<div class=\"ad\"><a href=\"/promo\">充值</a></div></div><div class=\"comment\">"
           "<p>读者：好看，期待更新，作者加油！</p></div></body></html>";
}

// Median milliseconds of each step, the steps alternated run by run.
std::vector<double> compare(const std::vector<std::function<void()>>& steps, int runs) {
    std::vector<std::vector<double>> times(steps.size());
    for (int run = 0; run < runs; ++run)
        for (std::size_t i = 0; i < steps.size(); ++i) times[i].push_back(time_ms(steps[i]));
    std::vector<double> medians;
    for (auto& t : times) medians.push_back(median(t));
    return medians;
}

}  // namespace

int main() {
    const std::string contents = contents_page(10000);
    std::size_t rows = 0;
    const auto toc = compare(
        {[&] { paperlark::extract_toc(contents); },
         [&] { rows = paperlark::detect_toc(contents, "http://a.cn/book/1234/").rows.size(); },
         [&] { parse_only(contents); }},
        15);
    if (rows != 10000) {
        std::fprintf(stderr, "detection found %zu rows\n", rows);
        return 1;
    }
    std::printf("contents page: %zu bytes, 10000 chapters (medians of 15 runs)\n", contents.size());
    std::printf(
        "  plain rows (dd):   %7.2f ms\n  detection:         %7.2f ms\n"
        "  bare gumbo parse:  %7.2f ms\n  detection / plain: %.2f\n",
        toc[0], toc[1], toc[2], toc[1] / toc[0]);

    const std::string page = chapter_page();
    std::string found;
    const auto text =
        compare({[&] { paperlark::chapter_text_from_page(page); },
                 [&] { found = paperlark::detect_chapter_text(page); }, [&] { parse_only(page); }},
                201);
    if (found.find("上一章") != std::string::npos || found.size() < 4000) {
        std::fprintf(stderr, "detection found the wrong text\n");
        return 1;
    }
    std::printf("chapter page: %zu bytes (medians of 201 runs)\n", page.size());
    std::printf(
        "  plain (#content):  %7.3f ms\n  detection:         %7.3f ms\n"
        "  bare gumbo parse:  %7.3f ms\n  detection / parse: %.2f\n",
        text[0], text[1], text[2], text[1] / text[2]);
    return 0;
}
