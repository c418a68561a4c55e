#include "retrieval/selector.h"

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
    };
    for (const auto& [text, want] : cases) {
        std::string error;
        const auto selector = html::Selector::parse(text, error);
        ASSERT_TRUE(selector) << text << ": " << error;
        html::Document doc(kPage);
        std::string got;
        for (const html::Node node : selector->select(doc)) got += node.all_text() + "|";
        EXPECT_EQ(got, want) << text;
    }
}

// Descendant combinators over a deep page: each element is looked at a bounded number of
// times (a climb per element and combinator would take hours here).
TEST(Selector, DeepPagesStayLinear) {
    std::string page;
    for (int i = 0; i < 5000; ++i) page += "<div>";
    page += "<a href=x>深处</a><span>旁边</span>";
    std::string error;
    const auto selector = html::Selector::parse("p div div div, div div div div a", error);
    ASSERT_TRUE(selector) << error;
    html::Document doc(page);
    const std::vector<html::Node> found = selector->select(doc);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front().all_text(), "深处");
}

TEST(Selector, RefusesWhatIsNoSelectorOfTheSubset) {
    for (const char* text :
         {"", " ", "a >", "> a", "a,", ",a", "a,,b", "[href", "[=x]", "a[href^]", "a[href='x]",
          "a:hover", "a::before", "a + b", "a ~ b", "#", ".", "a[href!=x]"}) {
        std::string error;
        EXPECT_FALSE(html::Selector::parse(text, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

}  // namespace
}  // namespace paperlark
