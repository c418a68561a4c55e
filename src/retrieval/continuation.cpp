/*
 * Decides where a chapter split over several pages goes on, and strips the "continued on the next
 * page" lines from its text. Links on the page are first gathered as candidates by their words or
 * by an address that extends the chapter's first one. Each candidate is then scored together with
 * what the page says about itself, a counter or a notice, and no single sign is enough to be
 * followed. The address tests compare text only, so links are resolved against the page's address
 * before they reach them. The helpers keep no state; the caller passes in the pages already
 * visited and the current page number.
 */
#include "retrieval/continuation.h"

#include <algorithm>
#include <array>

#include "base/codec.h"
#include "base/text.h"
#include "retrieval/address.h"
#include "retrieval/detect_toc.h"
#include "retrieval/html.h"
#include "retrieval/http.h"

namespace paperlark {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Splits at the first "?", so a later one stays in the query. An address without "?" and one that
// ends in a bare "?" both give an empty query. Both views point into the caller's text.
std::pair<std::string_view, std::string_view> split_query(std::string_view address) {
    const std::size_t mark = address.find('?');
    if (mark == std::string_view::npos) return {address, {}};
    return {address.substr(0, mark), address.substr(mark + 1)};
}

// The query's parameters without the page-number one (named `page_key`), in order.
std::string query_without(std::string_view query, std::string_view page_key) {
    std::string kept;
    std::size_t from = 0;
    while (from <= query.size() && !query.empty()) {
        // A last parameter has no "&" after it, so npos is cut down to the query's end; from then
        // becomes size + 1 and ends the loop.
        const std::size_t amp = std::min(query.find('&', from), query.size());
        const std::string_view part = query.substr(from, amp - from);
        const std::string_view key = part.substr(0, part.find('='));
        // Empty parts are dropped too, so "id=7&&page=2" without "page" gives "id=7" and compares
        // equal to a plain "id=7".
        if (key != page_key && !part.empty()) {
            if (!kept.empty()) kept += '&';
            kept += part;
        }
        from = amp + 1;
    }
    return kept;
}

constexpr std::array<std::string_view, 7> kPageKeys = {"page",   "p",       "pn",     "pg",
                                                       "pageno", "pagenum", "page_no"};

// The base must be identical and the candidate must carry a page parameter equal to the number.
// With "read.php?id=7" as first and "read.php?id=7&page=2" as candidate for page 2, both leave
// "id=7" once "page" is taken out, so it fits.
bool continues_by_query(std::string_view first, std::string_view candidate, int number) {
    const auto [first_base, first_query] = split_query(first);
    const auto [base, query] = split_query(candidate);
    if (base != first_base || query.empty()) return false;
    const std::string wanted = std::to_string(number);
    for (const std::string_view key : kPageKeys) {
        std::size_t from = 0;
        bool found = false;
        while (from < query.size()) {
            const std::size_t amp = std::min(query.find('&', from), query.size());
            const std::string_view part = query.substr(from, amp - from);
            // The "=" has to follow the key at once, which keeps the key "p" from matching
            // "page=2"; the whole value is compared, so "page=20" is not page 2.
            if (part.size() > key.size() && part.substr(0, key.size()) == key &&
                part[key.size()] == '=' && part.substr(key.size() + 1) == wanted)
                found = true;
            from = amp + 1;
        }
        // The parameter is removed from the first address as well, so a first page that already
        // says "page=1" still matches. The other parameters must agree in value and order.
        if (found && query_without(query, key) == query_without(first_query, key)) return true;
    }
    return false;
}

// Builds the addresses that page could have and checks what follows the number. "/book/123.html"
// gives the directory "/book/", the stem "123" and the extension ".html"; for page 2 the heads are
// "/book/123_2", "/book/123-2" and "/book/123/2".
bool continues_by_path(std::string_view first, std::string_view candidate, int number) {
    const auto [first_base, first_query] = split_query(first);
    const auto [base, query] = split_query(candidate);
    if (query != first_query) return false;
    const std::size_t slash = first_base.rfind('/');
    if (slash == std::string_view::npos) return false;
    const std::string_view last = first_base.substr(slash + 1);
    const std::size_t dot = last.rfind('.');
    const std::string_view stem = dot == std::string_view::npos ? last : last.substr(0, dot);
    const std::string_view ext = dot == std::string_view::npos ? "" : last.substr(dot);
    const std::string wanted = std::to_string(number);
    const std::string_view dir = first_base.substr(0, slash + 1);
    // What is left after the number must be a plain ending. Without this "123_20.html" would pass
    // as page 2, since it starts with "123_2"; its tail "0.html" is refused here.
    const auto tail_fits = [&](std::string_view tail) {
        return tail == ext || tail.empty() || tail == "/" || tail == ".html" || tail == ".htm" ||
               tail == ".shtml";
    };
    if (stem.empty()) {  // "…/123/" → "…/123/2.html", "…/123/2"
        const std::string head = std::string(dir) + wanted;
        return base.starts_with(head) && tail_fits(base.substr(head.size()));
    }
    for (const char separator : {'_', '-', '/'}) {
        std::string head(dir);
        head += stem;
        head += separator;
        head += wanted;
        if (base.starts_with(head) && tail_fits(base.substr(head.size()))) return true;
    }
    return false;
}

// The digits that end at `end` (exclusive) or begin at `begin`, as a number.
std::optional<int> number_before(std::string_view text, std::size_t end, std::size_t& begin) {
    // At most four digits are taken, which keeps std::stoi within range. In a longer run begin
    // stops with a digit still before it, so the caller's test for an opening mark fails.
    begin = end;
    while (begin > 0 && is_digit(text[begin - 1]) && end - begin < 4) --begin;
    if (begin == end) return std::nullopt;
    return std::stoi(std::string(text.substr(begin, end - begin)));
}

std::optional<int> number_after(std::string_view text, std::size_t begin, std::size_t& end) {
    // The same limit forwards: after four digits of a longer run, end points at another digit and
    // no closing mark is found there.
    end = begin;
    while (end < text.size() && is_digit(text[end]) && end - begin < 4) ++end;
    if (end == begin) return std::nullopt;
    return std::stoi(std::string(text.substr(begin, end - begin)));
}

// The end must lie within the text; a mark longer than what comes before it is simply no match.
bool ends_with_at(std::string_view text, std::size_t end, std::string_view mark) {
    return end >= mark.size() && text.substr(end - mark.size(), mark.size()) == mark;
}

// The position may equal the text's size, which gives an empty rest; beyond that substr throws.
bool starts_with_at(std::string_view text, std::size_t at, std::string_view mark) {
    return text.substr(at).starts_with(mark);
}

// These phrases serve two tests: found anywhere they are evidence that the chapter goes on, but a
// line is removed only when it starts with one.
constexpr std::array<std::string_view, 9> kUnfinished = {
    "本章未完",   "本章尚未完结",       "本章还未完",         "本章没完",      "本章未結束",
    "本章未完結", "点击下一页继续阅读", "點擊下一頁繼續閱讀", "请翻页继续阅读"};

// A line that is only the notice, brackets and the like around it: "本章未完，请点击下一页继续
//阅读", "（本章未完，点击下一页继续）". Story text that ends with the words stays.
bool is_notice(std::string_view line) {
    // Passes repeat until one removes nothing, because marks can be nested in an order the list
    // does not follow: "【（本章未完" loses "【" in the first pass and "（" in the second.
    for (bool again = true; again;) {
        again = false;
        for (std::string_view mark : {"（", "(", "【", "[", "——", "-", "…", "*", "~"}) {
            if (line.starts_with(mark)) {
                line.remove_prefix(mark.size());
                again = true;
            }
        }
    }
    // Counted in characters, not bytes, as a Chinese character takes three bytes in UTF-8. A
    // longer line is taken for story text even if it opens with a notice's words.
    if (codec::count_code_points(line) > 60) return false;
    for (std::string_view start : kUnfinished) {
        if (line.starts_with(start)) return true;
    }
    // These shorter prompts mark a line for removal but are not evidence in says_unfinished.
    return line.starts_with("请点击下一页") || line.starts_with("点击下一页") ||
           line.starts_with("下一页继续");
}

}  // namespace

