#include "retrieval/http.h"

#include <gtest/gtest.h>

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

TEST(Http, SendsAUserAgentAndKeepsNothingBetweenRequests) {
    testing::TestServer server;
    testing::Page page{"x"};
    page.set_cookie = "session=1; Path=/";
    server.serve("/a", page);
    ASSERT_TRUE(http::get(server.url("/a"), 5).ok);
    ASSERT_TRUE(http::get(server.url("/a"), 5).ok);
    auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].user_agent, "Mozilla/5.0 (compatible; Paperlark/1.40)");
    EXPECT_EQ(received[1].cookie, "");
    EXPECT_NE(received[0].remote_port, received[1].remote_port) << "connection was reused";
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

TEST(Http, RefusesBodiesOverTheLimit) {
    testing::TestServer server;
    server.serve("/huge", std::string(static_cast<std::size_t>(http::kMaxBodyBytes) + 1, 'a'));
    http::Response r = http::get(server.url("/huge"), 60);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "网页超过 64 MiB，已放弃");
    EXPECT_TRUE(r.body.empty());
}

}  // namespace
}  // namespace paperlark
