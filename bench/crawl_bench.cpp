// The crawl's own cost per chapter: 1,000 chapters of about 5 KB text crawled through
// the real handlers from a loopback server, against fetching the same pages with bare
// libcurl (a new handle per request; the loopback server closes every connection, so
// the crawl's shared connection cache opens a new one each time too), side by side in
// one run.
// A third crawl sets the keys for difficult sites (no pauses, no proxy) beside them, and
// a fourth clicks Start in the real window, shown offscreen, as a user would.
// With "--window N [PARALLEL]" it crawls N chapters through the window once (for a
// profiler), with that many chapters in flight, and prints its wall and CPU time.
// With "--memory N" it crawls N chapters and prints its peak resident size; the main
// run starts itself that way for 1,000 and 10,000 chapters.
#include <curl/curl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/codec.h"
#include "bench_support.h"
#include "chapter_page.h"
#include "crawl/crawl.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "window/fonts.h"
#include "window/main_window.h"

namespace {

using paperlark::bench::chapter_page;
using paperlark::bench::median;

using Clock = std::chrono::steady_clock;
namespace pl = paperlark;

void serve_chapters(pl::testing::TestServer& server, const std::string& encoding) {
    server.generate([encoding](const std::string& path) -> std::optional<pl::testing::Page> {
        if (!path.starts_with("/b/")) return std::nullopt;
        const int n = std::atoi(path.c_str() + 3);
        return pl::testing::Page{pl::codec::encode(chapter_page(n), encoding)};
    });
}

void fill_list(pl::App& app, int chapters) {
    for (int i = 1; i <= chapters; ++i) {
        app.state.list.append("第" + std::to_string(i) + "章 少年踏上旅程",
                              std::to_string(i) + ".html", i);
    }
}

// The settings a user sets for a difficult site, all but the pauses and a proxy.
void set_site_keys(pl::Settings& settings) {
    settings.user_agent = "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0";
    settings.cookie = "uid=12345; token=abcdef0123456789";
    settings.min_chapter_chars = 200;
    settings.block_phrases = {"访问太频繁", "请稍后再试", "ＩＰ已被限制"};
    settings.http_errors_fail = true;
}

double crawl_ms(pl::testing::TestServer& server, const std::string& encoding, int chapters,
                bool site_keys = false) {
    pl::testing::ScriptedUi ui;
    pl::App app(ui);
    if (site_keys) set_site_keys(app.state.settings);
    pl::testing::TempDir dir;
    app.state.toc_address = server.url("/b/");
    app.state.save_path = dir.path().string();
    app.state.encoding = encoding;
    fill_list(app, chapters);
    return pl::bench::crawl_handler_ms(app, ui);
}

// Counts the paints of one widget.
class PaintCounter : public QObject {
  public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

struct WindowRun {
    double ms;
    int status_paints;
    double cpu_ms;  // of every thread of this process
};

// A fresh window per crawl: after a finish its Start button is a stop request.
WindowRun window_crawl(pl::testing::TestServer& server, const std::string& encoding, int chapters,
                       int parallel = 1) {
    pl::testing::TempDir dir;
    pl::Settings settings;
    settings.parallel = parallel;
    pl::MainWindow window(settings, dir / "setup.ini");
    window.show();
    pl::AppState& s = window.app().state;
    s.toc_address = server.url("/b/");
    s.save_path = dir.path().string();
    s.encoding = encoding;
    fill_list(window.app(), chapters);
    window.push();
    // The window's first paint, with the list, is no part of the crawl.
    QCoreApplication::processEvents();

    // A message box would wait for a click for ever; rare enough not to cost.
    bool box_shown = false;
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [&box_shown] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            box_shown = true;
            box->close();
        }
    });
    guard.start(500);
    auto* status = window.findChild<QLabel*>("lblStatus");
    PaintCounter counter;
    status->installEventFilter(&counter);
    auto* start_button = window.findChild<QPushButton*>("btn_start");
    const double cpu_before = pl::bench::cpu_ms();
    const auto start = Clock::now();
    start_button->click();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const double cpu_ms = pl::bench::cpu_ms() - cpu_before;
    const QString final_status =
        QString::fromStdString("抓取完成！一共抓取章节" + std::to_string(chapters) + "篇。");
    if (!s.failed_rows.empty() || box_shown || status->text() != final_status) {
        std::fprintf(stderr, "crawl through the window had failures\n");
        std::exit(1);
    }
    return {ms, counter.paints, cpu_ms};
}

