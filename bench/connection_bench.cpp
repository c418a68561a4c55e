// What a kept connection saves on a distant site: chapters crawled through the real
// handlers over HTTPS from tls_site, whose delay forwarder puts a round trip of RTT
// between us and the server, once from a server that keeps the connection open and once
// from one that closes it after every answer (a new TCP connection and TLS handshake per
// chapter), side by side in one run. Reports the time per chapter against the floor of
// one round trip, and the crawl's CPU time per chapter (user + system, all threads of
// this process; the server and the forwarder run in tls_site).
//
//   connection_bench [--rtt MS] [--server-ms MS] [--chapters N] [--runs N]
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
#include <string>
#include <vector>

#include "bench_support.h"
#include "crawl/crawl.h"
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
    if (std::sscanf(line, "%d %d", &site.kept_port, &site.closing_port) != 2)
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

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Run {
    double wall_ms;
    double cpu_ms;
};

Run crawl(int port, int chapters) {
    pl::testing::ScriptedUi ui;
    pl::App app(ui);
    pl::testing::TempDir dir;
    app.state.toc_address = "https://127.0.0.1:" + std::to_string(port) + "/b/";
    app.state.save_path = dir.path().string();
    app.state.encoding = "utf-8";
    for (int i = 1; i <= chapters; ++i)
        app.state.list.append("第" + std::to_string(i) + "章", std::to_string(i) + ".html", i);
    const double cpu_before = cpu_seconds();
    const auto start = Clock::now();
    pl::but_go_clicked(app);
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const double cpu = (cpu_seconds() - cpu_before) * 1000;
    if (!app.state.failed_rows.empty() || !ui.shown.empty()) {
        std::fprintf(stderr, "crawl had failures: %s\n",
                     ui.shown.empty() ? "" : ui.shown.front().text.c_str());
        std::exit(1);
    }
    return {wall, cpu};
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

    std::vector<double> kept_ms, kept_cpu, fresh_ms, fresh_cpu;
    crawl(site.kept_port, 2);  // libraries loaded, caches warm: the runs compare transfers
    for (int i = 0; i < runs; ++i) {
        const Run kept = crawl(site.kept_port, chapters);
        const Run fresh = crawl(site.closing_port, chapters);
        kept_ms.push_back(kept.wall_ms / chapters);
        kept_cpu.push_back(kept.cpu_ms / chapters);
        fresh_ms.push_back(fresh.wall_ms / chapters);
        fresh_cpu.push_back(fresh.cpu_ms / chapters);
    }
    close(site.to_site);
    waitpid(site.pid, nullptr, 0);

    std::printf(
        "%d chapters over HTTPS at a %d ms round trip, %d ms server time, median of %d "
        "runs\n",
        chapters, rtt, server_ms, runs);
    std::printf("  kept connection:       %7.1f ms per chapter = %.2f round trips, CPU %.3f ms\n",
                median(kept_ms), median(kept_ms) / rtt, median(kept_cpu));
    std::printf("  new connection each:   %7.1f ms per chapter = %.2f round trips, CPU %.3f ms\n",
                median(fresh_ms), median(fresh_ms) / rtt, median(fresh_cpu));
    std::printf("  floor (one round trip and the server's time): %d ms per chapter\n",
                rtt + server_ms);
    std::printf("  new / kept: %.2f times the time, %.2f times the CPU\n",
                median(fresh_ms) / median(kept_ms), median(fresh_cpu) / median(kept_cpu));
    return 0;
}
