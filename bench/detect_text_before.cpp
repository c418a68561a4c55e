// The chapter-text detection as it stood before the sibling merging and the word-wise
// class names, kept unchanged so that article_bench can set both side by side in one run.
#include "detect_text_before.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/text.h"
#include "retrieval/detect_toc.h"
#include "retrieval/html.h"
#include "retrieval/page_rules.h"

namespace paperlark::before {

namespace {

// Elements whose text is never running text.
bool never_text(const html::Node& e) {
    static constexpr std::array kTags{
        "script", "style", "noscript", "template", "head",   "nav",      "header",
        "footer", "aside", "form",     "select",   "button", "textarea", "iframe",
        "object", "embed", "svg",      "canvas",   "input",  "video",    "audio"};
    return std::any_of(kTags.begin(), kTags.end(), [&](const char* tag) { return e.is(tag); });
}

bool line_breaking(const html::Node& e) {
    static constexpr std::array kTags{"p",       "div",        "br",  "li", "ul",     "ol",
                                      "dl",      "dd",         "dt",  "h1", "h2",     "h3",
                                      "h4",      "h5",         "h6",  "tr", "table",  "section",
                                      "article", "blockquote", "pre", "hr", "center", "td"};
    return std::any_of(kTags.begin(), kTags.end(), [&](const char* tag) { return e.is(tag); });
}

// The words of an element's class and id, lower case, split at blanks, "-" and "_".
std::vector<std::string> marks_of(const html::Node& e) {
    std::vector<std::string> words;
    for (const char* name : {"class", "id"}) {
        const auto value = e.attribute_view(name);
        if (!value) continue;
        std::string word;
        for (const char c : *value) {
            if (c == ' ' || c == '-' || c == '_' || c == '\t' || c == '\n') {
                if (!word.empty()) words.push_back(std::move(word));
                word.clear();
            } else {
                word += ascii_lower(c);
            }
        }
        if (!word.empty()) words.push_back(std::move(word));
    }
    return words;
}

// Advertisements, comments, sharing and navigation blocks, by their names.
bool has_marks(const html::Node& e) {
    return e.attribute_view("class") || e.attribute_view("id");
}

bool marked_other(const html::Node& e) {
    if (!has_marks(e)) return false;
    static constexpr std::array kWords{
        "ad",          "ads",        "adv",       "advert",  "adverts",   "advertisement",
        "adsbygoogle", "banner",     "gg",        "sponsor", "comment",   "comments",
        "reply",       "share",      "recommend", "related", "nav",       "navbar",
        "menu",        "footer",     "header",    "sidebar", "copyright", "breadcrumb",
        "pager",       "pagination", "tags",      "toolbar"};
    for (const std::string& word : marks_of(e))
        if (std::find(kWords.begin(), kWords.end(), word) != kWords.end()) return true;
    return false;
}

bool marked_text(const html::Node& e) {
    if (!has_marks(e)) return false;
    for (const std::string& word : marks_of(e)) {
        for (const char* part : {"content", "chapter", "article", "text", "txt", "read", "novel"})
            if (word.find(part) != std::string::npos) return true;
    }
    return false;
}

// Code points of the text with blank runs as one and the ends trimmed, as collapse_blanks
// leaves it.
std::size_t collapsed_length(std::string_view text) {
    std::size_t count = 0;
    bool blank = false;
    bool any = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t width = blank_width(text, i);
        if (width > 0) {
            blank = true;
            i += width;
            continue;
        }
        if (blank && any) ++count;
        blank = false;
        any = true;
        if ((c & 0xC0) != 0x80) ++count;
        ++i;
    }
    return count;
}

std::size_t punctuation(std::string_view text) {
    std::size_t count = 0;
    for (const char* mark : {"，", "。", "！", "？", "；", "、", "…", ",", ".", "!", "?", ";"}) {
        const std::string_view m(mark);
        for (std::size_t at = text.find(m); at != std::string_view::npos;
             at = text.find(m, at + m.size()))
            ++count;
    }
    return count;
}

struct TextSize {
    std::size_t all = 0;       // code points of the text below
    std::size_t in_links = 0;  // of them, inside links
    std::string head;          // the first bytes of the text below, for short texts only
};

constexpr std::size_t kHeadBytes = 160;
constexpr std::size_t kShortText = 40;     // code points; a navigation line is shorter
constexpr std::size_t kLargeOther = 2000;  // code points; advertisements are shorter

bool hidden(const html::Node& e) {
    return e.is("script") || e.is("style") || e.is("noscript") || e.is("template");
}

// The text sizes of every element below root, in one pass from the leaves up.
std::unordered_map<const void*, TextSize> text_sizes(const html::Node& root) {
    std::unordered_map<const void*, TextSize> sizes;
    struct Step {
        html::Node node;
        bool done;
    };
    std::vector<Step> steps{{root, false}};
    while (!steps.empty()) {
        const Step step = steps.back();
        steps.pop_back();
        const html::Node node = step.node;
        if (!step.done) {
            if ((node.kind() != html::NodeKind::Element && node.raw() != root.raw()) ||
                hidden(node))
                continue;
            steps.push_back({node, true});
            for (std::size_t i = 0, n = node.child_count(); i < n; ++i)
                steps.push_back({node.child(i), false});
            continue;
        }
        TextSize total;
        for (std::size_t i = 0, n = node.child_count(); i < n; ++i) {
            const html::Node child = node.child(i);
            if (child.kind() == html::NodeKind::Text) {
                const std::string_view text = child.text();
                total.all += collapsed_length(text);
                if (total.head.size() < kHeadBytes)
                    total.head += text.substr(0, kHeadBytes - total.head.size());
                continue;
            }
            const auto it = sizes.find(child.raw());
            if (it == sizes.end()) continue;
            total.all += it->second.all;
            total.in_links += it->second.in_links;
            if (total.head.size() < kHeadBytes)
                total.head += it->second.head.substr(0, kHeadBytes - total.head.size());
        }
        if (node.is("a")) total.in_links = total.all;
        // Only short texts are ever looked at.
        if (total.all > kShortText) total.head.clear();
        sizes[node.raw()] = std::move(total);
    }
    return sizes;
}

// Text made only of the words of a chapter page's navigation.
bool navigation_only(std::string_view text) {
    if (text.empty() || text.size() > 120) return false;
    std::string rest(text);
    // At least one word of navigation: a scene break "- - -" is the story's own.
    bool navigation = false;
    for (const char* word : {"上一章", "下一章", "上一页", "下一页", "返回目录", "章节目录", "目录",
                             "返回书页", "加入书签", "书签", "投推荐票", "推荐本书", "章节错误",
                             "点此举报", "回到顶部", "返回列表"}) {
        const std::string_view w(word);
        for (std::size_t at = rest.find(w); at != std::string::npos; at = rest.find(w)) {
            rest.erase(at, w.size());
            navigation = true;
        }
    }
    for (const char* mark : {"←", "→", "|", "/", "、", "-", ">", "<", " "}) {
        const std::string_view m(mark);
        for (std::size_t at = rest.find(m); at != std::string::npos; at = rest.find(m))
            rest.erase(at, m.size());
    }
    return navigation && rest.empty();
}

bool skipped_in_text(const html::Node& e, const std::unordered_map<const void*, TextSize>& sizes) {
    // The page's heading repeats the chapter's title, which the chapter file begins with.
    if (never_text(e) || e.is("h1")) return true;
    const auto it = sizes.find(e.raw());
    if (it == sizes.end()) return true;
    const TextSize& size = it->second;
    // Named as other matter: left out when short; a long block so named holds text.
    if (marked_other(e) && size.all <= kLargeOther) return true;
    if (size.all <= kShortText && navigation_only(collapse_blanks(size.head))) return true;
    // A block of mostly links inside the text: chapter navigation, a list of other books.
    return line_breaking(e) && size.all > 0 && size.in_links * 2 > size.all && size.all < 400;
}

// The element's text: line breaks at "br" and around blocks; source line ends count as
// breaks only in text without any such markup.
std::string lines_of(const html::Node& root, const std::unordered_map<const void*, TextSize>& sizes,
                     const std::unordered_set<const void*>& removed) {
    bool marked_up = false;
    std::vector<html::Node> stack{root};
    while (!stack.empty() && !marked_up) {
        const html::Node node = stack.back();
        stack.pop_back();
        if (node.kind() != html::NodeKind::Element) continue;
        if (node.raw() != root.raw() && line_breaking(node)) marked_up = true;
        for (std::size_t i = 0, n = node.child_count(); i < n; ++i) stack.push_back(node.child(i));
    }

    std::string raw;
    struct Step {
        html::Node node;
        bool closing;
    };
    std::vector<Step> steps{{root, false}};
    while (!steps.empty()) {
        const Step step = steps.back();
        steps.pop_back();
        const html::Node node = step.node;
        if (step.closing) {
            raw += '\n';
            continue;
        }
        if (node.kind() == html::NodeKind::Text) {
            const html::Node parent = node.parent();
            if (!marked_up || (parent && parent.is("pre"))) {
                raw += node.text();
                continue;
            }
            for (const char c : node.text()) raw += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
            continue;
        }
        if (node.kind() != html::NodeKind::Element) continue;
        if (node.is("br")) {
            raw += '\n';
            continue;
        }
        if (node.raw() != root.raw() &&
            (skipped_in_text(node, sizes) || removed.count(node.raw()) > 0))
            continue;
        const bool block = line_breaking(node);
        if (block) {
            raw += '\n';
            steps.push_back({node, true});
        }
        const std::vector<html::Node> children = node.children();
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            steps.push_back({*it, false});
    }

    std::string out;
    std::size_t start = 0;
    while (start <= raw.size()) {
        const std::size_t end = std::min(raw.find('\n', start), raw.size());
        const std::string_view line = trimmed(std::string_view(raw).substr(start, end - start));
        if (!line.empty()) {
            if (!out.empty()) out += '\n';
            out += line;
        }
        start = end + 1;
    }
    return out;
}

// The element whose text runs score best, less its share of link text.
// Elements that wrap a whole page: never left out for their names (ASP.NET wraps the body
// in a form; blogs give the body classes such as "showing-comments").
bool page_wrapper(const html::Node& e) {
    return e.is("html") || e.is("body") || e.is("form") || e.is("main");
}

// The element whose text runs score best, less its share of link text, or its parent;
// nothing when no element qualifies.
html::Node best_element(const html::Document& doc,
                        const std::unordered_map<const void*, TextSize>& sizes) {
    const auto size_of = [&sizes](const html::Node& e) -> const TextSize* {
        const auto it = sizes.find(e.raw());
        return it == sizes.end() ? nullptr : &it->second;
    };
    std::unordered_map<const void*, double> scores;
    std::vector<html::Node> stack{doc.root()};
    while (!stack.empty()) {
        const html::Node node = stack.back();
        stack.pop_back();
        if (node.kind() == html::NodeKind::Text) {
            const std::string_view text = node.text();
            const std::size_t length = collapsed_length(text);
            if (length < 8) continue;
            const double score = 1 + static_cast<double>(punctuation(text)) +
                                 std::min(static_cast<double>(length) / 50.0, 3.0);
            double share = 1;
            for (html::Node up = node.parent();
                 up && up.kind() == html::NodeKind::Element && share > 0.3;
                 up = up.parent(), share = share == 1 ? 0.5 : share / 1.5)
                scores[up.raw()] += score * share;
            continue;
        }
        if (node.kind() != html::NodeKind::Element && node.raw() != doc.root().raw()) continue;
        if (node.kind() == html::NodeKind::Element && !page_wrapper(node)) {
            // Named as other matter, small blocks give no score; large ones are scored, and
            // weighed down below if they come out on top.
            const TextSize* size = size_of(node);
            if (node.is("a") || never_text(node) || !size ||
                (marked_other(node) && size->all <= kLargeOther))
                continue;
        }
        for (std::size_t i = 0, n = node.child_count(); i < n; ++i) stack.push_back(node.child(i));
    }

    // The score of an element as a candidate: its runs' score less its share of link text.
    const auto weighed = [&](const html::Node& e) {
        const auto score = scores.find(e.raw());
        const TextSize* size = size_of(e);
        if (score == scores.end() || !size || size->all < 20 || size->all - size->in_links < 20)
            return 0.0;
        const double density = static_cast<double>(size->in_links) / static_cast<double>(size->all);
        double result = score->second * (1 - density);
        if (marked_text(e)) result *= 1.25;
        if (marked_other(e) && !page_wrapper(e)) result *= 0.25;
        return result;
    };
    std::vector<std::pair<double, const void*>> ranked;
    ranked.reserve(scores.size());
    for (const auto& [node, score] : scores) ranked.emplace_back(score, node);
    const std::size_t top = std::min<std::size_t>(ranked.size(), 5);
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<long>(top), ranked.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first; });

    html::Node best;
    double best_score = 0;
    doc.for_each_element([&](html::Node e) {
        for (std::size_t i = 0; i < top; ++i) {
            if (ranked[i].second != e.raw()) continue;
            const double score = weighed(e);
            if (score > best_score) {
                best_score = score;
                best = e;
            }
        }
        return false;
    });
    if (!best) return best;
    // A paragraph is part of a chapter; so is a sibling block that scores close to the best
    // (a chapter split in two around an advertisement). Their parent holds it all; the
    // matter left out inside the text is left out there too, and nothing else is lost.
    const html::Node parent = best.parent();
    if (!parent || parent.kind() != html::NodeKind::Element || page_wrapper(parent)) return best;
    if (best.is("p") || best.is("span") || best.is("font")) return parent;
    for (std::size_t i = 0, n = parent.child_count(); i < n; ++i) {
        const html::Node sibling = parent.child(i);
        if (sibling.kind() == html::NodeKind::Element && sibling.raw() != best.raw() &&
            weighed(sibling) >= std::max(3.0, best_score * 0.2))
            return parent;
    }
    return best;
}

}  // namespace

std::string detect_chapter_text(std::string_view utf8_page, const PageRules* rules) {
    if (html::nests_too_deep(utf8_page)) return std::string(kNoContent);
    const html::Document doc(utf8_page);
    return before::detect_chapter_text(doc, rules);
}

std::string detect_chapter_text(const html::Document& doc, const PageRules* rules,
                                const std::atomic<bool>* cancel) {
    const auto sizes = text_sizes(doc.root());
    html::Node content;
    std::unordered_set<const void*> removed;
    if (rules && rules->content) {
        const std::vector<html::Node> selected = rules->content->select(doc, cancel);
        if (!selected.empty()) content = selected.front();
    } else {
        content = doc.element_by_id("content");
        if (!content) content = best_element(doc, sizes);
    }
    if (!content) return std::string(kNoContent);
    if (rules && rules->remove) {
        for (const html::Node node : rules->remove->select(doc, cancel)) removed.insert(node.raw());
    }
    std::string text = lines_of(content, sizes, removed);
    if (text.empty()) return std::string(kNoContent);
    return text;
}

}  // namespace paperlark::before
