// A real forward proxy on 127.0.0.1 (an ephemeral port) inside the test process, speaking
// HTTP (absolute-form GET) and SOCKS5 on the same port and recording what it was asked.
#pragma once

#include <atomic>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace paperlark::testing {

struct ProxiedRequest {
    std::string kind;  // "http" or "socks5"
    // http: the request-target as received ("http://host:port/path");
    // socks5: "host:port" as the client asked for it; empty when it was turned away first
    // (no acceptable method, wrong credentials).
    std::string target;
    bool domain_name = false;         // socks5: a name for the proxy to resolve (socks5h)
    std::string proxy_authorization;  // http
    std::string socks_user, socks_password;
    std::string user_agent, cookie;  // http
};

class TestProxy {
  public:
    TestProxy();
    ~TestProxy();
    TestProxy(const TestProxy&) = delete;
    TestProxy& operator=(const TestProxy&) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:PORT", "socks5h://127.0.0.1:PORT", ...
    std::string url(const std::string& scheme = "http") const;
    std::vector<ProxiedRequest> received() const;
    // From now on HTTP answers 407 without "Basic base64(user:password)" and SOCKS5
    // offers only username/password authentication.
    void require_credentials(std::string user, std::string password);
    // From now on `name` is reached at `address` without a lookup, as a hosts file would
    // have it: names that look public lead to the loopback servers.
    void route(std::string name, std::string address);

  private:
    struct Connection {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void accept_loop();
    void serve(int fd);
    void serve_http(int client);
    void serve_socks5(int client);
    // Opens a tracked socket to name:port (routed or looked up), or -1.
    int connect_to(const std::string& name, int port);
    bool track(int fd);
    void close_tracked(int fd);
    void record(ProxiedRequest request);
    std::optional<std::pair<std::string, std::string>> credentials() const;

    int m_listen = -1;
    int m_port = 0;
    std::thread m_acceptor;
    std::list<Connection> m_connections;  // touched only by the acceptor, then the destructor
    mutable std::mutex m_mutex;
    bool m_stopping = false;
    std::set<int> m_open;  // sockets the destructor shuts down to wake blocked threads
    std::optional<std::pair<std::string, std::string>> m_credentials;
    std::vector<ProxiedRequest> m_received;
    std::map<std::string, std::string> m_routes;
};

}  // namespace paperlark::testing
