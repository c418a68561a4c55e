/*
 * Checks the SHA-1 digest in hex against known values, and the name-based UUID built for a URL
 * namespace.
 */
#include "base/sha1.h"

#include <gtest/gtest.h>

#include <string>

namespace paperlark {
namespace {

// The padding needs one byte and an eight-byte length: 55 bytes just fill a 64-byte block (55 + 1
// + 8), while 56 spill into a second. 63, 64 and 65 lie around the block size itself.
TEST(Sha1, KnownDigestsAcrossBlockBoundaries) {
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
        {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
        {std::string(65, 'a'), "11655326c708d70319be2610e8a57d9a5b959d3b"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"第一章", "be6d241ec3a7e55eb0bbb3c7972dfb96d490ace7"},
    };
    for (const auto& c : cases) EXPECT_EQ(sha1_hex(c.input), c.digest) << c.input.size();
}

// The 5 that opens the third group is the UUID version.
TEST(Sha1, NameBasedUuid) {
    // As Python's uuid.uuid5(uuid.NAMESPACE_URL, ...) gives it.
    EXPECT_EQ(uuid_v5(kUrlNamespace, "http://www.example.com/book/\n书名"),
              "351c17aa-8d71-5f87-9374-cf77a2125684");
}
}  // namespace
}  // namespace paperlark
