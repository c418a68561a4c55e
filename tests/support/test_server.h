// A real HTTP server on 127.0.0.1 (an ephemeral port) inside the test process,
// serving pages registered by the test and recording what it received.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace paperlark::testing {

struct ReceivedRequest {
    std::string host;  // the Host header
    std::string path;
    std::string user_agent;
    std::string cookie;
    std::string accept_encoding;
    int remote_port = 0;
    std::string referer;
};

struct Page {
    Page(std::string page_body = {}, int page_status = 200)
        : body(std::move(page_body)), status(page_status) {}

    std::string body;
    int status;
    // cpp-httplib compresses text and XML replies, with brotli at its slowest setting
    // when the client accepts it (over a second for 1 MB). The client ignores the type,
    // so pages go out uncompressed unless a test sets "text/html".
    std::string content_type = "application/octet-stream";
    std::string location;  // for redirects
    std::string set_cookie;
    std::string retry_after;
    std::vector<std::pair<std::string, std::string>> headers;  // further response headers
    int delay_ms = 0;   // before the answer; cut short when the server stops
    bool held = false;  // answered only after release(), or never if the server stops first
};

class TestServer {
  public:
    enum class Connections { ClosedAfterEachRequest, KeptAlive };
    // On `port` when given (a server that comes back), else on any free one.
    explicit TestServer(Connections connections = Connections::ClosedAfterEachRequest,
                        int port = 0);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    std::string url(const std::string& path) const;
    std::string base() const;  // "http://127.0.0.1:PORT"
    int port() const { return m_port; }

    // `path` may carry a query: that page then answers only requests with that query.
    void serve(const std::string& path, Page page);
    void serve(const std::string& path, std::string body) { serve(path, Page{std::move(body)}); }
    void redirect(const std::string& path, const std::string& location);
    // Pages made on request for paths not registered with serve(); nothing when absent.
    void generate(std::function<std::optional<Page>(const std::string& path)> maker);

    std::vector<ReceivedRequest> received() const;
    // The most requests it has been answering at one moment.
    int most_in_flight() const;
    // Lets held pages answer, now and from now on.
    void release();

  private:
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_stopping_changed;
    bool m_stopping = false;
    bool m_released = false;
    std::map<std::string, Page> m_pages;
    std::function<std::optional<Page>(const std::string&)> m_maker;
    std::vector<ReceivedRequest> m_received;
    int m_in_flight = 0;
    int m_most_in_flight = 0;
};

// The bytes of a file under tests/fixtures.
std::string fixture(const std::string& name);

}  // namespace paperlark::testing
