// What a kept connection and chapters in flight side by side save on a distant site:
// chapters crawled through the real handlers over HTTPS from tls_site, whose delay
// forwarder puts a round trip of RTT between us and the server, from a server that keeps
// the connection open (one chapter at a time, and PARALLEL=4 and 8) and from one that
// closes it after every answer (a new TCP connection and TLS handshake per chapter), side
// by side in one run. Reports the time per chapter against the round trip, and the crawl's
// CPU time per chapter (user + system, all threads of this process; the server and the
// forwarder run in tls_site). Then a site that blocks the sixth request in any second,
// crawled one at a time and with PARALLEL=4 until done: the requests it blocked, and
// whether the chapter files are those of the crawl of the unlimited site.
//
//   connection_bench [--rtt MS] [--server-ms MS] [--chapters N] [--runs N]
//                    [--limited-chapters N]
//
// --server-ms is the time the site takes over each page before it answers (0 unless given).
//
// The certificate of tls_site is made trusted by mounting it over the system's CA bundle
// in a mount namespace of this process alone (a user namespace when not root).
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "crawl/crawl.h"
#include "retrieval/http.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace pl = paperlark;
using Clock = std::chrono::steady_clock;
using pl::bench::median;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "connection_bench: %s (%s)\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

struct Site {
    pid_t pid = -1;
    int to_site = -1;  // closing it ends tls_site
    int kept_port = 0;
    int closing_port = 0;
    int limited_port = 0;
};

Site start_site(const std::filesystem::path& program, const std::filesystem::path& cert, int rtt,
                int server_ms) {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) fail("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program_text = program.string();
    std::string cert_text = cert.string();
    std::string rtt_text = std::to_string(rtt);
    std::string server_text = std::to_string(server_ms);
    char* args[] = {program_text.data(), cert_text.data(), rtt_text.data(), server_text.data(),
                    nullptr};
    Site site;
    if (posix_spawn(&site.pid, program_text.c_str(), &actions, nullptr, args, environ) != 0)
        fail("cannot start " + program_text);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    site.to_site = in[1];
    char line[64] = {};
    std::size_t got = 0;
    while (got < sizeof line - 1) {
        const ssize_t n = read(out[0], line + got, 1);
        if (n <= 0 || line[got] == '\n') break;
        ++got;
    }
    close(out[0]);
    if (std::sscanf(line, "%d %d %d", &site.kept_port, &site.closing_port, &site.limited_port) != 3)
        fail("tls_site gave no ports");
    return site;
}

void write_text(const char* path, const std::string& text) {
    std::ofstream(path) << text;
}

// Only this process sees the certificate as trusted. Must run before any thread starts.
void trust_only_here(const std::filesystem::path& cert) {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid == 0) {
        if (unshare(CLONE_NEWNS) != 0) fail("unshare");
    } else {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) fail("unshare (user namespace)");
        write_text("/proc/self/setgroups", "deny");
        write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("mount private");
    if (mount(cert.c_str(), "/etc/ssl/certs/ca-certificates.crt", nullptr, MS_BIND, nullptr) != 0)
        fail("bind the certificate over the CA bundle");
}

struct Run {
    double wall_ms;
    double cpu_ms;
    std::map<std::string, std::string> chapter_files;
};

// A crawl as the window runs it: pauses are waited out, failed rows retried until done.
Run crawl(int port, int chapters, int parallel) {
    pl::testing::ScriptedUi ui;
    ui.sleep_in_waits = true;
    pl::App app(ui);
    pl::testing::TempDir dir;
    app.state.toc_address = "https://127.0.0.1:" + std::to_string(port) + "/b/";
    app.state.save_path = dir.path().string();
    app.state.encoding = "utf-8";
    app.state.retry_mode = pl::RetryMode::UntilDone;
    app.state.settings.parallel = parallel;
    for (int i = 1; i <= chapters; ++i)
        app.state.list.append("第" + std::to_string(i) + "章", std::to_string(i) + ".html", i);
    const double cpu_before = pl::bench::cpu_ms();
    const auto start = Clock::now();
    pl::but_go_clicked(app);
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const double cpu = pl::bench::cpu_ms() - cpu_before;
    if (!app.state.status_text.starts_with("抓取完成！") || !ui.shown.empty()) {
        std::fprintf(
            stderr, "crawl did not finish: %s\n",
            ui.shown.empty() ? app.state.status_text.c_str() : ui.shown.front().text.c_str());
        std::exit(1);
    }
    Run run{wall, cpu, {}};
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("@")) run.chapter_files[name] = pl::testing::read_file(entry.path());
    }
    return run;
}

