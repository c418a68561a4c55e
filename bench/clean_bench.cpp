// The advertisement search's precision and recall on a generated book of 500 chapters:
// five stamps (full-width, circled, zero-width-split, with and without a domain) at the
// chapters' starts and ends, a stamp inside a paragraph, five lines the story repeats, and
// story sentences that say "记住了这个地址", "网站", "最新章节", "Mr.Li" and "3.14".
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>
#include "book/cleaning.h"
using namespace paperlark;
// Plants known lines in random chapters, feeds each chapter to one Finder, and asks for candidates
// only when the whole book is in. Candidates are then sorted into stamps, story repeats and others
// by exact text, so the planted strings double as the answer key.
int main() {
    // The fixed seed makes runs comparable. Every draw comes from this one generator, so adding,
    // removing or reordering a draw changes the rest of the book and its figures.
    std::mt19937 rng(42);
    const std::vector<std::string> sentences = {"山风穿过松林",
                                                "少年握紧手中的长剑",
                                                "他望向远处若隐若现的灯火",
                                                "心中默念师父临别时的嘱托",
                                                "前路漫漫",
                                                "他却没有丝毫犹豫",
                                                "夜色渐深",
                                                "她轻声说道",
                                                "众人面面相觑",
                                                "一道剑光划破长空",
                                                "他记住了这个地址",
                                                "网站上的消息传得很快",
                                                "Mr.Li 点了点头",
                                                "他说：“3.14 不算什么。”",
                                                "城门口的告示写着：最新章节已出"};
    // Joins 3 to 6 random sentences with commas, the last ending in a full stop.
    auto para = [&](int n) {
        std::string p = "　　";
        int k = 3 + rng() % 4;
        for (int i = 0; i < k; ++i) {
            p += sentences[rng() % sentences.size()];
            p += (i + 1 < k) ? "，" : "。";
        }
        // The chapter number keeps paragraphs of different chapters from being equal as whole
        // lines; only their sentences recur.
        p += std::to_string(n) + "·" + std::to_string(rng() % 100000);
        return p;
    };
    // Ground truth: ads (as written in the book, one variant each) and story repeats.
    const std::vector<std::pair<std::string, double>> start_ads = {
        {"请记住本书首发域名：ｂｉｑｕｇｅ．ｃｏｍ", 1.0}, {"天才一秒记住本站地址", 0.6}};
    // The number is the chance per chapter: 0.9 gives about 450 of 500 chapters, 0.2 about 100.
    const std::vector<std::pair<std::string, double>> end_ads = {
        {"手机版阅读网址：m.bi\u200Bquge.com", 0.9},
        {"ⓑⓘⓠⓤⓖⓔ．ⓒⓞⓜ 最快更新", 0.5},
        {"书友们请收藏本站网址 www.xs123.la", 0.2}};
    // Each of these is likelier than the rarest stamp (0.31 against 0.2), so frequency alone
    // cannot tell story from advertisement.
    const std::vector<std::pair<std::string, double>> story = {
        {"　　“师父！”", 0.4},
        {"　　叮！系统提示：任务完成。", 0.35},
        {"——————", 0.5},
        {"（本章完）", 0.9},
        {"　　“杀！”", 0.31}};
    std::set<std::string> ads, repeats;
    for (auto& a : start_ads) ads.insert(a.first);
    for (auto& a : end_ads) ads.insert(a.first);
    for (auto& s : story) {
        // Candidates are looked up by exact text, so the key drops the indent, one full-width
        // space of three UTF-8 bytes at a time.
        std::string t = s.first;
        while (t.rfind("　", 0) == 0) t = t.substr(3);
        repeats.insert(t);
    }
    cleaning::Finder f;
    const int N = 500;
    int fragments_planted = 0;
    for (int n = 1; n <= N; ++n) {
        std::string t = "第" + std::to_string(n) + "章 风起\n";
        for (auto& a : start_ads)
            if (std::uniform_real_distribution<>(0, 1)(rng) < a.second) t += a.first + "\n";
        const int paras = 20 + static_cast<int>(rng() % 20);
        for (int i = 0; i < paras; ++i) {
            std::string p = para(n);
            // About one chapter in ten gets the stamp inside a paragraph. The chapter number at
            // its end makes each such line different, so only the sentence within it repeats.
            if (i == paras / 2 && rng() % 10 == 0) {
                p = "　　他走了。请记住本书首发域名：biquge.la。她笑了。" + std::to_string(n);
                ++fragments_planted;
            }
            t += p + "\n";
            // With 20 to 39 paragraphs this falls at index 6 to 12, always before the middle one
            // at 10 to 19.
            if (i == paras / 3)
                for (auto& s : story)
                    if (std::uniform_real_distribution<>(0, 1)(rng) < s.second) t += s.first + "\n";
        }
        for (auto& a : end_ads)
            if (std::uniform_real_distribution<>(0, 1)(rng) < a.second) t += a.first + "\n";
        f.add_chapter(t);
    }
    int ad_found = 0, ad_checked = 0, rep_listed = 0, rep_checked = 0, other_listed = 0,
        other_checked = 0;
    bool frag_found = false, frag_checked = false;
    for (auto& c : f.candidates()) {
        bool is_ad = ads.count(c.text);
        bool is_rep = repeats.count(c.text);
        bool is_frag =
            c.kind == cleaning::Kind::Fragment && c.text == "请记住本书首发域名：biquge.la";
        // Taken out first, so that the fragment isn't also counted among the other story lines.
        if (is_frag) {
            frag_found = true;
            frag_checked = c.checked;
            continue;
        }
        if (is_ad) {
            ++ad_found;
            ad_checked += c.checked;
        } else if (is_rep) {
            ++rep_listed;
            rep_checked += c.checked;
        } else {
            // Neither planted stamp nor planted repeat; a checked one lowers precision just as a
            // checked repeat does.
            ++other_listed;
            other_checked += c.checked;
        }
    }
    // Five stamp lines and the one fragment, however many chapters hold it: 6.
    const int truth = static_cast<int>(ads.size()) + 1;
    const int hits = ad_checked + (frag_checked ? 1 : 0);
    const int checked = hits + rep_checked + other_checked;
    printf(
        "%d chapters: %zu stamp lines found %d, checked %d; the fragment (in %d chapters) found "
        "%d, checked %d\n",
        N, ads.size(), ad_found, ad_checked, fragments_planted, frag_found, frag_checked);
    printf("story repeats %zu: listed %d, checked %d; other story lines listed %d, checked %d\n",
           repeats.size(), rep_listed, rep_checked, other_listed, other_checked);
    // With all 6 and one story line checked, precision is 6/7 = 0.86 and recall 1.00. With nothing
    // checked, precision counts as 1.0 instead of dividing by zero.
    printf("checked by default: precision %.2f, recall %.2f\n",
           checked ? double(hits) / checked : 1.0, double(hits) / truth);
}
