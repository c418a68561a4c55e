// The EPUB of 10,000 chapter files of about 5 KB against the text merge of the same
// files, both through their handlers, side by side in one run, for files in each of the
// encodings the program offers; with the peak memory, which must not follow the book's
// length.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/codec.h"
#include "bench_support.h"
#include "book/epub.h"
#include "book/merge.h"
#include "support/temp_dir.h"

namespace {

using paperlark::bench::median;

namespace pl = paperlark;
long peak_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main() {
    constexpr int kFiles = 10000;
    constexpr int kRuns = 5;
    for (const std::string encoding : {"utf-8", "gbk", "gb18030", "Unicode"}) {
        pl::testing::TempDir dir;
        const std::size_t bytes = pl::bench::write_chapter_files(dir, kFiles, encoding).bytes;
        const long peak_before = peak_kb();
        std::vector<double> merge, epub;
        for (int run = 0; run < kRuns; ++run) {
            merge.push_back(pl::bench::book_handler_ms(dir, encoding, pl::but_merge_clicked));
            epub.push_back(pl::bench::book_handler_ms(dir, encoding, pl::but_epub_clicked));
        }
        const double m = median(merge), e = median(epub);
        std::printf("%s: %d files, %.1f MB, median of %d runs\n", encoding.c_str(), kFiles,
                    static_cast<double>(bytes) / 1e6, kRuns);
        std::printf("  text merge: %8.1f ms\n", m);
        std::printf("  EPUB:       %8.1f ms (%.1f MB)\n", e,
                    static_cast<double>(std::filesystem::file_size(dir / "基准.epub")) / 1e6);
        std::printf("  ratio: %.2f\n", e / m);
        std::printf("  peak memory: %ld KB before the runs, %ld KB after\n", peak_before,
                    peak_kb());
    }
    return 0;
}