// Page 1 is the first address itself, so numbers below 2 fit nothing.
bool continues_address(std::string_view first, std::string_view candidate, int number) {
    if (number < 2 || candidate == first) return false;
    return continues_by_path(first, candidate, number) ||
           continues_by_query(first, candidate, number);
}

// Looks at each slash and returns the first one with a fitting number on both sides. In "第1页/共3页"
// the left end moves back over "页" to the 1, "第" opens it, "共" is skipped, 3 is read and "页"
// closes it: {1, 3}. The digits must touch these marks, so "(1 / 3)" is no counter.
std::optional<std::pair<int, int>> page_counter(std::string_view text) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        std::size_t width;
        if (text[at] == '/') {
            width = 1;
        } else if (starts_with_at(text, at, "／")) {
            // The full-width slash is three bytes long in UTF-8.
            width = 3;
        } else {
            continue;
        }
        // Left: "(3", "（3", "第3", or "第3页" of "第3页/共5页".
        std::size_t left_end = at;
        bool paged = false;
        for (const std::string_view page : {"页", "頁"}) {
            if (ends_with_at(text, left_end, page)) {
                left_end -= page.size();
                paged = true;
                break;
            }
        }
        std::size_t left_begin;
        const auto current = number_before(text, left_end, left_begin);
        if (!current) continue;
        bool opened = false;
        for (const std::string_view open : {"(", "（", "第", "["})
            opened = opened || ends_with_at(text, left_begin, open);
        // An opening mark is required, which rules out bare fractions and dates such as "2024/05".
        // Where "页" follows the number only "第" will do.
        if (!opened || (paged && !ends_with_at(text, left_begin, "第"))) continue;
        // Right: "5)", "5）", "5页", "共5页".
        std::size_t right_begin = at + width;
        for (const std::string_view all : {"共", "總", "总"}) {
            if (starts_with_at(text, right_begin, all)) {
                right_begin += all.size();
                break;
            }
        }
        std::size_t right_end;
        const auto count = number_after(text, right_begin, right_end);
        if (!count) continue;
        bool closed = false;
        for (const std::string_view close : {")", "）", "页", "頁", "]"})
            closed = closed || starts_with_at(text, right_end, close);
        // A pair such as "(5/3)" cannot be a page and its count; the search goes on with the next
        // slash.
        if (closed && *current >= 1 && *current <= *count) return std::pair{*current, *count};
    }
    return std::nullopt;
}

