#include "book/cleaning.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/codec.h"
#include "base/encoding_labels.h"
#include "base/fold.h"
#include "base/pattern.h"
#include "base/text.h"
#include "book/simplify.h"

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

// Lines on which a pattern may take too long before it is no longer used.
constexpr std::size_t kMostTimeouts = 20;

// The bytes (folded) of a notice without an address: some 40 characters.
constexpr std::size_t kLongestNotice = 120;

// Where sentences part: a fragment ends there.
constexpr std::array<std::string_view, 21> kStops = {"。", "！", "？", "；", "，", "、", "!",
                                                     "?",  ";",  ",",  "…",  "“",  "”",  "「",
                                                     "」", "『", "』", "（", "）", "(",  ")"};

// The stops that end a sentence: the first of kStops, the rest are quotes and brackets.
constexpr std::size_t kSentenceStops = 11;

std::size_t stop_at(std::string_view text, std::size_t at, bool sentence_only = false) {
    for (std::size_t i = 0; i < (sentence_only ? kSentenceStops : kStops.size()); ++i) {
        if (text.substr(at).starts_with(kStops[i])) return kStops[i].size();
    }
    return 0;
}

std::size_t stop_before(std::string_view text, std::size_t at) {
    for (std::string_view stop : kStops) {
        if (at >= stop.size() && text.substr(at - stop.size(), stop.size()) == stop)
            return stop.size();
    }
    return 0;
}

bool continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The phrase around a domain in the line (bytes), out to the sentence's stops.
std::pair<std::size_t, std::size_t> phrase_around(std::string_view line, std::size_t begin,
                                                  std::size_t end) {
    while (begin > 0 && stop_before(line, begin) == 0) {
        --begin;
        while (begin > 0 && continuation_byte(line[begin])) --begin;
    }
    while (end < line.size() && stop_at(line, end) == 0) ++end;
    return {begin, end};
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t end = std::min(text.find('\n', from), text.size());
        lines.push_back(text.substr(from, end - from));
        if (end == text.size()) break;
        from = end + 1;
    }
    return lines;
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

void Finder::note(std::string key, std::string_view text, Kind kind, bool advert, bool edge) {
    const bool domain = advert && find_domain(key).has_value();
    const bool words = advert && contains_any(key, kAddressWords);
    Seen& seen = m_seen[std::move(key)];
    seen.domain = seen.domain || domain;
    seen.words = seen.words || words;
    if (seen.last_chapter != m_chapters) {
        seen.last_chapter = m_chapters;
        ++seen.chapters;
        if (edge) ++seen.at_edge;
    }
    // Every line of the book is counted, few are ever shown: their text is kept only
    // once they may be.
    if (seen.text.empty() && (advert || seen.chapters >= 2)) seen.text = std::string(text);
    if (kind == Kind::Line) ++seen.lines;
    seen.advert = seen.advert || advert;
    if (advert) seen.kind = kind;
}

void Finder::add_chapter(std::string_view text) {
    ++m_chapters;
    std::vector<std::string_view> lines = lines_of(text);
    if (!lines.empty()) lines.erase(lines.begin());  // the heading
    std::vector<std::string_view> kept;
    for (std::string_view line : lines) {
        line = trimmed(line);
        if (!line.empty()) kept.push_back(line);
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const std::string_view line = kept[i];
        std::string folded = fold::text(line);
        if (folded.empty()) continue;
        const bool edge = i < kEdgeLines || i + kEdgeLines >= kept.size();
        bool advert = looks_like_advert(folded);
        if (advert) {
            // A notice inside a paragraph of the story: the phrase, not the line.
            const fold::Folded mapped = fold::mapped(line);
            if (const auto domain = find_domain(mapped.text)) {
                const auto [begin, end] = phrase_around(line, mapped.begin[domain->first],
                                                        mapped.end[domain->second - 1]);
                const std::string_view phrase = trimmed(line.substr(begin, end - begin));
                if (phrase.size() < line.size()) {
                    note(fold::text(phrase), phrase, Kind::Fragment, true, false);
                    advert = false;
                }
            }
        }
        note(std::move(folded), line, Kind::Line, advert, edge);
    }
}

std::vector<Candidate> Finder::candidates() const {
    const auto share =
        static_cast<std::size_t>(std::ceil(kRepeatShare * static_cast<double>(m_chapters)));
    const std::size_t threshold = std::max(kRepeatMin, share);
    std::vector<Candidate> found;
    for (const auto& [key, seen] : m_seen) {
        if (seen.text.empty()) continue;
        // Words without an address are a notice only when they come back: a story line
        // that says "这本书的首发地址" once is not one.
        const bool advert = seen.advert && (seen.domain || seen.chapters >= 2);
        if (!advert && seen.chapters < threshold) continue;
        Candidate c;
        c.text = seen.text;
        c.folded = key;
        c.kind = seen.kind;
        c.chapters = seen.chapters;
        c.advert = advert;
        c.at_edge = seen.at_edge * 2 > seen.chapters;
        // A fragment goes by default when it comes back or says what it is; a domain that
        // stands once in a paragraph may be the story's.
        const bool sure_fragment = seen.chapters >= kRepeatMin || seen.words;
        c.checked = c.kind == Kind::Fragment ? advert && sure_fragment : advert && c.at_edge;
        found.push_back(std::move(c));
    }
    std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        return a.chapters != b.chapters ? a.chapters > b.chapters : a.text < b.text;
    });
    return found;
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::vector<Rule> parse_rules(std::string_view text) {
    std::vector<Rule> rules;
    for (std::string_view line : lines_of(text)) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with(kBom)) line.remove_prefix(kBom.size());
        if (trimmed(line).empty() || line.starts_with('#')) continue;
        Rule rule;
        rule.line = std::string(line);
        rule.regex = line.starts_with("re:");
        rules.push_back(std::move(rule));
    }
    return rules;
}

