/*
 * Checks the conversion between UTF-8 and other encodings in both directions, and the rules for
 * encoding names. Fixed byte strings pin down decode() and encode() first; decode() then serves as
 * the reference for the two reusable classes, Checker, which only reports validity, and Decoder,
 * which converts many texts with one object. Those comparisons run over all two-byte strings and
 * over damaged text from a generator with a fixed seed, so a failure repeats on the next run. The
 * later tests cover what encode() does with characters the target lacks, and which encoding a
 * label stands for.
 */
#include "base/codec.h"

#include "base/encoding_labels.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace paperlark {
namespace {

struct DecodeCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::string encoding;
    std::string bytes;
    std::string utf8;
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

// An invalid byte must not swallow valid ones after it: in GBK "\xff\xfe\x41" the FF becomes
// U+FFFD and FE 41 still decodes as a pair, and in UTF-8 "\xc3\x28" the "(" survives. A sequence
// cut off at the end gives one U+FFFD for its bytes together (E4 B8), while an encoded surrogate
// (ED A0 80) gives one for each byte.
TEST_P(Decode, GivesReplacementCharactersForInvalidBytes) {
    EXPECT_EQ(codec::decode(GetParam().bytes, GetParam().encoding), GetParam().utf8);
}

// UTF-16 strings contain zero bytes, so they are built with an explicit length; a plain literal
// would end at the first zero. "\xff\xfe" stands apart from "A" because a hex escape takes in all
// the hex digits that follow. Without a mark the low byte comes first: 2C 7B is U+7B2C, 第. U+001A
// is an ordinary character here and must come out as itself in either byte order.
INSTANTIATE_TEST_SUITE_P(
    Codec, Decode,
    ::testing::Values(DecodeCase{"gbk_stray_lead", "gbk", "\xff\xfe\x41", "\uFFFD\uFA0D"},
                      DecodeCase{"gbk_lone_80", "gbk", "\x80", "\uFFFD"},
                      DecodeCase{"gbk_text", "GBK", "\xb5\xda\xd2\xbb\xd5\xc2", "第一章"},
                      DecodeCase{"gb2312_alias", "gb2312", "\xb5\xda", "第"},
                      DecodeCase{"gb18030_four_byte", "GB18030", "\x81\x30\x81\x30", "\u0080"},
                      DecodeCase{"big5_stray", "big5", "\xa4\x40\xff", "\u4E00\uFFFD"},
                      DecodeCase{"utf8_bad_trail", "utf-8", "\xc3\x28", "\uFFFD("},
                      DecodeCase{"utf8_surrogate", "UTF8", "\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
                      DecodeCase{"utf8_truncated", "utf-8", "\x61\xe4\xb8", "a\uFFFD"},
                      DecodeCase{"utf8_private_use_is_valid", "utf-8", "\xee\x80\x80", "\uE000"},
                      DecodeCase{"latin1", "latin-1", "caf\xe9", "café"},
                      DecodeCase{"shift_jis", "shift_jis", "\x82\xa0", "あ"},
                      DecodeCase{"unicode_no_mark_is_little_endian", "Unicode",
                                 std::string("A\0\x2c\x7b", 4), "A第"},
                      DecodeCase{"unicode_le_mark", "unicode",
                                 std::string("\xff\xfe"
                                             "A\0",
                                             4),
                                 "A"},
                      DecodeCase{"unicode_be_mark", "Unicode", std::string("\xfe\xff\0A", 4), "A"},
                      DecodeCase{"unicode_be_substitute_character", "Unicode",
                                 std::string("\xfe\xff\0\x1a", 4), "\x1a"},
                      DecodeCase{"unicode_le_substitute_character", "Unicode",
                                 std::string("\x1a\0", 2), "\x1a"},
                      DecodeCase{"unicode_odd_byte", "Unicode", std::string("A\0B", 3), "A\uFFFD"}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(Codec, TellsWhetherAnythingWasInvalid) {
    const std::pair<std::string, std::string> valid[] = {
        {"utf-8", "第 \xef\xbf\xbd"},  // a real U+FFFD is no fault
        {"gbk", "\xb5\xda"},
        {"Unicode", std::string("\xff\xfe"
                                "A\0",
                                4)},
    };
    const std::pair<std::string, std::string> invalid[] = {
        {"utf-8", "\xc3\x28"}, {"gbk", "\xff\xfe\x41"}, {"gbk", "\x80"}, {"big5", "\xa4\x40\xff"}};
    for (const auto& [encoding, bytes] : valid) {
        // Starts with the opposite of the expected result, here and in the loop below, so the test
        // fails if decode() leaves the flag untouched.
        bool had_invalid = true;
        codec::decode(bytes, encoding, &had_invalid);
        EXPECT_FALSE(had_invalid) << encoding;
    }
    for (const auto& [encoding, bytes] : invalid) {
        bool had_invalid = false;
        codec::decode(bytes, encoding, &had_invalid);
        EXPECT_TRUE(had_invalid) << encoding;
    }
}

// The reference answer for the Checker tests: a full decode whose text is thrown away and whose
// flag is kept.
bool decodes_cleanly(const std::string& bytes, const std::string& encoding) {
    bool had_invalid = false;
    codec::decode(bytes, encoding, &had_invalid);
    return !had_invalid;
}

// The checker answers without converting; it must agree with decode() on every input.
TEST(Checker, AgreesWithDecodeOnEveryPairAndOnRandomText) {
    for (const char* encoding : {"gbk", "gb18030", "big5", "shift_jis"}) {
        codec::Checker checker(encoding);
        // The high byte comes first, so 0xb5da tests "\xb5\xda". The same checker takes all 65536
        // strings, so nothing may carry over from one to the next.
        for (int pair = 0; pair < 65536; ++pair) {
            const std::string bytes{static_cast<char>(pair >> 8), static_cast<char>(pair & 0xff)};
            ASSERT_EQ(checker.valid(bytes), decodes_cleanly(bytes, encoding))
                << encoding << " " << std::hex << pair;
        }
    }
    std::uint32_t seed = 12345;
    // A linear congruential generator; the unsigned arithmetic wraps modulo 2^32. Byte values are
    // taken from the top eight bits because the low bits of such a generator repeat after short
    // periods.
    const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (const char* encoding : {"utf-8", "gbk", "gb18030", "big5", "euc-kr", "windows-1252",
                                 "latin-1", "euc-jp", "Unicode"}) {
        codec::Checker checker(encoding);
        const std::string text = codec::encode("第一章 少年\r\n夜色渐深。", encoding);
        for (int round = 0; round < 3000; ++round) {
            std::string bytes = text;
            for (int k = static_cast<int>(next() % 3); k > 0; --k)
                bytes[next() % bytes.size()] = static_cast<char>(next() >> 24);
            // Cutting off up to two bytes can leave a multibyte character unfinished at the end of
            // the input.
            bytes.resize(bytes.size() - next() % 3);
            ASSERT_EQ(checker.valid(bytes), decodes_cleanly(bytes, encoding)) << encoding;
        }
    }
}

// One decoder for many texts, its table and its reused buffers included, gives what
// decode() gives text by text.
TEST(Decoder, GivesWhatDecodeGivesOnEveryPairAndOnRandomText) {
    // The two report in opposite senses: decode() sets its flag for invalid input, while the
    // decoder returns true for valid input. out still holds the previous text on entry, so the
    // decoder must replace it and not append to it.
    const auto expect_same = [](codec::Decoder& decoder, const std::string& bytes,
                                const std::string& encoding, std::string& out) {
        bool invalid = false;
        const std::string expected = codec::decode(bytes, encoding, &invalid);
        const bool valid = decoder.decode(bytes, out);
        return out == expected && valid == !invalid;
    };
    std::string out;
    // big5-hkscs has pairs that decode beyond U+FFFF or to two characters.
    for (const char* encoding :
         {"gbk", "gb18030", "big5", "big5-hkscs", "shift_jis", "windows-1252"}) {
        codec::Decoder decoder(encoding);
        for (int pair = 0; pair < 65536; ++pair) {
            // The letters let the pair interact with its neighbours: when its second byte is a
            // lead byte, the "b" may be read as the trail, as in GBK B5 62.
            const std::string bytes{'a', static_cast<char>(pair >> 8),
                                    static_cast<char>(pair & 0xff), 'b'};
            ASSERT_TRUE(expect_same(decoder, bytes, encoding, out))
                << encoding << " " << std::hex << pair;
            // Keeps "a" and the pair's first byte, so a lead byte meets the end of the input
            // without its trail.
            ASSERT_TRUE(expect_same(decoder, bytes.substr(0, 2), encoding, out))
                << encoding << " " << std::hex << pair;
        }
    }
    std::uint32_t seed = 54321;
    const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    // GB18030's four-byte sequences go through the converter, the rest through the table.
    {
        codec::Decoder decoder("gb18030");
        codec::Checker checker("gb18030");
        const std::string text = codec::encode("第一章\u0080少年😀夜色•渐深", "gb18030");
        for (int round = 0; round < 3000; ++round) {
            std::string bytes = text;
            // Since C++17 the right side of an assignment is evaluated first, so the new value is
            // drawn before the position.
            bytes[next() % bytes.size()] = static_cast<char>(next() >> 24);
            ASSERT_TRUE(expect_same(decoder, bytes, "gb18030", out)) << round;
            ASSERT_EQ(checker.valid(bytes), decodes_cleanly(bytes, "gb18030")) << round;
        }
    }
    for (const char* encoding :
         {"utf-8", "gbk", "gb18030", "big5", "euc-kr", "windows-1252", "euc-jp", "Unicode"}) {
        codec::Decoder decoder(encoding);
        std::string text;
        for (int round = 0; round < 2000; ++round) {
            // Lengths from nothing to well past the buffers of the texts before.
            if (round % 400 == 0) text.clear();
            // The text grows by one piece a round and starts over every 400 rounds, so the decoder
            // also meets a short text right after its longest. The third argument is false only
            // for the first piece of a text.
            text += codec::encode("第一章 少年\r\nLong ASCII runs, then 夜色渐深。€", encoding,
                                  !text.empty());
            std::string bytes = text;
            for (int k = static_cast<int>(next() % 3); k > 0; --k)
                bytes[next() % bytes.size()] = static_cast<char>(next() >> 24);
            bytes.resize(bytes.size() - next() % 3);
            ASSERT_TRUE(expect_same(decoder, bytes, encoding, out)) << encoding << " " << round;
            // The undamaged text follows the damaged one through the same decoder, so state left
            // by a broken or cut-off sequence would show here.
            ASSERT_TRUE(expect_same(decoder, text, encoding, out)) << encoding << " " << round;
        }
    }
    EXPECT_THROW(codec::Decoder("klingon"), codec::UnknownEncoding);
}

// In the first group the bytes 0A and 0D occur only as line ends, so they can be rewritten without
// decoding. In UTF-16 a line feed takes two bytes, and 0A is also half of other characters such as
// U+4E0A; ibm-037 is EBCDIC, with another code for line feed; in hz and iso-2022-jp the meaning of
// a byte depends on escape sequences before it.
TEST(Checker, RewritesLineEndsOnBytesOnlyWhereTheyAreBytes) {
    for (const char* encoding : {"utf-8", "gbk", "GB18030", "big5", "shift_jis", "latin-1"})
        EXPECT_TRUE(codec::Checker(encoding).line_ends_are_bytes()) << encoding;
    for (const char* encoding : {"Unicode", "UTF-16BE", "ibm-037", "hz", "iso-2022-jp"})
        EXPECT_FALSE(codec::Checker(encoding).line_ends_are_bytes()) << encoding;
    EXPECT_THROW(codec::Checker("klingon"), codec::UnknownEncoding);
}

TEST(Codec, KnowsNamesThroughAliasesCaseInsensitively) {
    for (const char* name : {"utf-8", "UTF8", "gbk", "GB18030", "gb2312", "big5", "shift_jis",
                             "latin-1", "Unicode", "unicode", "UTF-16"}) {
        EXPECT_TRUE(codec::known(name)) << name;
    }
    for (const char* name : {"", "utf-9", "no such"}) EXPECT_FALSE(codec::known(name)) << name;
    // The name has five characters with a zero byte in the middle. A lookup that stopped at the
    // zero would find "gbk", so the full length must count.
    EXPECT_FALSE(codec::known(std::string("gbk\0x", 5)));
    EXPECT_THROW(codec::decode("a", "utf-9"), codec::UnknownEncoding);
    EXPECT_THROW(codec::encode("a", ""), codec::UnknownEncoding);
}

// The bytes are the mark FF FE, then 41 00 for "A" and 2C 7B for 第, six in all. Decoding takes the
// mark off again, so the round trip adds no U+FEFF to the text.
TEST(Codec, EncodesUnicodeLittleEndianWithMark) {
    EXPECT_EQ(codec::encode("A第", "Unicode"), std::string("\xff\xfe"
                                                           "A\0\x2c\x7b",
                                                           6));
    EXPECT_EQ(codec::decode(codec::encode("第一章\n", "Unicode"), "Unicode"), "第一章\n");
}

TEST(Codec, EncodesWhatTheTargetLacksWithoutLosingText) {
    EXPECT_EQ(codec::encode("第一章", "gbk"), "\xb5\xda\xd2\xbb\xd5\xc2");
    // A no-break space has no GBK form: it becomes a plain space.
    EXPECT_EQ(codec::encode("a\u00a0b", "gbk"), "a b");
    EXPECT_EQ(codec::encode("a\u00a0b", "utf-8"), "a\u00a0b");
    // The literal is split because "b" is a hex digit and would be read as part of the escape.
    EXPECT_EQ(codec::encode("a\u00a0b", "latin-1"),
              "a\xa0"
              "b");
    // Other characters become the encoding's substitution character.
    EXPECT_EQ(codec::encode("x😀y", "big5"), "x\xa1\x48y");
    EXPECT_EQ(codec::encode("😀", "gb18030"), "\x94\x39\xfc\x36");
}

// What the target lacks is counted; GBK labels write it in GB18030, which reads them.
struct ReplacementCase {
    const char* name;
    std::string text;
    const char* encoding;
    std::string bytes;
    std::size_t replaced;
};

// Only a real loss is counted. A no-break space written as a space, a dropped zero-width space,
// and a U+FFFD already in the text that becomes Big5's A1 48 all leave the count at 0, while an
// emoji turned into the same A1 48 counts as 1.
TEST(Codec, CountsWhatItReplaces) {
    const std::string emoji = codec::encode("😀", "gb18030");
    const std::string yoshi = codec::encode("𠮷", "gb18030");
    // The euro sign in a GBK label is written as A2 E3 and not as the single byte 80, which
    // decode() rejects for "gbk".
    const ReplacementCase cases[] = {
        {"gbk_as_gbk", "第一章 少年", "gbk", "\xb5\xda\xd2\xbb\xd5\xc2 \xc9\xd9\xc4\xea", 0},
        {"gbk_emoji", "x😀y", "gbk", "x" + emoji + "y", 0},
        {"gb2312_outside_gbk", "𠮷😀", "gb2312", yoshi + emoji, 0},
        {"gbk_euro", "a€b", "x-gbk",
         "a\xa2\xe3"
         "b",
         0},
        {"gbk_no_break_space", "a\u00a0b", "gbk", "a b", 0},
        {"gbk_zero_width_space", "a\u200bb", "gbk", "ab", 0},
        {"windows_1252_modifier", "a\u02c8b\u00e9", "windows-1252", "a?b\xe9", 1},
        {"latin1_label", "\u02c8\u02c8", "iso-8859-1", "??", 2},
        {"big5_emoji", "天😀", "big5", "\xa4\xd1\xa1\x48", 1},
        {"big5_private_use", "\ue000", "big5", "\xa1\x48", 1},
        {"big5_replacement_character", "\ufffd", "big5", "\xa1\x48", 0},
        {"utf8", "😀", "utf-8", "😀", 0},
    };
    for (const ReplacementCase& c : cases) {
        // No case expects 99, so the test fails unless encode() sets the count itself, also when
        // nothing was replaced.
        std::size_t replaced = 99;
        EXPECT_EQ(codec::encode(c.text, c.encoding, false, &replaced), c.bytes) << c.name;
        EXPECT_EQ(replaced, c.replaced) << c.name;
    }
    // Every character outside GBK reads back.
    const std::string rare = "鈇𫓧𠮷😀€\ue000\ue815";
    EXPECT_EQ(codec::decode(codec::encode(rare, "gbk"), "gbk"), rare);
}

// What is written must read back: no private-use character, no stray 0x80, and no
// substitution character that the reader would refuse.
TEST(Codec, WritesOnlyWhatReadsBack) {
    const std::string awkward = "a€😀�第";
    for (const char* encoding : {"gbk", "big5", "shift_jis", "euc-kr", "euc-jp", "gb2312"}) {
        const std::string bytes = codec::encode(awkward, encoding);
        EXPECT_TRUE(codec::Checker(encoding).valid(bytes)) << encoding;
    }
    // The euro sign has a Big5 form, A3 E1, and is kept; A1 48 takes the place of what cannot be
    // written, and 第 follows as B2 C4.
    EXPECT_EQ(codec::encode(awkward, "big5"), "a\xa3\xe1\xa1\x48\xa1\x48\xa1\x48\xb2\xc4");
    // Where the reader accepts them, they stay.
    EXPECT_EQ(codec::decode(codec::encode(awkward, "gb18030"), "gb18030"), awkward);
    EXPECT_EQ(codec::decode(codec::encode(awkward, "gbk"), "gbk"), awkward);
}

TEST(Codec, CountsCodePoints) {
    // Three Chinese characters, a space, a letter and an emoji make 6, though they take 15 bytes
    // in UTF-8 and 7 units in UTF-16.
    EXPECT_EQ(codec::count_code_points("第一章 A😀"), 6u);
    EXPECT_EQ(codec::count_code_points(""), 0u);
}

// Labels are read the way browsers read them; the ICU converters of the same names would
// read "gb2312" as strict GB2312 (losing 镕, 堃 and 喆) and "big5" without HKSCS.
struct LabelCase {
    std::string label;
    std::string_view encoding;  // the WHATWG name
    std::string bytes;
    std::string utf8;
};

TEST(EncodingLabels, DecodeAsBrowsersDoAndWriteWhatTheyRead) {
    // 镕 is E9 46, 堃 is 88 D2 and 喆 is 86 B4. Each has a byte below A1, outside the range GB2312
    // uses for its pairs, so only the wider GBK table reads them.
    const std::string gbk_names = "\xd6\xec\xe9\x46\xbb\xf9\x20\x88\xd2\x20\x86\xb4";
    const LabelCase cases[] = {
        {"gb2312", "gbk", gbk_names, "朱镕基 堃 喆"},
        {" GB_2312-80\t", "gbk", gbk_names, "朱镕基 堃 喆"},
        {"x-gbk", "gbk", gbk_names, "朱镕基 堃 喆"},
        {"chinese", "gbk", gbk_names, "朱镕基 堃 喆"},
        {"gbk", "gbk", "\x81\x30\x81\x30", "\u0080"},  // the GB18030 decoder
        {"big5", "big5", "\x9d\xf2\x9d\xef", "𨋢嘅"},  // HKSCS
        {"latin1", "windows-1252", "\x80\x93", "€“"},
        {"ISO-8859-1", "windows-1252", "caf\xe9", "café"},
        {"ascii", "windows-1252", "\x93", "“"},
        {"shift_jis", "shift_jis", "\x82\xa0", "あ"},
        {"sjis", "shift_jis", "\x82\xa0", "あ"},
        {"euc-kr", "euc-kr", "\xb0\xa1", "가"},
        {"koi8-u", "koi8-u", "\xbd", "Ґ"},
        {"utf-16le", "utf-16le", std::string("a\0", 2), "a"},
        {"unicodefffe", "utf-16be", std::string("\0a", 2), "a"},
        {"utf8", "utf-8", "\xe7\xac\xac", "第"},
    };
    for (const LabelCase& c : cases) {
        // Labels match in any letter case and with blanks around them, as in " GB_2312-80\t".
        // Several labels lead to one encoding: "latin1" and "ascii" both mean windows-1252, where
        // 80 is the euro sign and 93 a quotation mark.
        EXPECT_EQ(codec::whatwg_encoding(c.label), c.encoding) << c.label;
        bool invalid = true;
        EXPECT_EQ(codec::decode(c.bytes, c.label, &invalid), c.utf8) << c.label;
        EXPECT_FALSE(invalid) << c.label;
        codec::Decoder decoder(c.label);
        std::string out;
        EXPECT_TRUE(decoder.decode(c.bytes, out)) << c.label;
        EXPECT_EQ(out, c.utf8) << c.label;
        // A file written in the label holds what a page in it held.
        EXPECT_EQ(codec::decode(codec::encode(c.utf8, c.label), c.label), c.utf8) << c.label;
    }
    // Written under the narrower label, the names give the same bytes they were read from.
    EXPECT_EQ(codec::encode("朱镕基 堃 喆", "gb2312"), gbk_names);
    EXPECT_EQ(codec::whatwg_encoding("klingon"), std::nullopt);
    // Blanks are ignored only around a label; further text after a known one makes it unknown.
    EXPECT_EQ(codec::whatwg_encoding("gb2312 x"), std::nullopt);
}

// The box's own names keep what they wrote before: GBK for "gbk" (GB18030's four-byte
// sequences only for what GBK lacks), GB18030 for "gb18030", UTF-16 with a mark for
// "Unicode".
TEST(EncodingLabels, TheBoxNamesWriteAsBefore) {
    EXPECT_EQ(codec::encode("\u0080", "gbk"), "\x81\x30\x81\x30");
    EXPECT_EQ(codec::encode("\u0080", "gb18030"), "\x81\x30\x81\x30");
    EXPECT_EQ(codec::encode("A", "Unicode"), std::string("\xff\xfe"
                                                         "A\0",
                                                         4));
    // UTF-8, unlike "Unicode", is written without a mark, so the bytes equal the input.
    EXPECT_EQ(codec::encode("第", "utf-8"), "第");
}

}  // namespace
}  // namespace paperlark
