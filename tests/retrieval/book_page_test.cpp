/*
 * Checks what find_book_info draws from a book's page: the author, description and cover, taken
 * from meta elements or from the markup near the heading. A table pairs small pages with the whole
 * BookInfo expected, so a field filled in where nothing should be found fails too. A second test
 * builds oversized pages to pin down the length limits and how far into a page the search goes.
 */
#include "retrieval/book_page.h"

#include <gtest/gtest.h>

#include <string>

namespace paperlark {
namespace {

// Cover addresses resolve against this: "/files/12s.jpg" gains the scheme and host,
// "//img.example.com/12.jpg" just the scheme.
constexpr const char* kAddress = "https://www.example.com/book/12/";

TEST(BookPage, FindsTheAuthorDescriptionAndCoverWhereSitesPutThem) {
    struct Case {
        const char* name;
        std::string page;
        BookInfo expected;
    } cases[] = {
        {"open graph, as novel sites write it",
         R"(<head><meta property="og:novel:author" content="唐家三少"><meta name="author" content="站长">
<meta property="og:description" content="  少年唐三，
  穿越而来。 "><meta name="description" content="最新章节"><meta property="og:image" content="/files/12s.jpg">
</head><body><h1>斗罗</h1><div id="info"><p>作者：别人</p></div></body>)",
         {"唐家三少", "少年唐三，\n穿越而来。", "https://www.example.com/files/12s.jpg", ""}},
        {"meta names",
         R"(<meta name="author" content="天蚕土豆"><meta name="description" content="斗气大陆。">)",
         {"天蚕土豆", "斗气大陆。", "", ""}},
        {"the text beside the heading, with no-break spaces in the label",
         R"(<h1>书</h1><div id="info"><p>作&nbsp;&nbsp;&nbsp;&nbsp;者：辰东</p><p>状态：连载</p></div>
<div id="intro"><p>简介：　　遮天之下，</p><p>　　谁主沉浮。</p></div>
<div id="fmimg"><img alt="书" src="//img.example.com/12.jpg"/></div>)",
         {"辰东", "遮天之下，\n谁主沉浮。", "https://img.example.com/12.jpg", ""}},
        {"a label and its link, other fields on the line",
         R"(<div class="book-info"><span>作者:<a href="/a/1">我吃西红柿</a> | 分类：玄幻</span></div>
<img class="book-cover" data-original="/c/1.png" src="/loading.gif">)",
         {"我吃西红柿", "", "https://www.example.com/c/1.png", ""}},
        {"a logo or an advertisement is never the cover",
         R"(<meta property="og:image" content="/static/logo.png"><img src="/static/logo.png" alt="书">
<div class="cover"><img src="/ad/banner-cover.jpg"></div><img src="/img/chapter.jpg">)",
         {"", "", "", ""}},
        {"nothing to find", "<p>第一章</p><p>作者有话说：明天加更</p>", {"", "", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last field, the source, is empty in each expected value: the search does not fill it
        // in, even though it is given the address.
        EXPECT_EQ(find_book_info(c.page, kAddress, "书"), c.expected);
    }
}

TEST(BookPage, ALongDescriptionIsCutAndOnlyThePagesStartIsRead) {
    std::string intro;
    for (int i = 0; i < 300; ++i) intro += "一二三四五";
    const BookInfo info =
        find_book_info("<meta name=description content=\"" + intro + "\">", kAddress, "");
    // The ellipsis takes one place of the limit, which leaves kMaxDescriptionChars - 1 characters
    // of the text, at 3 bytes each in UTF-8.
    EXPECT_EQ(info.description, intro.substr(0, (kMaxDescriptionChars - 1) * 3) + "…");

    // An author of 100 KB is cut too, so that the save directory's file stays small.
    std::string long_name;
    for (int i = 0; i < 34000; ++i) long_name += "长";
    // Unlike the description, the author is cut at the full limit with no ellipsis.
    EXPECT_EQ(
        find_book_info("<meta name=author content=\"" + long_name + "\">", kAddress, "").author,
        long_name.substr(0, kMaxAuthorChars * 3));

    std::string page = "<h1>书</h1>";
    while (page.size() < kBookInfoBytes) page += "<dd><a href=\"1.html\">第一章</a></dd>";
    // The loop stops once the page holds at least kBookInfoBytes, so this label starts beyond the
    // part that is searched.
    page += "<p>作者：迟到</p>";
    EXPECT_EQ(find_book_info(page, kAddress, "书").author, "");
}

}  // namespace
}  // namespace paperlark
