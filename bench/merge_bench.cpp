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

#include "book/merge.h"
#include "retrieval/codec.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace {

namespace pl = paperlark;
using Clock = std::chrono::steady_clock;

std::string chapter(int n) {
    std::string text = "第" + std::to_string(n) + "章 少年踏上旅程\n";
    const std::string line =
        "    夜色渐深，山风穿过松林，少年握紧手中的长剑，望着远处若隐若现的灯火。\n";
    while (text.size() < 5000) text += line;
    return text;
}

double merge_ms(const pl::testing::TempDir& dir, const std::string& encoding) {
    pl::testing::ScriptedUi ui;  // the delete question is answered No
    pl::App app(ui);
    app.state.m_str_path = dir.path().string();
    app.state.m_str_name = "基准";
    app.state.xVariable = encoding;
    const auto start = Clock::now();
    pl::but_merge_clicked(app);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    constexpr int kFiles = 10000;
    constexpr int kRuns = 5;
    for (const std::string encoding : {"utf-8", "gbk"}) {
        pl::testing::TempDir dir;
        std::vector<std::string> names;
        std::size_t bytes = 0;
        for (int i = 1; i <= kFiles; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "%05d 第%d章.txt", i, i);
            const std::string content = pl::codec::encode(chapter(i), encoding);
            pl::testing::write_file(dir / name, content);
            names.push_back(name);
            bytes += content.size();
        }
        std::sort(names.begin(), names.end());
        std::vector<double> merge, plain;
        for (int run = 0; run < kRuns; ++run) {
            merge.push_back(merge_ms(dir, encoding));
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
