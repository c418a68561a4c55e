#include "book/stamps.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <vector>

namespace paperlark::cleaning {

namespace {

bool label_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool letter(char c) {
    return c >= 'a' && c <= 'z';
}

// Top-level domains that pirate sites use. Word-like ones ("wang", "vip", "top", "me")
// count only in an address that looks like one ("www.", "m.", three labels), so that
// "Mr. Wang" or "8点VIP" in a story is not taken for an address.
constexpr std::array<std::string_view, 19> kDomains = {
    "com", "net", "org", "cc",   "la", "info", "xyz", "cn", "tw",  "biz",
    "tv",  "io",  "hk",  "mobi", "pw", "ws",   "tk",  "cx", "asia"};
constexpr std::array<std::string_view, 14> kWeakDomains = {"me",   "co",   "in",     "so",  "wang",
                                                           "ren",  "vip",  "top",    "app", "us",
                                                           "club", "site", "online", "shop"};
// Titles before a name, which a story writes with a dot.
constexpr std::array<std::string_view, 9> kTitles = {"mr", "mrs", "ms", "dr", "no",
                                                     "st", "vs",  "jr", "sr"};

// Words by which a site's notice names the site or the book, and words that name an
// address: a story may well say "他记住了这个地址", a site says "记住本站地址".
constexpr std::array<std::string_view, 7> kNoticeWords = {"本站",   "本书", "首发",  "书友",
                                                          "手机版", "本网", "小说网"};
constexpr std::array<std::string_view, 8> kAddressWords = {"地址", "网址", "域名", "网站",
                                                           "www",  "http", "站点", "官网"};

bool contains_any(std::string_view text, const auto& words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return text.find(word) != text.npos; });
}

// The words of a site's stamp around its address: a line made of these, addresses and
// marks is the stamp whole ("天才一秒记住本站地址：[笔趣阁] www.x.cc 最快更新！无广告！").
// Words that only a site uses, and words that a story uses too ("记住！", "欢迎"): a line
// is a stamp by the former or by an address. Longer words first, so that a shorter one
// does not split them. Folded forms.
constexpr std::array<std::string_view, 42> kSiteNames = {
    "天才一秒记住", "第一时间", "最快更新", "更新最快", "最新章节", "精彩小说", "手机用户",
    "手机阅读",     "一秒记住", "阅读网址", "为您提供", "欢迎光临", "无弹窗",   "无广告",
    "无错字",       "手机站",   "移动版",   "请牢记",   "请记住",   "请收藏",   "请访问",
    "手机版",       "电脑版",   "笔趣阁",   "中文网",   "文学网",   "小说网",   "请到",
    "书友",         "首发",     "本站",     "本书",     "本网",     "域名",     "地址",
    "网址",         "网站",     "站点",     "官网",     "https",    "http",     "www"};
constexpr std::array<std::string_view, 33> kSiteWords = {
    "牢记", "记住", "收藏", "书签", "书架", "加入", "方便", "下次", "阅读", "访问", "浏览",
    "免费", "全文", "全本", "在线", "最新", "最快", "更新", "章节", "小说", "手机", "百度",
    "搜索", "永久", "欢迎", "光临", "即可", "精彩", "提供", "正版", "支持", "下载", "txt"};

// Both lists, longest first.
const std::vector<std::string_view>& site_words() {
    static const std::vector<std::string_view> words = [] {
        std::vector<std::string_view> all(kSiteNames.begin(), kSiteNames.end());
        all.insert(all.end(), kSiteWords.begin(), kSiteWords.end());
        std::stable_sort(all.begin(), all.end(), [](std::string_view a, std::string_view b) {
            return a.size() > b.size();
        });
        return all;
    }();
    return words;
}

// The longest line taken for a stamp whole: a stamp is one or two sentences.
constexpr std::size_t kLongestStamp = 600;

std::uint32_t code_point_at(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    std::uint32_t code = length == 1 ? lead : lead & (0x3Fu >> (length - 1));
    for (std::size_t i = 1; i < length && at + i < text.size(); ++i)
        code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3Fu);
    at += length;
    return code;
}

// Punctuation and symbols: what is left of a stamp once its words and addresses are gone.
bool mark(std::uint32_t code) {
    return (code >= 0x2000 && code <= 0x2BFF) || (code >= 0x3000 && code <= 0x303F) ||
           (code >= 0xFE10 && code <= 0xFE6F) || (code >= 0xFF01 && code <= 0xFF0F) ||
           (code >= 0xFF1A && code <= 0xFF20) || (code >= 0xFF3B && code <= 0xFF40) ||
           (code >= 0xFF5B && code <= 0xFF65) || code == 0xB7 || code == 0xD7;
}

// The bytes (folded) of a notice without an address: some 40 characters.
constexpr std::size_t kLongestNotice = 120;

