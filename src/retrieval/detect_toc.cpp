#include "retrieval/detect_toc.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"
#include "retrieval/address.h"
#include "retrieval/html.h"
#include "retrieval/http.h"
#include "retrieval/selector.h"

namespace paperlark {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Digit runs as one "#".
std::string digits_folded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (is_digit(text[i])) {
            if (out.empty() || out.back() != '#') out += '#';
        } else {
            out += text[i];
        }
    }
    return out;
}

// A list's part of the page lies this close above its links; climbing no further keeps
// pages of deeply nested links linear.
constexpr int kMaxClimb = 64;

// The shape of every page below a folder with one extension: the chapters of a book of
// documentation lie in sub-folders of its contents page.
const std::string kUnder = "under:";

// Whether the page is its folder's own page ("/book/", "index.html"), so that the folder
// is the book's.
bool own_directory(std::string_view address) {
    const std::string_view path = split_address(address).path;
    const std::string_view last = path.substr(path.rfind('/') + 1);
    return last.empty() || last.starts_with("index.") || last.starts_with("default.") ||
           last.starts_with("contents.") || last.starts_with("toc.");
}

bool chapter_like(std::string_view title) {
    // "第十二章", "第12节", "第3回", "Chapter 4", "12. …"
    const std::size_t di = title.find("第");
    if (di != std::string_view::npos) {
        for (const char* unit : {"章", "节", "回", "话", "卷", "集", "幕", "篇", "節", "話"})
            if (title.find(unit, di) != std::string_view::npos) return true;
    }
    if (!title.empty() && is_digit(title.front())) return true;
    for (const char* word : {"Chapter", "chapter", "CHAPTER", "序", "楔子", "尾声", "番外"})
        if (title.find(word) != std::string_view::npos) return true;
    return false;
}

// Links that are never rows, whatever they point to.
bool never_a_row(std::string_view href) {
    const std::size_t first = href.find_first_not_of(" \t\r\n\f");
    if (first == std::string_view::npos) return true;
    href = href.substr(first);
    return href.front() == '#' || starts_with_any_case(href, "javascript:") ||
           starts_with_any_case(href, "mailto:") || starts_with_any_case(href, "tel:");
}

// What a link is by its words and its rel: a bar's "Next", "上一页", "?" is never a row;
// "Index", "目录" is a row only inside the contents.
enum class Navigation { None, Index, Bar };

// Arrows, brackets and separators around a bar's words.
constexpr std::string_view kBarMarks[] = {" ",  "«",  "»", "‹", "›", "<",  ">",  "←", "→",
                                          "↑",  "⇐",  "⇒", "[", "]", "【", "】", "(", ")",
                                          "（", "）", "|", "·", "•", "-",  "^",  "?", "？"};

constexpr std::string_view kBarWords[] = {"next",
                                          "prev",
                                          "previous",
                                          "up",
                                          "home",
                                          "top",
                                          "back",
                                          "next page",
                                          "previous page",
                                          "next chapter",
                                          "previous chapter",
                                          "上一页",
                                          "下一页",
                                          "上一頁",
                                          "下一頁",
                                          "上一章",
                                          "下一章",
                                          "上一篇",
                                          "下一篇",
                                          "上一节",
                                          "下一节",
                                          "首页",
                                          "首頁",
                                          "返回",
                                          "返回目录",
                                          "返回首页",
                                          "返回顶部",
                                          "回到顶部",
                                          "次へ",
                                          "前へ",
                                          "次のページ",
                                          "前のページ",
                                          "次の章",
                                          "前の章",
                                          "戻る",
                                          "トップ",
                                          "ホーム"};
constexpr std::string_view kIndexWords[] = {
    "index", "contents", "table of contents", "toc", "目录", "目錄", "索引", "目次", "章节目录"};

