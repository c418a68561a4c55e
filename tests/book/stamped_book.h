// A generated book with the stamps that pirate sites put into chapters, for the cleaning
// tests and benchmark.
#pragma once

#include <string>
#include <vector>

namespace paperlark::testing {

// Ten chapters: stamps at the start, at the end and inside a paragraph, in full-width,
// circled and zero-width-split letters, and lines that the story itself repeats.
inline std::vector<std::string> stamped_book() {
    std::vector<std::string> chapters;
    for (int n = 1; n <= 10; ++n) {
        std::string text = "第" + std::to_string(n) + "章 风起\n";
        text += "请记住本书首发域名：ｂｉｑｕｇｅ．ｃｏｍ\n";  // start, full-width
        text += "　　山风穿过松林，少年握紧手中的长剑，第" + std::to_string(n) + "次望向远处。\n";
        if (n % 2 == 0) text += "　　“师父！”\n";  // the story's own, in half the chapters
        if (n <= 4) text += "　　叮！系统提示：任务完成。\n";
        if (n <= 4)
            text +=
                "　　他走了" + std::to_string(n) + "步。请记住本书首发域名：biquge.la。她笑了。\n";
        if (n <= 2) text += "　　他点点头。\n";  // twice only
        text += "　　Mr.Li 说，夜色渐深，第" + std::to_string(n) + "夜。\n";
        text += "　　前路漫漫，他却没有丝毫犹豫。" + std::to_string(n) + "\n";
        text += "手机版阅读网址：m.bi\u200Bquge.com\n";    // end, zero-width split
        if (n >= 7) text += "ⓑⓘⓠⓤⓖⓔ．ⓒⓞⓜ 天才一秒记住\n";  // end, circled
        chapters.push_back(text);
    }
    return chapters;
}

}  // namespace paperlark::testing