size_t keep(char*, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(size * count, '\0');
    return size * count;
}

double bare_fetch_ms(pl::testing::TestServer& server, int chapters) {
    const auto start = Clock::now();
    for (int i = 1; i <= chapters; ++i) {
        std::string body;
        CURL* h = curl_easy_init();
        const std::string url = server.url("/b/" + std::to_string(i) + ".html");
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_perform(h);
        curl_easy_cleanup(h);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long peak_kib_of_run(int chapters) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return -1;
    std::string command = "'";
    command.append(self, static_cast<size_t>(length)).append("' --memory ");
    command.append(std::to_string(chapters));
    FILE* pipe = popen(command.c_str(), "r");
    long kib = -1;
    if (pipe && std::fscanf(pipe, "%ld", &kib) != 1) kib = -1;
    if (pipe) pclose(pipe);
    return kib;
}

}  // namespace

int main(int argc, char** argv) {
    pl::testing::TestServer server;
    if (argc == 3 && std::string(argv[1]) == "--memory") {
        serve_chapters(server, "utf-8");
        crawl_ms(server, "utf-8", std::atoi(argv[2]));
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("%ld\n", usage.ru_maxrss);
        return 0;
    }

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qt_argc = 1;
    QApplication application(qt_argc, argv);
    pl::set_application_font();
    if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--window") {
        serve_chapters(server, "utf-8");
        const int chapters = std::atoi(argv[2]);
        const WindowRun run =
            window_crawl(server, "utf-8", chapters, argc == 4 ? std::atoi(argv[3]) : 1);
        std::printf("%.1f ms, CPU %.3f ms per chapter, status line painted %d times\n", run.ms,
                    run.cpu_ms / chapters, run.status_paints);
        return 0;
    }

    constexpr int kChapters = 1000;
    constexpr int kRuns = 7;  // the machine is noisy: a median of more runs
    for (const std::string encoding : {"utf-8", "gbk"}) {
        serve_chapters(server, encoding);
        std::vector<double> crawl, keyed, windowed, bare, paints;
        for (int run = 0; run < kRuns; ++run) {
            crawl.push_back(crawl_ms(server, encoding, kChapters));
            keyed.push_back(crawl_ms(server, encoding, kChapters, true));
            const WindowRun windowed_run = window_crawl(server, encoding, kChapters);
            windowed.push_back(windowed_run.ms);
            paints.push_back(windowed_run.status_paints);
            bare.push_back(bare_fetch_ms(server, kChapters));
        }
        const double c = median(crawl), k = median(keyed), w = median(windowed), b = median(bare);
        std::printf("%s: %d chapters of %zu bytes, median of %d runs\n", encoding.c_str(),
                    kChapters, pl::codec::encode(chapter_page(1), encoding).size(), kRuns);
        std::printf("  crawl through the handlers: %8.1f ms (%.3f ms per chapter)\n", c,
                    c / kChapters);
        std::printf("  bare libcurl fetch:         %8.1f ms (%.3f ms per chapter)\n", b,
                    b / kChapters);
        std::printf("  program's own cost:         %.3f ms per chapter\n", (c - b) / kChapters);
        std::printf(
            "  with the site settings:     %.3f ms per chapter (user agent, cookie, block "
            "rules)\n",
            (k - b) / kChapters);
        std::printf(
            "  through the window:         %.3f ms per chapter (Start clicked, offscreen; status "
            "line painted %.0f times)\n",
            (w - b) / kChapters, median(paints));
    }
    const long small = peak_kib_of_run(1000), large = peak_kib_of_run(10000);
    std::printf("peak resident size: %ld KiB at 1,000 chapters, %ld KiB at 10,000 (%+ld KiB)\n",
                small, large, large - small);
    return 0;
}
