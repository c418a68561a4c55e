// Chapter pages built to be slow or deep: the time of the chapter-text step (writing
// the content element back as markup and stripping it) against the parse of the same
// page, side by side in one run. The step must stay within a small multiple of the parse.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "retrieval/chapter.h"
#include "retrieval/html.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace pl = paperlark;

std::string repeated(int n, const std::function<std::string(int)>& piece) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece(i);
    return out;
}

struct HostilePage {
    const char* name;
    std::string content;  // inside the content element
};

std::vector<HostilePage> pages() {
    return {
        {"20,000 distinct closed tags", repeated(20000,
                                                 [](int i) {
                                                     const std::string n = std::to_string(i);
                                                     return "<t" + n + ">x</t" + n + ">";
                                                 })},
        {"60,000 nested <i a=N>",
         repeated(60000, [](int i) { return "<i a=" + std::to_string(i) + ">"; }) + "text"},
        {"70,000 nested <span>", repeated(70000, [](int) { return "<span>"; }) + "text"},
        {"20,000 nested <div>", repeated(20000, [](int) { return "<div>"; }) + "text"},
        {"50,000 comments holding >",
         repeated(50000, [](int i) { return "<!--" + std::to_string(i) + ">-->y"; })},
        {"malformed names",
         repeated(20000, [](int i) { return "<x" + std::to_string(i) + "<b>X</x<b> t"; })},
        {"plain chapter, 5 KB text",
         repeated(60, [](int) { return "夜色渐深，山风穿过松林，少年握紧手中的长剑。<br/>\n"; })},
    };
}

template <typename F>
double median_ms(int runs, F&& f) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main() {
    std::printf("%-30s %10s %10s %12s %8s\n", "page", "bytes", "parse ms", "text step ms", "ratio");
    for (const HostilePage& page : pages()) {
        const std::string markup =
            "<html><body><div id=\"content\">" + page.content + "</div></body></html>";
        const pl::html::Document doc(markup);
        const pl::html::Node content = doc.element_by_id("content");
        std::size_t sink = 0;
        // Some of these take the parser itself seconds: those are parsed once.
        const double first_parse =
            median_ms(1, [&] { sink += pl::html::Document(markup).root() ? 1U : 0U; });
        const double parse = first_parse > 1000 ? first_parse : median_ms(5, [&] {
            sink += pl::html::Document(markup).root() ? 1U : 0U;
        });
        const double step =
            median_ms(5, [&] { sink += pl::strip_markup(pl::html::write_markup(content)).size(); });
        std::printf("%-30s %10zu %10.2f %12.2f %7.2fx\n", page.name, markup.size(), parse, step,
                    step / parse);
        if (sink == 0) std::printf("(nothing extracted)\n");
    }
    return 0;
}
