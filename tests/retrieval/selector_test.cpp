/*
 * Tests the small CSS selector language, from parsing to its use in contents and chapter
 * extraction. A text is parsed once into a selector, or refused with an error; the selector then
 * walks a document and returns the matching nodes in document order. A cancel flag can be passed
 * down through the extractors to end that walk. Settings reach the same parser through
 * selector_problem, which puts the name of the setting before the error.
 */
#include "retrieval/selector.h"

#include "retrieval/chapter.h"
#include "retrieval/detect_text.h"
#include "retrieval/detect_toc.h"
#include "retrieval/page_rules.h"
#include "retrieval/toc.h"

#include <gtest/gtest.h>

namespace paperlark {
namespace {

const char* const kPage =
    "<div id=main class=\"box wide\"><ul class=list><li><a href=/1.html data-n=1>一</a></li>"
    "<li class=vip><a href=\"/2.html\" data-n=2>二</a></li></ul>"
    "<div class=\"read-content\"><p>正文</p><div class=ad><a href=/ad>广告</a></div></div></div>"
    "<a href=/about.html>关于</a>";

// Each selector with the texts of what it selects, in document order.
TEST(Selector, MatchesTheSubset) {
    // Some cases turn on the page's nesting. The ul links have one div above them and the ad link
    // three, so \"div div a\" finds only the latter. \".box .wide\" finds nothing because both
    // classes sit on one element, and a blank asks for a descendant. A list gives its matches in
    // page order, not in the order of its parts.
    const std::pair<const char*, std::string> cases[] = {
        {"a", "一|二|广告|关于|"},
        {"ul a", "一|二|"},
        {"ul > li > a", "一|二|"},
        {"ul > a", ""},
        {"#main > ul a", "一|二|"},
        {".list li.vip a", "二|"},
        {"div.box.wide > .read-content p", "正文|"},
        {".box .wide", ""},
        {"[data-n]", "一|二|"},
        {"a[href='/2.html']", "二|"},
        {"a[href^=\"/a\"]", "广告|关于|"},
        {"a[href*=bout]", "关于|"},
        {"a[href$=\".html\"]", "一|二|关于|"},
        {"LI.vip A", "二|"},
        {"* > p", "正文|"},
        {"p, .ad a", "正文|广告|"},
        {"div div a", "广告|"},
        {"#main div > a", "广告|"},
        {"div > div a, #main > a", "广告|"},
        {".ad.ad a", "广告|"},
        {"[class*=ead-con]", "正文广告|"},
        {"a[href*=ab]", "关于|"},
    };
    for (const auto& [text, want] : cases) {
        std::string error;
        const auto selector = html::Selector::parse(text, error);
        ASSERT_TRUE(selector) << text << ": " << error;
        html::Document doc(kPage);
        std::string got;
        // The bar after each text keeps neighbours apart, so two matches cannot pass for one with
        // the joined text.
        for (const html::Node node : selector->select(doc)) got += node.all_text() + "|";
        EXPECT_EQ(got, want) << text;
    }
}

// Descendant combinators over a deep page: each element is looked at a bounded number of
// times (a climb per element and combinator would take hours here).
TEST(Selector, DeepPagesStayLinear) {
    std::string page;
    // The divs are never closed, so each lies inside the one before and the link has 5000
    // ancestors.
    for (int i = 0; i < 5000; ++i) page += "<div>";
    page += "<a href=x>深处</a><span>旁边</span>";
    std::string error;
    // The page has no p, so the first part must fail for every div, the costly case when each
    // choice of ancestors is tried. The second part matches the link but not the span beside it.
    const auto selector = html::Selector::parse("p div div div, div div div div a", error);
    ASSERT_TRUE(selector) << error;
    html::Document doc(page);
    const std::vector<html::Node> found = selector->select(doc);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front().all_text(), "深处");
}

// Values that overlap with themselves, where a naive restart would miss a match.
TEST(Selector, ContainsFindsOverlappingValues) {
    html::Document doc("<a title=aaab>1</a><a title=abab>2</a><a title=aabaabaaab>3</a>");
    // In aabaabaaab the value aabaaab fits five characters from the start and fails at the sixth.
    // The match begins at offset 3, inside the part already read, so a search that went on behind
    // the failure would miss it. In aaab, aab likewise begins at offset 1.
    const std::pair<const char*, std::string> cases[] = {
        {"[title*=aab]", "1|3|"}, {"[title*=abab]", "2|"}, {"[title*=aabaaab]", "3|"},
        {"[title*=baab]", "3|"},  {"[title*=aaaa]", ""},
    };
    for (const auto& [text, want] : cases) {
        std::string error;
        const auto selector = html::Selector::parse(text, error);
        ASSERT_TRUE(selector) << text << ": " << error;
        std::string got;
        for (const html::Node node : selector->select(doc)) got += node.all_text() + "|";
        EXPECT_EQ(got, want) << text;
    }
}

// A set flag ends matching, so that closing the window does not wait for it; the row and
// text extractions then find nothing.
TEST(Selector, EndsWhenCancelled) {
    std::string error;
    const auto links = html::Selector::parse("a", error);
    ASSERT_TRUE(links) << error;
    std::atomic<bool> cancel{false};
    const html::Document doc(kPage);
    // The same calls succeed while the flag is unset, so the empty results further down are due to
    // the flag alone.
    EXPECT_EQ(links->select(doc, &cancel).size(), 4u);
    EXPECT_EQ(extract_toc(kPage, &*links, &cancel).rows.size(), 4u);
    cancel = true;
    EXPECT_TRUE(links->select(doc, &cancel).empty());
    EXPECT_TRUE(extract_toc(kPage, &*links, &cancel).rows.empty());
    EXPECT_TRUE(
        detect_toc(kPage, "http://a.example/", std::nullopt, &*links, &cancel).rows.empty());
    PageRules rules;
    rules.content = html::Selector::parse(".read-content", error);
    EXPECT_EQ(chapter_text_from_document(doc, &rules, &cancel), kNoContent);
    EXPECT_EQ(detect_chapter_text(doc, &rules, &cancel), kNoContent);
    // Clearing the flag brings the text back: neither the document nor the rules keep a trace of
    // the cancelled run.
    cancel = false;
    EXPECT_EQ(chapter_text_from_document(doc, &rules, &cancel), "正文广告");
}

// Full-width and zero-width characters can pass for a blank or a > on screen, yet they are refused
// instead of being read as one. Each refusal must also leave a message, since an empty one would
// tell the user nothing.
TEST(Selector, RefusesWhatIsNoSelectorOfTheSubset) {
    for (const char* text :
         {"",           " ",          "a >",          "> a",        "a,",         ",a",
          "a,,b",       "[href",      "[=x]",         "a[href^]",   "a[href='x]", "a:hover",
          "a::before",  "a + b",      "a ~ b",        "#",          ".",          "a[href!=x]",
          "ul\u3000li", "ul\uff1eli", "ul \uff1e li", "ul\u200bli", "\u3000",     "a\xff"}) {
        std::string error;
        EXPECT_FALSE(html::Selector::parse(text, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

// Blanks and symbols beyond ASCII, and selectors past the bounds, are named with their key;
// letters beyond ASCII are names, counted as characters.
TEST(Selector, ProblemsNameTheKey) {
    const auto many = [](const char* compound, std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) out += compound;
        return out;
    };
    struct Case {
        std::string Settings::*key;
        std::string text;
        std::string problem;  // empty: none
    };
    const std::string key_toc = "设置 TOC_SELECTOR 无法使用：";
    const std::string key_content = "设置 CONTENT_SELECTOR 无法使用：";
    const std::string key_remove = "设置 REMOVE_SELECTOR 无法使用：";
    // Positions count characters from 1: in \".章节\" the blank that follows is the fourth
    // character, though seven bytes stand before it. A byte that is no UTF-8 is shown as the
    // replacement character. The length limit counts bytes, with 1024 still accepted. The limit of
    // 32 compounds holds for the whole list: 16 pairs and a final c make 33, although no single
    // part has more than two.
    const Case cases[] = {
        {&Settings::toc_selector, "div\u3000a", key_toc + "第 4 个字符“\u3000”无法识别"},
        {&Settings::toc_selector, "ul \uff1e li", key_toc + "第 4 个字符“\uff1e”无法识别"},
        {&Settings::content_selector, "p\u200b", key_content + "第 2 个字符“\u200b”无法识别"},
        {&Settings::remove_selector, ".章节\u3000a", key_remove + "第 4 个字符“\u3000”无法识别"},
        {&Settings::toc_selector, "a\xff", key_toc + "第 2 个字符“\ufffd”无法识别"},
        {&Settings::toc_selector, ".章节 a[title=第一章]", ""},
        {&Settings::content_selector, std::string(1024, 'a'), ""},
        {&Settings::content_selector, std::string(1025, 'a'), key_content + "选择器超过 1024 字节"},
        {&Settings::content_selector, std::string(1 << 20, 'a'),
         key_content + "选择器超过 1024 字节"},
        {&Settings::remove_selector, many("* ", 32), ""},
        {&Settings::remove_selector, many("* ", 33), key_remove + "选择器中的复合选择器超过 32 个"},
        {&Settings::toc_selector, many("a > b, ", 16) + "c",
         key_toc + "选择器中的复合选择器超过 32 个"},
    };
    for (const Case& c : cases) {
        Settings settings;
        // The member pointer sets one selector and leaves the others at their defaults, so the key
        // named in the problem can only come from this one.
        settings.*c.key = c.text;
        const auto problem = selector_problem(settings);
        // No problem is compared as an empty string. The closing advice is added here because it
        // is the same for each key, and the failure message is cut since one text is a mebibyte
        // long.
        EXPECT_EQ(problem.value_or(""),
                  c.problem.empty() ? "" : c.problem + "。请修改 setup.ini 后重新启动程序")
            << c.text.substr(0, 80);
    }
}

}  // namespace
}  // namespace paperlark
