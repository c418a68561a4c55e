// Detected chapter text on saved article pages with a marked answer: writes the text of
// each page html/<key>.html.gz to OUT/<key>.txt (and the earlier detection's to
// OUT-before/), scores both with the set's score.py, and times per page the detection,
// the earlier detection and the bare gumbo parse of the same bytes, side by side.
//
//     article_bench ARTICLE_DIR [OUT]      (OUT defaults to "out")
#include <gumbo.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "detect_text_before.h"
#include "parse_timing.h"
#include "retrieval/detect_text.h"

namespace {

namespace fs = std::filesystem;
using paperlark::bench::median;
using paperlark::bench::parse_only;
using paperlark::bench::time_ms;

std::string gunzip(const fs::path& path) {
    std::string out;
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file) return out;
    char buffer[1 << 16];
    for (int n; (n = gzread(file, buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    gzclose(file);
    return out;
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The score.py line for a folder of answers.
void score(const fs::path& script, const fs::path& answers, const char* label) {
    std::printf("%-28s", label);
    std::fflush(stdout);
    const std::string command = "python3 '" + script.string() + "' '" + answers.string() + "'";
    if (std::system(command.c_str()) != 0) std::printf("(score.py failed)\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: article_bench ARTICLE_DIR [OUT]\n");
        return 2;
    }
    const fs::path set = argv[1];
    const fs::path out = argc > 2 ? argv[2] : "out";
    const fs::path out_before = out.string() + "-before";
    fs::create_directories(out);
    fs::create_directories(out_before);

    std::vector<fs::path> pages;
    for (const auto& entry : fs::directory_iterator(set / "html"))
        if (entry.path().string().ends_with(".html.gz")) pages.push_back(entry.path());
    std::sort(pages.begin(), pages.end());
    if (pages.empty()) {
        std::fprintf(stderr, "no pages in %s\n", (set / "html").c_str());
        return 1;
    }

    constexpr int kRuns = 7;
    double parse_total = 0, now_total = 0, before_total = 0;
    std::vector<double> ratios, ratios_before;
    std::size_t bytes = 0;
    for (const fs::path& path : pages) {
        const std::string page = gunzip(path);
        bytes += page.size();
        const std::string key = path.filename().string().substr(
            0, path.filename().string().size() - std::string_view(".html.gz").size());
        std::string now, before;
        std::vector<double> t_parse, t_now, t_before;
        // Alternated run by run, so that a slow moment of the machine falls on all three.
        for (int run = 0; run < kRuns; ++run) {
            t_parse.push_back(time_ms([&] { parse_only(page); }));
            t_now.push_back(time_ms([&] { now = paperlark::detect_chapter_text(page); }));
            t_before.push_back(
                time_ms([&] { before = paperlark::before::detect_chapter_text(page); }));
        }
        write_file(out / (key + ".txt"), now);
        write_file(out_before / (key + ".txt"), before);
        const double p = median(t_parse), n = median(t_now), b = median(t_before);
        parse_total += p;
        now_total += n;
        before_total += b;
        ratios.push_back(n / p);
        ratios_before.push_back(b / p);
    }

    std::printf("%zu pages, %.1f MB (medians of %d runs per page)\n", pages.size(),
                static_cast<double>(bytes) / 1e6, kRuns);
    std::printf("  bare gumbo parse:        %8.2f ms in all\n", parse_total);
    std::printf("  detection:               %8.2f ms in all, %.2f x the parse\n", now_total,
                now_total / parse_total);
    std::printf("  earlier detection:       %8.2f ms in all, %.2f x the parse\n", before_total,
                before_total / parse_total);
    std::printf("  detection / earlier:     %.2f\n", now_total / before_total);
    std::printf("  per page / parse:        median %.2f, worst %.2f (earlier: %.2f, %.2f)\n",
                median(ratios), *std::max_element(ratios.begin(), ratios.end()),
                median(ratios_before),
                *std::max_element(ratios_before.begin(), ratios_before.end()));
    score(set / "score.py", out, "  detection:");
    score(set / "score.py", out_before, "  earlier detection:");
    return 0;
}
