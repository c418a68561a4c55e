// What the benchmarks share: the median of timed runs, the process's CPU time, a save directory of
// numbered chapter files of about 5 KB, as a crawl leaves them, and a book handler timed on them.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/codec.h"
#include "crawl/crawl.h"
#include "state/app_state.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace paperlark::bench {

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// User and system time of every thread of this process so far, in milliseconds.
inline double cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

inline std::string chapter_text(int n) {
    std::string text = "第" + std::to_string(n) + "章 少年踏上旅程\n";
    const std::string line =
        "    夜色渐深，山风穿过松林，少年握紧手中的长剑，望着远处若隐若现的灯火。\n";
    while (text.size() < 5000) text += line;
    return text;
}

struct ChapterFiles {
    std::vector<std::string> names;  // in merge order
    std::size_t bytes = 0;
};

// Files "00001 第1章.txt" … in the encoding.
inline ChapterFiles write_chapter_files(const testing::TempDir& dir, int count,
                                        const std::string& encoding) {
    ChapterFiles files;
    for (int i = 1; i <= count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%05d 第%d章.txt", i, i);
        const std::string content = codec::encode(chapter_text(i), encoding);
        testing::write_file(dir / name, content);
        files.names.push_back(name);
        files.bytes += content.size();
    }
    std::sort(files.names.begin(), files.names.end());
    return files;
}

// Milliseconds a book handler (the merge, the EPUB) takes on the chapter files in `dir`
// through its real entry point. Its delete question is answered No; any other message
// ends the benchmark, whose figures would then mean nothing.
inline double book_handler_ms(const testing::TempDir& dir, const std::string& encoding,
                              const std::function<void(App&)>& handler) {
    testing::ScriptedUi ui;
    App app(ui);
    app.state.save_path = dir.path().string();
    app.state.book_name = "基准";
    app.state.encoding = encoding;
    const auto start = std::chrono::steady_clock::now();
    handler(app);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (ui.shown.size() != 1 || ui.shown[0].kind != testing::ShownBox::YesNo) {
        std::fprintf(stderr, "unexpected message: %s\n",
                     ui.shown.empty() ? "none" : ui.shown[0].text.c_str());
        std::exit(1);
    }
    return ms;
}

// Milliseconds "④ 开始抓取" takes on the app's list; a failed row or any message ends the
// benchmark, whose figures would then mean nothing.
inline double crawl_handler_ms(App& app, const testing::ScriptedUi& ui) {
    const auto start = std::chrono::steady_clock::now();
    but_go_clicked(app);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!app.state.failed_rows.empty() || !ui.shown.empty()) {
        std::fprintf(stderr, "crawl had failures\n");
        std::exit(1);
    }
    return ms;
}

}  // namespace paperlark::bench
