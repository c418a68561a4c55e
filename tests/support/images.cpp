/*
 * Builds small PNG images and base64 text in memory for the tests. png_image() assembles the
 * header and the pixel rows, compresses the rows with zlib and wraps each part with chunk(), which
 * relies on put32() for its numbers.
 */
#include "support/images.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>

namespace paperlark::testing {

namespace {

// Highest byte first, the order PNG requires.
void put32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// The length counts only the data, but the checksum covers the type as well.
void chunk(std::string& out, const char* type, const std::string& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type) + data;
    out += typed;
    put32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                                static_cast<uInt>(typed.size()))));
}

}  // namespace

std::string png_image(int width, int height) {
    return png_image(width, height, 0);
}

std::string png_image(int width, int height, unsigned noise_seed) {
    std::string header;
    put32(header, static_cast<std::uint32_t>(width));
    put32(header, static_cast<std::uint32_t>(height));
    // The length is given because the literal contains zero bytes, at which it would otherwise
    // end.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, no interlace
    std::string rows;
    for (int y = 0; y < height; ++y) {
        rows += '\0';  // no filter
        // Seed 0 asks for plain grey, which compresses to very little. Noise hardly shrinks, so
        // the file grows with the image.
        if (noise_seed == 0) {
            rows.append(static_cast<std::size_t>(width) * 3, '\x80');
            continue;
        }
        for (int x = 0; x < width * 3; ++x) {
            noise_seed = noise_seed * 1103515245u + 12345u;
            // Takes the top byte, since the low bits of such a generator repeat quickly.
            rows += static_cast<char>(noise_seed >> 24);
        }
    }
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    std::string packed(size, '\0');
    // size goes in as the room available and comes back as the length used, hence the resize.
    compress(reinterpret_cast<Bytef*>(packed.data()), &size,
             reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()));
    packed.resize(size);
    std::string png = "\x89PNG\r\n\x1A\n";
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", "");
    return png;
}

std::string base64(const std::string& bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const auto byte = [&bytes](std::size_t at) -> std::uint32_t {
            return at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : 0u;
        };
        const std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        const std::size_t taken = std::min<std::size_t>(3, bytes.size() - i);
        // One byte 0x4D gives taken = 1, so two digits and two signs of padding: TQ==.
        for (std::size_t k = 0; k < 4; ++k)
            out += k <= taken ? kDigits[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return out;
}

}  // namespace paperlark::testing