bool url_char(char c) {
    return label_char(c) || c == '/' || c == '.' || c == '_' || c == '?' || c == '=' || c == '&' ||
           c == '%' || c == '#' || c == '~';
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> find_domain(std::string_view folded) {
    static constexpr std::string_view kDian = "点";
    for (std::size_t at = 0; at < folded.size(); ++at) {
        std::size_t dot = 0;
        if (folded[at] == '.') {
            dot = 1;
        } else if (folded.substr(at).starts_with(kDian)) {
            dot = kDian.size();
        } else {
            continue;
        }
        std::size_t left = at;
        while (left > 0 && label_char(folded[left - 1])) --left;
        if (left == at) continue;
        std::size_t right = at + dot;
        while (right < folded.size() && letter(folded[right])) ++right;
        if (right < folded.size() && (label_char(folded[right]))) continue;
        const std::string_view tld = folded.substr(at + dot, right - at - dot);
        const std::string_view label = folded.substr(left, at - left);
        // "8点" is a time, "Mr." a title.
        if (std::none_of(label.begin(), label.end(), letter)) continue;
        if (std::find(kTitles.begin(), kTitles.end(), label) != kTitles.end()) continue;
        // Labels before: "m.xxx.com", "www.xxx.me".
        std::size_t start = left;
        int labels = 2;
        while (start > 1 && folded[start - 1] == '.' && label_char(folded[start - 2])) {
            start -= 2;
            while (start > 0 && label_char(folded[start - 1])) --start;
            ++labels;
        }
        bool known = std::find(kDomains.begin(), kDomains.end(), tld) != kDomains.end();
        if (!known &&
            std::find(kWeakDomains.begin(), kWeakDomains.end(), tld) != kWeakDomains.end()) {
            const std::string_view whole = folded.substr(start);
            known = whole.starts_with("www.") || whole.starts_with("m.") || labels >= 3;
        }
        if (known) return std::pair{start, right};
    }
    return std::nullopt;
}

bool looks_like_advert(std::string_view folded) {
    if (find_domain(folded)) return true;
    // A site's notice is a short line of its own; a paragraph of the story that says
    // "记住" and "地址" is not one.
    if (folded.size() > kLongestNotice) return false;
    return contains_any(folded, kNoticeWords) && contains_any(folded, kAddressWords);
}

Stripped strip_site_words(std::string_view folded) {
    Stripped stripped;
    std::string& rest = stripped.rest;
    rest = folded;
    while (const auto domain = find_domain(rest)) {
        rest.erase(domain->first, domain->second - domain->first);
        stripped.address = true;
    }
    const auto strip = [&rest](const auto& words) {
        bool found = false;
        for (std::string_view word : words) {
            for (std::size_t at = rest.find(word); at != rest.npos; at = rest.find(word, at)) {
                rest.erase(at, word.size());
                found = true;
            }
        }
        return found;
    };
    stripped.site_name = strip(kSiteNames);
    strip(kSiteWords);
    return stripped;
}

bool only_marks(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            if (std::isalnum(c)) return false;
            ++at;
            continue;
        }
        const std::uint32_t code = code_point_at(text, at);
        if (!mark(code)) return false;
    }
    return true;
}

bool looks_like_stamp(std::string_view folded) {
    if (folded.size() > kLongestStamp || !looks_like_advert(folded)) return false;
    const Stripped stripped = strip_site_words(folded);
    if (!only_marks(stripped.rest)) return false;
    // Words a story uses too make no stamp with an address: "“记住！”www.x.cc" is the
    // story's line with an address put in.
    if (stripped.site_name) return true;
    std::string rest(folded);
    while (const auto domain = find_domain(rest))
        rest.erase(domain->first, domain->second - domain->first);
    return only_marks(rest);
}

bool leftover(std::string_view folded) {
    // Stops alone, as a cut leaves them: "！", "：。".
    static constexpr std::array<std::string_view, 8> kStops = {",", ".", ";",  ":",
                                                               "!", "?", "。", "、"};
    std::string_view rest = folded;
    for (bool more = true; more && !rest.empty();) {
        more = false;
        for (std::string_view stop : kStops) {
            if (rest.starts_with(stop)) {
                rest.remove_prefix(stop.size());
                more = true;
                break;
            }
        }
    }
    if (rest.empty()) return true;
    const Stripped stripped = strip_site_words(folded);
    return (stripped.address || stripped.site_name) && only_marks(stripped.rest);
}

bool mark_at(std::string_view text, std::size_t at) {
    if (at >= text.size()) return false;
    const auto c = static_cast<unsigned char>(text[at]);
    return c < 0x80 ? std::ispunct(c) != 0 : mark(code_point_at(text, at));
}

std::pair<std::size_t, std::size_t> address_phrase(std::string_view text,
                                                   std::pair<std::size_t, std::size_t> domain) {
    auto [begin, end] = domain;
    if (end < text.size() && text[end] == '/')
        while (end < text.size() && url_char(text[end])) ++end;
    for (bool more = true; more;) {
        more = false;
        if (begin > 0 && (text[begin - 1] == ':' || text[begin - 1] == '/')) {
            --begin;
            more = true;
            continue;
        }
        for (std::string_view word : site_words()) {
            if (text.substr(0, begin).ends_with(word)) {
                begin -= word.size();
                more = true;
                break;
            }
        }
    }
    for (bool more = true; more;) {
        more = false;
        for (std::string_view word : site_words()) {
            if (text.substr(end).starts_with(word)) {
                end += word.size();
                more = true;
                break;
            }
        }
    }
    return {begin, end};
}

bool names_address(std::string_view folded) {
    return contains_any(folded, kAddressWords);
}

}  // namespace paperlark::cleaning
