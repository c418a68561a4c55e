#include "retrieval/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include "support/scoped_env.h"
#include "support/test_proxy.h"
#include "support/test_server.h"

namespace paperlark {
namespace {

TEST(Http, ReturnsTheBodyWhateverTheStatus) {
    testing::TestServer server;
    server.serve("/missing", testing::Page{"<title>没有</title>", 404});
    http::Response r = http::get(server.url("/missing"), 5);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "<title>没有</title>");
}

TEST(Http, SendsAUserAgentAndKeepsNoCookieButTheConnection) {
    testing::TestServer server(testing::TestServer::Connections::KeptAlive);
    testing::Page page{"x"};
    page.set_cookie = "session=1; Path=/";
    server.serve("/a", page);
    ASSERT_TRUE(http::get(server.url("/a"), 5).ok);
    ASSERT_TRUE(http::get(server.url("/a"), 5).ok);
    auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].user_agent, "Mozilla/5.0 (compatible; Paperlark/1.40)");
    EXPECT_EQ(received[1].cookie, "");
    EXPECT_EQ(received[0].remote_port, received[1].remote_port) << "a new connection";
}

// One connection for a site: through a redirect chain, and again after the server has
// closed it while idle (then a new one, without a failure).
TEST(Http, KeptConnectionServesRedirectsAndIsReplacedOnceClosed) {
    testing::TestServer server(testing::TestServer::Connections::KeptAlive);
    server.serve("/a", "x");
    server.redirect("/r1", server.url("/r2"));
    server.redirect("/r2", server.url("/a"));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(http::get(server.url("/r1"), 5).ok);
    std::set<int> ports;
    for (const auto& request : server.received()) ports.insert(request.remote_port);
    EXPECT_EQ(server.received().size(), 9u);
    EXPECT_EQ(ports.size(), 1u);

    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // past its 1 s time-out
    const http::Response again = http::get(server.url("/a"), 5);
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.body, "x");
    EXPECT_NE(server.received().back().remote_port, *ports.begin());
}

TEST(Http, AddressesWithSpacesAndChineseReachThePage) {
    testing::TestServer server;
    server.serve("/书 库/第 1 章.html", "found");
    http::Response r = http::get(server.url("/书 库/第 1 章.html?a=b c"), 5);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.body, "found");
}

TEST(Http, AcceptsCompressedBodies) {
    testing::TestServer server;
    const std::string big(200000, 'z');
    testing::Page page{big};
    page.content_type = "text/html";  // the server compresses it when the client accepts it
    server.serve("/big", page);
    http::Response r = http::get(server.url("/big"), 5);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.body, big);
    EXPECT_NE(server.received().at(0).accept_encoding.find("gzip"), std::string::npos);
}

TEST(Http, FollowsRedirectsToWebAddressesOnly) {
    testing::TestServer server;
    server.serve("/target", "arrived");
    server.redirect("/hop", server.url("/target"));
    server.redirect("/file", "file:///etc/passwd");
    server.redirect("/loop", server.url("/loop"));

    http::Response ok = http::get(server.url("/hop"), 5);
    ASSERT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(ok.body, "arrived");

    http::Response file = http::get(server.url("/file"), 5);
    EXPECT_FALSE(file.ok);
    EXPECT_EQ(file.error, "只支持 http 和 https 网址");

    http::Response loop = http::get(server.url("/loop"), 5);
    EXPECT_FALSE(loop.ok);
    EXPECT_EQ(loop.error, "重定向次数过多");
}

TEST(Http, RefusesAddressesWithoutAWebScheme) {
    testing::TestServer server;
    server.serve("/a", "x");
    for (std::string url : {std::string("file:///etc/passwd"), std::string("ftp://127.0.0.1/"),
                            server.url("/a").substr(7), std::string("")}) {
        http::Response r = http::get(url, 5);
        EXPECT_FALSE(r.ok) << url;
        EXPECT_EQ(r.error, "网址须以 http:// 或 https:// 开头") << url;
    }
    EXPECT_TRUE(server.received().empty());
    EXPECT_TRUE(http::get("HTTP://127.0.0.1:" + std::to_string(server.port()) + "/a", 5).ok);
}

