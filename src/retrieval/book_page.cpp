/*
 * Finds a book's author, description and cover in the first part of its page. find_book_info
 * parses that part once and reads the meta elements first; for each field they leave empty it
 * searches the page itself, by the author label, by class and id names, or among the images.
 * Descriptions from either source pass through the same tidying, and links are resolved against
 * the page address. The searches share one parsed document and are bounded in the text they
 * gather, since an element may hold nearly the whole page.
 */
#include "retrieval/book_page.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/codec.h"
#include "base/text.h"
#include "retrieval/html.h"
#include "retrieval/http.h"
#include "retrieval/image.h"

namespace paperlark {

namespace {

// Bounded work for an element that may hold much of the page.
constexpr std::size_t kNearTextBytes = 300;
constexpr std::size_t kNearTextVisits = 64;
constexpr std::size_t kBlockVisits = 4096;
constexpr std::size_t kBlockBytes = 16 * 1024;

// Cuts the page at kBookInfoBytes or a little before, at the last "<" so that no tag is split.
// When there is no such "<", or it is the very first byte and would leave nothing, it backs up
// over UTF-8 continuation bytes (10xxxxxx) so that no character is split.
std::string_view first_part(std::string_view page) {
    if (page.size() <= kBookInfoBytes) return page;
    const std::size_t tag = page.rfind('<', kBookInfoBytes);
    if (tag != std::string_view::npos && tag > 0) return page.substr(0, tag);
    std::size_t end = kBookInfoBytes;
    while (end > 0 && (static_cast<unsigned char>(page[end]) & 0xC0) == 0x80) --end;
    return page.substr(0, end);
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> parts) {
    for (std::string_view part : parts) {
        if (text.starts_with(part)) return true;
    }
    return false;
}

std::string attribute_or_empty(html::Node node, std::string_view name) {
    return node.attribute(name).value_or(std::string());
}

// The class and id of the element, lower case.
std::string names_of(html::Node node) {
    return ascii_lower(attribute_or_empty(node, "class") + " " + attribute_or_empty(node, "id"));
}

// Nothing for an empty link or an inline "data:" image, which has no address to fetch; callers
// then go on to their next candidate.
std::optional<std::string> web_address(std::string_view page_address, std::string_view link) {
    const std::string_view bare = trimmed(link);
    if (bare.empty() || starts_with_any_case(bare, "data:")) return std::nullopt;
    return http::resolve(page_address, bare);
}

// Each line's blanks collapsed, blank lines dropped.
std::string tidy_lines(std::string_view raw) {
    std::string text;
    for (const std::string& line : split_lines(raw)) {
        const std::string collapsed = collapse_blanks(line);
        if (collapsed.empty()) continue;
        if (!text.empty()) text += '\n';
        text += collapsed;
    }
    return text;
}

// Text with line breaks where blocks and <br> break it, each line's blanks collapsed, blank
// lines dropped.
std::string block_text(html::Node element) {
    std::string raw;
    std::size_t visits = 0;
    const std::function<void(html::Node)> walk = [&](html::Node node) {
        // Checked before a node is added, so the last text node may carry the result past
        // kBlockBytes. The walk recurses once per level and relies on find_book_info having turned
        // away pages that nest too deep.
        if (++visits > kBlockVisits || raw.size() > kBlockBytes) return;
        if (node.kind() == html::NodeKind::Text) {
            raw += node.text();
            return;
        }
        if (node.kind() != html::NodeKind::Element) return;
        // Their content is code, not text a reader sees.
        if (node.is("script") || node.is("style")) return;
        const bool breaks = node.is("br") || node.is("p") || node.is("div") || node.is("li");
        // Breaking before and after a block gives extra empty lines, which tidy_lines drops.
        if (breaks) raw += '\n';
        for (std::size_t i = 0; i < node.child_count(); ++i) walk(node.child(i));
        if (breaks) raw += '\n';
    };
    walk(element);
    return tidy_lines(raw);
}

// Without a leading label ("简介：", "内容简介：") and at most kMaxDescriptionChars.
std::string tidy_description(std::string text) {
    for (std::string_view label : {"内容简介", "作品简介", "小说简介", "简介"}) {
        std::string_view rest = text;
        // A label goes only when a colon follows it: "简介：少年" becomes "少年", while a text that
        // merely begins with "简介" is kept whole.
        if (!rest.starts_with(label)) continue;
        rest.remove_prefix(label.size());
        for (std::string_view colon : {"：", ":"}) {
            if (rest.starts_with(colon)) {
                // rest views into text, so the new string is built before text is overwritten, and
                // rest is not used afterwards.
                text = std::string(trimmed(rest.substr(colon.size())));
                break;
            }
        }
        break;
    }
    if (codec::count_code_points(text) > kMaxDescriptionChars) {
        // The ellipsis counts: the information read back from the save directory is cut there.
        text = std::string(first_characters(text, kMaxDescriptionChars - 1));
        text += "…";
    }
    return text;
}

// The name after "作者：" (blanks allowed between the characters, as in "作&nbsp;&nbsp;者："),
// up to a blank or a separator; empty when the text has none.
std::string author_after_label(std::string_view text) {
    // Each "作" is tried in turn until one begins a full label with a name after it, so "作品"
    // earlier in the text does no harm.
    for (std::size_t at = text.find("作"); at != std::string_view::npos;
         at = text.find("作", at + 1)) {
        std::size_t i = at + std::string_view("作").size();
        while (i < text.size() && blank_width(text, i) > 0) i += blank_width(text, i);
        if (text.substr(i).starts_with("者")) {
            i += std::string_view("者").size();
        } else {
            continue;
        }
        while (i < text.size() && blank_width(text, i) > 0) i += blank_width(text, i);
        if (text.substr(i).starts_with("：")) {
            i += std::string_view("：").size();
        } else if (text.substr(i).starts_with(":")) {
            i += 1;
        } else {
            continue;
        }
        while (i < text.size() && blank_width(text, i) > 0) i += blank_width(text, i);
        std::size_t end = i;
        // Some separators are words that pages run on after the name: "作者：张三更新" gives "张三".
        // Stepping by single bytes cannot match one inside another character, because a UTF-8 lead
        // byte never occurs there.
        while (end < text.size() && blank_width(text, end) == 0 &&
               !starts_with_any(text.substr(end), {"|", "/", "｜", "，", ",", "（", "(", "更新",
                                                   "分类", "状态", "字数", "最新"})) {
            ++end;
        }
        std::string name(trimmed(text.substr(i, end - i)));
        if (!name.empty()) return name;
    }
    return {};
}

// What the meta elements say, with the book-specific or Open Graph value kept apart from the
// general one, so that the choice between them does not depend on their order in the page.
struct Meta {
    std::string author;
    std::string named_author;
    std::string description;
    std::string named_description;
    std::string image;
};

Meta read_meta(const html::Document& doc) {
    Meta meta;
    doc.for_each_element([&meta](html::Node node) {
        if (!node.is("meta")) return false;
        // property is preferred to name, as Open Graph keys are normally given there.
        const std::string key = ascii_lower(
            trimmed(node.attribute("property").value_or(node.attribute("name").value_or(""))));
        std::string content(trimmed(attribute_or_empty(node, "content")));
        if (content.empty()) return false;
        std::string* field = nullptr;
        if (key == "og:novel:author") field = &meta.author;
        if (key == "author") field = &meta.named_author;
        if (key == "og:description") field = &meta.description;
        if (key == "description") field = &meta.named_description;
        if (key == "og:image") field = &meta.image;
        // The first value that is not empty wins; later duplicates are ignored.
        if (field && field->empty()) *field = std::move(content);
        return false;
    });
    return meta;
}

// Looks for an author label in the visible text and keeps the name from the element with the
// shortest text, so it has to go through the elements rather than stop at the first match.
std::string author_in_text(const html::Document& doc) {
    std::string best;
    std::size_t best_size = std::string::npos;
    doc.for_each_element([&](html::Node node) {
        if (node.is("script") || node.is("style") || node.is("head")) return false;
        const std::string text = node.text_within(kNearTextBytes, kNearTextVisits);
        // An element no shorter than the best so far cannot win, and one without "者" cannot hold
        // the label; both are dropped before the costlier scan. At equal size the earlier element
        // stays.
        if (text.size() >= best_size || text.find("者") == std::string::npos) return false;
        std::string name = author_after_label(text);
        if (name.empty()) return false;
        // The element nearest the label wins: the ones around it say more than its name.
        best = std::move(name);
        best_size = text.size();
        return false;
    });
    return best;
}

// Takes the first element whose class or id contains one of the words and whose text is not empty,
// so an empty frame does not hide a later one.
std::string introduction(const html::Document& doc) {
    std::string found;
    doc.for_each_element([&found](html::Node node) {
        // A matching class on body or html would make the whole page the description.
        if (node.is("meta") || node.is("script") || node.is("style") || node.is("body") ||
            node.is("html"))
            return false;
        const std::string names = names_of(node);
        if (!contains_any(names, {"intro", "jianjie", "summary", "synopsis"})) return false;
        found = block_text(node);
        return !found.empty();
    });
    return found;
}

// An image beside the heading that the page marks as the book's: by its alternative text
// (the book's name) or its own or its frame's class or id ("cover", "fmimg", "bookimg").
std::string cover_image(const html::Document& doc, std::string_view page_address,
                        std::string_view book_name) {
    std::string found;
    doc.for_each_element([&](html::Node node) {
        if (!node.is("img")) return false;
        std::string source;
        // Pages that load images lazily commonly keep the real address in a data attribute and a
        // placeholder in src, so src comes last.
        for (const char* name : {"data-original", "data-src", "src"}) {
            source = std::string(trimmed(attribute_or_empty(node, name)));
            if (!source.empty()) break;
        }
        const std::string alt(trimmed(attribute_or_empty(node, "alt")));
        const std::string own = ascii_lower(source) + " " + names_of(node) + " " + ascii_lower(alt);
        // The source, names and alternative text are all checked, so a logo is passed over even
        // inside a frame marked as a cover.
        if (source.empty() || names_logo_or_advert(own)) return false;
        std::string frames;
        // Collects the names of the frames around the image, outwards to body, since the mark may
        // sit several levels up. The size limit keeps deep nesting cheap.
        for (html::Node up = node.parent(); up && frames.size() < 512; up = up.parent()) {
            if (up.is("body")) break;
            frames += names_of(up) + " ";
            if (up.parent() && up.parent().is("body")) break;
        }
        // Without the check for an empty book name, each image lacking an alternative text would
        // match.
        const bool named = !book_name.empty() && alt == trimmed(book_name);
        const bool marked = contains_any(
            own + " " + frames, {"cover", "fmimg", "bookimg", "book-img", "book_img", "fengmian"});
        if (!named && !marked) return false;
        // A source that gives no address leaves found empty, and the search moves on to the next
        // image.
        if (auto address = web_address(page_address, source)) found = std::move(*address);
        return !found.empty();
    });
    return found;
}

}  // namespace

BookInfo find_book_info(std::string_view utf8_page, std::string_view page_address,
                        std::string_view book_name) {
    const std::string_view part = first_part(utf8_page);
    BookInfo info;
    // Tested before parsing; such a page yields empty information rather than an error.
    if (html::nests_too_deep(part)) return info;
    const html::Document doc(part);
    const Meta meta = read_meta(doc);
    // The novel-specific author outranks the general "author", which on some sites names the site;
    // the page's text is the last resort.
    info.author = !meta.author.empty() ? meta.author : meta.named_author;
    if (info.author.empty()) info.author = author_in_text(doc);
    info.description = !meta.description.empty() ? meta.description : meta.named_description;
    if (info.description.empty()) info.description = introduction(doc);
    // Lines are tidied first because tidy_description looks for its label at the very start, where
    // leading blanks would hide it.
    info.description = tidy_description(tidy_lines(info.description));
    if (!meta.image.empty() && !names_logo_or_advert(ascii_lower(meta.image))) {
        if (auto address = web_address(page_address, meta.image)) info.cover = std::move(*address);
    }
    // Also reached when the meta image was a logo or gave no address.
    if (info.cover.empty()) info.cover = cover_image(doc, page_address, book_name);
    info.author = one_line(info.author);
    return bounded(std::move(info));
}

}  // namespace paperlark
