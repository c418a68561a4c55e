// The EPUB of 10,000 chapter files of about 5 KB with 500 illustrations (one in every
// twentieth chapter, photographs of about 250 KB) against the same book without them,
// side by side in one run: the time and the peak memory of each, every run in a process
// of its own so that one run's peak does not hide the next one's.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "book/epub.h"
#include "support/images.h"
#include "support/temp_dir.h"

namespace {

namespace pl = paperlark;
namespace fs = std::filesystem;

struct Run {
    double ms = 0;
    long peak_kb = 0;
};

// The EPUB handler in a child process: its time through a pipe, its peak from the kernel.
Run epub_in_child(const pl::testing::TempDir& dir) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) std::exit(1);
    const pid_t child = fork();
    if (child == 0) {
        const double ms = pl::bench::book_handler_ms(dir, "utf-8", pl::but_epub_clicked);
        if (write(pipe_ends[1], &ms, sizeof ms) != sizeof ms) _exit(1);
        _exit(0);
    }
    Run run;
    if (read(pipe_ends[0], &run.ms, sizeof run.ms) != sizeof run.ms) std::exit(1);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(1);
    run.peak_kb = usage.ru_maxrss;
    return run;
}

}  // namespace

int main() {
    constexpr int kFiles = 10000;
    constexpr int kEvery = 20;
    constexpr int kRuns = 5;
    pl::testing::TempDir plain;
    pl::testing::TempDir illustrated;
    pl::bench::write_chapter_files(plain, kFiles, "utf-8");
    pl::bench::write_chapter_files(illustrated, kFiles, "utf-8");
    fs::create_directories(illustrated / "@ images");
    std::size_t image_bytes = 0;
    for (int i = kEvery; i <= kFiles; i += kEvery) {
        char number[16];
        std::snprintf(number, sizeof number, "%05d", i);
        char name[64];
        std::snprintf(name, sizeof name, "%05d 第%d章.txt", i, i);
        pl::testing::write_file(illustrated / name,
                                pl::bench::chapter_text(i) + "[插图 " + number + "-1.png]\n");
        const std::string png = pl::testing::png_image(300, 280, static_cast<unsigned>(i));
        image_bytes += png.size();
        pl::testing::write_file(illustrated / "@ images" / (std::string(number) + "-1.png"), png);
    }
    std::vector<double> without_ms, with_ms;
    long without_peak = 0, with_peak = 0;
    for (int run = 0; run < kRuns; ++run) {
        const Run a = epub_in_child(plain);
        const Run b = epub_in_child(illustrated);
        without_ms.push_back(a.ms);
        with_ms.push_back(b.ms);
        without_peak = std::max(without_peak, a.peak_kb);
        with_peak = std::max(with_peak, b.peak_kb);
    }
    const double a = pl::bench::median(without_ms), b = pl::bench::median(with_ms);
    std::printf("%d chapter files; %d illustrations, %.1f MB; median of %d runs\n", kFiles,
                kFiles / kEvery, static_cast<double>(image_bytes) / 1e6, kRuns);
    std::printf("  EPUB without illustrations: %8.1f ms, peak %ld KB (%.1f MB book)\n", a,
                without_peak, static_cast<double>(fs::file_size(plain / "基准.epub")) / 1e6);
    std::printf("  EPUB with illustrations:    %8.1f ms, peak %ld KB (%.1f MB book)\n", b,
                with_peak, static_cast<double>(fs::file_size(illustrated / "基准.epub")) / 1e6);
    std::printf("  ratio: %.2f time, %.2f peak memory\n", b / a,
                static_cast<double>(with_peak) / static_cast<double>(without_peak));
    return 0;
}
