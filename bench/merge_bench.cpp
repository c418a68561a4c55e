// The merge of 10,000 chapter files of about 5 KB through the real handler, against a
// plain read-and-write loop that concatenates the same files in the same order, side
// by side in one run, for UTF-8 and then GBK files; and the search of "清理广告后合并"
// over the same files, against the merge.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/codec.h"
#include "bench_support.h"
#include "book/clean_merge.h"
#include "book/merge.h"
#include "support/temp_dir.h"

namespace {

using paperlark::bench::median;

namespace pl = paperlark;
using Clock = std::chrono::steady_clock;

double concatenate_ms(const pl::testing::TempDir& dir, const std::vector<std::string>& names) {
    const auto start = Clock::now();
    std::ofstream out(dir / "plain.out", std::ios::binary);
    for (const std::string& name : names) {
        std::ifstream in(dir / name, std::ios::binary);
        out << in.rdbuf();
    }
    out.close();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// "清理广告后合并" from its click to its dialog (answered Cancel): every chapter read,
// decoded, split and folded, the candidates found.
double scan_ms(const pl::testing::TempDir& dir, const std::string& encoding) {
    pl::testing::ScriptedUi ui;
    pl::App app(ui);
    app.state.save_path = dir.path().string();
    app.state.book_name = "基准";
    app.state.encoding = encoding;
    const auto start = Clock::now();
    pl::but_clean_merge_clicked(app);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (ui.cleaning_offers.size() != 1 || !ui.shown.empty()) {
        std::fprintf(stderr, "the cleaning dialog was not reached\n");
        std::exit(1);
    }
    return ms;
}

}  // namespace

int main() {
    constexpr int kFiles = 10000;
    constexpr int kRuns = 5;
    for (const std::string encoding : {"utf-8", "gbk"}) {
        pl::testing::TempDir dir;
        const auto [names, bytes] = pl::bench::write_chapter_files(dir, kFiles, encoding);
        std::vector<double> merge, plain, scan;
        for (int run = 0; run < kRuns; ++run) {
            merge.push_back(pl::bench::book_handler_ms(dir, encoding, pl::but_merge_clicked));
            plain.push_back(concatenate_ms(dir, names));
            scan.push_back(scan_ms(dir, encoding));
        }
        const double m = median(merge), p = median(plain), f = median(scan);
        std::printf("%s: %d files, %.1f MB, median of %d runs\n", encoding.c_str(), kFiles,
                    static_cast<double>(bytes) / 1e6, kRuns);
        std::printf("  merge through the handler: %8.1f ms\n", m);
        std::printf("  plain read-and-write loop: %8.1f ms\n", p);
        std::printf("  ratio: %.2f\n", m / p);
        std::printf("  清理广告后合并 up to its dialog: %8.1f ms, %.2f of the merge\n", f, f / m);
    }
    return 0;
}
