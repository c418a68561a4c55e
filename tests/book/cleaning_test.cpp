// Advertising lines found in generated books with known stamps, the rules that remove
// them, the rules file, and Traditional to Simplified.
#include "book/cleaning.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/fold.h"
#include "base/pattern.h"
#include "book/cleaning_choice.h"
#include "book/simplify.h"
#include "book/stamped_book.h"

namespace paperlark {
namespace {

using cleaning::Candidate;
using cleaning::Kind;

TEST(Cleaning, FindsTheStampsAndLeavesTheStoryUnchecked) {
    cleaning::Finder finder;
    for (const std::string& chapter : testing::stamped_book()) finder.add_chapter(chapter);
    const std::vector<Candidate> found = finder.candidates();
    const auto find = [&](std::string_view text) -> const Candidate* {
        for (const Candidate& c : found)
            if (c.text == text) return &c;
        return nullptr;
    };
    const struct {
        std::string_view text;
        bool listed;
        bool checked;
        std::size_t chapters;
        Kind kind;
    } expected[] = {
        {"请记住本书首发域名：ｂｉｑｕｇｅ．ｃｏｍ", true, true, 10, Kind::Line},
        {"手机版阅读网址：m.bi\u200Bquge.com", true, true, 10, Kind::Line},
        {"ⓑⓘⓠⓤⓖⓔ．ⓒⓞⓜ 天才一秒记住", true, true, 4, Kind::Line},
        {"请记住本书首发域名：biquge.la", true, true, 4, Kind::Fragment},
        {"“师父！”", true, false, 5, Kind::Line},
        {"叮！系统提示：任务完成。", true, false, 4, Kind::Line},
        {"他点点头。", false, false, 0, Kind::Line},
        {"他走了1步。请记住本书首发域名：biquge.la。她笑了。", false, false, 0, Kind::Line},
    };
    for (const auto& e : expected) {
        const Candidate* c = find(e.text);
        ASSERT_EQ(c != nullptr, e.listed) << e.text;
        if (!c) continue;
        EXPECT_EQ(c->checked, e.checked) << e.text;
        EXPECT_EQ(c->chapters, e.chapters) << e.text;
        EXPECT_EQ(c->kind, e.kind) << e.text;
    }
    // Nothing else: no heading, no line with "Mr.Li", no line of the story told once.
    EXPECT_EQ(found.size(), 6u);
    EXPECT_EQ(finder.chapters(), 10u);
}

// Story lines that look a little like a site's notice, at a chapter's start and end.
TEST(Cleaning, StoryLinesThatLookLikeNoticesAreNotListed) {
    cleaning::Finder finder;
    for (int n = 1; n <= 5; ++n) {
        const std::string number = std::to_string(n);
        finder.add_chapter("第" + number + "章\n　　Mr. Wang笑了笑，没有说话。" + number +
                           "\n　　他喊道：“Dr.Ren，快来！”" + number + "\n　　晚上8点VIP包厢见。" +
                           number + "\n　　他打开手机上的打车APP，输入了地址。" + number + "\n" +
                           (n == 1 ? "这本书的首发地址在哪里，他也不知道。\n" : "") +
                           "　　他记住了这个网站。" + number + "\n");
    }
    for (const Candidate& c : finder.candidates()) ADD_FAILURE() << c.text;
}

TEST(Cleaning, FoldsWhatReadersSeeAlike) {
    EXPECT_EQ(fold::text("请记住 ｂｉｑｕｇｅ．ＣＯＭ\u200B！"), "请记住biquge.com!");
    EXPECT_EQ(fold::text("ⓑⓘⓠⓤⓖⓔ．ⓒⓞⓜ"), "biquge.com");
    EXPECT_EQ(fold::text("Ｍ.XXX.La"), "m.xxx.la");
    // The byte runs of the quick path fold as the character-by-character one does.
    const std::vector<std::string> pieces = {
        "第",     "章",     "　", "，", "Ａ", "ｚ", "A",      " ",        "\t",   "、", "〶", "〸",
        "\u3035", "\u302A", "㐀", "䷀", "é",  "Ⓑ",  "\u200B", "\xE4\xB8", "\xFF", "😀",  "ﬁ",  "."};
    std::uint32_t seed = 7;
    for (int round = 0; round < 2000; ++round) {
        std::string line;
        for (int k = 0; k < 12; ++k) {
            seed = seed * 1664525u + 1013904223u;
            line += pieces[(seed >> 16) % pieces.size()];
        }
        ASSERT_EQ(fold::text(line), fold::mapped(line).text) << line;
    }
    EXPECT_TRUE(cleaning::looks_like_advert(fold::text("天才一秒记住本站地址")));
    EXPECT_TRUE(cleaning::looks_like_advert(fold::text("biquge点com")));
    EXPECT_FALSE(cleaning::looks_like_advert(fold::text("Mr.Li 说，3.14 不是网址")));
    EXPECT_FALSE(cleaning::looks_like_advert(fold::text("最新章节请到本站阅读")));
}

TEST(Cleaning, RulesRemoveLinesAndFragmentsAndBadPatternsAreMarked) {
    std::vector<cleaning::Rule> rules = cleaning::parse_rules(
        "# 注释\n"
        "请记住本书首发域名：ｂｉｑｕｇｅ．ｃｏｍ\n"
        "请记住本书首发域名：biquge.la\n"
        "“师父！”\n"
        "\n"
        "re:^手机版.*$\n"
        "re:(未闭合\n"
        "re:(a+)+$\n");
    ASSERT_EQ(rules.size(), 6u);
    cleaning::Cleaner cleaner(rules);
    EXPECT_TRUE(rules[4].error.starts_with("正则表达式括号不配对")) << rules[4].error;
    cleaning::Counts counts;
    const std::string cleaned = cleaner.clean(
        "第1章\n请记住本书首发域名：biquge.com\n　　他走了。请记住本书首发域名：biquge."
        "la。她笑了。\n"
        "　　他喊道：“师父！”\n“师父！”\n手机版阅读网址：m.biquge.com\n" +
            std::string(40, 'a') + "b\n结尾",
        counts);
    EXPECT_EQ(cleaned, "第1章\n　　他走了。她笑了。\n　　他喊道：“师父！”\n" +
                           std::string(40, 'a') + "b\n结尾");
    EXPECT_EQ(counts.lines, 3u);
    EXPECT_EQ(counts.fragments, 1u);
    // The pattern that backtracks without end is stopped on that line and marked, not hung
    // on; other lines still go through it.
    EXPECT_EQ(rules[5].error, "在有些行上匹配用时过长，这些行未按此规则处理");
    counts = {};
    EXPECT_EQ(cleaner.clean("第2章\naaa\n正文", counts), "第2章\n正文");
    EXPECT_TRUE(rules[0].error.empty());
}

// A line made of a stamp goes whole; a story line that names a site keeps its words.
TEST(Cleaning, WhatIsLeftOfAStampGoesWithIt) {
    std::vector<cleaning::Rule> rules = cleaning::parse_rules(
        "请记住本书首发域名：ｂｉｑｕｇｅ５．ｃｏｍ\n"
        "天才一秒记住本站地址：[笔趣阁] https://www.bqg55.cc\n"
        "re:bqg66\\.cc\n");
    cleaning::Cleaner cleaner(rules);
    const struct {
        std::string_view line;
        std::string_view left;  // empty: the line goes
    } cases[] = {
        // A domain left over.
        {"请记住本书首发域名：ｂｉｑｕｇｅ５．ｃｏｍ。笔趣阁手机版阅读网址：ｍ．ｂｉｑｕｇｅ５．ｃ"
         "ｏｍ",
         ""},
        // Site words only.
        {"天才一秒记住本站地址：[笔趣阁] https://www.bqg55.cc 最快更新！无广告！", ""},
        {"最新章节请到bqg66.cc免费阅读，手机用户请收藏。", ""},
        // Story words.
        {"　　林云笑了。请记住本书首发域名：biquge5.com。", "　　林云笑了。"},
        {"　　他打开bqg66.cc，什么也没有。", "　　他打开，什么也没有。"},
        {"　　本站地址是bqg66.cc，他记住了。", "　　本站地址是，他记住了。"},
        // Quotes of the story, and words a story uses too: an address put in goes alone.
        {"“……”（bqg66.cc）", "“……”"},
        {"“记住！”bqg66.cc", "“记住！”"},
        {"“到！”（bqg66.cc）", "“到！”"},
    };
    for (const auto& c : cases) {
        cleaning::Counts counts;
        const std::string out = cleaner.clean("第1章\n" + std::string(c.line), counts);
        EXPECT_EQ(out, "第1章\n" + std::string(c.left)) << c.line;
        EXPECT_EQ(counts.lines, c.left.empty() ? 1u : 0u) << c.line;
    }
    EXPECT_TRUE(cleaning::looks_like_stamp(
        fold::text("天才一秒记住本站地址：[笔趣阁] https://www.bqg55.cc 最快更新！无广告！")));
    EXPECT_TRUE(cleaning::looks_like_stamp(fold::text("ⓑⓘⓠⓤⓖⓔ．ⓒⓞⓜ 天才一秒记住")));
    EXPECT_TRUE(cleaning::looks_like_stamp(
        fold::text("一秒记住【笔趣阁 www.biquge.info】，精彩小说无弹窗免费阅读！")));
    EXPECT_FALSE(
        cleaning::looks_like_stamp(fold::text("他在手机上打开 biquge5.com，那里什么也没有。")));
    EXPECT_FALSE(cleaning::looks_like_stamp(fold::text("记住本站网址，我们下次见。")));
    EXPECT_FALSE(cleaning::looks_like_stamp(fold::text("“记住！”www.bqg66.cc")));
    EXPECT_TRUE(cleaning::looks_like_stamp(fold::text("www.bqg66.cc")));
}

// An address inside the story is offered with the site's words around it, never with the
// story's.
TEST(Cleaning, AFragmentIsTheAddressAndItsSiteWords) {
    const struct {
        std::string_view line, fragment;
    } cases[] = {
        {"　　他走了。请记住本书首发域名：biquge.la。她笑了。", "请记住本书首发域名：biquge.la"},
        {"　　他看着屏幕上的 biquge5.com，皱起了眉头。", "biquge5.com"},
        {"　　他说到www.bqg55.cc阅读最新章节，便走了。", "www.bqg55.cc阅读最新章节"},
        {"　　详见https://www.bqg55.cc/b/1.html，他说。", "https://www.bqg55.cc/b/1.html"},
    };
    for (const auto& c : cases) {
        cleaning::Finder finder;
        for (int n = 1; n <= 3; ++n) {
            const std::string number = std::to_string(n);
            finder.add_chapter("第" + number + "章\n" + std::string(c.line) + number);
        }
        const std::vector<Candidate> found = finder.candidates();
        ASSERT_EQ(found.size(), 1u) << c.line;
        EXPECT_EQ(found[0].text, c.fragment);
        EXPECT_EQ(found[0].kind, Kind::Fragment);
        EXPECT_TRUE(found[0].checked) << c.line;
    }
}

// A cut fragment takes its brackets and quotes along, and leaves no doubled stops or
// blanks; the preview's cuts are the merge's.
TEST(Cleaning, AFragmentLeavesNoTrace) {
    std::vector<cleaning::Rule> rules = cleaning::parse_rules("www.biquge5.com\n");
    cleaning::Cleaner cleaner(rules);
    const struct {
        std::string_view line, left;
    } cases[] = {
        {"　　云(www．ｂｉｑｕｇｅ５．ｃｏｍ)海", "　　云海"},
        {"云（www.biquge5.com）海", "云海"},
        {"云【www.biquge5.com】海", "云海"},
        {"云「www.biquge5.com」海", "云海"},
        {"云<www.biquge5.com>海", "云海"},
        {"云《【www.biquge5.com】》海", "云海"},
        {"他说：“www.biquge5.com”", "他说"},
        {"他说：“www.biquge5.com。”", "他说"},
        {"他说\"好\"www.biquge5.com\"走\"", "他说\"好\"\"走\""},
        {"他走了。www.biquge5.com。她笑了。", "他走了。她笑了。"},
        {"他走了，ｗｗｗ．ｂｉｑｕｇｅ５．ｃｏｍ。", "他走了。"},
        {"他走了，www.biquge5.com", "他走了"},
        {"　　www.biquge5.com，他走了。", "　　他走了。"},
        {"　　www.biquge5.com 他走了。", "　　他走了。"},
        {"云 www.biquge5.com 海", "云 海"},
        {"他走了。　www.biquge5.com　", "他走了。"},
        {"云www.biquge5.com海www.biquge5.com天", "云海天"},
        {"　　他看着屏幕上的 www.biquge5.com，皱起了眉头。", "　　他看着屏幕上的，皱起了眉头。"},
    };
    for (const auto& c : cases) {
        const std::string line(c.line);
        cleaning::Counts counts;
        EXPECT_EQ(cleaner.clean("第1章\n" + line, counts), "第1章\n" + std::string(c.left))
            << c.line;
        // What the preview strikes through is what the merge leaves out.
        const cleaning::LineVerdict verdict = cleaner.judge(line);
        std::string kept;
        std::size_t from = 0;
        for (const auto& [a, b] : verdict.cuts) {
            kept += line.substr(from, a - from);
            from = b;
        }
        EXPECT_EQ(kept + line.substr(from), c.left) << c.line;
        EXPECT_EQ(cleaner.judge_folded(fold::text(line)).second, counts.fragments) << c.line;
    }
}

// A pattern that backtracks long on every line but never past the limit of one line is
// stopped by its work over the book, marked as one that times out; the other rules go on.
TEST(Cleaning, ARunawayPatternIsStoppedOverTheBookAndTheOtherRulesStay) {
    std::vector<cleaning::Rule> rules =
        cleaning::parse_rules("re:(.*)(.*)(.*)#\n天才一秒记住本站地址\nre:^叮!.*$\n");
    cleaning::Cleaner cleaner(rules);
    cleaner.limit(50);
    // Some sixty characters: tens of ticks a line, under the limit of one.
    const std::string story =
        "　　山风穿过松林，少年握紧手中的长剑，他望向远处若隐若现的灯火，心中默念师父临别时的"
        "嘱托，前路漫漫。";
    cleaning::Counts counts;
    std::string book;
    for (int n = 1; n <= 200; ++n) {
        const std::string number = std::to_string(n);
        book += cleaner.clean("第" + number + "章\n天才一秒记住本站地址\n" + story + number +
                                  "\n叮！系统提示：任务完成。\n" + story + "\n",
                              counts);
    }
    EXPECT_EQ(rules[0].error, "匹配用时过长，已停用");
    EXPECT_TRUE(rules[1].error.empty());
    EXPECT_TRUE(rules[2].error.empty());
    EXPECT_EQ(counts.lines, 400u);
    EXPECT_EQ(counts.fragments, 0u);
    EXPECT_EQ(book.find("天才"), std::string::npos);
    EXPECT_EQ(book.find("叮"), std::string::npos);
    EXPECT_NE(book.find("第200章\n" + story + "200\n" + story + "\n"), std::string::npos);

    // Without a budget it is slow but never stopped on these lines: the budget stopped it.
    std::vector<cleaning::Rule> unlimited = cleaning::parse_rules("re:(.*)(.*)(.*)#\n");
    cleaning::Cleaner slow(unlimited);
    slow.limit(0);
    counts = {};
    for (int n = 0; n < 5; ++n) slow.clean("第1章\n" + story + "\n", counts);
    EXPECT_TRUE(unlimited[0].error.empty()) << unlimited[0].error;
}

// A natural pattern on long paragraphs costs the square of their length, and is allowed it:
// it is never stopped, the last line still goes.
TEST(Cleaning, ANaturalPatternOnLongParagraphsIsNeverStopped) {
    std::vector<cleaning::Rule> rules = cleaning::parse_rules("re:.*本站.*网址.*\n");
    cleaning::Cleaner cleaner(rules);
    cleaner.limit(1);
    std::string paragraph = "　　";
    while (paragraph.size() < 800 * 3) paragraph += "山风穿过松林，少年握紧手中的长剑。";
    std::string chapter = "第1章\n";
    for (int n = 0; n < 20; ++n) chapter += paragraph + "\n";
    cleaning::Counts counts;
    const std::string cleaned = cleaner.clean(chapter + "记住本站网址\n", counts);
    EXPECT_TRUE(rules[0].error.empty()) << rules[0].error;
    EXPECT_TRUE(cleaned == chapter);  // compared whole, not printed: 50 KB
    EXPECT_EQ(counts.lines, 1u);
}

// A count cut short: the flag ends it before the next line, and the pattern it stopped is
// not taken for a slow one.
TEST(Cleaning, ACancelEndsTheCountAtOnce) {
    cleaning::Finder finder;
    const std::string story = "　　山风穿过松林，少年握紧手中的长剑，他望向远处若隐若现的灯火。";
    for (int n = 1; n <= 50; ++n)
        finder.add_chapter("第" + std::to_string(n) + "章\n" + story + std::to_string(n) + "\n");
    std::vector<cleaning::Rule> rules = cleaning::parse_rules("re:(.*)(.*)(.*)#\n");
    cleaning::Cleaner cleaner(rules);
    std::atomic<bool> cancel{false};
    cleaner.limit(0, &cancel);
    std::size_t lines = 0;
    std::size_t fragments = 0;
    std::size_t calls = 0;
    finder.count(cleaner, lines, fragments, cancel, [&](std::size_t done, std::size_t total) {
        EXPECT_EQ(total, 50u);
        EXPECT_EQ(done, calls);
        ++calls;
        if (done == 5) cancel = true;
    });
    EXPECT_EQ(calls, 6u);
    // Cancelled is not slow: the pattern keeps no mark.
    EXPECT_TRUE(rules[0].error.empty()) << rules[0].error;
}

// A cancel from another thread ends a find under way, long before the limit of a line.
TEST(Cleaning, ACancelEndsAFindUnderWay) {
    std::string error;
    const auto pattern = pattern::Pattern::compile("(.*)(.*)(.*)#", error);
    ASSERT_TRUE(pattern) << error;
    pattern->set_budget(0);
    std::atomic<bool> cancel{false};
    std::atomic<bool> started{false};
    pattern->set_cancel(&cancel);
    std::thread canceller([&] {
        while (!started) std::this_thread::yield();
        cancel = true;
    });
    // Some thousand characters: the limit of a line, 300 ticks, on its own.
    std::string line;
    while (line.size() < 3000) line += "山风穿过松林，少年握紧手中的长剑。";
    started = true;
    const auto found = pattern->find(line);
    canceller.join();
    EXPECT_FALSE(found);
    EXPECT_FALSE(pattern->timed_out());
    EXPECT_LT(pattern->ticks(), 300u);
}

TEST(Cleaning, TheRulesFileReadsBack) {
    const std::vector<std::string> written = {"请记住本书首发域名：biquge.com", "re:^手机版.*$",
                                              "#不是注释的规则", "\xEF\xBB\xBFre:不是正则",
                                              "\xEF\xBB\xBF#不是注释"};
    const std::string text = cleaning::rules_file_text(written);
    EXPECT_TRUE(text.starts_with("#"));
    std::vector<std::string> read;
    for (const cleaning::Rule& rule : cleaning::parse_rules(text)) read.push_back(rule.line);
    // A rule that begins with "#" would read as a comment, one with a byte-order mark as
    // what follows it: each is written with a blank.
    EXPECT_EQ(read, (std::vector<std::string>{"请记住本书首发域名：biquge.com", "re:^手机版.*$",
                                              " #不是注释的规则", " \xEF\xBB\xBFre:不是正则",
                                              " \xEF\xBB\xBF#不是注释"}));
}

// A found line is plain text whatever it begins with; the user's rules keep their patterns.
TEST(Cleaning, ChosenFoundLinesArePlainText) {
    const std::vector<std::string> found = {"re:.*", "\xEF\xBB\xBFre:.+", "#话"};
    std::vector<cleaning::Rule> rules =
        cleaning::parse_rules(cleaning::chosen_rules_text(found, "re:^叮.*$\n# 注释\n", true));
    ASSERT_EQ(rules.size(), 4u);
    for (std::size_t i = 0; i < found.size(); ++i) EXPECT_FALSE(rules[i].regex) << rules[i].line;
    EXPECT_EQ(rules[3].line, "re:^叮.*$");
    EXPECT_TRUE(rules[3].regex);
    cleaning::Cleaner cleaner(rules);
    cleaning::Counts counts;
    EXPECT_EQ(cleaner.clean("第1章\nre:.*\n他走了。\n\xEF\xBB\xBFre:.+\n#话\n叮！\n结尾", counts),
              "第1章\n他走了。\n结尾");
    EXPECT_EQ(counts.lines, 4u);
}

TEST(Simplify, ConvertsPhrasesWithOpenCC) {
    const simplify::Converter converter;
    ASSERT_TRUE(converter.ready()) << converter.error();
    EXPECT_EQ(converter.convert("頭髮乾淨，後來他們開車去了台灣。"),
              "头发干净，后来他们开车去了台湾。");
    EXPECT_EQ(converter.convert("简体不变。"), "简体不变。");
}

// A NUL inside a chapter: the text on both sides is converted, and the NULs are kept.
TEST(Simplify, ConvertsAcrossNuls) {
    using namespace std::string_literals;
    const simplify::Converter converter;
    ASSERT_TRUE(converter.ready()) << converter.error();
    const struct {
        std::string in, out;
    } cases[] = {
        {"頭髮\0乾淨"s, "头发\0干净"s}, {"\0頭髮"s, "\0头发"s}, {"頭髮\0"s, "头发\0"s},
        {"頭\0\0髮"s, "头\0\0发"s},     {"\0"s, "\0"s},
    };
    for (const auto& c : cases) EXPECT_EQ(converter.convert(c.in), c.out) << c.in.size();
}

}  // namespace
}  // namespace paperlark