bool one_of(std::string_view word, const auto& words) {
    return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

Navigation navigation_of(std::string_view text, std::optional<std::string_view> rel) {
    if (rel) {
        const std::string r = ascii_lower(*rel);
        for (const char* word : {"next", "prev", "previous", "up", "home", "first", "last"})
            if ((" " + r + " ").find(std::string(" ") + word + " ") != std::string::npos)
                return Navigation::Bar;
    }
    std::string_view word = text;
    for (bool again = true; again;) {
        again = false;
        for (const std::string_view mark : kBarMarks) {
            while (word.starts_with(mark)) word.remove_prefix(mark.size()), again = true;
            while (word.ends_with(mark)) word.remove_suffix(mark.size()), again = true;
        }
    }
    if (word.empty()) return Navigation::Bar;  // "?", "»", "|"
    const std::string lower = ascii_lower(word);
    if (one_of(lower, kBarWords)) return Navigation::Bar;
    if (one_of(lower, kIndexWords)) return Navigation::Index;
    // "Next: Introduction", "下一章：第五章"
    for (const std::string_view colon : {":", "："}) {
        const std::size_t at = lower.find(colon);
        if (at == std::string::npos) continue;
        const std::string_view head = trimmed(std::string_view(lower).substr(0, at));
        if (one_of(head, kBarWords) || one_of(head, kIndexWords)) return Navigation::Bar;
    }
    return Navigation::None;
}

constexpr std::string_view kPageKeys[] = {"page",    "p",       "pn",    "pg",   "pageno",
                                          "pagenum", "page_no", "paged", "index"};
constexpr std::string_view kPageNames[] = {"index",    "list",    "page", "p",   "catalog", "mulu",
                                           "chapters", "default", "toc",  "all", "dir",     "menu"};

std::string_view stem_of(std::string_view segment) {
    return segment.substr(0, segment.find('.'));
}

// Whether a link with the text `number` leads to that page of a list by its address: a
// query key of pages ("?page=3"), a page name with the number ("index_3.html",
// "list-3.html", "/page/3/"), the contents' own name continued ("123_3.html"), or the
// contents' first page itself.
bool names_list_page(std::string_view address, int number, std::string_view self) {
    if (address == self) return true;
    const AddressParts parts = split_address(address);
    const std::string n = std::to_string(number);
    for (std::size_t start = 0; start < parts.query.size();) {
        const std::size_t end = std::min(parts.query.find('&', start), parts.query.size());
        const std::string_view pair = parts.query.substr(start, end - start);
        const std::size_t equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(equals + 1) == n &&
            one_of(ascii_lower(pair.substr(0, equals)), kPageKeys))
            return true;
        start = end + 1;
    }
    std::string_view path = parts.path;
    while (path.ends_with('/')) path.remove_suffix(1);
    const std::string_view last = path.substr(path.rfind('/') + 1);
    const std::string stem = ascii_lower(stem_of(last));
    if (stem == n) {  // "/page/3/", "/p/3.html"
        const std::string_view folder = path.substr(0, path.size() - last.size());
        std::string_view above = folder.substr(0, folder.size() - (folder.ends_with('/') ? 1 : 0));
        above = above.substr(above.rfind('/') + 1);
        return one_of(ascii_lower(above), kPageNames);
    }
    if (!stem.ends_with(n)) return false;
    std::string_view name = std::string_view(stem).substr(0, stem.size() - n.size());
    if (!name.ends_with('_') && !name.ends_with('-')) return one_of(name, kPageNames);
    name.remove_suffix(1);
    if (one_of(name, kPageNames)) return true;
    const AddressParts own = split_address(self);
    const std::string_view own_last = own.path.substr(own.path.rfind('/') + 1);
    return !own_last.empty() && ascii_lower(stem_of(own_last)) == name &&
           parts.path.substr(0, parts.path.size() - last.size()) ==
               own.path.substr(0, own.path.size() - own_last.size());
}

// Resolves links against one base: simple relative links ("12.html", "/b/12.html") are
// joined here, the rest through libcurl's RFC 3986 resolution.
class Resolver {
  public:
    explicit Resolver(std::string base) : m_base(std::move(base)) {
        const AddressParts parts = split_address(m_base);
        m_origin = std::string(parts.origin);
        m_directory = directory_of(m_base);
        m_simple_base = !m_origin.empty() && m_base.find('%') == std::string::npos;
    }

    std::optional<std::string> resolve(std::string_view href) const {
        if (m_simple_base && simple(href)) {
            if (href.front() == '/') return m_origin + std::string(href);
            return m_directory + std::string(href);
        }
        return http::resolve(m_base, href);
    }

  private:
    // Letters, digits and "-_./~" only, no dot segment, not "//" nor empty: what RFC
    // 3986 resolution leaves as it is.
    static bool simple(std::string_view href) {
        if (href.empty() || href.starts_with("//")) return false;
        for (const char c : href) {
            const bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '-' ||
                               c == '_' || c == '.' || c == '/' || c == '~';
            if (!plain) return false;
        }
        return href.find("./") == std::string_view::npos && !href.ends_with("/.") &&
               !href.ends_with("/..") && href != "." && href != "..";
    }

