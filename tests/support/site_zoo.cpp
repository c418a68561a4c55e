/*
 * Builds nine small sites in memory, each with its own contents layout and chapter markup, and
 * loads them into a test server. Each builder first makes its chapters, then derives both the
 * contents links and the chapter pages from them, so the chapter list stays the expected answer
 * for what the pages hold. The shared helpers wrap each page in the same header and footer and add
 * the distracting blocks. Links use various relative, root-relative and absolute forms that must
 * resolve to the chapters' paths; serve_site fills in the server's address at the end.
 */
#include "support/site_zoo.h"

#include <functional>

namespace paperlark::testing {

namespace {

// Twenty entries, the modulus used wherever a title picks a numeral; change the two together.
const char* const kNumerals[] = {"一",   "二",   "三",   "四",   "五",   "六",   "七",
                                 "八",   "九",   "十",   "十一", "十二", "十三", "十四",
                                 "十五", "十六", "十七", "十八", "十九", "二十"};
// Fourteen entries, matched by the modulus 14 in the title functions.
const char* const kWords[] = {"出山", "夜雨", "江湖", "故人", "风起", "长街", "旧梦",
                              "归途", "剑鸣", "山门", "雪夜", "渡口", "灯火", "远行"};

// Gives six paragraphs: five long ones numbered 1 to 5, with a very short line of dialogue after
// the second. Family, chapter and paragraph number are written into the long ones, so text taken
// from the wrong chapter or site shows up in a comparison.
std::vector<std::string> paragraphs_of(const std::string& family, int n) {
    std::vector<std::string> out;
    for (int k = 1; k <= 5; ++k) {
        out.push_back("夜色渐深，少年握紧手中的长剑，望着远处若隐若现的灯火，这是" + family + "第" +
                      std::to_string(n) + "章的第" + std::to_string(k) +
                      "段。山风穿过松林，他想起师父临别时的嘱托，心中默念，不敢忘记。");
        if (k == 2) out.push_back("“走吧。”他说。");
    }
    return out;
}

// These strings are filled in when the program starts, so the site builders must not be called
// from another file's static initialisers.
const std::string kHeader =
    "<div class=\"nav\"><a href=\"/\">首页</a><a href=\"/sort/1/\">玄幻</a>"
    "<a href=\"/sort/2/\">武侠</a><a href=\"/top/\">排行榜</a><a href=\"/login.php\">登录</a>"
    "</div>";

// Eight links shaped like book addresses, /book/2001/ to /book/2008/. No site here has pages at
// those paths; they are there to be told apart from chapter links.
std::string other_books(const std::string& heading) {
    std::string html = "<div class=\"side\"><h3>" + heading + "</h3><ul>";
    for (int i = 1; i <= 8; ++i)
        html += "<li><a href=\"/book/" + std::to_string(2000 + i) + "/\">别的书" +
                std::to_string(i) + "</a></li>";
    return html + "</ul></div>";
}

const std::string kFooter =
    "<div class=\"footer\"><a href=\"/about.html\">关于我们</a> <a href=\"/contact.html\">联系"
    "方式</a><p>Copyright 2026 某某小说网 All rights reserved. 本站所有小说为转载作品，"
    "所有章节均由网友上传，转载至本站只是为了宣传，让更多读者欣赏。</p></div>";

// Puts the same header links and footer around each body, so contents pages and chapter pages
// alike carry text that belongs to no chapter. The title goes in unescaped and must not contain
// markup.
std::string page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title +
           "</title><script>var ads = 1;</script></head><body>" + kHeader + body + kFooter +
           "</body></html>";
}

// The argument becomes the href of the contents link as it stands, so "./" leads from
// /book/1001/7.html back to /book/1001/. The links for the previous and next chapter lead nowhere.
std::string chapter_nav(const std::string& contents) {
    return "<div class=\"bottem\"><a href=\"#\">上一章</a> ← <a href=\"" + contents +
           "\">章节目录</a> → <a href=\"#\">下一章</a> <a "
           "href=\"javascript:addBookMark()\">加入书签"
           "</a></div>";
}

const std::string kComments =
    "<div class=\"comment-list\"><h3>书友评论</h3><p>读者甲：这一章写得真好，期待后面的发展，"
    "作者加油，每天都来追更！</p><p>读者乙：剧情节奏很好，人物刻画细腻，强烈推荐给大家，"
    "希望不要太监。</p></div>";

// The paragraphs joined as the family writes them.
std::string with_breaks(const ZooChapter& c) {
    // The indent and the breaks exist only in the page; the chapter's paragraphs hold the bare
    // text, so a comparison has to disregard them.
    std::string html;
    for (const std::string& p : c.paragraphs)
        html += "&nbsp;&nbsp;&nbsp;&nbsp;" + p + "<br/><br/>\n";
    return html;
}

// Here the indent is two ideographic spaces inside each "p", again absent from the chapter's own
// paragraphs.
std::string in_paragraphs(const ZooChapter& c) {
    std::string html;
    for (const std::string& p : c.paragraphs) html += "<p>　　" + p + "</p>\n";
    return html;
}

// Chapters 1..count at prefix + n + ".html", titled by `title`.
std::vector<ZooChapter> chapters(const std::string& family, const std::string& prefix, int count,
                                 const std::function<std::string(int)>& title) {
    std::vector<ZooChapter> out;
    // Counts from 1, so chapter n sits at index n - 1 of the result.
    for (int n = 1; n <= count; ++n)
        out.push_back({title(n), prefix + std::to_string(n) + ".html", paragraphs_of(family, n)});
    return out;
}

// The number keeps titles distinct when the words repeat: chapter 15 gets the word of chapter 1,
// as (15 - 1) % 14 is 0.
std::string numbered(int n) {
    return "第" + std::to_string(n) + "章 " + kWords[(n - 1) % 14];
}

// Numerals start over after 20, so a site with more chapters than that would show chapter 21 with
// the numeral of chapter 1.
std::string chinese(int n) {
    return std::string("第") + kNumerals[(n - 1) % 20] + "章 " + kWords[(n - 1) % 14];
}

// Leaves out the usual chapter marker around the numeral: title 1 is "出山·一". A detection that
// looks for numbered chapter headings finds none here.
std::string plain_title(int n) {
    return kWords[(n - 1) % 14] + std::string("·") + kNumerals[(n - 1) % 20];
}

// Classic: "dd" rows in one "dl", the latest chapters first under their own "dt".
ZooSite dl_site() {
    ZooSite site{"dl", "/book/1001/", {}, chapters("dl", "/book/1001/", 20, numbered)};
    std::string list = "<div id=\"list\"><dl><dt>《山海》最新章节</dt>";
    // Chapters 20 down to 15, newest first. The same six come again in the full list below, so
    // reading order has to come from the second block.
    for (int n = 20; n > 14; --n)
        list += "<dd><a href=\"" + std::to_string(n) + ".html\">" + numbered(n) + "</a></dd>";
    list += "<dt>《山海》正文</dt>";
    // Drops the 11 characters of "/book/1001/", leaving "7.html" for chapter 7, which resolves
    // against the contents path.
    for (const ZooChapter& c : site.chapters)
        list += "<dd><a href=\"" + c.path.substr(11) + "\">" + c.title + "</a></dd>";
    list += "</dl></div>";
    site.pages[site.contents_path] =
        page("山海最新章节列表", "<h1>山海</h1>" + other_books("猜你喜欢") + list);
    // Navigation stands before and after the text, while the script and the advertisement sit
    // inside the content block itself, so choosing the right block is not enough to get clean
    // text.
    for (const ZooChapter& c : site.chapters)
        site.pages[c.path] = page(c.title, "<h1>" + c.title + "</h1>" + chapter_nav("./") +
                                               "<div id=\"content\">" + with_breaks(c) +
                                               "<script>show_ad();</script><div class=\"ad\">"
                                               "<a href=\"/promo/\">充值送书券</a></div></div>" +
                                               chapter_nav("./"));
    return site;
}

// "ul"/"li" rows after a ranking of other books; root-relative links; text in "p"s of a
// "read-content" block with an advertisement box and comments after it.
ZooSite ul_site() {
    // The contents page is /novel/abc.html but the chapters lie below /novel/abc/, so the two do
    // not share a folder.
    ZooSite site{"ul", "/novel/abc.html", {}, chapters("ul", "/novel/abc/", 15, numbered)};
    std::string rank = "<div class=\"rank\"><h2>排行榜</h2><ol>";
    // Each entry is a numbered title with an ".html" link, much like a chapter row, and comes
    // before the real list.
    for (int i = 1; i <= 10; ++i)
        rank += "<li><a href=\"/novel/x" + std::to_string(i) + ".html\">第" + std::to_string(i) +
                "名 别的书</a></li>";
    rank += "</ol></div>";
    std::string list = "<div class=\"catalog\"><h2>目录</h2><ul class=\"chapter-list\">";
    for (const ZooChapter& c : site.chapters)
        list += "<li><a href=\"" + c.path + "\" title=\"" + c.title + "\">" + c.title + "</a></li>";
    list += "</ul></div>";
    site.pages[site.contents_path] = page("abc_全文阅读", rank + list);
    // The previous and next links are fixed to chapters 1 and 2 on each page, so following them
    // does not walk through the book.
    for (const ZooChapter& c : site.chapters)
        site.pages[c.path] =
            page(c.title,
                 "<div class=\"chapter-control\"><a href=\"/novel/abc/1.html\">上一章</a>"
                 "<a href=\"/novel/abc.html\">目录</a><a href=\"/novel/abc/2.html\">下一章"
                 "</a></div><div class=\"read-content j_readContent\">" +
                     in_paragraphs(c) +
                     "<div class=\"ad-box\"><a href=\"/promo\">限时免费，点击领取</a>"
                     "</div></div>" +
                     kComments);
    return site;
}

// Volumes: "h3" headings between "ol" lists; titles without numbers; text in an
// "article" beside an "aside".
ZooSite ol_site() {
    // The prefix ends in "c", which gives paths such as /b/3/c1.html.
    ZooSite site{"ol", "/b/3/index.html", {}, chapters("ol", "/b/3/c", 12, plain_title)};
    std::string list = "<div class=\"volumes\">";
    for (int v = 0; v < 2; ++v) {
        list += std::string("<h3>第") + kNumerals[v] + "卷 " + kWords[v] + "</h3><ol>";
        // Six chapters to a volume: v = 1 takes indices 6 to 11, which are chapters 7 to 12. The
        // chapter count passed above must stay at 12 to match, or the index runs past the end or
        // chapters go unlisted.
        for (int n = v * 6; n < v * 6 + 6; ++n) {
            const ZooChapter& c = site.chapters[static_cast<std::size_t>(n)];
            // Cuts "/b/3/", five characters, leaving "c7.html" for chapter 7.
            list += "<li><a href=\"" + c.path.substr(5) + "\">" + c.title + "</a></li>";
        }
        list += "</ol>";
    }
    list += "</div>";
    site.pages[site.contents_path] = page("第三本书", list + other_books("同类推荐"));
    for (const ZooChapter& c : site.chapters)
        site.pages[c.path] =
            page(c.title, "<article class=\"chapter\"><h1>" + c.title + "</h1>" + in_paragraphs(c) +
                              "</article><aside><p>作者其他作品：《旧梦》、"
                              "《长街》，欢迎阅读，谢谢支持！</p></aside>");
    return site;
}

// Rows in table cells, three to a row; Chinese numerals; text with line breaks in
// "#chaptercontent", and a long comment section.
ZooSite table_site() {
    ZooSite site{"table", "/t/4/", {}, chapters("table", "/t/4/", 12, chinese)};
    std::string list = "<table class=\"list\">";
    for (std::size_t i = 0; i < site.chapters.size(); ++i) {
        // A row opens at indices 0, 3, 6 and 9 and closes at 2, 5, 8 and 11. Twelve chapters fill
        // four rows; a count that is not a multiple of three would leave the last row open.
        if (i % 3 == 0) list += "<tr>";
        list += "<td><a href=\"" + site.chapters[i].path.substr(5) + "\">" +
                site.chapters[i].title + "</a></td>";
        if (i % 3 == 2) list += "</tr>";
    }
    list += "</table>";
    site.pages[site.contents_path] = page("表格书", "<h1>表格书</h1>" + list);
    // Four long comments follow the text as a sibling of its block, so that a search for long runs
    // of text meets a rival.
    std::string comments = "<div id=\"comments\">";
    for (int i = 0; i < 4; ++i)
        comments += "<div class=\"item\">书友" + std::to_string(i) +
                    "：这本书真的很好看，情节跌宕起伏，人物形象丰满，文笔流畅自然，推荐大家阅读，"
                    "每天都在等更新，希望作者保重身体，多多更新。</div>";
    comments += "</div>";
    for (const ZooChapter& c : site.chapters)
        site.pages[c.path] =
            page(c.title, "<div id=\"chaptercontent\">" + with_breaks(c) + "</div>" + comments);
    return site;
}

// Runs of "span" wrappers with absolute links, a tag cloud, and a latest-chapters block
// in a box of its own before the list.
ZooSite div_site() {
    ZooSite site{"div", "/d/5/", {}, chapters("div", "/d/5/", 16, numbered)};
    std::string tags = "<div class=\"tags\">";
    for (int i = 1; i <= 15; ++i)
        tags += "<a href=\"/tag/" + std::to_string(i) + "\">标签" + std::to_string(i) + "</a> ";
    tags += "</div>";
    std::string latest = "<div class=\"box\"><h2>最新章节</h2><div class=\"newest\">";
    // Chapters 16 down to 13, which the full list repeats. The server's address is not known yet,
    // so the absolute links carry the "{origin}" mark that serve_site replaces.
    for (int n = 16; n > 12; --n)
        latest += "<p><a href=\"{origin}/d/5/" + std::to_string(n) + ".html\">" + numbered(n) +
                  "</a></p>";
    // Both blocks share one outer box, so the box as a whole holds the latest four chapters twice.
    latest += "</div><h2>全部章节</h2><div class=\"listmain\">";
    for (const ZooChapter& c : site.chapters)
        latest += "<span><a href=\"{origin}" + c.path + "\">" + c.title + "</a></span>";
    latest += "</div></div>";
    site.pages[site.contents_path] = page("第五本书", tags + latest);
    for (const ZooChapter& c : site.chapters)
        site.pages[c.path] = page(c.title, "<div class=\"box\"><div id=\"htmlContent\">" +
                                               in_paragraphs(c) + "</div></div>");
    return site;
}

// A table of contents over three pages: numbered links, "下一页" and a "select".
ZooSite paged_site() {
    ZooSite site{"paged", "/p/6/", {}, chapters("paged", "/p/6/", 25, numbered)};
    // The first entry has to equal the site's contents path, since a reader starts there and
    // reaches the others through the links.
    const std::vector<std::string> page_paths{"/p/6/", "/p/6/index_2.html", "/p/6/index_3.html"};
    for (std::size_t p = 0; p < 3; ++p) {
        std::string list = "<ul class=\"list\">";
        // Ten chapters to a page, with the last cut short: p = 2 would run from 20 to 30, and the
        // minimum stops it at 25, giving chapters 21 to 25.
        for (std::size_t n = p * 10; n < std::min<std::size_t>(p * 10 + 10, 25); ++n)
            list += "<li><a href=\"" + site.chapters[n].path.substr(5) + "\">" +
                    site.chapters[n].title + "</a></li>";
        list += "</ul><div class=\"page\">";
        // Each page links to all three, itself included, so a crawler must remember which pages it
        // has visited.
        for (std::size_t q = 0; q < 3; ++q)
            list += "<a href=\"" + page_paths[q] + "\">" + std::to_string(q + 1) + "</a>";
        // The last page has no next link; without the check the index would run past page_paths.
        if (p < 2) list += "<a href=\"" + page_paths[p + 1] + "\">下一页</a>";
        list += "<select onchange=\"location=this.value\">";
        for (std::size_t q = 0; q < 3; ++q)
            list += "<option value=\"" + page_paths[q] + "\">第" + std::to_string(q * 10 + 1) +
                    " - " + std::to_string(std::min<std::size_t>(q * 10 + 10, 25)) + "章</option>";
        list += "</select></div>";
        site.pages[page_paths[p]] = page("分页书", list);
    }
    for (const ZooChapter& c : site.chapters)
        site.pages[c.path] = page(c.title, "<div class=\"txt\">" + in_paragraphs(c) + "</div>");
    return site;
}

// Documentation: nested contents with sections as fragments, pages in a sub-folder.
ZooSite docs_site() {
    ZooSite site{"docs", "/docs/index.html", {}, {}};
    const std::vector<std::pair<std::string, std::string>> docs{
        {"Introduction", "/docs/intro.html"},
        {"Getting started", "/docs/guide/start.html"},
        {"Usage", "/docs/guide/usage.html"},
        {"Reference", "/docs/reference.html"}};
    int n = 0;
    std::string nav = "<nav class=\"toc\"><ul>";
    for (const auto& [title, path] : docs) {
        // The chapter list is filled in the order of the table above, and n counts from 1 for the
        // paragraphs' chapter number.
        site.chapters.push_back({title, path, paragraphs_of("docs", ++n)});
        // Drops "/docs/", six characters, so the second entry becomes "guide/start.html", relative
        // to the contents page.
        const std::string href = path.substr(6);
        // Three links lead to each page, two of them differing only in the fragment, and must
        // count as one chapter.
        nav += "<li><a href=\"" + href + "\">" + title + "</a><ul><li><a href=\"" + href +
               "#why\">Why</a></li><li><a href=\"" + href + "#how\">How</a></li></ul></li>";
    }
    nav += "</ul></nav>";
    site.pages[site.contents_path] =
        page("Docs", "<main><h1>Manual</h1><div class=\"contents\">" + nav +
                         "</div><p>Read the chapters in order.</p></main>");
    for (const ZooChapter& c : site.chapters)
        site.pages[c.path] = page(c.title,
                                  "<nav><a href=\"/docs/index.html\">Contents</a></nav>"
                                  "<main><article><h1>" +
                                      c.title + "</h1>" + in_paragraphs(c) + "</article></main>");
    return site;
}

// A table of contents at "/lib/8.html" whose links run below "8/", and one with a
// "base" element.
ZooSite relative_site() {
    ZooSite site{"relative", "/lib/8.html", {}, chapters("relative", "/lib/8/", 10, numbered)};
    std::string list = "<div class=\"mulu\"><ul>";
    for (const ZooChapter& c : site.chapters)
        list += "<li><a href=\"" + c.path.substr(5) + "\">" + c.title + "</a></li>";
    list += "</ul></div>";
    site.pages[site.contents_path] = page("相对路径", list + other_books("热门"));
    for (const ZooChapter& c : site.chapters)
        site.pages[c.path] =
            page(c.title, "<div class=\"chapter-body\">" + in_paragraphs(c) + "</div>");
    return site;
}

ZooSite base_site() {
    ZooSite site{"base", "/shelf/9.html", {}, chapters("base", "/read/9/", 10, chinese)};
    std::string list = "<dl class=\"chapters\">";
    for (const ZooChapter& c : site.chapters)
        list += "<dd><a href=\"../" + c.path.substr(8) + "\">" + c.title + "</a></dd>";
    list += "</dl>";
    const std::string body = page("基准路径", list);
    // The base element goes into the head just before the title, ahead of the links it governs.
    // The page helper writes the title in the head, so the first match is the right place.
    site.pages[site.contents_path] = body.substr(0, body.find("<title>")) +
                                     "<base href=\"/read/9/x/\">" +
                                     body.substr(body.find("<title>"));
    for (const ZooChapter& c : site.chapters)
        site.pages[c.path] = page(c.title, "<div id=\"content\">" + with_breaks(c) + "</div>");
    return site;
}

}  // namespace

std::string ZooChapter::text() const {
    std::string out;
    // The newline goes in front of each later paragraph, so the text has none at its end.
    for (const std::string& p : paragraphs) out += (out.empty() ? "" : "\n") + p;
    return out;
}

std::vector<ZooSite> zoo_sites() {
    return {dl_site(),    ul_site(),   ol_site(),       table_site(), div_site(),
            paged_site(), docs_site(), relative_site(), base_site()};
}

void serve_site(TestServer& server, const ZooSite& site) {
    const std::string origin = server.base();
    for (const auto& [path, html] : site.pages) {
        // Works on a copy, so the same site can be served again from a server with another
        // address.
        std::string body = html;
        for (std::size_t at = body.find("{origin}"); at != std::string::npos;
             at = body.find("{origin}", at))
            body.replace(at, 8, origin);
        server.serve(path, body);
    }
}

}  // namespace paperlark::testing
