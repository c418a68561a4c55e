/*
 * Tells a picture's kind and size from its raw bytes, and downloads pictures to put them through
 * that test. check_image picks a reader by the leading signature; the reader walks the header and
 * gives a kind with a size, or a problem, and check_image then applies the size limits.
 * fetch_image caps the download, sorts failures into flags that say whether another try makes
 * sense, and passes the body of a good answer to check_image. An empty kind means refused
 * throughout.
 */
#include "retrieval/image.h"

#include <cstdint>

#include "base/text.h"
#include "retrieval/http.h"

namespace paperlark {

namespace {

ImageCheck refused(std::string why) {
    ImageCheck check;
    check.problem = std::move(why);
    return check;
}

// Gives 0 past the end, so the multi-byte readers built on it stay in bounds; a caller that must
// tell a missing byte from a zero checks the length itself.
unsigned byte_at(std::string_view bytes, std::size_t at) {
    return at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : 0;
}

unsigned big16(std::string_view b, std::size_t at) {
    return byte_at(b, at) << 8 | byte_at(b, at + 1);
}

std::uint32_t big32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(big16(b, at)) << 16 | big16(b, at + 2);
}

unsigned little16(std::string_view b, std::size_t at) {
    return byte_at(b, at) | byte_at(b, at + 1) << 8;
}

std::uint32_t little24(std::string_view b, std::size_t at) {
    return little16(b, at) | byte_at(b, at + 2) << 16;
}

std::uint32_t little32(std::string_view b, std::size_t at) {
    return little16(b, at) | static_cast<std::uint32_t>(little16(b, at + 2)) << 16;
}

constexpr const char* kTruncated = "图片不完整";

// The frame header's size; the scan stops at the image data.
ImageCheck jpeg(std::string_view b) {
    // The end marker, perhaps followed by a little padding.
    const std::size_t end = b.rfind("\xFF\xD9");
    // A transfer cut short lacks the marker near its end. The 64 bytes include the marker's own
    // two, so up to 62 may follow it.
    if (end == std::string_view::npos || b.size() - end > 64) return refused(kTruncated);
    std::size_t at = 2;
    while (at + 4 <= b.size()) {
        if (byte_at(b, at) != 0xFF) return refused(kTruncated);
        while (byte_at(b, at) == 0xFF && at < b.size()) ++at;
        const unsigned marker = byte_at(b, at++);
        // These markers stand alone: reading a length after one would take the next marker's bytes
        // for it.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (marker == 0xD9 || marker == 0xDA) break;
        const unsigned length = big16(b, at);
        // The length counts its own two bytes, so a smaller one is malformed and would leave the
        // scan short of the next marker.
        if (length < 2) return refused(kTruncated);
        // C4, C8 and CC lie within the range of frame markers but carry no frame size.
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (at + 7 > b.size()) return refused(kTruncated);
            ImageCheck check;
            check.kind = ImageKind::Jpeg;
            check.height = static_cast<int>(big16(b, at + 3));
            check.width = static_cast<int>(big16(b, at + 5));
            return check;
        }
        at += length;
    }
    return refused(kTruncated);
}

ImageCheck png(std::string_view b) {
    // The 45 bytes are the signature (8), the IHDR chunk (25) and the IEND chunk (12). IEND's name
    // stands eight bytes from the end, before its four-byte checksum, so a file with anything
    // after that chunk is refused too.
    if (b.size() < 8 + 25 + 12 || b.substr(12, 4) != "IHDR" || b.substr(b.size() - 8, 4) != "IEND")
        return refused(kTruncated);
    const std::uint32_t width = big32(b, 16);
    const std::uint32_t height = big32(b, 20);
    ImageCheck check;
    check.kind = ImageKind::Png;
    // A width that int cannot hold becomes -1, which check_image refuses as an invalid size.
    check.width = width > 0x7FFFFFFF ? -1 : static_cast<int>(width);
    check.height = height > 0x7FFFFFFF ? -1 : static_cast<int>(height);
    return check;
}

