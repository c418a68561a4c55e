/*
 * Feeds check_image small files put together byte by byte, then lets fetch_image take pictures
 * from a server on this machine, directly and through a proxy. The builders write just enough of
 * each format for its size to be read, so a case can cut a file short or change a size in a few
 * bytes. The fetching cases share one server and one proxy, so their order counts: requests pile
 * up in the server's record, and a connection opened by one case may serve the next.
 */
#include "retrieval/image.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "retrieval/http.h"
#include "support/images.h"
#include "support/scoped_env.h"
#include "support/test_proxy.h"
#include "support/test_server.h"

namespace paperlark {
namespace {

// High byte first, as JPEG stores its sizes: 400 is 0x0190 and gives 01 90. Values above 65535
// lose their upper bits.
std::string big16(int value) {
    return {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
}

// Low byte first, as GIF and RIFF store numbers: little(800, 2) gives 20 03. Bits beyond the given
// bytes are dropped.
std::string little(unsigned value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

std::string jpeg(int width, int height) {
    // Pieces holding zero bytes are given with their length, since a string made from a bare
    // literal ends at the first zero. Height goes before width, and the lengths inside must fit
    // what follows: 00 11 is 17, made of its own 2 bytes, 1 more, 2 for each side and the 10 after
    // the width.
    return std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20) +
           std::string("\xFF\xC0\x00\x11\x08", 5) + big16(height) + big16(width) +
           std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10) +
           std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00\x12\x34", 12) + "\xFF\xD9";
}

// A screen with one frame of its own size and place.
std::string gif(int screen_width, int screen_height, int frame_width, int frame_height,
                std::string_view tail = ";") {
    // Signature and screen take 13 bytes, which another case cuts off to reuse the frame alone.
    // The frame's data is one block of two bytes and a closing zero. The default tail is the mark
    // that ends a GIF; an empty one leaves the file unfinished.
    return "GIF89a" + little(static_cast<unsigned>(screen_width), 2) +
           little(static_cast<unsigned>(screen_height), 2) + std::string(3, '\0') + "\x2C" +
           little(0, 4) + little(static_cast<unsigned>(frame_width), 2) +
           little(static_cast<unsigned>(frame_height), 2) + std::string("\0\x02\x02\x4C\x01\0", 6) +
           std::string(tail);
}

std::string webp(int width, int height) {
    // Each side is stored less one in three bytes, so 800 becomes 1F 03 00. The RIFF size counts
    // only this body: 12 bytes of names and chunk length, 10 of chunk and 8 zeros make 30.
    const std::string body = "WEBPVP8X" + little(10, 4) + little(0, 4) +
                             little(static_cast<unsigned>(width - 1), 3) +
                             little(static_cast<unsigned>(height - 1), 3) + std::string(8, '\0');
    return "RIFF" + little(static_cast<unsigned>(body.size()), 4) + body;
}

// Every kind by its bytes with its size from the header; what is no image, is cut short, or
// would take gigabytes decoded is refused with a reason, and nothing is decoded.
TEST(Image, KnownByItsBytesAndRefusedWhenHostile) {
    std::string bomb = testing::png_image(40, 30);
    // Width and height stand at offsets 16 and 20 of a PNG, high byte first: 0x000186A0 is
    // 100,000. The bytes behind them, the checksum included, stay as they were.
    bomb.replace(16, 8, std::string("\x00\x01\x86\xA0\x00\x01\x86\xA0", 8));  // 100,000²
    // A byte order mark, an XML declaration and a comment stand before the svg tag, so the first
    // few bytes alone do not tell what this is.
    const std::string svg =
        "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- drawn -->\n<svg "
        "xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><rect "
        "width=\"10\" height=\"10\"/></svg>\n";
    // The cuts fall after the size, so a readable size is not enough: the JPEG's frame header ends
    // at byte 39 and its cut is at 40, the WebP's size ends at 30 and its cut is at 34. A GIF
    // frame larger than its screen is reported with the frame's size. The literal before abc is
    // split because those letters would otherwise be read as part of the hex escape.
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<ImageKind> kind;
        int width;
        int height;
        std::string problem;
    } cases[] = {
        {"png", testing::png_image(40, 30), ImageKind::Png, 40, 30, ""},
        {"jpeg", jpeg(400, 600), ImageKind::Jpeg, 400, 600, ""},
        {"gif", gif(64, 48, 64, 48), ImageKind::Gif, 64, 48, ""},
        {"a gif with comments before its frame",
         "GIF89a" + little(64, 2) + little(48, 2) + std::string("\x80\0\0", 3) +
             std::string(6, '\0') +
             std::string("\x21\xFE\x03"
                         "abc\0",
                         7) +
             gif(64, 48, 64, 48).substr(13),
         ImageKind::Gif, 64, 48, ""},
        {"webp", webp(800, 1200), ImageKind::Webp, 800, 1200, ""},
        {"svg, whatever it holds", svg, std::nullopt, 0, 0,
         "SVG 图片可能含有脚本或外部内容，未采用"},
        {"a decompression bomb", bomb, std::nullopt, 0, 0, "图片尺寸过大（100000×100000 像素）"},
        {"a png cut short", testing::png_image(40, 30).substr(0, 60), std::nullopt, 0, 0,
         "图片不完整"},
        {"a jpeg cut short", jpeg(400, 600).substr(0, 40), std::nullopt, 0, 0, "图片不完整"},
        {"a gif cut short", gif(64, 48, 64, 48, ""), std::nullopt, 0, 0, "图片不完整"},
        {"a gif without a frame",
         "GIF89a" + little(64, 2) + little(48, 2) + std::string(3, '\0') + ";", std::nullopt, 0, 0,
         "图片不完整"},
        {"a gif whose frame outgrows its screen", gif(100, 100, 65535, 65535), std::nullopt, 0, 0,
         "图片尺寸过大（65535×65535 像素）"},
        {"a webp cut short", webp(800, 1200).substr(0, 34), std::nullopt, 0, 0, "图片不完整"},
        {"no size", gif(0, 48, 0, 48), std::nullopt, 0, 0, "图片尺寸无效"},
        {"an error page", "\n<!DOCTYPE html><html><body>404</body></html>", std::nullopt, 0, 0,
         "不是图片，而是网页"},
        {"a short riff", "RIFF\xFF\xFB", std::nullopt, 0, 0,
         "不是 JPEG、PNG、GIF、WebP 或 SVG 图片"},
        {"text", "hello", std::nullopt, 0, 0, "不是 JPEG、PNG、GIF、WebP 或 SVG 图片"},
        {"nothing", "", std::nullopt, 0, 0, "图片为空"},
        {"over 10 MiB", "GIF89a" + std::string(kMaxImageBytes, ';'), std::nullopt, 0, 0,
         "图片超过 10 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageCheck check = check_image(c.bytes);
        EXPECT_EQ(check.kind, c.kind);
        EXPECT_EQ(check.problem, c.problem);
        if (!c.kind) continue;
        EXPECT_EQ(check.width, c.width);
        EXPECT_EQ(check.height, c.height);
    }
    // One short side is enough: 400 by 20 counts as tiny although it is wide, while 32 by 32 does
    // not.
    EXPECT_TRUE(check_image(testing::png_image(1, 1)).tiny());
    EXPECT_TRUE(check_image(testing::png_image(400, 20)).tiny());
    EXPECT_FALSE(check_image(testing::png_image(32, 32)).tiny());
}

// Pictures kept off the user's own machine and network: judged by the address connected
// to, on a new connection or a kept one, and through a proxy (whose own address is on this
// machine) by the host of each hop. A refusal is for good: not asked again, not a failed
// transfer.
TEST(Image, PublicNetworkOnlyRefusesTheOwnMachineAtEveryHop) {
    const std::string png = testing::png_image(64, 64);
    testing::TestServer server(testing::TestServer::Connections::KeptAlive);
    testing::TestProxy proxy;
    // Both names lead to the test server, so a request let through would arrive there and show in
    // its record. A refusal is then about the host, not about a name that could not be found.
    proxy.route("pics.example", "127.0.0.1");
    proxy.route("nas.local", "127.0.0.1");
    const std::string port = std::to_string(server.port());
    const std::string named = "http://pics.example:" + port;
    const std::string localhost = "http://localhost:" + port;
    server.serve("/x.png", png);
    server.redirect("/to-loopback", server.url("/x.png"));
    server.redirect("/to-localhost", localhost + "/x.png");
    server.redirect("/to-named", named + "/x.png");

    // EnvironmentAndNoProxy: no_proxy names the host, which would then go straight out.
    enum class Through { Nothing, Proxy, Environment, EnvironmentAndNoProxy };
    // The second case leans on the first, which asked for the same address and left the connection
    // to be reused; keep them in this order. Only the proxy knows the way to pics.example, so the
    // no_proxy case can succeed only when that variable is passed over.
    struct Case {
        const char* name;
        std::string address;
        Through through;
        bool public_only;
        bool taken;
        std::vector<std::string> asked;  // the paths the server was asked for
    } cases[] = {
        {"this machine, allowed", server.url("/x.png"), Through::Nothing, false, true, {"/x.png"}},
        {"this machine, on the connection kept from before",
         server.url("/x.png"),
         Through::Nothing,
         true,
         false,
         {}},
        {"a name of this machine", localhost + "/x.png", Through::Nothing, true, false, {}},
        {"proxied: an address of this machine",
         server.url("/x.png"),
         Through::Proxy,
         true,
         false,
         {}},
        {"proxied: localhost", localhost + "/x.png", Through::Proxy, true, false, {}},
        {"proxied: a name of the home network",
         "http://nas.local:" + port + "/x.png",
         Through::Proxy,
         true,
         false,
         {}},
        {"proxied: a public name", named + "/x.png", Through::Proxy, true, true, {"/x.png"}},
        {"proxied: redirected to an address of this machine",
         named + "/to-loopback",
         Through::Proxy,
         true,
         false,
         {"/to-loopback"}},
        {"proxied: redirected to localhost",
         named + "/to-localhost",
         Through::Proxy,
         true,
         false,
         {"/to-localhost"}},
        {"proxied: redirected to a public name",
         named + "/to-named",
         Through::Proxy,
         true,
         true,
         {"/to-named", "/x.png"}},
        {"the environment's proxy: a public name",
         named + "/x.png",
         Through::Environment,
         true,
         true,
         {"/x.png"}},
        {"the environment's proxy, which every picture goes through",
         named + "/x.png",
         Through::EnvironmentAndNoProxy,
         true,
         true,
         {"/x.png"}},
        {"the environment's proxy: an address of this machine",
         server.url("/x.png"),
         Through::Environment,
         true,
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop so that the variables belong to one case: these objects are
        // destroyed before the next case starts.
        std::optional<testing::ScopedEnv> environment;
        std::optional<testing::ScopedEnv> no_proxy;
        if (c.through == Through::Environment || c.through == Through::EnvironmentAndNoProxy)
            environment.emplace("http_proxy", proxy.url());
        if (c.through == Through::EnvironmentAndNoProxy)
            no_proxy.emplace("no_proxy", "pics.example");
        http::Request request;
        request.timeout_seconds = 5;
        request.public_network_only = c.public_only;
        if (c.through == Through::Proxy) request.proxy = proxy.url();
        // The server's record grows through all cases; this count marks where the requests of this
        // case begin.
        const std::size_t before = server.received().size();
        const FetchedImage image = fetch_image(c.address, request);
        if (c.taken) {
            EXPECT_EQ(image.check.kind, ImageKind::Png) << image.check.problem;
            EXPECT_EQ(image.bytes, png);
        } else {
            EXPECT_EQ(image.check.problem, "网址指向本机或局域网地址，已拒绝");
            EXPECT_FALSE(image.transfer_failed);
            EXPECT_FALSE(image.worth_asking_again);
        }
        // An empty expected list means that the refusal came before a request reached the server,
        // not after its answer.
        std::vector<std::string> asked;
        const auto received = server.received();
        for (std::size_t i = before; i < received.size(); ++i) asked.push_back(received[i].path);
        EXPECT_EQ(asked, c.asked);
    }
}

}  // namespace
}  // namespace paperlark
