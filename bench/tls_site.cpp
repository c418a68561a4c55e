// The far end of connection_bench, in a process of its own so that the crawl's CPU time
// is the crawl's alone: a loopback HTTPS server of chapter pages behind a delay forwarder
// that makes 127.0.0.1 look like a distant site.
//
//   tls_site CERT_FILE RTT_MS [SERVER_MS]
//
// writes a self-signed certificate for 127.0.0.1 to CERT_FILE, then prints three ports on
// one line: a forwarder to a server that keeps connections open, one to a server that
// closes each connection after its answer, and one to a server that keeps connections open
// but answers 429 to a request that would be the sixth served in one second ("/stats" there
// tells "SERVED BLOCKED" and sets both to zero). It runs until its standard input closes.
//
// The forwarder delays every byte by half a round trip in each direction, and what a new
// connection's client sends first by one round trip more (the TCP handshake, which
// loopback completes at once). No root and no traffic shaping needed. SERVER_MS is the
// time the server takes over each page before it answers, as a real site's does; requests
// in flight at once take it side by side.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chapter_page.h"

namespace {

using Clock = std::chrono::steady_clock;
using paperlark::bench::chapter_page;

struct Certificate {
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
};

// A P-256 key and a certificate for the address 127.0.0.1, valid for a day.
Certificate make_certificate() {
    Certificate c;
    c.key = EVP_EC_gen("P-256");
    c.cert = X509_new();
    if (!c.key || !c.cert) std::exit(2);
    X509_set_version(c.cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c.cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(c.cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(c.cert), 86400);
    X509_set_pubkey(c.cert, c.key);
    X509_NAME* name = X509_get_subject_name(c.cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(c.cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, c.cert, c.cert, nullptr, nullptr, 0);
    for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                     std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        if (!ext) std::exit(2);
        X509_add_ext(c.cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    if (!X509_sign(c.cert, c.key, EVP_sha256())) std::exit(2);
    return c;
}

int listen_loopback(int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 64) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        std::exit(3);
    port = ntohs(addr.sin_port);
    return fd;
}

// One direction of a forwarded connection: a reader stamps each chunk as it arrives, and
// a writer hands it on once its delay has passed, so that chunks of one flight keep
// their spacing instead of adding up their delays.
class DelayedPipe {
  public:
    DelayedPipe(int from, int to, Clock::duration delay, Clock::time_point not_before)
        : m_from(from), m_to(to), m_delay(delay), m_not_before(not_before) {}

    void run() {
        std::thread writer([this] { write_loop(); });
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            const ssize_t n = read(m_from, buffer.data(), buffer.size());
            std::lock_guard lock(m_mutex);
            if (n <= 0) {
                m_chunks.push_back({std::max(Clock::now(), m_not_before) + m_delay, {}});
                m_changed.notify_one();
                break;
            }
            m_chunks.push_back({std::max(Clock::now(), m_not_before) + m_delay,
                                std::string(buffer.data(), static_cast<std::size_t>(n))});
            m_changed.notify_one();
        }
        writer.join();
    }

  private:
    struct Chunk {
        Clock::time_point due;
        std::string bytes;  // empty: the end
    };

    void write_loop() {
        for (;;) {
            Chunk chunk;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return !m_chunks.empty(); });
                chunk = std::move(m_chunks.front());
                m_chunks.pop_front();
            }
            std::this_thread::sleep_until(chunk.due);
            if (chunk.bytes.empty()) {
                shutdown(m_to, SHUT_WR);
                return;
            }
            std::size_t sent = 0;
            while (sent < chunk.bytes.size()) {
                const ssize_t n =
                    send(m_to, chunk.bytes.data() + sent, chunk.bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) return;
                sent += static_cast<std::size_t>(n);
            }
        }
    }

    int m_from;
    int m_to;
    Clock::duration m_delay;
    Clock::time_point m_not_before;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Chunk> m_chunks;
};