// The screen's size, grown to the first frame's where that reaches beyond it, as decoders
// grow it.
ImageCheck gif(std::string_view b) {
    if (b.size() < 14 || byte_at(b, b.size() - 1) != 0x3B) return refused(kTruncated);
    ImageCheck check;
    check.kind = ImageKind::Gif;
    check.width = static_cast<int>(little16(b, 6));
    check.height = static_cast<int>(little16(b, 8));
    std::size_t at = 13;
    // The top bit says that a colour table follows the 13-byte header; the low three bits, n, give
    // it 2^(n+1) entries of three bytes. With n = 7 that is 3 << 8 = 768 bytes, so the first block
    // is at 781.
    if (byte_at(b, 10) & 0x80) at += 3u << ((byte_at(b, 10) & 7) + 1);
    while (at < b.size()) {
        const unsigned block = byte_at(b, at);
        if (block == 0x2C) {
            if (at + 9 > b.size()) return refused(kTruncated);
            // Offset plus width: a screen 100 wide with a frame 80 wide at 50 gives 130. The
            // screen's size alone would let a large frame slip under the pixel limit.
            check.width =
                std::max(check.width, static_cast<int>(little16(b, at + 1) + little16(b, at + 5)));
            check.height =
                std::max(check.height, static_cast<int>(little16(b, at + 3) + little16(b, at + 7)));
            return check;
        }
        if (block != 0x21) break;  // the trailer, or what no GIF holds: no frame
        at += 2;  // the introducer and the label; then sub-blocks up to an empty one
        while (at < b.size() && byte_at(b, at) != 0) at += byte_at(b, at) + 1u;
        ++at;
    }
    return refused(kTruncated);
}

ImageCheck webp(std::string_view b) {
    // The RIFF length leaves out the first eight bytes, hence the 8 added. Thirty bytes reach the
    // end of the furthest field read below, the three bytes at 27.
    if (b.size() < 30 || std::size_t{little32(b, 4)} + 8 > b.size()) return refused(kTruncated);
    ImageCheck check;
    check.kind = ImageKind::Webp;
    const std::string_view chunk = b.substr(12, 4);
    if (chunk == "VP8 ") {
        check.width = static_cast<int>(little16(b, 26) & 0x3FFF);
        check.height = static_cast<int>(little16(b, 28) & 0x3FFF);
    } else if (chunk == "VP8L") {
        // Both sizes are packed into one number, 14 bits each and stored less one: 799 means 800
        // pixels.
        const std::uint32_t bits = little32(b, 21);
        check.width = static_cast<int>((bits & 0x3FFF) + 1);
        check.height = static_cast<int>(((bits >> 14) & 0x3FFF) + 1);
    } else if (chunk == "VP8X") {
        check.width = static_cast<int>(little24(b, 24) + 1);
        check.height = static_cast<int>(little24(b, 27) + 1);
    } else {
        return refused("WebP 图片格式无法识别");
    }
    return check;
}

std::string_view after_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                             text.front() == '\r'))
        text.remove_prefix(1);
    return text;
}

// The markup before the root element: an XML declaration, comments, a document type.
std::string_view to_root(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    for (;;) {
        text = after_blanks(text);
        std::string_view close;
        if (text.starts_with("<?")) {
            close = "?>";
        } else if (text.starts_with("<!--")) {
            close = "-->";
        } else if (starts_with_any_case(text, "<!doctype")) {
            // With declarations of its own inside brackets.
            const std::size_t bracket = text.find('[');
            close = bracket != std::string_view::npos && bracket < text.find('>') ? "]>" : ">";
        } else {
            return text;
        }
        const std::size_t end = text.find(close);
        if (end == std::string_view::npos) return {};
        text.remove_prefix(end + close.size());
    }
}

}  // namespace