    std::string m_base;
    std::string m_origin;
    std::string m_directory;
    bool m_simple_base = false;
};

struct Link {
    html::Node node;
    std::string address;  // absolute, without fragment
    std::string text;
    std::string shape;
    std::size_t order = 0;  // of the element in the document
    bool page_link = false;
    bool fragment = false;  // a section of the page it links ("12.html#s2")
    Navigation navigation = Navigation::None;
};

// Words of ids and classes that mark a block of the latest chapters.
bool marks_latest(std::string_view text) {
    for (const char* word : {"最新", "latest", "newest", "zuixin", "更新"})
        if (text.find(word) != std::string_view::npos) return true;
    return false;
}

std::string book_name_of(const html::Document& doc) {
    std::string name;
    doc.for_each_element([&](html::Node e) {
        if (!e.is("meta")) return false;
        const auto property = e.attribute_view("property");
        if (property && *property == "og:novel:book_name") {
            name = collapse_blanks(e.attribute_view("content").value_or(""));
            return true;
        }
        return false;
    });
    if (!name.empty()) return name;
    if (html::Node h1 = doc.first_element("h1")) {
        name = collapse_blanks(h1.all_text());
        if (!name.empty() && name.size() <= 200) return name;
    }
    html::Node title = doc.first_element("title");
    return title ? title.all_text() : std::string();
}

// Rows whose texts pass kMaxRowsText are dropped whole, as the plain rule does.
void cap_rows(DetectedToc& toc) {
    std::size_t bytes = 0;
    for (const TocRow& row : toc.rows) bytes += row.title.size() + row.href.size();
    if (bytes <= kMaxRowsText) return;
    toc.too_large = true;
    toc.rows.clear();
}

}  // namespace

std::string address_shape(std::string_view address) {
    const AddressParts parts = split_address(address);
    std::string shape(parts.origin);
    const std::size_t slash = parts.path.rfind('/');
    const std::string_view directory =
        slash == std::string_view::npos ? std::string_view("/") : parts.path.substr(0, slash + 1);
    shape += digits_folded(directory);
    shape += '*';
    shape += extension_of(address);
    if (!parts.query.empty()) {
        shape += '?';
        std::size_t start = 0;
        while (start <= parts.query.size()) {
            const std::size_t end = std::min(parts.query.find('&', start), parts.query.size());
            const std::string_view pair = parts.query.substr(start, end - start);
            shape += pair.substr(0, pair.find('='));
            shape += '&';
            start = end + 1;
        }
    }
    return shape;
}

std::optional<int> page_link_number(std::string_view raw) {
    const std::string text = collapse_blanks(raw);
    if (text.empty()) return std::nullopt;
    const auto number = [](std::string_view digits) -> std::optional<int> {
        if (digits.empty() || digits.size() > 4 ||
            !std::all_of(digits.begin(), digits.end(), is_digit))
            return std::nullopt;
        const int n = std::stoi(std::string(digits));
        return n > 0 ? std::optional<int>(n) : std::nullopt;
    };
    if (auto n = number(text)) return n;
    // "第3页", "[3]"
    std::string_view inner = text;
    if (inner.starts_with("第") && inner.ends_with("页") && inner.size() > 6)
        inner = inner.substr(3, inner.size() - 6);
    if (inner.starts_with("[") && inner.ends_with("]") && inner.size() > 2)
        inner = inner.substr(1, inner.size() - 2);
    if (inner.size() < text.size()) {
        if (auto n = number(inner)) return n;
    }
    // The whole text, arrows and brackets around it aside, is one of the words.
    std::string_view word = text;
    const auto strip = [&word](std::string_view mark) {
        bool stripped = false;
        while (word.starts_with(mark) || word.ends_with(mark)) {
            word = word.starts_with(mark) ? word.substr(mark.size())
                                          : word.substr(0, word.size() - mark.size());
            stripped = true;
        }
        return stripped;
    };
    for (bool again = true; again;) {
        again = false;
        for (const char* mark : {" ", "[", "]", "【", "】", "(", ")", "（", "）"})
            again = strip(mark) || again;
    }
    std::string_view arrows = word;
    for (bool again = true; again;) {
        again = false;
        for (const char* mark : {"»", "›", ">", "«", "‹", "<", "→", "←", " "})
            again = strip(mark) || again;
    }
    const std::string_view bare = word;
    for (const char* next : {"下一页", "下页", "下一頁", "下頁", "后页", "後頁", "next", "Next",
                             "NEXT", "next page", "Next page"})
        if (bare == next) return 0;
    if (bare.empty() && (arrows == "»" || arrows == "›" || arrows == ">" || arrows == ">>"))
        return 0;
    for (const char* other :
         {"上一页", "上页", "上一頁", "上頁", "前页", "首页", "尾页", "末页", "最后一页", "prev",
          "Prev", "PREV", "previous", "Previous", "first", "First", "last", "Last"})
        if (bare == other) return -1;
    if (bare.empty()) return -1;  // arrows alone: "«", "<<"
    return std::nullopt;
}