// The limited site's "SERVED BLOCKED" since the last call.
std::pair<long, long> limited_stats(int port) {
    const pl::http::Response response =
        pl::http::get("https://127.0.0.1:" + std::to_string(port) + "/stats", 30);
    long served = 0;
    long blocked = 0;
    if (!response.ok || std::sscanf(response.body.c_str(), "%ld %ld", &served, &blocked) != 2)
        fail("no stats from the limited site");
    return {served, blocked};
}

int argument(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const int rtt = argument(argc, argv, "--rtt", 100);
    const int server_ms = argument(argc, argv, "--server-ms", 0);
    const int chapters = argument(argc, argv, "--chapters", 30);
    const int runs = argument(argc, argv, "--runs", 3);
    const std::filesystem::path site_program =
        std::filesystem::canonical("/proc/self/exe").parent_path() / "tls_site";
    pl::testing::TempDir scratch;
    const std::filesystem::path cert = scratch / "site.pem";
    Site site = start_site(site_program, cert, rtt, server_ms);
    trust_only_here(cert);

    const int limited_chapters = argument(argc, argv, "--limited-chapters", 150);
    constexpr int kParallel[] = {1, 4, 8};
    std::map<int, std::vector<double>> kept_ms, kept_cpu;
    std::vector<double> fresh_ms, fresh_cpu;
    crawl(site.kept_port, 2, 1);  // libraries loaded, caches warm: the runs compare transfers
    for (int i = 0; i < runs; ++i) {
        for (const int parallel : kParallel) {
            const Run kept = crawl(site.kept_port, chapters, parallel);
            kept_ms[parallel].push_back(kept.wall_ms / chapters);
            kept_cpu[parallel].push_back(kept.cpu_ms / chapters);
        }
        const Run fresh = crawl(site.closing_port, chapters, 1);
        fresh_ms.push_back(fresh.wall_ms / chapters);
        fresh_cpu.push_back(fresh.cpu_ms / chapters);
    }
    std::printf(
        "%d chapters over HTTPS at a %d ms round trip, %d ms server time, median of %d "
        "runs\n",
        chapters, rtt, server_ms, runs);
    for (const int parallel : kParallel) {
        std::printf(
            "  kept, PARALLEL=%d:     %7.1f ms per chapter = %.2f round trips, CPU %.3f ms\n",
            parallel, median(kept_ms[parallel]), median(kept_ms[parallel]) / rtt,
            median(kept_cpu[parallel]));
    }
    std::printf("  new connection each:   %7.1f ms per chapter = %.2f round trips, CPU %.3f ms\n",
                median(fresh_ms), median(fresh_ms) / rtt, median(fresh_cpu));
    std::printf(
        "  floor of one at a time (a round trip and the server's time): %d ms per chapter\n",
        rtt + server_ms);
    std::printf("  new / kept: %.2f times the time, %.2f times the CPU\n",
                median(fresh_ms) / median(kept_ms[1]), median(fresh_cpu) / median(kept_cpu[1]));
    std::fflush(stdout);

    if (limited_chapters > 0) {
        const Run reference = crawl(site.kept_port, limited_chapters, 1);
        std::printf("%d chapters from a site that blocks the sixth request in any second:\n",
                    limited_chapters);
        for (const int parallel : {1, 4}) {
            limited_stats(site.limited_port);
            const Run limited = crawl(site.limited_port, limited_chapters, parallel);
            const auto [served, blocked] = limited_stats(site.limited_port);
            std::printf(
                "  PARALLEL=%d: %ld of %ld requests blocked (%.1f %%), %.1f ms per chapter, "
                "chapter files %s\n",
                parallel, blocked, served + blocked,
                100.0 * static_cast<double>(blocked) / static_cast<double>(served + blocked),
                limited.wall_ms / limited_chapters,
                limited.chapter_files == reference.chapter_files ? "identical" : "DIFFERENT");
            std::fflush(stdout);
        }
    }
    close(site.to_site);
    waitpid(site.pid, nullptr, 0);
    return 0;
}
