// Images a book may take in (a cover, illustrations): JPEG, PNG, GIF or WebP, the kind told
// by the bytes, never by the address or the server's word, and the size read from the
// header alone, so that a decompression bomb is refused without being decoded. SVG is
// refused: scripts and outside references in it would need a whole XML reading to find.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace paperlark {

enum class ImageKind { Jpeg, Png, Gif, Webp };

inline constexpr std::size_t kMaxImageBytes = 10u << 20;
// Larger than any page of a book needs: 100,000 × 100,000 pixels would take 40 GB decoded.
inline constexpr long long kMaxImagePixels = 40'000'000;
// Tracking pixels and icons are smaller.
inline constexpr int kSmallestImageSide = 32;

struct ImageCheck {
    std::optional<ImageKind> kind;  // nothing: refused, see problem
    int width = 0;
    int height = 0;
    std::string problem;  // why it was refused, in Chinese
    bool tiny() const {
        return kind && width > 0 && (width < kSmallestImageSide || height < kSmallestImageSide);
    }
};

ImageCheck check_image(std::string_view bytes);

// Whether an image's address, class, id or alternative text (lower case) says it is a
// logo, a banner, an advertisement, a QR code, an avatar or an icon.
bool names_logo_or_advert(std::string_view lower);

namespace http {
struct Request;
}

struct FetchedImage {
    ImageCheck check;         // check.kind: an image the book may take in
    std::string bytes;        // when it is one
    bool throttled = false;   // a 429 or 503 answer
    bool overloaded = false;  // timed out or refused
    // The transfer failed, or the server answered that it cannot now (408, 429, 5xx):
    // another try may bring it. Not for an answer that it has none (404, 403, 410) or an
    // address that leads nowhere (an unknown host).
    bool transfer_failed = false;
    // A 403 or an unknown host: a site's guard or a passing failure of names says the same
    // for a while, so it is worth one more request.
    bool worth_asking_again = false;
    bool cancelled = false;
};

// Fetches an http or https image address with the request's settings, at most
// kMaxImageBytes, and checks its bytes; any other scheme is never fetched.
FetchedImage fetch_image(const std::string& address, http::Request request);

// "jpg", "png", "gif", "webp"
const char* file_extension(ImageKind kind);
// The EPUB's media type: "image/jpeg" …
const char* media_type(ImageKind kind);

}  // namespace paperlark
