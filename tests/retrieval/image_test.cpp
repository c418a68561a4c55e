#include "retrieval/image.h"

#include <gtest/gtest.h>

#include <string>

#include "support/images.h"

namespace paperlark {
namespace {

std::string big16(int value) {
    return {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
}

std::string little(unsigned value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

std::string jpeg(int width, int height) {
    return std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20) +
           std::string("\xFF\xC0\x00\x11\x08", 5) + big16(height) + big16(width) +
           std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10) +
           std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00\x12\x34", 12) + "\xFF\xD9";
}

std::string webp(int width, int height) {
    const std::string body = "WEBPVP8X" + little(10, 4) + little(0, 4) +
                             little(static_cast<unsigned>(width - 1), 3) +
                             little(static_cast<unsigned>(height - 1), 3) + std::string(8, '\0');
    return "RIFF" + little(static_cast<unsigned>(body.size()), 4) + body;
}

// Every kind by its bytes with its size from the header; what is no image, is cut short, or
// would take gigabytes decoded is refused with a reason, and nothing is decoded.
TEST(Image, KnownByItsBytesAndRefusedWhenHostile) {
    std::string bomb = testing::png_image(40, 30);
    bomb.replace(16, 8, std::string("\x00\x01\x86\xA0\x00\x01\x86\xA0", 8));  // 100,000²
    const std::string gif = "GIF89a" + little(64, 2) + little(48, 2) + std::string(20, '\0') + ";";
    const std::string svg =
        "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- drawn -->\n<svg "
        "xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><rect "
        "width=\"10\" height=\"10\"/></svg>\n";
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
        {"gif", gif, ImageKind::Gif, 64, 48, ""},
        {"webp", webp(800, 1200), ImageKind::Webp, 800, 1200, ""},
        {"svg", svg, ImageKind::Svg, 0, 0, ""},
        {"a decompression bomb", bomb, std::nullopt, 0, 0, "图片尺寸过大（100000×100000 像素）"},
        {"a png cut short", testing::png_image(40, 30).substr(0, 60), std::nullopt, 0, 0,
         "图片不完整"},
        {"a jpeg cut short", jpeg(400, 600).substr(0, 40), std::nullopt, 0, 0, "图片不完整"},
        {"a gif cut short", gif.substr(0, gif.size() - 1), std::nullopt, 0, 0, "图片不完整"},
        {"a webp cut short", webp(800, 1200).substr(0, 34), std::nullopt, 0, 0, "图片不完整"},
        {"no size", "GIF89a" + little(0, 2) + little(48, 2) + std::string(20, '\0') + ";",
         std::nullopt, 0, 0, "图片尺寸无效"},
        {"an error page", "\n<!DOCTYPE html><html><body>404</body></html>", std::nullopt, 0, 0,
         "不是图片，而是网页"},
        {"a short riff", "RIFF\xFF\xFB", std::nullopt, 0, 0,
         "不是 JPEG、PNG、GIF、WebP 或 SVG 图片"},
        {"text", "hello", std::nullopt, 0, 0, "不是 JPEG、PNG、GIF、WebP 或 SVG 图片"},
        {"nothing", "", std::nullopt, 0, 0, "图片为空"},
        {"over 10 MiB", "GIF89a" + std::string(kMaxImageBytes, ';'), std::nullopt, 0, 0,
         "图片超过 10 MiB"},
        {"svg with a script", "<svg><script>alert(1)</script></svg>", std::nullopt, 0, 0,
         "SVG 图片含有脚本或外部内容"},
        {"svg with a handler", "<svg onload =\"x()\"></svg>", std::nullopt, 0, 0,
         "SVG 图片含有脚本或外部内容"},
        {"svg from elsewhere", "<svg><image href=\"https://t.example/p.png\"/></svg>", std::nullopt,
         0, 0, "SVG 图片含有脚本或外部内容"},
        {"svg with entities", "<!DOCTYPE svg [<!ENTITY a \"aaaa\">]><svg>&a;</svg>", std::nullopt,
         0, 0, "SVG 图片含有脚本或外部内容"},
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
    EXPECT_TRUE(check_image(testing::png_image(1, 1)).tiny());
    EXPECT_TRUE(check_image(testing::png_image(400, 20)).tiny());
    EXPECT_FALSE(check_image(testing::png_image(32, 32)).tiny());
}

}  // namespace
}  // namespace paperlark