DetectedToc detect_toc(std::string_view utf8_page, std::string_view page_address,
                       const std::optional<std::string>& wanted_shape,
                       const html::Selector* selected_rows, const std::atomic<bool>* cancel) {
    DetectedToc toc;
    if (html::nests_too_deep(utf8_page)) {
        toc.too_deep = true;
        return toc;
    }
    html::Document doc(utf8_page);
    toc.book_name = book_name_of(doc);

    // Normalised as libcurl leaves addresses (scheme in lower case, no dot segments, no
    // fragment), so that links joined here compare equal to links it resolved.
    const std::string self = http::resolve(page_address, "").value_or(std::string(page_address));
    const std::string page_directory = directory_of(self);
    std::string base = self;
    if (html::Node base_element = doc.first_element("base")) {
        if (auto href = base_element.attribute_view("href")) {
            if (auto resolved = http::resolve(page_address, *href)) base = *resolved;
        }
    }
    const Resolver resolver(base);

    // Every link that may be a row or a page, with the document order of its element.
    std::vector<Link> links;
    std::size_t elements = 0;
    std::vector<html::Node> selects;
    std::vector<std::pair<std::size_t, html::Node>> headings;
    doc.for_each_element([&](html::Node e) {
        const std::size_t position = elements++;
        if (e.is("select")) selects.push_back(e);
        if (e.is("dt") || e.is("h1") || e.is("h2") || e.is("h3") || e.is("h4") || e.is("h5") ||
            e.is("h6") || e.is("caption") || e.is("th") || e.is("legend"))
            headings.emplace_back(position, e);
        if (!e.is("a")) return false;
        const auto href = e.attribute_view("href");
        if (!href || never_a_row(*href)) return false;
        auto address = resolver.resolve(*href);
        if (!address) return false;
        std::string text = collapse_blanks(e.text_within(kMaxTitleBytes, kMaxTitleVisits));
        if (text.empty()) return false;
        Link link{e, std::move(*address), std::move(text), {}, position};
        link.shape = address_shape(link.address);
        link.fragment = href->find('#') != std::string_view::npos;
        link.navigation = navigation_of(link.text, e.attribute_view("rel"));
        links.push_back(std::move(link));
        return false;
    });

    // Page links: by their text, unless numbers are the entries themselves: many of them,
    // no other chapters beside them, and addresses that name no page of a list.
    const auto digits_only = [](const Link& l) {
        return !l.text.empty() && std::all_of(l.text.begin(), l.text.end(), is_digit);
    };
    const auto numbered = std::count_if(links.begin(), links.end(), digits_only);
    std::unordered_set<std::string_view> titled_chapters;
    for (const Link& link : links) {
        if (!digits_only(link) && chapter_like(link.text) && !page_link_number(link.text))
            titled_chapters.insert(link.address);
    }
    const bool numbers_may_be_rows = numbered >= 30 && titled_chapters.size() < 3;
    const std::string self_origin(split_address(self).origin);
    std::map<std::string, int> page_numbers;
    for (Link& link : links) {
        const auto number = page_link_number(link.text);
        if (!number) continue;
        if (digits_only(link) && numbers_may_be_rows &&
            !names_list_page(link.address, *number, self))
            continue;
        link.page_link = true;
        if (*number >= 0 && link.address != self &&
            split_address(link.address).origin == self_origin) {
            auto [it, added] = page_numbers.emplace(link.address, *number);
            if (!added && it->second == 0) it->second = *number;
        }
    }
    for (const html::Node select : selects) {
        int index = 0;
        std::vector<std::pair<std::string, int>> options;
        for (const html::Node option : select.children()) {
            if (!option.is("option")) continue;
            ++index;
            const auto value = option.attribute_view("value");
            if (!value || never_a_row(*value)) continue;
            auto address = resolver.resolve(*value);
            if (address && split_address(*address).origin == self_origin)
                options.emplace_back(std::move(*address), index);
        }
        if (options.size() < 2) continue;
        for (auto& [address, number] : options) {
            if (address != self) page_numbers.emplace(std::move(address), number);
        }
    }

    const auto add_pages = [&toc, &page_numbers] {
        std::unordered_set<std::string> row_addresses;
        for (const TocRow& row : toc.rows) row_addresses.insert(row.href);
        for (const auto& [address, number] : page_numbers) {
            if (!row_addresses.count(address)) toc.pages.push_back({address, number});
        }
    };
    if (selected_rows) {
        std::unordered_set<std::string> seen;
        for (const html::Node element : selected_rows->select(doc, cancel)) {
            const html::Node link =
                element.is("a") ? element : element.first_descendant_within("a", kMaxTitleVisits);
            const auto href = link ? link.attribute_view("href") : std::nullopt;
            if (!href || never_a_row(*href)) continue;
            auto address = resolver.resolve(*href);
            if (address && seen.insert(*address).second)
                toc.rows.push_back(
                    {collapse_blanks(element.text_within(kMaxTitleBytes, kMaxTitleVisits)),
                     std::move(*address)});
        }
        add_pages();
        cap_rows(toc);
        return toc;
    }

    // The rows' shape: the one with most distinct links, favouring the book's directory
    // and chapter-like titles.
    std::string shape;
    if (wanted_shape) {
        shape = *wanted_shape;
    } else {
        struct Tally {
            std::unordered_set<std::string> addresses;
            int in_directory = 0;
            int chapter_like = 0;
            std::map<std::string, int> own_shapes;  // of a folder's pages: by their own shape
        };
        std::map<std::string, Tally> tallies;
        const auto count = [&](const std::string& candidate, const Link& link) {
            Tally& tally = tallies[candidate];
            if (!tally.addresses.insert(link.address).second) return;
            if (candidate.starts_with(kUnder)) ++tally.own_shapes[link.shape];
            if (link.address.starts_with(page_directory)) ++tally.in_directory;
            if (chapter_like(link.text)) ++tally.chapter_like;
        };
        for (const Link& link : links) {
            if (link.page_link || link.navigation != Navigation::None || link.address == self)
                continue;
            count(link.shape, link);
            if (own_directory(self) && link.address.starts_with(page_directory))
                count(kUnder + page_directory + extension_of(link.address), link);
        }
        double best = 0;
        for (const auto& [candidate, tally] : tallies) {
            const double n = static_cast<double>(tally.addresses.size());
            if (n < 3 && tally.chapter_like == 0) continue;
            // The whole folder only where no one shape holds most of its pages.
            const bool one_shape_holds_most =
                std::any_of(tally.own_shapes.begin(), tally.own_shapes.end(),
                            [&](const auto& own) { return own.second * 2 > static_cast<int>(n); });
            if (candidate.starts_with(kUnder) && one_shape_holds_most) continue;
            const double score = n * (1 + tally.in_directory / n) * (1 + tally.chapter_like / n);
            // A shape of its own beats the whole folder on a tie.
            if (score > best || (score == best && !candidate.starts_with(kUnder))) {
                best = score;
                shape = candidate;
            }
        }
    }
    toc.shape = shape;
    if (shape.empty()) return toc;
    const auto of_shape = [&shape](const Link& link) {
        if (!shape.starts_with(kUnder)) return link.shape == shape;
        const std::string_view folder = std::string_view(shape).substr(kUnder.size());
        const std::string_view ext = folder.substr(folder.rfind('/') + 1);
        return link.address.starts_with(folder.substr(0, folder.rfind('/') + 1)) &&
               extension_of(link.address) == ext;
    };

    // The part of the page that holds the rows: most chapters of the shape, fewest other
    // links. A chapter counts once in each part: a bar or a list of tables that links the
    // chapters again adds nothing to the part that holds it and the contents.
    const auto counts_as_row = [&](const Link& link) {
        return !link.page_link && link.navigation == Navigation::None && of_shape(link) &&
               link.address != self;
    };
    struct Count {
        int rows = 0;
        int others = 0;
        int links = 0;
        std::size_t first_seen = 0;  // deeper parts of the first link come first
    };
    std::unordered_map<const void*, Count> counts;
    std::unordered_map<std::string_view, html::Node> previous_link;
    std::unordered_set<const void*> around_previous;
    for (const Link& link : links) {
        const bool row = counts_as_row(link);
        around_previous.clear();
        if (row) {
            auto [it, first] = previous_link.try_emplace(link.address, link.node);
            if (!first) {
                int climbed = 0;
                for (html::Node up = it->second.parent(); up && climbed < kMaxClimb;
                     up = up.parent(), ++climbed)
                    around_previous.insert(up.raw());
                it->second = link.node;
            }
        }
        bool fresh = true;  // no link to the address in this part before
        int climbed = 0;
        for (html::Node up = link.node.parent();
             up && up.kind() == html::NodeKind::Element && climbed < kMaxClimb;
             up = up.parent(), ++climbed) {
            auto [it, added] = counts.try_emplace(up.raw());
            if (added) it->second.first_seen = counts.size();
            Count& count = it->second;
            ++count.links;
            if (!row) {
                // A bar's word on a link of the rows' shape may be a chapter's title
                // ("Home", "Up"): it weighs neither way.
                if (link.navigation != Navigation::Bar || !of_shape(link)) ++count.others;
                continue;
            }
            fresh = fresh && !around_previous.count(up.raw());
            if (fresh) ++count.rows;
        }
    }
    const void* container = nullptr;
    const Count* best = nullptr;
    for (const auto& [node, count] : counts) {
        if (count.rows == 0) continue;
        const int score = count.rows - 2 * count.others;
        const int best_score = best ? best->rows - 2 * best->others : 0;
        if (!best || score > best_score ||
            (score == best_score &&
             (count.links < best->links ||
              (count.links == best->links && count.first_seen < best->first_seen)))) {
            container = node;
            best = &count;
        }
    }
    const auto inside = [container](html::Node node) {
        int climbed = 0;
        for (html::Node up = node.parent(); up && climbed < kMaxClimb; up = up.parent(), ++climbed)
            if (up.raw() == container) return true;
        return false;
    };

    // An "Index" inside the contents is a chapter; a link with a bar's words is one only
    // between two chapters ("Home" in a list of titles), never a bar's "Next" at its ends.
    std::vector<const Link*> candidates;
    for (const Link& link : links) {
        if (!link.page_link && of_shape(link) && link.address != self && inside(link.node))
            candidates.push_back(&link);
    }
    const auto bar = [&](std::size_t i) { return candidates[i]->navigation == Navigation::Bar; };
    std::vector<const Link*> rows;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (!bar(i) || (i > 0 && i + 1 < candidates.size() && !bar(i - 1) && !bar(i + 1)))
            rows.push_back(candidates[i]);
    }
    if (rows.empty()) return toc;

    // Runs of rows between headings (a "dt", an "h2", a leaf of text with no link). A
    // short first run under a heading of the latest chapters, or repeated later, goes.
    // The last heading inside the part between two elements; headings are in document order.
    const auto heading_between = [&](std::size_t from,
                                     std::size_t to) -> std::optional<html::Node> {
        auto it = std::upper_bound(
            headings.begin(), headings.end(), from,
            [](std::size_t position, const auto& heading) { return position < heading.first; });
        std::optional<html::Node> found;
        for (; it != headings.end() && it->first < to; ++it)
            if (inside(it->second)) found = it->second;
        return found;
    };
    std::size_t first_run_end = rows.size();
    for (std::size_t i = 1; i < rows.size(); ++i) {
        if (heading_between(rows[i - 1]->order, rows[i]->order)) {
            first_run_end = i;
            break;
        }
    }
    if (first_run_end < rows.size()) {
        const std::size_t rest = rows.size() - first_run_end;
        bool latest = false;
        if (auto heading = heading_between(0, rows.front()->order))
            latest = marks_latest(heading->text_within(kMaxTitleBytes, kMaxTitleVisits));
        int climbed = 0;
        for (html::Node up = rows.front()->node.parent();
             !latest && up && up.raw() != container && climbed < kMaxClimb;
             up = up.parent(), ++climbed) {
            latest = marks_latest(up.attribute_view("class").value_or("")) ||
                     marks_latest(up.attribute_view("id").value_or(""));
        }
        // Linked again as a whole page: a chapter's sections ("#s1") do not repeat it.
        std::unordered_set<std::string> later;
        for (std::size_t i = first_run_end; i < rows.size(); ++i)
            if (!rows[i]->fragment) later.insert(rows[i]->address);
        const bool repeated =
            std::all_of(rows.begin(), rows.begin() + static_cast<long>(first_run_end),
                        [&](const Link* l) { return later.count(l->address) > 0; });
        // Marked as the latest, it goes whatever its size (a contents page over several pages
        // may list fewer rows than the block); repeated, only when short.
        if ((latest && rest > 0) || (repeated && first_run_end <= 30 && rest >= 2 * first_run_end))
            rows.erase(rows.begin(), rows.begin() + static_cast<long>(first_run_end));
    }

    // A block of the latest chapters with no heading of its own: a leading run of at least
    // three chapters, each linked again later as a whole page, short beside the rest.
    std::unordered_map<std::string_view, std::size_t> last_whole;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!rows[i]->fragment) last_whole[rows[i]->address] = i;
    std::size_t block = 0;
    std::size_t linked_again_until = rows.size();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto again = last_whole.find(rows[i]->address);
        linked_again_until =
            std::min(linked_again_until,
                     again == last_whole.end() || again->second == i ? 0 : again->second);
        if (linked_again_until <= i) break;
        block = i + 1;
    }
    std::unordered_set<std::string_view> in_block;
    for (std::size_t i = 0; i < block; ++i) in_block.insert(rows[i]->address);
    if (in_block.size() >= 3 && block <= 30 && rows.size() - block >= 2 * block)
        rows.erase(rows.begin(), rows.begin() + static_cast<long>(block));

    // One row per address, at its first link in the contents and named by it: links again
    // later (its sections, a bar, a list of tables) neither move nor rename it.
    std::unordered_set<std::string_view> taken;
    for (const Link* link : rows) {
        if (taken.insert(link->address).second) toc.rows.push_back({link->text, link->address});
    }

    add_pages();
    cap_rows(toc);
    return toc;
}

