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
#include "book/stamps.h"

namespace paperlark::cleaning {

namespace {

// Lines on which a pattern may take too long before it is no longer used.
constexpr std::size_t kMostTimeouts = 20;

bool continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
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

void Finder::note(std::string key, std::string_view text, Kind kind, bool advert, bool edge,
                  bool stamp) {
    const bool domain = advert && find_domain(key).has_value();
    const bool words = advert && names_address(key);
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
    seen.stamp = seen.stamp || stamp;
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
        // A stamp goes whole: its sentences are not offered one by one.
        const bool stamp = advert && looks_like_stamp(folded);
        if (advert && !stamp) {
            // A notice inside a paragraph of the story: the address and its site words,
            // not the line.
            const fold::Folded mapped = fold::mapped(line);
            if (const auto domain = find_domain(mapped.text)) {
                const auto [begin, end] = address_phrase(mapped.text, *domain);
                const std::string_view phrase =
                    line.substr(mapped.begin[begin], mapped.end[end - 1] - mapped.begin[begin]);
                if (phrase.size() < line.size()) {
                    note(fold::text(phrase), phrase, Kind::Fragment, true, false, false);
                    advert = false;
                }
            }
        }
        note(std::move(folded), line, Kind::Line, advert, edge, stamp);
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
        c.checked = c.kind == Kind::Fragment ? advert && sure_fragment
                                             : advert && (c.at_edge || seen.stamp);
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

namespace {

using Span = std::pair<std::size_t, std::size_t>;

// Spans in order, the ones that touch or overlap joined.
std::vector<Span> joined(std::vector<Span> spans) {
    std::sort(spans.begin(), spans.end());
    std::vector<Span> out;
    for (const Span& span : spans) {
        if (!out.empty() && span.first <= out.back().second) {
            out.back().second = std::max(out.back().second, span.second);
        } else {
            out.push_back(span);
        }
    }
    return out;
}

// Marks that enclose a fragment, as folding leaves them ("（）" is "()").
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kEnclosing = {{
    {"(", ")"},
    {"[", "]"},
    {"{", "}"},
    {"<", ">"},
    {"\"", "\""},
    {"'", "'"},
    {"【", "】"},
    {"「", "」"},
    {"『", "』"},
    {"《", "》"},
    {"〈", "〉"},
    {"〔", "〕"},
    {"〖", "〗"},
    {"“", "”"},
    {"‘", "’"},
}};
// Folded: what parts a sentence ("，" is ","), what ends one, and what a fragment may
// follow when it stands on its own.
constexpr std::array<std::string_view, 4> kPauses = {",", "、", ";", ":"};
constexpr std::array<std::string_view, 3> kEnds = {"。", "!", "?"};
constexpr std::array<std::string_view, 21> kOpeners = {":", "。", "!",  "?",  ";",  ",",  "、",
                                                       "“", "”",  "「", "」", "『", "』", "(",
                                                       ")", "[",  "]",  "【", "】", "《", "》"};

std::size_t starts(std::string_view text, std::size_t at, const auto& marks) {
    for (std::string_view m : marks)
        if (text.substr(std::min(at, text.size())).starts_with(m)) return m.size();
    return 0;
}

std::size_t ends(std::string_view text, std::size_t at, const auto& marks) {
    for (std::string_view m : marks)
        if (text.substr(0, at).ends_with(m)) return m.size();
    return 0;
}

// A cut takes along what would be left of its setting: the brackets or quotes around
// it ("云()海" is "云海"), a pause before a sentence's end ("了，[x]。" is "了。"), and a
// stop after it when it stood as a sentence of its own ("了。[x]。他" is "了。他"), until
// nothing more is left ("说：“[x]。”" is "说").
Span enclosed(std::string_view text, Span cut) {
    for (bool again = true; again;) {
        again = false;
        for (const auto& [open, close] : kEnclosing) {
            if (cut.first < open.size() ||
                text.substr(cut.first - open.size(), open.size()) != open ||
                !text.substr(cut.second).starts_with(close))
                continue;
            // A straight quote before the cut opens a quotation only when the ones before
            // it are pairs: in 他说"好"[x]"走" it closes one and the next opens another.
            const std::string_view before = text.substr(0, cut.first - open.size());
            if (open == close &&
                static_cast<std::size_t>(std::count(before.begin(), before.end(), open[0])) % 2)
                continue;
            cut = {cut.first - open.size(), cut.second + close.size()};
            again = true;
            break;
        }
    }
    return cut;
}

Span widened(std::string_view text, Span cut) {
    for (Span before{}; before != cut;) {
        before = cut;
        cut = enclosed(text, cut);
        const std::size_t pause = ends(text, cut.first, kPauses);
        if (pause > 0 && (cut.second == text.size() || starts(text, cut.second, kEnds) > 0)) {
            cut.first -= pause;
            continue;
        }
        const bool opens = cut.first == 0 || ends(text, cut.first, kOpeners) > 0;
        std::size_t after = starts(text, cut.second, kEnds);
        if (after == 0) after = starts(text, cut.second, kPauses);
        if (opens) cut.second += after;
    }
    return cut;
}

constexpr std::array<std::string_view, 5> kBlanks = {" ", "\t", "\u3000", "\u00A0", "\u200B"};

std::size_t blanks_from(std::string_view line, std::size_t at) {
    while (const std::size_t size = starts(line, at, kBlanks)) at += size;
    return at;
}

std::size_t blanks_before(std::string_view line, std::size_t at) {
    while (const std::size_t size = ends(line, at, kBlanks)) at -= size;
    return at;
}

}  // namespace

LineVerdict Cleaner::decide(const std::string& folded) {
    LineVerdict verdict;
    if (m_rules.empty() || folded.empty()) return verdict;
    std::vector<Span> spans;
    if (spans_of(folded, spans)) {
        verdict.removed = true;
        return verdict;
    }
    if (spans.empty()) return verdict;
    std::vector<Span> cuts = joined(std::move(spans));
    for (Span& cut : cuts) cut = widened(folded, cut);
    cuts = joined(std::move(cuts));
    // What is left of a stamp is no story: its site words, an address, marks.
    std::string rest;
    std::size_t from = 0;
    for (const auto& [a, b] : cuts) {
        rest.append(folded, from, a - from);
        from = b;
    }
    rest.append(folded, std::min(from, folded.size()));
    if (leftover(rest)) {
        verdict.removed = true;
        return verdict;
    }
    verdict.fragments = cuts.size();
    verdict.cuts = std::move(cuts);
    return verdict;
}

std::pair<bool, std::size_t> Cleaner::judge_folded(const std::string& folded) {
    const LineVerdict verdict = decide(folded);
    return {verdict.removed, verdict.fragments};
}

LineVerdict Cleaner::judge(std::string_view line) {
    if (m_rules.empty() || trimmed(line).empty()) return {};
    const fold::Folded folded = fold::mapped(line);
    LineVerdict verdict = decide(folded.text);
    if (verdict.cuts.empty()) return verdict;
    // Into the line's bytes, with the blanks that would stand doubled or alone at an end.
    const std::size_t size = folded.text.size();
    std::vector<Span> cuts;
    for (const auto& [a, b] : verdict.cuts) {
        Span cut{folded.begin[a], folded.end[b - 1]};
        if (b == size) {
            cut.first = blanks_before(line, cut.first);
            if (blanks_from(line, cut.second) == line.size()) cut.second = line.size();
        } else if (a == 0 || (blanks_before(line, cut.first) < cut.first &&
                              starts(line, cut.second, kBlanks) > 0)) {
            cut.second = blanks_from(line, cut.second);
        } else if (mark_at(line, cut.second)) {
            // No blank before a comma: "屏幕上的 [x]，" is "屏幕上的，".
            cut.first = blanks_before(line, cut.first);
        }
        cuts.push_back(cut);
    }
    verdict.cuts = joined(std::move(cuts));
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
        }
        counts.fragments += verdict.fragments;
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
