#include "retrieval/html.h"

#include <gtest/gtest.h>

namespace paperlark {
namespace {

TEST(Html, ElementsInDocumentOrderWithLowerCaseNames) {
    html::Document doc(
        "<HTML><Body><DIV id=a><XDD><P>t</P></XDD></DIV><SPAN></SPAN></Body></HTML>");
    std::vector<std::string> names;
    for (const html::Node& e : doc.elements()) names.push_back(e.tag_name());
    EXPECT_EQ(names, (std::vector<std::string>{"html", "head", "body", "div", "xdd", "p", "span"}));
}

TEST(Html, WhiteSpaceRunsAndCommentsAreChildren) {
    html::Document doc("<body><dd>\n  <a href='x'>t</a><!--c--></dd></body>");
    html::Node dd = doc.first_element("dd");
    std::vector<html::NodeKind> kinds;
    for (const html::Node& child : dd.children()) kinds.push_back(child.kind());
    EXPECT_EQ(kinds, (std::vector<html::NodeKind>{html::NodeKind::Text, html::NodeKind::Element,
                                                  html::NodeKind::Comment}));
    EXPECT_EQ(dd.children()[0].text(), "\n  ");
}

TEST(Html, SoleTextFollowsOnlyChildren) {
    struct Case {
        const char* markup;
        std::optional<std::string> sole;
    } cases[] = {
        {"<dd><a href=x>t</a></dd>", "t"},
        {"<dd><span><a>  t \n</a></span></dd>", "  t \n"},
        {"<dd> <a>t</a></dd>", std::nullopt},
        {"<dd><a>t</a>u</dd>", std::nullopt},
        {"<dd><a>t</a><b>u</b></dd>", std::nullopt},
        {"<dd><!--c--></dd>", std::nullopt},
        {"<dd></dd>", std::nullopt},
        {"<dd><a></a></dd>", std::nullopt},
        {"<dd>A &amp; B&nbsp;C</dd>", "A & B\u00a0C"},
        {"<dd> </dd>", " "},
    };
    for (const Case& c : cases) {
        html::Document doc(c.markup);
        EXPECT_EQ(html::sole_text(doc.first_element("dd")), c.sole) << c.markup;
    }
}

TEST(Html, QueriesForTextAttributesAndIds) {
    html::Document doc(
        "<head><title> a &lt;b&gt; </title></head><body><div ID=Content>x</div>"
        "<p id=content><a HREF='u?a=1&amp;b=2'>y</a><a href=second>z</a></p>"
        "<div id=content>w</div></body>");
    EXPECT_EQ(doc.first_element("title").all_text(), " a <b> ");
    html::Node content = doc.element_by_id("content");
    ASSERT_TRUE(content);
    EXPECT_EQ(content.tag_name(), "p");
    EXPECT_EQ(content.all_text(), "yz");
    EXPECT_EQ(content.first_descendant("a").attribute("href"), "u?a=1&b=2");
    EXPECT_FALSE(doc.first_element("table"));
    EXPECT_FALSE(content.attribute("class"));
}

}  // namespace
}  // namespace paperlark