bool can_hold_simplified(std::string_view encoding) {
    if (codec::is_unicode(encoding)) return true;
    const auto name = codec::whatwg_encoding(encoding);
    return name == "utf-8" || name == "gb18030" || name == "gbk" || name == "utf-16le" ||
           name == "utf-16be";
}

std::string unholdable_message(const std::string& encoding) {
    return "繁体转简体后的简体字无法全部用“" + encoding +
           "”编码写入书籍，请先把编码框改为 utf-8 或 gb18030 再合并。";
}

std::string simplify_failed_message(const std::string& why) {
    return "无法进行繁体转简体（OpenCC：" + why + "）。";
}

std::string chosen_rules_text(const std::vector<std::string>& found, std::string_view own_rules,
                              bool simplify) {
    std::vector<std::string> rules;
    for (const std::string& line : found) {
        // A blank before it, which folding drops: read back, it is plain text.
        rules.push_back(line.starts_with("re:") ? " " + line : line);
    }
    for (const Rule& rule : parse_rules(own_rules)) rules.push_back(rule.line);
    return rules_file_text(rules, simplify);
}

constexpr std::string_view kSimplifyLine = "# 选项：繁体转简体";

bool wants_simplified(std::string_view text) {
    for (std::string_view line : lines_of(text)) {
        if (trimmed(line) == kSimplifyLine) return true;
    }
    return false;
}

std::string rules_file_text(const std::vector<std::string>& rules, bool simplify) {
    std::string text =
        "# 清理广告的规则，每行一条：普通文字，或“re:”加正则表达式；以“#”开头的行为注释。\n";
    if (simplify) text += std::string(kSimplifyLine) + "\n";
    for (const std::string& rule : rules) {
        // A rule is one line; a line break would make it two.
        std::string line = rule;
        std::replace(line.begin(), line.end(), '\n', ' ');
        std::replace(line.begin(), line.end(), '\r', ' ');
        // A rule that begins with "#" would read back as a comment, and one that begins
        // with a byte-order mark as what follows it, which may be "#" or "re:".
        // (Prepended by append: GCC 12 warns falsely, -Wrestrict, on insert at -O3.)
        if (line.starts_with('#') || line.starts_with(kBom)) line = std::string(" ").append(line);
        if (trimmed(line).empty()) continue;
        text += line + "\n";
    }
    return text;
}

struct Cleaner::Compiled {
    std::size_t source;
    std::string folded;   // a plain rule
    bool inside = false;  // a plain rule also cut from inside lines
    std::unique_ptr<pattern::Pattern> pattern;
};

Cleaner::Cleaner(std::vector<Rule>& rules) : m_sources(&rules) {
    for (std::size_t i = 0; i < rules.size(); ++i) {
        Rule& rule = rules[i];
        rule.error.clear();
        auto compiled = std::make_unique<Compiled>();
        compiled->source = i;
        if (rule.regex) {
            compiled->pattern = pattern::Pattern::compile(rule.line.substr(3), rule.error);
            if (!compiled->pattern) continue;
        } else {
            compiled->folded = fold::text(rule.line);
            if (compiled->folded.empty()) continue;
            compiled->inside = looks_like_advert(compiled->folded);
        }
        m_rules.push_back(std::move(compiled));
    }
}

Cleaner::~Cleaner() = default;

bool Cleaner::empty() const {
    return m_rules.empty();
}

void Cleaner::limit(std::uint64_t ticks, const std::atomic<bool>* cancel) {
    for (const auto& rule : m_rules) {
        if (!rule->pattern) continue;
        rule->pattern->set_budget(ticks);
        rule->pattern->set_cancel(cancel);
    }
}

namespace {

// A pattern that has taken too long on too many lines, or its work over the book.
bool worn_out(const pattern::Pattern& pattern) {
    return pattern.timeouts() >= kMostTimeouts || pattern.spent();
}

}  // namespace