TEST(Http, TimesOutOnASlowPage) {
    testing::TestServer server;
    testing::Page slow{"late"};
    slow.delay_ms = 1500;
    server.serve("/slow", slow);
    http::Response r = http::get(server.url("/slow"), 0.3);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "连接超时");
}

// Closing the window sets the flag from its thread: the transfer ends at once, in
// whatever phase, here waiting for an answer that never comes.
TEST(Http, ACancelledTransferEndsAtOnce) {
    testing::TestServer server;
    testing::Page held{"never"};
    held.held = true;
    server.serve("/held", held);
    std::atomic<bool> cancel{false};
    std::thread closer([&] {
        while (server.received().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        cancel = true;
    });
    http::Request request;
    request.cancel = &cancel;
    const http::Response r = http::get(server.url("/held"), request);
    closer.join();
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.error, "已取消");
}

// Transfers from several threads run side by side on kept connections; a cancel ends its
// own transfer only; a later request takes one of the connections they left open.
TEST(Http, TransfersOfSeveralThreadsRunSideBySide) {
    testing::TestServer server(testing::TestServer::Connections::KeptAlive);
    testing::Page held{"x"};
    held.held = true;
    server.serve("/held", held);
    server.serve("/a", "y");
    std::atomic<bool> cancel{false};
    std::vector<http::Response> responses(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < responses.size(); ++i) {
        threads.emplace_back([&, i] {
            http::Request request;
            request.timeout_seconds = 20;
            if (i == 0) request.cancel = &cancel;
            responses[i] = http::get(server.url("/held"), request);
        });
    }
    // All four at the server at once, none answered yet.
    while (server.received().size() < responses.size())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancel = true;
    threads[0].join();
    EXPECT_TRUE(responses[0].cancelled);
    server.release();
    for (std::size_t i = 1; i < threads.size(); ++i) threads[i].join();
    std::set<int> ports;
    for (const auto& request : server.received()) ports.insert(request.remote_port);
    EXPECT_EQ(ports.size(), 4u);
    for (std::size_t i = 1; i < responses.size(); ++i) {
        EXPECT_TRUE(responses[i].ok) << responses[i].error;
        EXPECT_EQ(responses[i].body, "x");
    }
    ASSERT_TRUE(http::get(server.url("/a"), 5).ok);
    EXPECT_EQ(ports.count(server.received().back().remote_port), 1u) << "a new connection";
}

// Without a time-out a request may take as long as data keeps coming, but a server that
// sends nothing is given up after the stall time.
TEST(Http, WithoutATimeOutAStalledServerIsGivenUp) {
    testing::TestServer server;
    testing::Page held{"never"};
    held.held = true;
    server.serve("/held", held);
    http::Request request;
    request.stall_seconds = 1;
    const http::Response r = http::get(server.url("/held"), request);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "服务器 1 秒没有发来任何数据，已放弃");
}

TEST(Http, RefusesBodiesOverTheLimit) {
    testing::TestServer server;
    server.serve("/huge", std::string(static_cast<std::size_t>(http::kMaxBodyBytes) + 1, 'a'));
    http::Response r = http::get(server.url("/huge"), 60);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "网页超过 64 MiB，已放弃");
    EXPECT_TRUE(r.body.empty());
}

TEST(Http, SendsThePathAsJoined) {
    testing::TestServer server;
    server.serve("/b/a/../x.html", "as joined");
    http::Response r = http::get(server.url("/b/a/../x.html"), 5);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(server.received().at(0).path, "/b/a/../x.html");
}

