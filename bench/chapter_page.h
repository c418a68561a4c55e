// The chapter page the crawl benchmarks serve: about 5 KB of text in the content element
// between a navigation bar and a footer. No dependencies: tls_site includes it too.
#pragma once

#include <string>

namespace paperlark::bench {

// The content element's markup: about 5 KB of text.
inline std::string chapter_markup() {
    std::string text;
    const std::string paragraph =
        "&nbsp;&nbsp;&nbsp;&nbsp;"
        "夜色渐深，山风穿过松林，少年握紧手中的长剑，望着远处若隐若现的灯火，"
        "心中默念师父临别时的嘱托。前路漫漫，他却没有丝毫犹豫。<br/><br/>\n";
    while (text.size() < 5000) text += paragraph;
    return text;
}

inline std::string chapter_page(int n) {
    const std::string text = chapter_markup();
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>第" + std::to_string(n) +
           "章</title></head><body><div class=\"nav\"><a href=\"/\">首页</a></div>"
           "<div id=\"content\">" +
           text + "</div><div class=\"footer\">本站</div></body></html>";
}

}  // namespace paperlark::bench
