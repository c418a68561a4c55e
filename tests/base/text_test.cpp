#include "base/text.h"

#include <gtest/gtest.h>

namespace paperlark {
namespace {

// One set of blanks for the whole program: ASCII white space, no-break, ideographic, en
// and em spaces; zero-width spaces only at the ends.
TEST(Text, BlanksAreTrimmedAndCollapsedAlike) {
    const struct {
        const char* text;
        const char* trimmed;
        const char* collapsed;
    } cases[] = {
        {"  第一章\t", "第一章", "第一章"},
        {"\u3000\u3000第一章\u00A0", "第一章", "第一章"},
        {"\u2002第一章 \u2003风雨\r\n", "第一章 \u2003风雨", "第一章 风雨"},
        {"\u200B第一章\u200B", "第一章", "\u200B第一章\u200B"},
        {"第一\u200B章", "第一\u200B章", "第一\u200B章"},
        {"\v\f", "", ""},
        {"", "", ""},
        {"第\u3000\u3000\u00A0一", "第\u3000\u3000\u00A0一", "第 一"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trimmed(c.text), c.trimmed) << c.text;
        EXPECT_EQ(collapse_blanks(c.text), c.collapsed) << c.text;
    }
    // A character that merely shares bytes with a blank is none.
    EXPECT_EQ(blank_width("\u3001", 0), 0u);  // 、
    EXPECT_EQ(trimmed("好\u3001"), "好\u3001");
}

TEST(Text, CaseIsFoldedForAsciiOnly) {
    EXPECT_EQ(ascii_lower("HTTPS://Ex.COM/Ä第"), "https://ex.com/Ä第");
    EXPECT_TRUE(starts_with_any_case("HtTp://x", "http://"));
    EXPECT_FALSE(starts_with_any_case("http:", "http://"));
    EXPECT_FALSE(starts_with_any_case("ftp://x", "http://"));
}

}  // namespace
}  // namespace paperlark