TEST(Http, OversizedResponseHeadersAreNamedAsSuch) {
    testing::TestServer server;
    testing::Page many{"x"};
    for (int i = 0; i < 1024; ++i)
        many.headers.emplace_back("X-Pad-" + std::to_string(i), std::string(1000, 'p'));
    server.serve("/many", many);
    testing::Page long_line{"x"};
    long_line.headers.emplace_back("X-Pad", std::string(1 << 20, 'p'));
    server.serve("/long", long_line);
    for (const char* path : {"/many", "/long"}) {
        http::Response r = http::get(server.url(path), 10);
        EXPECT_FALSE(r.ok) << path;
        EXPECT_EQ(r.error, "服务器返回的应答头过大，已放弃") << path;
    }
}

TEST(Http, UserAgentFromTheRequestReplacesOurs) {
    testing::TestServer server;
    server.serve("/a", "x");
    http::Request request;
    request.user_agent = "Mozilla/5.0 (X11; Linux x86_64) Firefox/128.0";
    ASSERT_TRUE(http::get(server.url("/a"), request).ok);
    EXPECT_EQ(server.received().at(0).user_agent, request.user_agent);
}

std::string on_localhost(const testing::TestServer& server, const std::string& path) {
    return "http://localhost:" + std::to_string(server.port()) + path;
}

TEST(Http, CookieGoesOnlyToItsHostAlsoAcrossRedirects) {
    testing::TestServer server;
    server.serve("/home", "home");
    server.redirect("/out", on_localhost(server, "/away"));
    server.redirect("/away", server.url("/home"));
    http::Request request;
    request.cookie = "a=1; b=2";
    request.cookie_host = http::host_of(server.url("/"));
    ASSERT_EQ(request.cookie_host, "127.0.0.1");

    http::Response r = http::get(server.url("/out"), request);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.body, "home");
    ASSERT_TRUE(http::get(on_localhost(server, "/home"), request).ok);

    const auto received = server.received();
    ASSERT_EQ(received.size(), 4u);
    const std::string port = ":" + std::to_string(server.port());
    const std::pair<std::string, std::string> expected[] = {
        {"127.0.0.1" + port, "a=1; b=2"},
        {"localhost" + port, ""},
        {"127.0.0.1" + port, "a=1; b=2"},
        {"localhost" + port, ""},
    };
    for (std::size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i].host, expected[i].first) << i;
        EXPECT_EQ(received[i].cookie, expected[i].second) << i;
    }
}

// Each hop is told of the page as far as it is on the page's site: its whole address
// (without fragment and user name) there, only its origin on another site, nothing from
// an https page to plain http or when it would end the header line.
TEST(Http, RefererIsTheOriginOnlyToAnotherSiteAtEveryHop) {
    testing::TestServer page_site;
    testing::TestServer other;  // 127.0.0.1 on another port: another site
    page_site.redirect("/img/1.png", other.url("/p/1.png"));
    other.serve("/p/1.png", "x");
    const std::string port = std::to_string(page_site.port());
    const std::string origin = page_site.base() + "/";
    struct Case {
        const char* name;
        std::string referer;
        std::string to_page_site;
        std::string to_other;
    } cases[] = {
        {"a page with a query and a fragment", page_site.url("/b/1.html?id=7&p=2#top"),
         page_site.url("/b/1.html?id=7&p=2"), origin},
        {"a user name", "http://reader:pw@127.0.0.1:" + port + "/b/1.html",
         page_site.url("/b/1.html"), origin},
        {"a page on a third site", "http://books.example/b/1.html?id=7", "http://books.example/",
         "http://books.example/"},
        {"an https page", "https://127.0.0.1:" + port + "/b/1.html", "", ""},
        {"a line break", page_site.url("/b/1.html\r\nX-Injected: 1"), "", ""},
        {"none", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        http::Request request;
        request.timeout_seconds = 5;
        request.referer = c.referer;
        const http::Response r = http::get(page_site.url("/img/1.png"), request);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(page_site.received().back().referer, c.to_page_site);
        EXPECT_EQ(other.received().back().referer, c.to_other);
    }
}

TEST(Http, CookieOfAnHttpsSiteNeverGoesOverPlainHttp) {
    testing::TestServer server;
    server.serve("/home", "home");
    for (const bool https_only : {false, true}) {
        http::Request request;
        request.cookie = "login=secret";
        request.cookie_host = "127.0.0.1";
        request.cookie_https_only = https_only;
        ASSERT_TRUE(http::get(server.url("/home"), request).ok);
    }
    const auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].cookie, "login=secret");
    EXPECT_EQ(received[1].cookie, "");
}

