/*
 * Runs a small proxy on a loopback port, speaking plain HTTP forwarding and SOCKS5 on the same
 * socket. An accepting thread hands each connection to a thread of its own, which looks at the
 * first byte to choose the protocol, records what the client asked for, checks credentials if any
 * are set, connects to the target and relays bytes until the upstream closes. One mutex guards the
 * records, settings and set of open sockets; the destructor uses that set to wake blocked threads
 * before joining them.
 */
#include "support/test_proxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace paperlark::testing {
namespace {

// Checked before each further read, so the data held may exceed this by up to one buffer.
constexpr std::size_t kMaxHead = 64 * 1024;

bool send_all(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error rather than a signal that would end the test program.
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool send_all(int fd, const std::string& data) {
    return send_all(fd, data.data(), data.size());
}

// False when the peer closes or fails before all the bytes have come; the buffer may then be
// partly filled.
bool recv_exact(int fd, void* data, std::size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = ::recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A length-prefixed string, as SOCKS5 sends names, users and passwords.
bool recv_counted(int fd, std::string& out) {
    unsigned char len = 0;
    if (!recv_exact(fd, &len, 1)) return false;
    out.assign(len, '\0');
    // The length is one byte, so at most 255 follow. Zero is a valid length and needs no further
    // read.
    return len == 0 || recv_exact(fd, out.data(), len);
}

std::string base64(const std::string& in) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Three bytes become four characters of six bits each: "a:b" gives "YTpi". The casts to
    // unsigned keep bytes from 0x80 up from spreading their sign over the other bits.
    for (; i + 2 < in.size(); i += 3) {
        std::uint32_t v = (std::uint32_t(std::uint8_t(in[i])) << 16) |
                          (std::uint32_t(std::uint8_t(in[i + 1])) << 8) | std::uint8_t(in[i + 2]);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    // One or two bytes are left over; the missing ones count as zero bits and "=" fills the group
    // to four: "a" gives "YQ==" and "ab" gives "YWI=".
    if (i < in.size()) {
        std::uint32_t v = std::uint32_t(std::uint8_t(in[i])) << 16;
        if (i + 1 < in.size()) v |= std::uint32_t(std::uint8_t(in[i + 1])) << 8;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += i + 1 < in.size() ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

bool iequals(const std::string& a, const char* b) {
    return ::strcasecmp(a.c_str(), b) == 0;
}

// Splits "host:port" or "[v6]:port"; false when the port is missing or bad.
bool split_authority(const std::string& authority, std::string& host, int& port) {
    // In "[::1]:8080" the host becomes "::1" and the rest ":8080". An authority with no port at
    // all succeeds with port 80, while a lone colon after the host is refused.
    std::string rest;
    if (!authority.empty() && authority[0] == '[') {
        auto close = authority.find(']');
        if (close == std::string::npos) return false;
        host = authority.substr(1, close - 1);
        rest = authority.substr(close + 1);
    } else {
        auto colon = authority.rfind(':');
        host = authority.substr(0, colon);
        rest = colon == std::string::npos ? "" : authority.substr(colon);
    }
    if (rest.empty()) {
        port = 80;
        return !host.empty();
    }
    if (rest[0] != ':' || rest.size() < 2) return false;
    port = 0;
    for (std::size_t i = 1; i < rest.size(); ++i) {
        // The test against 65535 comes before the next digit is added, so the number cannot
        // overflow however many digits follow.
        if (rest[i] < '0' || rest[i] > '9' || port > 65535) return false;
        port = port * 10 + (rest[i] - '0');
    }
    // The last digit is added after the loop's final check, so a value like 65536 is caught only
    // here.
    return !host.empty() && port > 0 && port <= 65535;
}

// Copies bytes both ways. The client's half-close is passed on; the upstream closing
// ends the connection, as an HTTP reply with "Connection: close" does.
void relay(int client, int upstream) {
    bool client_open = true;
    char buf[16384];
    for (;;) {
        // poll ignores a negative descriptor, so after the client's half-close its ended stream no
        // longer wakes the loop.
        pollfd fds[2] = {{client_open ? client : -1, POLLIN, 0}, {upstream, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Any event counts, not just readable data: a hang-up or error also leads to recv, whose
        // result then ends the relay.
        if (fds[1].revents != 0) {
            ssize_t n = ::recv(upstream, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || !send_all(client, buf, static_cast<std::size_t>(n))) return;
        }
        if (client_open && fds[0].revents != 0) {
            ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return;
            if (n == 0) {
                ::shutdown(upstream, SHUT_WR);
                client_open = false;
            } else if (!send_all(upstream, buf, static_cast<std::size_t>(n))) {
                return;
            }
        }
    }
}

const char kReply407[] =
    "HTTP/1.1 407 Proxy Authentication Required\r\n"
    "Proxy-Authenticate: Basic realm=\"t\"\r\n"
    "Content-Length: 0\r\nConnection: close\r\n\r\n";
const char kReply400[] =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const char kReply405[] =
    "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const char kReply502[] =
    "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// SOCKS5 reply codes (RFC 1928 section 6).
constexpr unsigned char kSocksOk = 0x00;
// Sent for each failure of connect_to, a name that does not resolve included.
constexpr unsigned char kSocksRefused = 0x05;
constexpr unsigned char kSocksBadCommand = 0x07;
constexpr unsigned char kSocksBadAddressType = 0x08;

bool socks_reply(int fd, unsigned char code) {
    // The bound address is given as IPv4 with address and port zero, so the reply has a fixed
    // length of ten bytes.
    const unsigned char reply[10] = {0x05, code, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
    return send_all(fd, reply, sizeof reply);
}

}  // namespace

TestProxy::TestProxy() {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0) throw std::runtime_error("test proxy: no socket");
    int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one, and getsockname below reads back which; tests
    // running side by side do not collide.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listen, 64) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(m_listen);
        // The destructor does not run for an object whose constructor throws, so the socket has to
        // be closed before this.
        throw std::runtime_error("test proxy could not bind");
    }
    m_port = ntohs(addr.sin_port);
    // Started last, when the socket is listening and the port is known.
    m_acceptor = std::thread([this] { accept_loop(); });
}

TestProxy::~TestProxy() {
    {
        std::lock_guard lock(m_mutex);
        // Set before the shutdown, so that the accepting thread finds it true when accept fails
        // and leaves its loop.
        m_stopping = true;
    }
    // On Linux this wakes the blocked accept() with EINVAL.
    ::shutdown(m_listen, SHUT_RDWR);
    // Joined before the connections are touched, because the accepting thread adds to and erases
    // from that list without a lock.
    m_acceptor.join();
    {
        // Under the lock, so that no socket in the set can be closed and its number reused.
        std::lock_guard lock(m_mutex);
        // Only shut down here, which wakes threads blocked on these sockets; the thread that
        // tracked a socket still closes it.
        for (int fd : m_open) ::shutdown(fd, SHUT_RDWR);
    }
    // Joined without holding the mutex, since each connection thread needs it in close_tracked to
    // finish.
    for (auto& c : m_connections) c.thread.join();
    ::close(m_listen);
}

std::string TestProxy::url(const std::string& scheme) const {
    return scheme + "://127.0.0.1:" + std::to_string(m_port);
}

std::vector<ProxiedRequest> TestProxy::received() const {
    // Returns a copy, so a test can look through it while connections go on recording.
    std::lock_guard lock(m_mutex);
    return m_received;
}

void TestProxy::require_credentials(std::string user, std::string password) {
    std::lock_guard lock(m_mutex);
    m_credentials.emplace(std::move(user), std::move(password));
}

// Applies to later connects and replaces only the host; the port the client asked for is kept.
void TestProxy::route(std::string name, std::string address) {
    std::lock_guard lock(m_mutex);
    m_routes[std::move(name)] = std::move(address);
}

std::optional<std::pair<std::string, std::string>> TestProxy::credentials() const {
    std::lock_guard lock(m_mutex);
    return m_credentials;
}

void TestProxy::record(ProxiedRequest request) {
    std::lock_guard lock(m_mutex);
    m_received.push_back(std::move(request));
}

// The check and the insertion share one lock, so a socket is either in the set when the destructor
// walks it or refused here. On false the caller still owns the socket and must close it.
bool TestProxy::track(int fd) {
    std::lock_guard lock(m_mutex);
    if (m_stopping) return false;
    m_open.insert(fd);
    return true;
}

void TestProxy::close_tracked(int fd) {
    std::lock_guard lock(m_mutex);
    // Taken out of the set and closed under one lock; otherwise the destructor could shut down a
    // new socket that had been given the same number.
    m_open.erase(fd);
    ::close(fd);
}

void TestProxy::accept_loop() {
    for (;;) {
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            {
                std::lock_guard lock(m_mutex);
                // Tells the destructor's shutdown from a passing failure of accept, after which
                // the loop tries again.
                if (m_stopping) return;
            }
            if (errno != EINTR && errno != ECONNABORTED)  // e.g. out of descriptors
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (!track(fd)) {
            ::close(fd);
            return;
        }
        // Finished threads keep their stacks until joined.
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if (it->done) {
                it->thread.join();
                it = m_connections.erase(it);
            } else {
                ++it;
            }
        }
        // The thread keeps a reference to its entry, so m_connections must be a container whose
        // entries stay in place while others are added or erased.
        auto& c = m_connections.emplace_back();
        c.thread = std::thread([this, fd, &c] {
            serve(fd);
            close_tracked(fd);
            // Set as the last step, so joining an entry marked done hardly holds up the accept
            // loop.
            c.done = true;
        });
    }
}

void TestProxy::serve(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    unsigned char first = 0;
    ssize_t n;
    do {
        // Peeking leaves the byte in the stream, so the chosen handler reads its protocol from the
        // start. A SOCKS5 greeting begins with the version byte 5, which no HTTP method starts
        // with.
        n = ::recv(fd, &first, 1, MSG_PEEK);
    } while (n < 0 && errno == EINTR);
    if (n != 1) return;
    if (first == 0x05)
        serve_socks5(fd);
    else
        serve_http(fd);
}

// Returns a connected socket that is already tracked, which the caller must give to close_tracked,
// or -1 when the lookup or each address tried fails.
int TestProxy::connect_to(const std::string& name, int port) {
    std::string host = name;
    {
        std::lock_guard lock(m_mutex);
        if (const auto route = m_routes.find(name); route != m_routes.end()) host = route->second;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    // "localhost" may come back as ::1 first, where the loopback test servers do not listen.
    for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        int s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (s < 0) continue;
        // Tracked before connecting, so that the destructor can reach a socket whose connect is
        // still blocked.
        if (!track(s)) {
            ::close(s);
            break;
        }
        if (::connect(s, ai->ai_addr, ai->ai_addrlen) == 0) {
            fd = s;
            break;
        }
        close_tracked(s);
    }
    ::freeaddrinfo(found);
    if (fd >= 0) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

void TestProxy::serve_http(int client) {
    std::string data;
    std::size_t head_end;
    char buf[4096];
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        if (data.size() > kMaxHead) return;
        ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data.append(buf, static_cast<std::size_t>(n));
    }
    std::string head = data.substr(0, head_end + 2);  // each line ends in CRLF
    // The last read may have gone past the head; these bytes are the start of the body and must be
    // sent on, as relay will not see them again.
    std::string body = data.substr(head_end + 4);

    auto line_end = head.find("\r\n");
    std::string request_line = head.substr(0, line_end);
    auto sp1 = request_line.find(' ');
    auto sp2 = request_line.rfind(' ');
    // Target and version are split at the first and last space, so a line with fewer than two
    // spaces is refused.
    if (sp1 == std::string::npos || sp2 == sp1) {
        send_all(client, kReply400);
        return;
    }
    std::string method = request_line.substr(0, sp1);
    std::string target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string version = request_line.substr(sp2 + 1);

    ProxiedRequest rec;
    rec.kind = "http";
    rec.target = target;
    std::string forwarded_headers;
    for (std::size_t pos = line_end + 2; pos < head.size();) {
        auto end = head.find("\r\n", pos);
        std::string line = head.substr(pos, end - pos);
        pos = end + 2;
        auto colon = line.find(':');
        // A line without a colon becomes a name with an empty value, because substr then takes the
        // whole line.
        std::string name = trim(line.substr(0, colon));
        std::string value = colon == std::string::npos ? "" : trim(line.substr(colon + 1));
        if (iequals(name, "Proxy-Authorization")) {
            rec.proxy_authorization = value;
            continue;
        }
        // Left out because the proxy adds its own "Connection: close" when it forwards the
        // request.
        if (iequals(name, "Proxy-Connection") || iequals(name, "Connection")) continue;
        if (iequals(name, "User-Agent")) rec.user_agent = value;
        if (iequals(name, "Cookie")) rec.cookie = value;
        forwarded_headers += line + "\r\n";
    }
    std::string proxy_authorization = rec.proxy_authorization;
    // Recorded before any check, so a test also sees requests that are turned away for
    // credentials, method or target. The copy above is needed as rec is moved from here.
    record(std::move(rec));

    if (auto creds = credentials()) {
        std::string expected = base64(creds->first + ":" + creds->second);
        auto space = proxy_authorization.find(' ');
        // The scheme word is compared without regard to case, the encoded credentials exactly.
        if (space == std::string::npos || !iequals(proxy_authorization.substr(0, space), "Basic") ||
            trim(proxy_authorization.substr(space + 1)) != expected) {
            send_all(client, kReply407);
            return;
        }
    }
    // No tunnels are made over HTTP; a client that asks for one gets 405 after the credentials
    // check.
    if (iequals(method, "CONNECT")) {
        send_all(client, kReply405);
        return;
    }

    // Absolute form: http://authority/path?query
    const std::string scheme = "http://";
    if (target.size() < scheme.size() || !iequals(target.substr(0, scheme.size()), "http://")) {
        send_all(client, kReply400);
        return;
    }
    std::string rest = target.substr(scheme.size());
    auto path_start = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, path_start);
    std::string path = path_start == std::string::npos ? "/" : rest.substr(path_start);
    if (path[0] != '/') path = "/" + path;
    // Drops user information before the host, which would otherwise end up in the host name.
    if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    std::string host;
    int port = 0;
    if (!split_authority(authority, host, port)) {
        send_all(client, kReply400);
        return;
    }

    int upstream = connect_to(host, port);
    if (upstream < 0) {
        send_all(client, kReply502);
        return;
    }
    // The request goes on with just the path in its first line, as a server expects it.
    // "Connection: close" asks the server to close after the reply, and that close is what ends
    // the relay.
    std::string out = method + " " + path + " " + version + "\r\n" + forwarded_headers +
                      "Connection: close\r\n\r\n" + body;
    if (send_all(upstream, out)) relay(client, upstream);
    close_tracked(upstream);
}

void TestProxy::serve_socks5(int client) {
    unsigned char greeting[2];
    if (!recv_exact(client, greeting, 2) || greeting[0] != 0x05) return;
    std::string methods(greeting[1], '\0');
    if (greeting[1] > 0 && !recv_exact(client, methods.data(), methods.size())) return;

    // Clients turned away before naming a target are recorded too, with an empty target,
    // so that a test can see what they tried.
    ProxiedRequest rec;
    rec.kind = "socks5";
    auto creds = credentials();
    // Method 2 is user and password, 0 is none. With credentials set, a client offering only
    // method 0 is refused, and without them one offering only method 2 is.
    const char wanted = creds ? 0x02 : 0x00;
    if (methods.find(wanted) == std::string::npos) {
        const unsigned char refuse[2] = {0x05, 0xFF};
        send_all(client, refuse, 2);
        record(std::move(rec));
        return;
    }
    const unsigned char choice[2] = {0x05, static_cast<unsigned char>(wanted)};
    if (!send_all(client, choice, 2)) return;

    if (creds) {
        // RFC 1929: VER=1, ULEN, UNAME, PLEN, PASSWD.
        unsigned char version = 0;
        if (!recv_exact(client, &version, 1) || version != 0x01 ||
            !recv_counted(client, rec.socks_user) || !recv_counted(client, rec.socks_password))
            return;
        bool ok = rec.socks_user == creds->first && rec.socks_password == creds->second;
        const unsigned char status[2] = {0x01, static_cast<unsigned char>(ok ? 0x00 : 0x01)};
        // The status goes out before the check, so a refused client learns of it; its attempt is
        // then recorded with the user and password it sent.
        send_all(client, status, 2);
        if (!ok) {
            record(std::move(rec));
            return;
        }
    }

    unsigned char req[4];  // VER CMD RSV ATYP
    if (!recv_exact(client, req, 4) || req[0] != 0x05) return;
    std::string host;
    // The address type decides how many bytes to read next: four for IPv4, a counted name, or
    // sixteen for IPv6. An unknown type has no known length, so the connection ends there.
    switch (req[3]) {
        case 0x01: {
            unsigned char a[4];
            char text[INET_ADDRSTRLEN];
            if (!recv_exact(client, a, 4)) return;
            host = ::inet_ntop(AF_INET, a, text, sizeof text);
            break;
        }
        case 0x03:
            if (!recv_counted(client, host)) return;
            // Shows a test that the client left resolving the name to the proxy.
            rec.domain_name = true;
            break;
        case 0x04: {
            unsigned char a[16];
            char text[INET6_ADDRSTRLEN];
            if (!recv_exact(client, a, 16)) return;
            host = ::inet_ntop(AF_INET6, a, text, sizeof text);
            break;
        }
        default:
            socks_reply(client, kSocksBadAddressType);
            return;
    }
    unsigned char port_bytes[2];
    if (!recv_exact(client, port_bytes, 2)) return;
    // The port comes high byte first: 0x1F, 0x90 is 8080.
    int port = (port_bytes[0] << 8) | port_bytes[1];
    rec.target = (req[3] == 0x04 ? "[" + host + "]" : host) + ":" + std::to_string(port);
    // Recorded before the command is checked and the connection tried, so the target is seen even
    // when either fails.
    record(std::move(rec));

    // Command 1, connect, is the only one served. The whole request has been read by now, so the
    // reply follows it in order.
    if (req[1] != 0x01) {
        socks_reply(client, kSocksBadCommand);
        return;
    }
    int upstream = connect_to(host, port);
    if (upstream < 0) {
        socks_reply(client, kSocksRefused);
        return;
    }
    // Success is reported only once the upstream connection stands, as the client may send its
    // data straight after this reply.
    if (socks_reply(client, kSocksOk)) relay(client, upstream);
    close_tracked(upstream);
}

}  // namespace paperlark::testing