ImageCheck check_image(std::string_view bytes) {
    if (bytes.empty()) return refused("图片为空");
    if (bytes.size() > kMaxImageBytes) return refused("图片超过 10 MiB");
    ImageCheck check;
    if (bytes.starts_with("\xFF\xD8\xFF")) {
        check = jpeg(bytes);
    } else if (bytes.starts_with("\x89PNG\r\n\x1A\n")) {
        check = png(bytes);
    } else if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) {
        check = gif(bytes);
    } else if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") {
        check = webp(bytes);
    } else {
        const std::string_view root = to_root(bytes);
        if (starts_with_any_case(root, "<svg")) {
            // A drawing may hold scripts, outside references and entities that only a whole
            // XML reading would find.
            return refused("SVG 图片可能含有脚本或外部内容，未采用");
        }
        // The first test catches a page whose opening comment never closes, for which to_root
        // gives an empty view; the second catches one behind a byte order mark, which after_blanks
        // does not skip.
        if (after_blanks(bytes).starts_with("<") || root.starts_with("<")) {
            return refused("不是图片，而是网页");
        } else {
            return refused("不是 JPEG、PNG、GIF、WebP 或 SVG 图片");
        }
    }
    // Keeps the reader's own reason: a refused check has a size of 0, and the next test would
    // replace its message.
    if (!check.kind) return check;
    if (check.width <= 0 || check.height <= 0) return refused("图片尺寸无效");
    // Multiplied in 64 bits, since 100,000 × 100,000 does not fit a 32-bit int. 8000 × 5000 is
    // exactly the limit and passes.
    if (static_cast<long long>(check.width) * check.height > kMaxImagePixels) {
        return refused("图片尺寸过大（" + std::to_string(check.width) + "×" +
                       std::to_string(check.height) + " 像素）");
    }
    return check;
}

bool names_logo_or_advert(std::string_view lower) {
    return contains_any(lower, {"logo", "banner", "advert", "/ad/", "/ads/", "_ad.", "-ad.",
                                "qrcode", "avatar", "icon", "guanggao"});
}

FetchedImage fetch_image(const std::string& address, http::Request request) {
    FetchedImage image;
    if (!starts_with_any_case(address, "http://") && !http::has_https_scheme(address)) {
        image.check.problem = "图片网址不是 http 或 https 网址";
        return image;
    }
    request.max_bytes = kMaxImageBytes;
    http::Response response = http::get(address, request);
    image.overloaded = response.overloaded;
    if (!response.ok) {
        image.check.problem = response.too_large ? "图片超过 10 MiB" : response.error;
        // A picture too large or a lasting failure would end the same way again, so neither counts
        // as a failed transfer. A cancelled request can set this flag as well as its own.
        image.transfer_failed = !response.too_large && !response.lasting;
        image.worth_asking_again = response.lasting && !response.own_network;
        image.cancelled = response.cancelled;
        return image;
    }
    image.throttled = response.status == 429 || response.status == 503;
    if (response.status >= 400) {
        image.check.problem = "服务器返回 " + std::to_string(response.status);
        // A 429 or 503 thus sets both throttled and transfer_failed, while a 404 sets neither and
        // leaves only the problem.
        image.transfer_failed =
            response.status == 408 || response.status == 429 || response.status >= 500;
        image.worth_asking_again = response.status == 403;
        return image;
    }
    image.check = check_image(response.body);
    // Moved only once the check has read the body through its view; for a refused picture bytes
    // stays empty.
    if (image.check.kind) image.bytes = std::move(response.body);
    return image;
}

const char* file_extension(ImageKind kind) {
    switch (kind) {
        case ImageKind::Jpeg:
            return "jpg";
        case ImageKind::Png:
            return "png";
        case ImageKind::Gif:
            return "gif";
        case ImageKind::Webp:
            return "webp";
    }
    return "";
}

const char* media_type(ImageKind kind) {
    switch (kind) {
        case ImageKind::Jpeg:
            return "image/jpeg";
        case ImageKind::Png:
            return "image/png";
        case ImageKind::Gif:
            return "image/gif";
        case ImageKind::Webp:
            return "image/webp";
    }
    return "";
}

}  // namespace paperlark
