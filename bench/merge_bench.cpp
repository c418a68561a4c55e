// The merge of 10,000 chapter files of about 5 KB through the real handler, against a
// plain read-and-write loop that concatenates the same files in the same order, side
// by side in one run, for UTF-8 and then GBK files.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/codec.h"
#include "bench_support.h"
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

}  // namespace

int main() {
    constexpr int kFiles = 10000;
    constexpr int kRuns = 5;
    for (const std::string encoding : {"utf-8", "gbk"}) {
        pl::testing::TempDir dir;
        const auto [names, bytes] = pl::bench::write_chapter_files(dir, kFiles, encoding);
        std::vector<double> merge, plain;
        for (int run = 0; run < kRuns; ++run) {
            merge.push_back(pl::bench::book_handler_ms(dir, encoding, pl::but_merge_clicked));
            plain.push_back(concatenate_ms(dir, names));
        }
        const double m = median(merge), p = median(plain);
        std::printf("%s: %d files, %.1f MB, median of %d runs\n", encoding.c_str(), kFiles,
                    static_cast<double>(bytes) / 1e6, kRuns);
        std::printf("  merge through the handler: %8.1f ms\n", m);
        std::printf("  plain read-and-write loop: %8.1f ms\n", p);
        std::printf("  ratio: %.2f\n", m / p);
    }
    return 0;
}
