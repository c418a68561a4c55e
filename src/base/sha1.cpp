/*
 * Computes SHA-1 in one pass over bytes already in memory, and builds hex text and version 5 UUIDs
 * from the digest. sha1 feeds compress the whole 64-byte blocks in order, then the padded tail;
 * the five state words carry the result from block to block.
 */
#include "base/sha1.h"

#include <cstddef>

namespace paperlark {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// bits must be from 1 to 31, since a shift by 32 is undefined; the calls use 1, 5 and 30.
std::uint32_t rotate_left(std::uint32_t value, int bits) {
    return (value << bits) | (value >> (32 - bits));
}

// Reads exactly 64 bytes from block and updates h in place.
void compress(std::array<std::uint32_t, 5>& h, const std::uint8_t* block) {
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
        // Big-endian on any machine. Widening first matters: a byte of 0x80 or more, shifted by 24
        // as an int, would not fit.
        w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
               std::uint32_t{block[4 * i + 2]} << 8 | std::uint32_t{block[4 * i + 3]};
    }
    for (int i = 16; i < 80; ++i)
        w[i] = rotate_left(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
        std::uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5a827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ed9eba1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8f1bbcdc;
        } else {
            f = b ^ c ^ d;
            k = 0xca62c1d6;
        }
        const std::uint32_t t = rotate_left(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotate_left(b, 30);
        b = a;
        a = t;
    }
    // Adds the state from before the block; the sums wrap at 32 bits, as SHA-1 requires.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

}  // namespace

Sha1Digest sha1(std::string_view bytes) {
    std::array<std::uint32_t, 5> h = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // Rounded down to full blocks: 150 bytes give 128, leaving 22.
    std::size_t whole = bytes.size() / 64 * 64;
    for (std::size_t i = 0; i < whole; i += 64) compress(h, data + i);

    // The rest, the bit 1, zeros and the length in bits: one or two blocks.
    std::uint8_t tail[128] = {};
    const std::size_t rest = bytes.size() - whole;
    for (std::size_t i = 0; i < rest; ++i) tail[i] = data[whole + i];
    tail[rest] = 0x80;
    // The mark and the length take 9 bytes, so a rest of 55 just fits one block and 56 needs two.
    const std::size_t tail_size = rest < 56 ? 64 : 128;
    const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
    // Written from the last byte backwards, which makes the length big-endian.
    for (std::size_t i = 0; i < 8; ++i)
        tail[tail_size - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    for (std::size_t i = 0; i < tail_size; i += 64) compress(h, tail + i);

    Sha1Digest digest;
    for (std::size_t i = 0; i < 20; ++i) {
        // Byte 5 is the second highest of h[1], shifted down by 16.
        digest[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
    }
    return digest;
}

std::string sha1_hex(std::string_view bytes) {
    std::string text;
    for (const std::uint8_t byte : sha1(bytes)) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0f];
    }
    return text;
}

std::string uuid_v5(const Uuid& name_space, std::string_view name) {
    // The name space goes in as raw bytes, not as its hyphenated text, which would give another
    // UUID.
    std::string input(name_space.begin(), name_space.end());
    input.append(name);
    const Sha1Digest digest = sha1(input);
    Uuid uuid;
    // The digest is longer than a UUID; its last bytes are dropped.
    for (std::size_t i = 0; i < uuid.size(); ++i) uuid[i] = digest[i];
    // Keeps the low four bits: 0xab becomes 0x5b.
    uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0f) | 0x50);  // version 5
    uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3f) | 0x80);  // RFC 4122 variant
    std::string text;
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHex[uuid[i] >> 4];
        text += kHex[uuid[i] & 0x0f];
    }
    return text;
}

}  // namespace paperlark
