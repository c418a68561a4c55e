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

// Twenty chapters stamped as pirate mirrors stamp a book, or, with `stamped` false, the
// same chapters as the author wrote them: a start stamp in 10 chapters, an end stamp in
// 16 (in two of them split by a zero-width space), a bracketed address inside a paragraph
// in 5, and the story's own repeated line in 8.
inline std::vector<std::string> mirrored_book(bool stamped) {
    std::vector<std::string> chapters;
    for (int n = 1; n <= 20; ++n) {
        const std::string number = std::to_string(n);
        std::string text = "第" + number + "章 云海\n";
        if (stamped && n % 2 == 1)
            text += "天才一秒记住本站地址：[笔趣阁] https://www.bqg55.cc 最快更新！无广告！\n";
        text += "　　林云推开门，第" + number + "次看见山外的云。\n";
        if (n == 2 || n == 5 || n == 7 || n == 9 || n == 12 || n == 14 || n == 17 || n == 19)
            text += "　　“叮！系统任务已更新。”\n";
        if (n % 4 == 3) {
            text += std::string("　　云") + (stamped ? "(www．ｂｉｑｕｇｅ５．ｃｏｍ)" : "") +
                    "海翻涌，他想起第" + number + "年的冬天。\n";
        }
        // The story mentions a site once; its words stay.
        if (n == 6) text += "　　他在手机上打开 biquge5.com，那里什么也没有。\n";
        text += "　　风停了，" + number + "只白鹤落在檐下。\n";
        text += "　　他转身离去。" + number + "\n";
        if (stamped && n % 5 != 0) {
            text += n == 3 || n == 13 ? "请记住本书首发域名：ｂｉｑｕ\u200Bｇｅ５．ｃｏｍ。"
                                        "笔趣阁手机版阅读网址：ｍ．ｂｉｑｕｇｅ５．ｃｏｍ\n"
                                      : "请记住本书首发域名：ｂｉｑｕｇｅ５．ｃｏｍ。"
                                        "笔趣阁手机版阅读网址：ｍ．ｂｉｑｕｇｅ５．ｃｏｍ\n";
        }
        chapters.push_back(text);
    }
    return chapters;
}

}  // namespace paperlark::testing
