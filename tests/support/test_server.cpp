/*
 * Runs a cpp-httplib server on its own thread and answers a GET from the registered pages, then
 * from the maker function, else with a 404. A request is recorded under m_mutex on arrival, before
 * any delay, so a test can tell that one is waiting; the reply is built later from a copy of the
 * page. m_mutex also guards the page table, the maker, the counters and the stop and release
 * flags. Delayed and held replies sleep on m_stopping_changed, which release() and the destructor
 * signal.
 */
#include "support/test_server.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace paperlark::testing {

TestServer::TestServer(Connections connections, int port)
    : m_server(std::make_unique<httplib::Server>()) {
    m_server->set_tcp_nodelay(true);
    // The server's end of an idle kept connection waits out its time-out when the server
    // stops: one request a connection unless a test looks at reuse, and then one second.
    if (connections == Connections::KeptAlive) {
        m_server->set_keep_alive_timeout(1);
        m_server->set_keep_alive_max_count(1000);  // 5 by default
    } else {
        m_server->set_keep_alive_max_count(1);
    }
    m_server->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        Page page;
        bool found = false;
        std::function<std::optional<Page>(const std::string&)> maker;
        {
            std::lock_guard lock(m_mutex);
            // The new count is taken inside max: with 2 in flight and a peak of 2, a third request
            // makes both 3.
            m_most_in_flight = std::max(m_most_in_flight, ++m_in_flight);
            m_received.push_back(
                {req.get_header_value("Host"), req.path, req.get_header_value("User-Agent"),
                 req.get_header_value("Cookie"), req.get_header_value("Accept-Encoding"),
                 req.remote_port, req.get_header_value("Referer")});
            // A page registered with its query answers that query only.
            auto it = m_pages.find(req.target);
            // The target includes the query, so "/a?x=1" is looked up whole first and then as
            // "/a".
            if (it == m_pages.end()) it = m_pages.find(req.path);
            if (it != m_pages.end()) {
                page = it->second;
                found = true;
            }
            // Copied, so that the maker runs without the lock; m_mutex is not recursive, and a
            // maker that calls serve() would otherwise deadlock.
            maker = m_maker;
        }
        // Lowers the count on every way out, the 404 return and an exception included. Its
        // destructor locks m_mutex, so it must not be destroyed while this thread holds the lock.
        struct Answered {
            TestServer& server;
            ~Answered() {
                std::lock_guard lock(server.m_mutex);
                --server.m_in_flight;
            }
        } answered{*this};
        if (!found && maker) {
            if (auto made = maker(req.path)) {
                page = std::move(*made);
                found = true;
            }
        }
        if (!found) {
            res.status = 404;
            res.set_content("<html><head><title>404</title></head><body>no</body></html>",
                            "text/html");
            return;
        }
        if (page.delay_ms > 0 || page.held) {
            // Cut short when the server stops, so that a client that gave up costs no time.
            std::unique_lock lock(m_mutex);
            if (page.held) {
                // The predicate is checked before sleeping, so a page asked for after release()
                // answers at once. A held page ignores its delay_ms.
                m_stopping_changed.wait(lock, [this] { return m_stopping || m_released; });
            } else {
                m_stopping_changed.wait_for(lock, std::chrono::milliseconds(page.delay_ms),
                                            [this] { return m_stopping; });
            }
        }
        res.status = page.status;
        if (!page.location.empty()) res.set_header("Location", page.location);
        if (!page.set_cookie.empty()) res.set_header("Set-Cookie", page.set_cookie);
        if (!page.retry_after.empty()) res.set_header("Retry-After", page.retry_after);
        for (const auto& [name, value] : page.headers) res.set_header(name, value);
        res.set_content(page.body, page.content_type);
    });
    // Binding before the thread starts makes the port known here and lets a failure, reported as
    // -1, throw from the constructor.
    m_port = port == 0 ? m_server->bind_to_any_port("127.0.0.1")
                       : (m_server->bind_to_port("127.0.0.1", port) ? port : -1);
    if (m_port <= 0) throw std::runtime_error("test server could not bind");
    // The loop below returns only once the server runs, so a test can connect at once and stop()
    // finds a running server.
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    while (!m_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TestServer::release() {
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
    }
    m_stopping_changed.notify_all();
}

TestServer::~TestServer() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    // Waiting handlers must wake first, because the join ends only after they have finished.
    m_stopping_changed.notify_all();
    m_server->stop();
    m_thread.join();
}

std::string TestServer::base() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::string TestServer::url(const std::string& path) const {
    return base() + path;
}

void TestServer::serve(const std::string& path, Page page) {
    std::lock_guard lock(m_mutex);
    // A second page for the same path replaces the first, also while the server runs.
    m_pages[path] = std::move(page);
}

void TestServer::redirect(const std::string& path, const std::string& location) {
    Page page;
    page.status = 302;
    page.location = location;
    serve(path, std::move(page));
}

void TestServer::generate(std::function<std::optional<Page>(const std::string&)> maker) {
    std::lock_guard lock(m_mutex);
    m_maker = std::move(maker);
}

int TestServer::most_in_flight() const {
    std::lock_guard lock(m_mutex);
    return m_most_in_flight;
}

std::vector<ReceivedRequest> TestServer::received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(PAPERLARK_FIXTURES) + "/" + name, std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + name);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace paperlark::testing