TEST(Http, OversizedSettingsAreNamedAndNeverSent) {
    testing::TestServer server;
    server.serve("/a", "x");
    const std::string big(900 * 1024, 'c');
    http::Request request;
    request.cookie_host = "127.0.0.1";
    request.cookie = "k=" + big;
    http::Response r = http::get(server.url("/a"), request);
    EXPECT_EQ(r.error,
              "设置 COOKIE 过长（超过 64 KB），请求无法发送，请修改 setup.ini 后重新启动程序");
    request.cookie.clear();
    request.user_agent = big;
    r = http::get(server.url("/a"), request);
    EXPECT_EQ(r.error,
              "设置 USER_AGENT 过长（超过 64 KB），请求无法发送，请修改 setup.ini 后重新启动程序");
    EXPECT_TRUE(server.received().empty());
    request.user_agent = std::string(http::kMaxSettingBytes, 'u');  // at the limit: sent
    EXPECT_TRUE(http::get(server.url("/a"), request).ok);
}

TEST(Http, HostOfAnAddress) {
    EXPECT_EQ(http::host_of("HTTP://Www.Example.COM:8080/a?b"), "www.example.com");
    EXPECT_EQ(http::host_of("https://user:pw@example.com/"), "example.com");
    EXPECT_EQ(http::host_of("http://127.0.0.1@evil.example/"), "evil.example");
    EXPECT_EQ(http::host_of("http://书库.example/目录 1/"), "书库.example");
    EXPECT_EQ(http::host_of("not an address"), "");
}

TEST(Http, ProxyCarriesEveryRequestWithItsCredentials) {
    testing::TestServer server;
    server.serve("/a", "through");
    testing::TestProxy proxy;
    proxy.require_credentials("reader", "s3cret");
    // Neither the environment's proxy nor its exceptions apply once PROXY is set.
    testing::ScopedEnv http_proxy("http_proxy", "http://127.0.0.1:9");
    testing::ScopedEnv no_proxy("no_proxy", "*");

    struct Case {
        std::string scheme;
        std::string url;
        std::string target;
        bool domain_name;
    };
    const Case cases[] = {
        {"http", server.url("/a"), server.url("/a"), false},
        {"socks5", server.url("/a"), "127.0.0.1:" + std::to_string(server.port()), false},
        {"socks5h", on_localhost(server, "/a"), "localhost:" + std::to_string(server.port()), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scheme);
        http::Request request;
        request.proxy = c.scheme + "://reader:s3cret@127.0.0.1:" + std::to_string(proxy.port());
        http::Response r = http::get(c.url, request);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.body, "through");
        const testing::ProxiedRequest seen = proxy.received().back();
        EXPECT_EQ(seen.target, c.target);
        EXPECT_EQ(seen.domain_name, c.domain_name);
        if (c.scheme == "http") {
            EXPECT_EQ(seen.proxy_authorization, "Basic cmVhZGVyOnMzY3JldA==");
        } else {
            EXPECT_EQ(seen.socks_user, "reader");
            EXPECT_EQ(seen.socks_password, "s3cret");
        }
    }
    EXPECT_EQ(server.received().size(), 3u);

    http::Request wrong;
    wrong.proxy = "http://reader:guess@127.0.0.1:" + std::to_string(proxy.port());
    http::Response refused = http::get(server.url("/a"), wrong);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "代理服务器要求用户名和密码，或所给的不对（代理设置 PROXY）");
    EXPECT_EQ(server.received().size(), 3u);
}

TEST(Http, WithoutProxySettingTheEnvironmentApplies) {
    testing::TestServer server;
    server.serve("/a", "x");
    testing::TestProxy proxy;
    testing::ScopedEnv http_proxy("http_proxy", proxy.url());
    ASSERT_TRUE(http::get(server.url("/a"), 5).ok);
    ASSERT_EQ(proxy.received().size(), 1u);
    EXPECT_EQ(proxy.received().front().target, server.url("/a"));
}

