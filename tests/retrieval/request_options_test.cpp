/*
 * Follows the user's settings into the requests made for a book. The first test runs the real
 * path, from contents page through preview to crawl, and reads from the server's record what each
 * request carried. The others look at the request objects themselves: which host a cookie is bound
 * to, and whether pictures may come from the home network. The contents address decides both, so
 * each builder takes it along with the settings.
 */
#include "retrieval/request_options.h"
#include "actions/contents.h"
#include "actions/preview.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "crawl/crawl.h"
#include "retrieval/chapter.h"
#include "retrieval/toc.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace paperlark {
namespace {

TEST(RequestOptions, UserAgentAndCookieReachEveryRequestOfTheBooksHostOnly) {
    testing::TestServer server(testing::TestServer::Connections::KeptAlive);
    // The same server under another host name: the redirect leaves the book's host, yet the
    // request still lands in the record that is checked below.
    const std::string away = "http://localhost:" + std::to_string(server.port()) + "/away/2.html";
    server.serve("/b/",
                 "<title>书</title><dd><a href=\"1.html\">第1章</a></dd>"
                 "<dd><a href=\"2.html\">第2章</a></dd>");
    server.serve("/b/1.html", "<div id=content>正文1</div>");
    server.redirect("/b/2.html", away);
    server.serve("/away/2.html", "<div id=content>正文2</div>");

    testing::ScriptedUi ui;
    testing::FakeClock clock;
    testing::TempDir dir;
    App app(ui, clock);
    app.state.settings.user_agent = "Mozilla/5.0 (X11; Linux x86_64) Firefox/128.0";
    app.state.settings.cookie = "token=s3cr3t-v4lue; vip=1";
    app.state.toc_address = server.url("/b/");
    app.state.save_path = (dir / "out").string();

    // The list must be filled before the preview and the crawl, which work on the chapters found
    // here.
    ASSERT_EQ(get_chapters(app), Extraction::Done);
    ASSERT_EQ(app.state.list.size(), 2u);
    but_test_clicked(app);
    EXPECT_EQ(app.state.text_view, "正文1");
    but_go_clicked(app);
    EXPECT_TRUE(ui.shown.empty());
    EXPECT_EQ(testing::read_file(dir / "out" / "0002 第2章.txt"), "第2章\n正文2");

    const auto received = server.received();
    ASSERT_EQ(received.size(), 5u);  // contents, preview, chapter 1, chapter 2 and its redirect
    std::set<int> connections;       // to the book's host, kept from request to request
    for (const auto& request : received) {
        SCOPED_TRACE(request.host + request.path);
        // The redirect's target is another host and needs a connection of its own, so it is kept
        // out of the count.
        if (!request.path.starts_with("/away/")) connections.insert(request.remote_port);
        EXPECT_EQ(request.user_agent, app.state.settings.user_agent);
        // The user agent goes along to the other host, the cookie does not: four of the five
        // requests carry it.
        EXPECT_EQ(request.cookie,
                  request.path.starts_with("/away/") ? "" : app.state.settings.cookie);
    }
    EXPECT_EQ(connections.size(), 1u);
    // The cookie is a secret: it appears in no file the crawl wrote.
    for (const auto& entry : std::filesystem::directory_iterator(dir / "out"))
        EXPECT_EQ(testing::read_file(entry.path()).find("s3cr3t"), std::string::npos);
}

TEST(RequestOptions, CookieWithoutAHostGoesNowhere) {
    Settings settings;
    settings.cookie = "a=1";
    // With no host to bind it to, the cookie is left out rather than sent unbound.
    EXPECT_EQ(web_request(settings, "not an address", 5).cookie, "");
    const http::Request home = web_request(settings, "https://Book.Example:8443/12/", 5);
    EXPECT_EQ(home.cookie, "a=1");
    // The host is kept in lower case and without its port, so Book.Example:8443 becomes
    // book.example.
    EXPECT_EQ(home.cookie_host, "book.example");
    EXPECT_EQ(home.proxy, std::nullopt);
    // Over plain http only where the book itself is read over plain http.
    EXPECT_TRUE(home.cookie_https_only);
    EXPECT_FALSE(web_request(settings, "http://book.example/12/", 5).cookie_https_only);
}

// Pictures may come from the user's own network only when the contents page does.
TEST(RequestOptions, PicturesOfABookAtHomeMayStayAtHome) {
    struct Case {
        const char* toc_address;
        bool public_only;
    } cases[] = {
        {"http://127.0.0.1:8080/b/", false},
        {"http://[::1]/b/", false},
        {"http://2130706433/b/", false},
        {"http://nas:5000/books/", false},
        {"https://Books.Home.Arpa/b/", false},
        {"https://www.example.com/b/", true},
        {"http://127.0.0.1@books.example/b/", true},
        {"not an address", true},
    };
    for (const Case& c : cases) {
        const http::Request request = picture_request(Settings{}, c.toc_address, 5);
        EXPECT_EQ(request.public_network_only, c.public_only) << c.toc_address;
        // The limit is for pictures; requests for pages do not carry it, whatever the address.
        EXPECT_FALSE(web_request(Settings{}, c.toc_address, 5).public_network_only);
    }
}

}  // namespace
}  // namespace paperlark
