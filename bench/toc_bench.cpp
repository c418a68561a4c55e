// Extraction of a 10,000-chapter table of contents (about 1 MB) through the real
// handler from a loopback server, against the bare gumbo parse of the same bytes,
// measured side by side in one run.
#include <gumbo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "actions/contents.h"
#include "bench_support.h"
#include "retrieval/toc.h"
#include "support/scripted_ui.h"
#include "support/test_server.h"

namespace {

using paperlark::bench::median;

using Clock = std::chrono::steady_clock;

std::string make_page(int chapters) {
    std::string page =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>基准测试书</title>"
        "</head><body><div class=\"listmain\"><dl>\n";
    for (int i = 1; i <= chapters; ++i) {
        page += "<dd><a href=\"/book/1234/" + std::to_string(100000 + i) + ".html\">第" +
                std::to_string(i) + "章 风起云涌之时，少年踏上了漫长的旅程</a></dd>\n";
    }
    page += "</dl></div></body></html>\n";
    return page;
}

template <typename F>
double time_ms(F&& f) {
    auto start = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
    const std::string page = make_page(10000);
    paperlark::testing::TestServer server;
    server.serve("/toc/", page);

    paperlark::testing::ScriptedUi ui;
    paperlark::App app(ui);
    app.state.toc_address = server.url("/toc/");

    constexpr int kRuns = 15;
    std::vector<double> handler, parse;
    for (int run = 0; run < kRuns; ++run) {
        // Alternate the two so that both see the same machine state.
        handler.push_back(time_ms([&] { paperlark::but_get_clicked(app); }));
        parse.push_back(time_ms([&] {
            GumboOutput* out =
                gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
            gumbo_destroy_output(&kGumboDefaultOptions, out);
        }));
    }
    if (app.state.list.size() != 10000) {
        std::fprintf(stderr, "extraction found %zu rows\n", app.state.list.size());
        return 1;
    }
    const double h = median(handler), p = median(parse);
    std::printf("page: %zu bytes, 10000 chapters, %d runs (medians)\n", page.size(), kRuns);
    std::printf("extraction through the handler (fetch, decode, parse, rows): %.1f ms\n", h);
    std::printf("bare gumbo parse of the same bytes:                         %.1f ms\n", p);
    std::printf("ratio: %.2f\n", h / p);
    return 0;
}
