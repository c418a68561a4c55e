#include "retrieval/detect_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/text.h"
#include "retrieval/detect_toc.h"
#include "retrieval/html.h"
#include "retrieval/illustrations.h"
#include "retrieval/page_rules.h"

namespace paperlark {

namespace {

// Whether the element's tag is one of the names: the name looked up once, for speed.
template <std::size_t N>
bool one_of(const html::Node& e, const std::string_view (&names)[N]) {
    const std::string_view tag = e.known_tag();
    return !tag.empty() && std::find(std::begin(names), std::end(names), tag) != std::end(names);
}

// Elements whose text is never running text.
bool never_text(const html::Node& e) {
    static constexpr std::string_view kTags[] = {
        "script", "style",  "noscript", "template", "head",     "nav",       "header", "footer",
        "aside",  "form",   "select",   "button",   "textarea", "iframe",    "object", "embed",
        "svg",    "canvas", "input",    "video",    "audio",    "figcaption"};
    return one_of(e, kTags);
}

bool line_breaking(const html::Node& e) {
    static constexpr std::string_view kTags[] = {
        "p",      "div",    "br",      "li",       "ul",      "ol",         "dl",
        "dd",     "dt",     "h1",      "h2",       "h3",      "h4",         "h5",
        "h6",     "tr",     "table",   "section",  "article", "blockquote", "pre",
        "hr",     "center", "figure",  "main",     "aside",   "nav",        "header",
        "footer", "form",   "address", "fieldset", "details"};
    return one_of(e, kTags);
}

// The words of an element's class and id, lower case, split at blanks, "-", "_" and where
// a lower-case letter meets a capital ("sideBar", "mainContent").
std::vector<std::string> marks_of(const html::Node& e) {
    std::vector<std::string> words;
    for (const char* name : {"class", "id"}) {
        const auto value = e.attribute_view(name);
        if (!value) continue;
        std::string word;
        char last = 0;
        for (const char c : *value) {
            const bool cut = c == ' ' || c == '-' || c == '_' || c == '\t' || c == '\n' ||
                             c == '\r' || c == '\f';
            const bool capital = c >= 'A' && c <= 'Z' && last >= 'a' && last <= 'z';
            if ((cut || capital) && !word.empty()) words.push_back(std::move(word));
            if (cut || capital) word.clear();
            if (!cut) word += ascii_lower(c);
            last = c;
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
        "pager",       "pagination", "tags",      "toolbar", "caption",   "credit",
        "promo",       "newsletter", "byline",    "teaser"};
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
    for (const char* mark : {"，", "；", "、", ",", ";"}) {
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
constexpr std::size_t kShortText = 40;  // code points; a navigation line is shorter
constexpr std::size_t kProse = 500;     // code points; advertisements and bars are shorter

bool ascii_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// What a browser never shows: scripts, and blocks hidden by attribute or inline style
// (copies of the text for search engines, closed dialogs).
bool hidden(const html::Node& e) {
    if (e.is("script") || e.is("style") || e.is("noscript") || e.is("template")) return true;
    return html::hidden_by_attribute(e);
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

// One of a run of blocks with the same class: the items of a list of comments or teasers.
bool repeated(const html::Node& e) {
    const auto classes = e.attribute_view("class");
    const html::Node parent = e.parent();
    if (!classes || classes->empty() || !parent) return false;
    // The nearest few siblings on either side: bounded work on a parent of thousands.
    const std::size_t at = e.index();
    const std::size_t from = at > 4 ? at - 4 : 0;
    const std::size_t to = std::min(parent.child_count(), at + 5);
    for (std::size_t i = from; i < to; ++i) {
        const html::Node sibling = parent.child(i);
        if (i != at && sibling.attribute_view("class") == classes) return true;
    }
    return false;
}

// A list of teasers: several blocks of one class, each with a link (to the story it
// announces). Cards of one article carry no links of their own.
bool teasers(const html::Node& e, const std::unordered_map<const void*, TextSize>& sizes) {
    std::optional<std::string_view> first;
    std::size_t linked = 0;
    // The first children tell: bounded work on a block of thousands.
    for (std::size_t i = 0, n = std::min<std::size_t>(e.child_count(), 40); i < n; ++i) {
        const html::Node child = e.child(i);
        const auto classes = child.attribute_view("class");
        const auto size = sizes.find(child.raw());
        if (!classes || classes->empty() || size == sizes.end() || size->second.in_links == 0)
            continue;
        if (!first) first = classes;
        if (*classes == *first) ++linked;
    }
    return linked >= 2;
}

// A block named as other matter is left out only on further evidence: short, mostly
// links, or one of a run of such blocks. A long block of prose so named ("Header" for a
// chapter about headers, a page column "and-w-sidebar") is text.
bool other_matter(const html::Node& e, const TextSize& size) {
    return size.all < kProse || size.in_links * 4 > size.all || repeated(e);
}

bool skipped_in_text(const html::Node& e, const std::unordered_map<const void*, TextSize>& sizes) {
    // The page's heading repeats the chapter's title, which the chapter file begins with.
    if (never_text(e) || e.is("h1")) return true;
    const auto it = sizes.find(e.raw());
    if (it == sizes.end()) return true;
    const TextSize& size = it->second;
    if (marked_other(e) && other_matter(e, size)) return true;
    if (size.all <= kShortText && navigation_only(collapse_blanks(size.head))) return true;
    // A block of mostly links inside the text: chapter navigation, a list of other books.
    return line_breaking(e) && size.all > 0 && size.in_links * 2 > size.all && size.all < 400;
}

// The text of the elements, in their order, as a browser lays it out: white space of the
// source one space, a line per paragraph, list item, table row, heading and "br"; "pre"
// keeps its lines.
std::string lines_of(const std::vector<html::Node>& roots,
                     const std::unordered_map<const void*, TextSize>& sizes,
                     const std::unordered_set<const void*>& removed, IllustrationMarks* marks) {
    std::string raw;
    struct Step {
        html::Node node;
        bool closing;
        bool pre;
    };
    for (const html::Node& root : roots) {
        std::vector<Step> steps{{root, false, false}};
        while (!steps.empty()) {
            const Step step = steps.back();
            steps.pop_back();
            const html::Node node = step.node;
            if (step.closing) {
                raw += '\n';
                continue;
            }
            if (node.kind() == html::NodeKind::Text) {
                const std::optional<std::string> cleaned =
                    marks ? without_mark_characters(node.text()) : std::nullopt;
                const std::string_view text = cleaned ? std::string_view(*cleaned) : node.text();
                if (step.pre) {
                    raw += text;
                    continue;
                }
                for (const char c : text) {
                    if (!ascii_blank(c)) {
                        raw += c;
                        continue;
                    }
                    // Blanks around a picture are one, as without it.
                    const std::string_view shown = before_marks(raw);
                    if (!shown.empty() && shown.back() != ' ' && shown.back() != '\n') raw += ' ';
                }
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
            if (marks && node.is("img")) {
                if (const std::optional<std::string> mark = marks->mark(node)) raw += *mark;
                continue;
            }
            if (node.is("td") || node.is("th")) raw += ' ';
            const bool block = line_breaking(node);
            if (block) {
                raw += '\n';
                steps.push_back({node, true, false});
            }
            const bool pre = step.pre || node.is("pre");
            for (std::size_t i = node.child_count(); i-- > 0;)
                steps.push_back({node.child(i), false, pre});
        }
        raw += '\n';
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

// Elements that wrap a whole page: never left out for their names (ASP.NET wraps the body
// in a form; blogs give the body classes such as "showing-comments").
bool page_wrapper(const html::Node& e) {
    return e.is("html") || e.is("body") || e.is("form") || e.is("main");
}

// Paragraphs and the inline markup inside them: their runs score the block that holds
// them, so that one long caption never outscores an article of many short paragraphs.
bool inline_or_paragraph(const html::Node& e) {
    static constexpr std::string_view kTags[] = {
        "p",   "span", "font", "b", "i",    "em",   "strong", "u", "small",  "big",
        "sub", "sup",  "cite", "q", "mark", "abbr", "time",   "s", "strike", "label"};
    return one_of(e, kTags);
}

bool is_inside(html::Node node, const html::Node& ancestor, std::size_t depth) {
    for (; node && depth > 0; node = node.parent(), --depth)
        if (node.raw() == ancestor.raw()) return true;
    return false;
}

constexpr std::size_t kClimb = 64;  // levels looked up from a candidate; pages are shallower

// The elements that hold the running text, in document order: the element whose runs
// score best less its share of link text, widened as readability does to an ancestor
// that holds other close candidates too, with the siblings that score close to it or
// are paragraphs of prose (a chapter split around an advertisement, an embed, a figure,
// or over cards, sections and "dd"s); nothing when no element qualifies.
std::vector<html::Node> best_elements(const html::Document& doc,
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
            html::Node up = node.parent();
            for (std::size_t i = 0; i < 8 && up && inline_or_paragraph(up); ++i) up = up.parent();
            double share = 1;
            for (; up && up.kind() == html::NodeKind::Element && share > 0.3;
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
                (marked_other(node) && (size->all < kProse || repeated(node))))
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

    std::vector<std::pair<double, html::Node>> candidates;
    doc.for_each_element([&](html::Node e) {
        for (std::size_t i = 0; i < top; ++i)
            if (ranked[i].second == e.raw()) candidates.emplace_back(weighed(e), e);
        return candidates.size() == top;
    });
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    if (candidates.empty() || candidates.front().first <= 0) return {};
    html::Node best = candidates.front().second;
    double best_score = candidates.front().first;

    // Close candidates apart from the best are parts of one text: their nearest common
    // ancestor holds it, when it holds at least two of them.
    std::vector<html::Node> close;
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        const html::Node other = candidates[i].second;
        if (candidates[i].first >= best_score * 0.75 && !is_inside(other, best, kClimb) &&
            !is_inside(best, other, kClimb))
            close.push_back(other);
    }
    if (close.size() >= 2) {
        html::Node up = best.parent();
        for (std::size_t depth = 0; up && up.kind() == html::NodeKind::Element && depth < kClimb;
             up = up.parent(), ++depth) {
            if (page_wrapper(up)) break;
            const auto held = std::count_if(close.begin(), close.end(), [&](const html::Node& c) {
                return is_inside(c, up, kClimb);
            });
            if (held >= 2) {
                best = up;
                best_score = std::max(best_score, weighed(up));
                break;
            }
        }
    }

    // Wrappers around the best that add next to nothing (a section around its only block)
    // are the text's own: its siblings are theirs.
    const auto prose_of = [&](const html::Node& e) {
        const TextSize* size = size_of(e);
        return size ? size->all - size->in_links : 0;
    };
    const std::size_t own = prose_of(best);
    for (std::size_t depth = 0; depth < kClimb; ++depth) {
        const html::Node up = best.parent();
        if (!up || up.kind() != html::NodeKind::Element || page_wrapper(up) || marked_other(up) ||
            prose_of(up) > own + 40)
            break;
        best = up;
    }

    const html::Node parent = best.parent();
    if (!parent || parent.kind() != html::NodeKind::Element) return {best};
    std::vector<html::Node> chosen;
    const double threshold = std::max(10.0, best_score * 0.2);
    const auto best_classes = best.attribute_view("class");
    for (std::size_t i = 0, n = parent.child_count(); i < n; ++i) {
        const html::Node sibling = parent.child(i);
        if (sibling.raw() == best.raw()) {
            chosen.push_back(sibling);
            continue;
        }
        if (sibling.kind() != html::NodeKind::Element || never_text(sibling) || sibling.is("h1") ||
            skipped_in_text(sibling, sizes) || teasers(sibling, sizes))
            continue;
        const TextSize* size = size_of(sibling);
        if (!size || size->all == 0) continue;
        double score = weighed(sibling);
        // Blocks of one kind with the best (cards, sections) count for more.
        const auto classes = sibling.attribute_view("class");
        if (best_classes && classes && !best_classes->empty() && *classes == *best_classes)
            score += best_score * 0.2;
        const double density = static_cast<double>(size->in_links) / static_cast<double>(size->all);
        if (score >= threshold || (size->all > 80 && density < 0.25 &&
                                   (inline_or_paragraph(sibling) || sibling.is("blockquote"))))
            chosen.push_back(sibling);
    }
    return chosen;
}

// Whether the text found is most of what the element holds, or lies around it.
bool holds_most_of(const html::Node& content, const std::vector<html::Node>& chosen,
                   const std::unordered_map<const void*, TextSize>& sizes) {
    const auto size_of = [&sizes](const html::Node& e) {
        const auto it = sizes.find(e.raw());
        return it == sizes.end() ? std::size_t{0} : it->second.all - it->second.in_links;
    };
    if (chosen.empty()) return true;
    std::size_t inside = 0;
    std::size_t found = 0;
    for (const html::Node& e : chosen) {
        found += size_of(e);
        if (is_inside(e, content, kClimb)) inside += size_of(e);
        // The text found lies inside the element: all of it, or a wider block around it.
        else if (is_inside(content, e, kClimb))
            return size_of(content) * 2 >= found;
    }
    return inside * 10 >= size_of(content) * 7 || (inside == 0 && size_of(content) * 2 >= found);
}

// Whether an element above the node leaves it out of the text (hidden, navigation, an
// advertisement block). Only the nearest levels are looked at: bounded work on a page that
// nests thousands deep.
bool left_out_above(const html::Node& node,
                    const std::unordered_map<const void*, TextSize>& sizes) {
    html::Node up = node.parent();
    for (std::size_t depth = 0; up && up.kind() == html::NodeKind::Element && depth < kClimb;
         up = up.parent(), ++depth) {
        if (page_wrapper(up)) continue;
        if (skipped_in_text(up, sizes)) return true;
    }
    return false;
}

// Pictures looked at on a page without text: more than any page of plates holds.
constexpr std::size_t kPicturesLooked = 1000;

// Whether the words name a book's cover or its card ("novel-info", "book-cover", "封面").
bool names_a_cover(const std::vector<std::string>& words) {
    for (const std::string& word : words) {
        for (const char* part : {"cover", "info", "intro", "封面"})
            if (word.find(part) != std::string::npos) return true;
    }
    return false;
}

// Whether the picture stands in a block named as the text (a chapter's "read-content")
// that holds no words of its own, as the template of a text chapter that holds plates
// does; a book's cover, on its card or beside its title and author, does not.
bool in_empty_text_block(const html::Node& picture,
                         const std::unordered_map<const void*, TextSize>& sizes) {
    std::vector<std::string> own = marks_of(picture);
    own.push_back(ascii_lower(picture.attribute_view("src").value_or("")));
    own.push_back(std::string(picture.attribute_view("alt").value_or("")));
    if (names_a_cover(own)) return false;
    html::Node up = picture.parent();
    for (std::size_t depth = 0; up && up.kind() == html::NodeKind::Element && depth < kClimb;
         up = up.parent(), ++depth) {
        if (page_wrapper(up) || names_a_cover(marks_of(up))) return false;
        if (!marked_text(up)) continue;
        const auto size = sizes.find(up.raw());
        return size != sizes.end() && size->second.all == size->second.in_links;
    }
    return false;
}

// A page of pictures alone, such as a light novel's colour plates, has no text to find:
// its pictures, a line each, are its text then, when they stand in an empty block named
// as the text. Its few words (a block page's "请稍后再试" beside a counter's pixel) are
// not: without its pictures, it is a page without text.
std::string pictures_alone(const html::Document& doc,
                           const std::unordered_map<const void*, TextSize>& sizes,
                           IllustrationMarks& marks) {
    std::string text;
    std::size_t looked = 0;
    doc.for_each_element([&](html::Node e) {
        if (!e.is("img") || sizes.count(e.raw()) == 0) return false;
        if (in_empty_text_block(e, sizes) && !left_out_above(e, sizes)) {
            if (const std::optional<std::string> mark = marks.mark(e)) {
                if (!text.empty()) text += '\n';
                text += *mark;
            }
        }
        return ++looked >= kPicturesLooked || marks.found().size() >= kMaxIllustrations;
    });
    return text;
}

}  // namespace

std::string detect_chapter_text(std::string_view utf8_page, const PageRules* rules) {
    if (html::nests_too_deep(utf8_page)) return std::string(kNoContent);
    const html::Document doc(utf8_page);
    return detect_chapter_text(doc, rules);
}

std::string detect_chapter_text(const html::Document& doc, const PageRules* rules,
                                const std::atomic<bool>* cancel, IllustrationMarks* marks) {
    const auto sizes = text_sizes(doc.root());
    std::vector<html::Node> chosen;
    std::unordered_set<const void*> removed;
    if (rules && rules->content) {
        const std::vector<html::Node> selected = rules->content->select(doc, cancel);
        if (!selected.empty()) chosen.push_back(selected.front());
    } else {
        chosen = best_elements(doc, sizes);
        // The element with the id "content" is the chapter's text on most novel sites; it
        // is taken when it holds the text found, not where it is a whole column around it.
        const html::Node content = doc.element_by_id("content");
        if (content && holds_most_of(content, chosen, sizes)) chosen = {content};
        if (chosen.empty() && marks) {
            std::string pictures = pictures_alone(doc, sizes, *marks);
            return pictures.empty() ? std::string(kNoContent) : pictures;
        }
    }
    if (chosen.empty()) return std::string(kNoContent);
    if (rules && rules->remove) {
        for (const html::Node node : rules->remove->select(doc, cancel)) removed.insert(node.raw());
    }
    std::string text = lines_of(chosen, sizes, removed, marks);
    if (text.empty()) return std::string(kNoContent);
    return text;
}

}  // namespace paperlark