TEST(Http, UnusableProxyNeverConnectsDirectly) {
    testing::TestServer server;
    server.serve("/a", "x");
    const std::string kinds =
        "代理设置 PROXY 无法使用：只支持 http://、https://、socks5://、socks5h:// "
        "开头的代理地址（可带“用户名:密码@”），请修改 setup.ini 后重新启动程序";
    const std::string port = std::to_string(server.port());
    for (const std::string& proxy : std::vector<std::string>{
             "ftp://127.0.0.1:" + port, "socks4://127.0.0.1:" + port, "http://", "socks5://",
             "http://127.0.0.1:" + port + "/path", "http://127.0.0.1:" + port + "?q",
             "http://a b:" + port, "://127.0.0.1:" + port}) {
        http::Request request;
        request.proxy = proxy;
        http::Response r = http::get(server.url("/a"), request);
        EXPECT_FALSE(r.ok) << proxy;
        EXPECT_EQ(r.error, kinds) << proxy;
        EXPECT_EQ(http::proxy_problem(proxy), kinds) << proxy;
    }
    EXPECT_TRUE(server.received().empty());
    // Blanks alone were typed: never taken as "no proxy".
    for (const char* blank : {"", "   ", " \t "}) {
        http::Request request;
        request.proxy = blank;
        http::Response r = http::get(server.url("/a"), request);
        EXPECT_EQ(r.error,
                  "代理设置 PROXY 无法使用：只有空白，没有代理地址。不用代理请删除这一行，"
                  "否则请填写代理地址，然后重新启动程序");
    }
    EXPECT_TRUE(server.received().empty());

    for (const std::string proxy :
         {"127.0.0.1:8080", "HTTPS://proxy.example:443/", "socks5h://u:p@proxy.example:1080"}) {
        EXPECT_EQ(http::proxy_problem(proxy), std::nullopt) << proxy;
    }

    // A proxy that is not there (nothing listens on the discard port): a clear failure.
    http::Request request;
    request.proxy = "http://127.0.0.1:9";
    http::Response r = http::get(server.url("/a"), request);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "无法连接到代理服务器（代理设置 PROXY）");
    EXPECT_TRUE(server.received().empty());

    // An https proxy that speaks no TLS (the plain server itself): the proxy is named.
    request.proxy = "https://127.0.0.1:" + port;
    r = http::get(server.url("/a"), request);
    EXPECT_EQ(r.error, "与代理服务器的安全连接（SSL）失败（代理设置 PROXY）");
    EXPECT_TRUE(server.received().empty());
}

TEST(Http, RetryAfterInSecondsOrAsADate) {
    const long long now = 1'700'000'000;  // 2023-11-14 22:13:20 GMT
    EXPECT_EQ(http::parse_retry_after("1", now), 1.0);
    EXPECT_EQ(http::parse_retry_after(" 120 ", now), 120.0);
    EXPECT_EQ(http::parse_retry_after("Tue, 14 Nov 2023 22:14:00 GMT", now), 40.0);
    EXPECT_EQ(http::parse_retry_after("Tue, 14 Nov 2023 22:00:00 GMT", now), 0.0);
    EXPECT_GT(*http::parse_retry_after("99999999999999999999999", now), 1e9);
    EXPECT_EQ(http::parse_retry_after("", now), std::nullopt);
    EXPECT_EQ(http::parse_retry_after("soon", now), std::nullopt);
    EXPECT_EQ(http::parse_retry_after("-5", now), std::nullopt);

    testing::TestServer server;
    testing::Page busy{"busy", 429};
    busy.retry_after = "7";
    server.serve("/busy", busy);
    http::Response r = http::get(server.url("/busy"), 5);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 429);
    EXPECT_EQ(r.retry_after, 7.0);
}

}  // namespace
}  // namespace paperlark
