/*
 * Checks the rules that tell a block page from a chapter. Each table row becomes one test: its
 * fields are copied into Settings, BlockRules is built from those, and its verdict on the text and
 * HTTP status is compared with the row's. Width folding, which lets a phrase match text written in
 * the other width, is also tested by itself.
 */
#include "retrieval/block_page.h"

#include <gtest/gtest.h>

namespace paperlark {
namespace {

struct BlockCase {
    const char* name;
    std::size_t min_chars;
    std::vector<std::string> phrases;
    // Statuses from 400 up block when this is set; without it, even 429 passes.
    bool http_error_fails;
    std::string text;
    long status;
    bool blocked;
};

class Blocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(Blocks, ByTheUsersRules) {
    const BlockCase& c = GetParam();
    Settings settings;
    settings.min_chapter_chars = c.min_chars;
    settings.block_phrases = c.phrases;
    settings.http_errors_fail = c.http_error_fails;
    EXPECT_EQ(BlockRules(settings).blocks(c.text, c.status), c.blocked);
}

// The minimum counts code points, the line break included: 3 + 1 + 10. In UTF-8 the text is 40
// bytes, so a byte count would let it pass the minimum of 15.
const std::string kChapter = "第一章\n少年握紧手中的长剑。";  // 14 characters

INSTANTIATE_TEST_SUITE_P(
    Cases, Blocks,
    ::testing::Values(
        BlockCase{"NoRulesNothingBlocks", 0, {}, false, "", 503, false},
        BlockCase{"FewerCharactersThanTheMinimum", 15, {}, false, kChapter, 200, true},
        BlockCase{"ExactlyTheMinimumCountsInCodePoints", 14, {}, false, kChapter, 200, false},
        BlockCase{"EmptyTextUnderAMinimum", 1, {}, false, "", 200, true},
        BlockCase{"PhraseInTheText",
                  0,
                  {"访问太频繁", "稍后"},
                  false,
                  "<访问太频繁，请稍后再试>",
                  200,
                  true},
        BlockCase{"NoPhraseInTheText", 0, {"访问太频繁"}, false, kChapter, 200, false},
        BlockCase{"FullWidthTextMatchesHalfWidthPhrase",
                  0,
                  {"www.abc.com"},
                  false,
                  "请访问ｗｗｗ．ａｂｃ．ｃｏｍ阅读",
                  200,
                  true},
        BlockCase{"FullWidthPhraseMatchesHalfWidthText",
                  0,
                  {"ＶＩＰ章节"},
                  false,
                  "本章为VIP章节",
                  200,
                  true},
        BlockCase{"IdeographicSpaceFoldsToASpace", 0, {"a b"}, false, "a\u3000b", 200, true},
        BlockCase{"NoCaseFolding", 0, {"vip"}, false, "VIP", 200, false},
        BlockCase{"StatusFromFourHundredWhenAsked", 0, {}, true, kChapter, 400, true},
        BlockCase{"StatusBelowFourHundred", 0, {}, true, kChapter, 399, false},
        BlockCase{"StatusIgnoredUnlessAsked", 0, {}, false, kChapter, 429, false}),
    [](const ::testing::TestParamInfo<BlockCase>& param_info) {
        // GoogleTest makes this part of the test's name, so case names must be unique and hold
        // just letters, digits or underscores.
        return std::string(param_info.param.name);
    });

TEST(FoldWidth, OnlyFullWidthAsciiAndTheIdeographicSpace) {
    EXPECT_EQ(fold_width("！～Ａｚ０，\u3000"), "!~Az0, ");
    // Neighbours of the range, CJK punctuation and broken sequences stay.
    EXPECT_EQ(fold_width("\uFF00\uFF5F。、「"), "\uFF00\uFF5F。、「");
    // These are the first two bytes of a character such as U+FF01 (EF BC 81); cut short, they must
    // come back unchanged.
    EXPECT_EQ(fold_width("\xEF\xBC"), "\xEF\xBC");
}

}  // namespace
}  // namespace paperlark