DetectedBook detect_book(std::string_view first_page, std::string_view first_address,
                         const FetchPage& fetch, const html::Selector* rows,
                         const std::atomic<bool>* cancel) {
    DetectedBook book;
    book.first = detect_toc(first_page, first_address, std::nullopt, rows, cancel);
    DetectedToc& toc = book.first;
    if (toc.rows.empty() || toc.too_deep || toc.too_large) return book;
    std::unordered_set<std::string> seen_rows;
    std::size_t bytes = 0;
    for (const TocRow& row : toc.rows) {
        seen_rows.insert(row.href);
        bytes += row.title.size() + row.href.size();
    }
    std::unordered_set<std::string> visited{
        http::resolve(first_address, "").value_or(std::string(first_address))};
    std::map<std::string, int> pending;
    const auto note_pages = [&](const std::vector<DetectedToc::Page>& pages, int current) {
        for (const DetectedToc::Page& page : pages) {
            if (visited.count(page.address)) continue;
            const int number = page.number == 0 ? current + 1 : page.number;
            auto [it, added] = pending.emplace(page.address, number);
            if (!added) it->second = std::min(it->second, number);
        }
    };
    note_pages(toc.pages, 1);
    for (int read = 1; read < kMaxTocPages && !pending.empty(); ++read) {
        auto next =
            std::min_element(pending.begin(), pending.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        const std::string address = next->first;
        const int number = next->second;
        pending.erase(next);
        visited.insert(address);
        std::optional<FetchedPage> fetched = fetch(address);
        if (!fetched) {
            book.failed_page = address;
            return book;
        }
        visited.insert(fetched->address);
        DetectedToc later = detect_toc(fetched->text, fetched->address, toc.shape, rows, cancel);
        if (later.too_deep) {  // refused like a first page that nests too deep
            toc.too_deep = true;
            toc.rows.clear();
            return book;
        }
        for (TocRow& row : later.rows) {
            if (!seen_rows.insert(row.href).second) continue;
            bytes += row.title.size() + row.href.size();
            toc.rows.push_back(std::move(row));
        }
        if (bytes > kMaxRowsText || later.too_large) {
            toc.too_large = true;
            toc.rows.clear();
            return book;
        }
        note_pages(later.pages, number);
    }
    book.stopped_at_cap = !pending.empty();
    return book;
}

}  // namespace paperlark