void forward_connection(int client, int upstream_port, std::chrono::milliseconds rtt) {
    const int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int upstream = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(upstream_port));
    if (upstream < 0 || connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(client);
        return;
    }
    setsockopt(upstream, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const auto half = rtt / 2;
    // The handshake: nothing the client sends can leave before a round trip has passed.
    DelayedPipe out(client, upstream, half, Clock::now() + rtt);
    DelayedPipe back(upstream, client, half, Clock::time_point{});
    std::thread back_thread([&back] { back.run(); });
    out.run();
    back_thread.join();
    close(upstream);
    close(client);
}

void run_forwarder(int listener, int upstream_port, std::chrono::milliseconds rtt) {
    for (;;) {
        const int client = accept(listener, nullptr, nullptr);
        if (client < 0) return;
        std::thread(forward_connection, client, upstream_port, rtt).detach();
    }
}

enum class Kind { Kept, Closing, Limited };

// At most kPerSecond requests served in any second; the ones above are blocked and not
// counted, as a site's request limiter does.
class RateLimit {
  public:
    bool admit() {
        const std::lock_guard lock(m_mutex);
        const auto now = Clock::now();
        while (!m_served.empty() && now - m_served.front() >= std::chrono::seconds(1))
            m_served.pop_front();
        if (m_served.size() >= kPerSecond) {
            ++m_blocked;
            return false;
        }
        m_served.push_back(now);
        ++m_served_total;
        return true;
    }
    std::string take_stats() {
        const std::lock_guard lock(m_mutex);
        std::string text = std::to_string(m_served_total) + " " + std::to_string(m_blocked);
        m_served_total = 0;
        m_blocked = 0;
        return text;
    }

  private:
    static constexpr std::size_t kPerSecond = 5;
    std::mutex m_mutex;
    std::deque<Clock::time_point> m_served;
    long m_served_total = 0;
    long m_blocked = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: tls_site CERT_FILE RTT_MS [SERVER_MS]\n");
        return 1;
    }
    const std::chrono::milliseconds rtt(std::atoi(argv[2]));
    const std::chrono::milliseconds server_time(argc == 4 ? std::atoi(argv[3]) : 0);
    Certificate certificate = make_certificate();
    FILE* pem = std::fopen(argv[1], "w");
    if (!pem || !PEM_write_X509(pem, certificate.cert)) return 2;
    std::fclose(pem);

    std::vector<std::unique_ptr<httplib::SSLServer>> servers;
    std::vector<std::thread> threads;
    std::string ports;
    RateLimit limit;
    for (const Kind kind : {Kind::Kept, Kind::Closing, Kind::Limited}) {
        auto server = std::make_unique<httplib::SSLServer>(certificate.cert, certificate.key);
        // A kept connection holds a thread of the pool: room for every crawl's connections.
        server->new_task_queue = [] { return new httplib::ThreadPool(64); };
        server->set_tcp_nodelay(true);
        server->set_keep_alive_max_count(kind == Kind::Closing ? 1 : 100000);
        server->set_keep_alive_timeout(60);
        server->Get("/b/(\\d+)\\.html", [server_time, kind, &limit](const httplib::Request& req,
                                                                    httplib::Response& res) {
            if (kind == Kind::Limited && !limit.admit()) {
                res.status = 429;
                res.set_content("<p>请求过于频繁，请稍后再试</p>", "application/octet-stream");
                return;
            }
            std::this_thread::sleep_for(server_time);
            res.set_content(chapter_page(std::atoi(req.matches[1].str().c_str())),
                            "application/octet-stream");
        });
        server->Get("/stats", [&limit](const httplib::Request&, httplib::Response& res) {
            res.set_content(limit.take_stats(), "text/plain");
        });
        const int server_port = server->bind_to_any_port("127.0.0.1");
        if (server_port <= 0) return 3;
        threads.emplace_back([s = server.get()] { s->listen_after_bind(); });
        int forwarder_port = 0;
        const int listener = listen_loopback(forwarder_port);
        std::thread(run_forwarder, listener, server_port, rtt).detach();
        ports += (ports.empty() ? "" : " ") + std::to_string(forwarder_port);
        servers.push_back(std::move(server));
    }
    std::printf("%s\n", ports.c_str());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    std::_Exit(0);  // the detached forwarders need no orderly end
}