bool Cleaner::spans_of(const std::string& text,
                       std::vector<std::pair<std::size_t, std::size_t>>& spans) {
    for (const auto& rule : m_rules) {
        // A pattern too slow on many lines stops being used; one slow line is skipped.
        if (rule->pattern && worn_out(*rule->pattern)) continue;
        if (rule->pattern) {
            std::size_t from = 0;
            while (from <= text.size()) {
                const auto match = rule->pattern->find(text, from);
                if (!match) break;
                if (match->first == 0 && match->second == text.size()) return true;
                if (match->second > match->first) spans.push_back(*match);
                from = std::max(match->second, match->first + 1);
                while (from < text.size() && continuation_byte(text[from])) ++from;
            }
            if (rule->pattern->timed_out()) {
                (*m_sources)[rule->source].error =
                    worn_out(*rule->pattern) ? "匹配用时过长，已停用"
                                             : "在有些行上匹配用时过长，这些行未按此规则处理";
            }
        } else if (text == rule->folded) {
            return true;
        } else if (rule->inside) {
            for (std::size_t at = text.find(rule->folded); at != std::string::npos;
                 at = text.find(rule->folded, at + rule->folded.size()))
                spans.emplace_back(at, at + rule->folded.size());
        }
    }
    return false;
}

std::pair<bool, std::size_t> Cleaner::judge_folded(const std::string& folded) {
    if (m_rules.empty() || folded.empty()) return {false, 0};
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    if (spans_of(folded, spans)) return {true, 0};
    if (spans.empty()) return {false, 0};
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<std::size_t, std::size_t>> merged;
    for (const auto& span : spans) {
        if (!merged.empty() && span.first <= merged.back().second) {
            merged.back().second = std::max(merged.back().second, span.second);
        } else {
            merged.push_back(span);
        }
    }
    if (merged.size() == 1 && merged.front().first == 0 && merged.front().second >= folded.size())
        return {true, 0};
    return {false, merged.size()};
}

LineVerdict Cleaner::judge(std::string_view line) {
    LineVerdict verdict;
    if (m_rules.empty() || trimmed(line).empty()) return verdict;
    const fold::Folded folded = fold::mapped(line);
    const std::string& text = folded.text;
    if (text.empty()) return verdict;
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // in folded bytes
    if (spans_of(text, spans)) {
        verdict.removed = true;
        return verdict;
    }
    if (spans.empty()) return verdict;
    // Into the line's bytes, merged.
    std::vector<std::pair<std::size_t, std::size_t>> cuts;
    for (const auto& [a, b] : spans) cuts.emplace_back(folded.begin[a], folded.end[b - 1]);
    std::sort(cuts.begin(), cuts.end());
    for (const auto& cut : cuts) {
        if (!verdict.cuts.empty() && cut.first <= verdict.cuts.back().second) {
            verdict.cuts.back().second = std::max(verdict.cuts.back().second, cut.second);
        } else {
            verdict.cuts.push_back(cut);
        }
    }
    // A notice between two stops takes one of them along: "了。[notice]。他" is "了。他".
    for (auto& [a, b] : verdict.cuts) {
        // After a sentence's end, or at the line's start (its indent aside).
        const bool opens = stop_before(line, a) > 0 || trimmed(line.substr(0, a)).empty();
        const std::size_t after = stop_at(line, b, true);
        if (opens && after > 0) b += after;
    }
    std::string rest;
    std::size_t from = 0;
    for (const auto& [a, b] : verdict.cuts) {
        rest.append(line.substr(from, a - from));
        from = b;
    }
    rest.append(line.substr(std::min(from, line.size())));
    if (fold::text(rest).empty()) {
        verdict.removed = true;
        verdict.cuts.clear();
    }
    return verdict;
}

std::string Cleaner::clean(std::string_view chapter, Counts& counts) {
    if (m_rules.empty()) return std::string(chapter);
    const std::vector<std::string_view> lines = lines_of(chapter);
    std::string out;
    out.reserve(chapter.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const bool last = i + 1 == lines.size();
        if (i == 0) {
            out.append(line);
            if (!last) out += '\n';
            continue;
        }
        const LineVerdict verdict = judge(line);
        if (verdict.removed) {
            ++counts.lines;
            continue;
        }
        std::size_t from = 0;
        for (const auto& [a, b] : verdict.cuts) {
            out.append(line.substr(from, a - from));
            from = b;
            ++counts.fragments;
        }
        out.append(line.substr(std::min(from, line.size())));
        if (!last) out += '\n';
    }
    return out;
}

BookCleaning::BookCleaning(std::vector<Rule> rules, bool simplify)
    : m_rules(std::move(rules)), m_cleaner(m_rules) {
    if (simplify) m_converter = std::make_unique<simplify::Converter>();
}

BookCleaning::~BookCleaning() = default;

void BookCleaning::operator()(std::string& text) {
    // The EPUB hands the text over with its line ends as they were.
    if (!m_cleaner.empty()) text = m_cleaner.clean(with_line_feeds(std::move(text)), m_counts);
    if (m_converter && m_converter->ready()) text = m_converter->convert(text);
}

void BookCleaning::set_cancel(const std::atomic<bool>* cancel) {
    m_cleaner.limit(pattern::Pattern::kBudget, cancel);
}

std::string BookCleaning::simplify_error() const {
    return m_converter && !m_converter->ready() ? m_converter->error() : std::string();
}

}  // namespace paperlark::cleaning