bool says_unfinished(std::string_view text) {
    return std::any_of(kUnfinished.begin(), kUnfinished.end(),
                       [&](std::string_view phrase) { return text.find(phrase) != text.npos; });
}

// Works upwards from the end, one line at a time, and stops at the first line that is not a
// notice, so a notice in the middle of the text stays.
std::string without_unfinished_notice(std::string_view text) {
    std::string_view kept = text;
    for (;;) {
        const std::string_view body = trimmed(kept);
        if (body.empty()) break;
        // The pointer difference needs trimmed to return a view into kept, not a copy.
        const std::size_t body_end =
            static_cast<std::size_t>(body.data() - kept.data()) + body.size();
        const std::size_t line_start = kept.substr(0, body_end).find_last_of('\n');
        const std::size_t from = line_start == std::string_view::npos ? 0 : line_start + 1;
        const std::string_view line = trimmed(kept.substr(from, body_end - from));
        if (!is_notice(line)) break;
        // Cuts just after the previous line break, which stays. The removed line is not empty, so
        // kept shrinks in each round and the loop ends.
        kept = kept.substr(0, from);
    }
    return std::string(kept.size() == text.size() ? text : kept);
}

std::optional<std::string> next_page_address(const html::Document& page,
                                             std::string_view page_address, std::string_view first,
                                             int page_number, std::string_view chapter_text,
                                             const std::vector<std::string>& visited,
                                             const ChapterAddresses* rows, int max_pages) {
    if (page_number >= max_pages) return std::nullopt;
    const int next = page_number + 1;
    // The first address's last part: links that repeat it may continue it.
    const auto [first_base, first_query] = split_query(first);
    // Without a slash rfind gives npos, and adding 1 wraps to 0, which keeps the whole address. An
    // address that ends in "/" has an empty stem, and then only a link's words can let it through
    // the first filter.
    std::string_view stem = first_base.substr(first_base.rfind('/') + 1);
    stem = stem.substr(0, stem.find('.'));

    struct Candidate {
        std::string address;
        bool strong_words;  // "下一页"
        bool weak_words;    // an arrow alone, or the next page's number
        bool by_address;
    };
    std::vector<Candidate> candidates;
    page.for_each_element([&](html::Node node) {
        if (!node.is("a")) return false;
        const auto href = node.attribute_view("href");
        if (!href || href->empty()) return false;
        const std::string text = collapse_blanks(node.all_text());
        const std::optional<int> number = page_link_number(text);
        const bool maybe_words = number && (*number == 0 || *number == next);
        // A cheap test on the unresolved link, to skip most links before resolving them;
        // continues_address makes the real decision below.
        const bool maybe_address = !stem.empty() && href->find(stem) != std::string_view::npos;
        if (!maybe_words && !maybe_address) return false;
        std::optional<std::string> address = http::resolve(page_address, *href);
        if (!address || *address == page_address) return false;
        // Pages already read are left out, so links that point back cannot lead round in a circle.
        if (std::find(visited.begin(), visited.end(), *address) != visited.end()) return false;
        // A link to another row is another chapter, even if its words say "next page".
        if (rows && rows->contains(*address)) return false;
        const bool paged = text.find("页") != text.npos || text.find("頁") != text.npos ||
                           text.find("ext") != text.npos || text.find("EXT") != text.npos;
        Candidate c{std::move(*address), number == 0 && paged, false, false};
        c.weak_words = maybe_words && !c.strong_words;
        // Uses c.address because the local address was moved from above.
        c.by_address = continues_address(first, c.address, next);
        // Weak words alone do not make a candidate: a link "2" counts only if its address
        // continues the chapter's.
        if (c.strong_words || c.by_address) candidates.push_back(std::move(c));
        return false;
    });
    if (candidates.empty()) return std::nullopt;

    const std::string whole = page.root().all_text();
    const auto counter = page_counter(whole);
    // The page says that it is the last one.
    if (counter && counter->first == page_number && counter->first == counter->second)
        return std::nullopt;
    // A counter that gives another number than the page being read is ignored, here and in the
    // check above.
    const bool counted_more =
        counter && counter->first == page_number && counter->first < counter->second;
    const bool unfinished = says_unfinished(whole) || says_unfinished(chapter_text);
    const Candidate* best = nullptr;
    int best_score = 0;
    for (const Candidate& c : candidates) {
        // Strong words or a fitting address give 2, one short of the 3 needed, so either needs
        // support: both together give 4, an address with the link text "2" gives 3, and "下一页"
        // alone passes only with a counter or a notice. Those last two are the same for all
        // candidates, so they help reach the threshold but do not change the ranking.
        const int score =
            2 * c.strong_words + 2 * c.by_address + c.weak_words + counted_more + unfinished;
        // The strict comparison leaves a tie with the candidate found first.
        if (score >= 3 && score > best_score) {
            best = &c;
            best_score = score;
        }
    }
    if (!best) return std::nullopt;
    return best->address;
}

}  // namespace paperlark
