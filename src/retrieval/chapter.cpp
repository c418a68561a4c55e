#include "retrieval/chapter.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <unordered_set>

#include "base/codec.h"
#include "base/shorten.h"
#include "base/text.h"
#include "retrieval/address.h"
#include "retrieval/block_page.h"
#include "retrieval/continuation.h"
#include "retrieval/detect_text.h"
#include "retrieval/html.h"
#include "retrieval/http.h"
#include "retrieval/page_rules.h"
#include "retrieval/request_options.h"
#include "retrieval/toc.h"

namespace paperlark {

namespace {

void replace_all(std::string& text, std::string_view what, std::string_view with) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, from)) {
        out.append(text, from, at - from);
        out += with;
        from = at + what.size();
    }
    out.append(text, from, std::string::npos);
    text.swap(out);
}

}  // namespace

std::string strip_markup(std::string markup) {
    replace_all(markup, "<br/>", "\n");
    // Every tag text is removed wherever it stands, so one pass that drops each span from
    // a "<" to the next ">" gives what removing them tag by tag would; a "<" with no ">"
    // after it ends the stripping and stays with all that follows.
    std::string out;
    out.reserve(markup.size());
    std::size_t from = 0;
    for (;;) {
        const std::size_t open = markup.find('<', from);
        if (open == std::string::npos) break;
        const std::size_t close = markup.find('>', open + 1);
        if (close == std::string::npos) break;
        out.append(markup, from, open - from);
        from = close + 1;
    }
    out.append(markup, from, std::string::npos);
    return out;
}

std::string chapter_text_from_page(std::string_view utf8_page, const PageRules* rules) {
    // No sound chapter page nests this deep; parsing it would take minutes.
    if (html::nests_too_deep(utf8_page)) return std::string(kNoContent);
    const html::Document doc(utf8_page);
    return chapter_text_from_document(doc, rules);
}

std::string chapter_text_from_document(const html::Document& doc, const PageRules* rules,
                                       const std::atomic<bool>* cancel, IllustrationMarks* marks) {
    html::Node content;
    if (rules && rules->content) {
        const std::vector<html::Node> selected = rules->content->select(doc, cancel);
        if (!selected.empty()) content = selected.front();
    } else {
        content = doc.element_by_id("content");
    }
    if (!content) return std::string(kNoContent);
    std::function<bool(html::Node)> skip;
    std::unordered_set<const void*> removed;
    if (rules && rules->remove) {
        for (const html::Node node : rules->remove->select(doc, cancel)) removed.insert(node.raw());
        skip = [&removed](html::Node node) { return removed.count(node.raw()) > 0; };
    }
    std::function<std::optional<std::string>(html::Node)> written_as;
    if (marks) {
        written_as = [marks](html::Node node) -> std::optional<std::string> {
            if (node.kind() == html::NodeKind::Text) return without_mark_characters(node.text());
            if (!node.is("img")) return std::nullopt;
            // The copy that a lazy-loading page gives browsers without scripts is the same
            // picture again. It stands right inside the noscript: a few levels are looked at.
            html::Node up = node.parent();
            for (int depth = 0; up && depth < 4; up = up.parent(), ++depth) {
                if (up.is("noscript")) return std::string();
            }
            // The img's tag goes as before when it is none.
            return marks->mark(node).value_or(std::string());
        };
    }
    return strip_markup(html::write_markup(content, skip, written_as));
}

ChapterText get_text(std::string_view toc_address, std::string_view href, const Settings& settings,
                     std::string_view encoding, const std::atomic<bool>* cancel, ListMode mode,
                     const ChapterAddresses* rows, const PagePause& pause, const KeepImage& keep) {
    if (!codec::known(encoding)) throw codec::UnknownEncoding(std::string(encoding));
    ChapterText result;
    const bool detected = mode == ListMode::Detected;
    result.address = detected ? http::resolve(toc_address, href).value_or(std::string())
                              : join_address(toc_address, href);
    if (href.empty()) {
        result.error = "章节网址为空";
        return result;
    }
    if (result.address.empty() && detected) {
        result.error = "章节网址无法使用";
        return result;
    }
    if (result.address.empty()) {
        result.error = "章节网址以“/”开头，但目录页网址不是 http 或 https 网址";
        return result;
    }
    http::Request request = web_request(settings, toc_address, settings.connect_timeout);
    request.cancel = cancel;
    const PageRules rules = page_rules(settings);
    const BlockRules block_rules(settings);
    const bool follow = detected || settings.next_page;
    IllustrationMarks marks(data_address_share(settings.parallel));
    IllustrationMarks* const marking =
        keep && settings.images && (detected || rules.content) ? &marks : nullptr;
    // What a page that the site serves again is compared by: its marks numbered anew.
    const auto comparable = [marking](const std::string& text) {
        return marking ? marking->comparable(text) : text;
    };
    const MarkLayout layout = detected ? MarkLayout::Lines : MarkLayout::Raw;
    std::string first = chapter_address(toc_address, href, mode);
    std::vector<std::string> visited;  // this chapter's pages, as links resolve
    std::string address = result.address;
    std::string joined;
    std::string previous;
    std::string site;  // where the first page landed: later pages never leave it
    // A later page on another site (by a link or a redirect) is never taken in, and the
    // chapter without it is incomplete: it fails, as a page without text does.
    const auto off_site = [&result](int page_number, std::string_view where) {
        result.text = std::string(kNoContent);
        result.error =
            "第 " + std::to_string(page_number) + " 页在其他网站“" + shorten(where) + "”";
        return result;
    };
    for (int number = 1;; ++number) {
        if (number > 1 && ((pause && !pause()) || (cancel && cancel->load()))) {
            result.fetched = false;
            result.cancelled = true;
            result.error = "已取消";
            return result;
        }
        const http::Response response = http::get(address, request);
        if (!response.ok) {
            result.fetched = false;
            result.cancelled = response.cancelled;
            result.overloaded = response.overloaded;
            result.error = number == 1 ? response.error
                                       : "第 " + std::to_string(number) + " 页“" +
                                             shorten(address) + "”" + response.error;
            return result;
        }
        result.fetched = true;
        if (number == 1) site = http::site_of(response.address);
        if (number > 1 && http::site_of(response.address) != site)
            return off_site(number, response.address);
        if (number == 1 || response.status == 429 || response.status == 503)
            result.status = response.status;
        std::string page = codec::decode(response.body, encoding);
        if (marking) remove_mark_characters(page);
        std::string text;
        std::optional<std::string> next;
        const std::size_t found_before = marks.found().size();
        const std::size_t left_out_before = marks.left_out();
        bool blocked_words = false;  // the words of a page of pictures alone
        // No sound chapter page nests this deep; parsing it would take minutes.
        if (html::nests_too_deep(page)) {
            text = std::string(kNoContent);
        } else {
            const html::Document doc(page);
            text = detected ? detect_chapter_text(doc, &rules, cancel, marking)
                            : chapter_text_from_document(doc, &rules, cancel, marking);
            for (IllustrationSource& found : marks.found())
                if (found.page.empty()) found.page = response.address;
            // A page of pictures alone gives the block rules no text to read: its own words
            // are read instead, and an error page is none.
            if (detected && marking && text != kNoContent &&
                without_pictures(text, layout).empty()) {
                blocked_words = response.status >= 400 ||
                                block_rules.blocks_page(doc.root().text_within(1 << 16, 1 << 16),
                                                        response.status);
            }
            // A selection cut short is no page without text.
            if (cancel && cancel->load()) {
                result.fetched = false;
                result.cancelled = true;
                result.error = "已取消";
                return result;
            }
            if (follow && text != kNoContent) {
                const std::string here = chapter_address(address, address, ListMode::Detected);
                visited.push_back(here);
                const std::string landed =
                    chapter_address(response.address, response.address, ListMode::Detected);
                if (!landed.empty() && landed != here) visited.push_back(landed);
                // Its later pages continue the address it came from (a redirect to https
                // or to the mobile site).
                if (number == 1 && !landed.empty()) first = landed;
                // One page past the cap is looked for: a chapter that goes on there is cut.
                next = next_page_address(doc, landed.empty() ? here : landed, first, number, text,
                                         visited, rows, kMaxChapterPages + 1);
            }
        }
        if (next && http::site_of(*next) != site) return off_site(number + 1, *next);
        // A later page that is an error page fails the chapter, whatever HTTP_ERROR_FAILS.
        const bool blocked = text != kNoContent &&
                             (blocked_words || block_rules.blocks_page(text, response.status) ||
                              (number > 1 && response.status >= 400));
        result.throttled =
            result.throttled || blocked || response.status == 429 || response.status == 503;
        if (settings.http_errors_fail && (response.status == 429 || response.status == 503))
            result.retry_after = response.retry_after;
        // A page without text, or a block page, fails the whole chapter.
        if (blocked || text == kNoContent) {
            result.text = std::string(kNoContent);
            return result;
        }
        // A site that serves the same page again.
        if (number > 1 && comparable(text) == previous) {
            marks.forget_from(found_before, left_out_before);
            break;
        }
        // Saved without its later pages it would pass for the whole chapter.
        if (next && number >= kMaxChapterPages) {
            result.text = std::string(kNoContent);
            result.error = "章节超过 " + std::to_string(kMaxChapterPages) + " 页，只读取了前 " +
                           std::to_string(kMaxChapterPages) + " 页";
            return result;
        }
        previous = comparable(text);
        if (next) text = without_unfinished_notice(text);
        if (!joined.empty() && !joined.ends_with('\n')) joined += '\n';
        joined += text;
        if (!next) break;
        address = std::move(*next);
    }
    // The length is the chapter's, not a page's: a last page may be short.
    // Pictures are no text; a chapter of pictures alone has none to measure.
    const std::string words = marking ? without_pictures(joined, layout) : joined;
    if (block_rules.too_short(words) && (marks.found().empty() || !trimmed(words).empty())) {
        result.text = std::string(kNoContent);
        result.throttled = true;
        return result;
    }
    if (marks.left_out() > 0) {
        result.notes.push_back("本章插图超过 " + std::to_string(kMaxIllustrations) + " 幅，其余 " +
                               std::to_string(marks.left_out()) + " 幅未下载");
    }
    if (marking) result.illustrations.emplace();
    if (!marks.found().empty()) {
        http::Request pictures = picture_request(settings, toc_address, settings.connect_timeout);
        pictures.cancel = cancel;
        IllustrationOutcome taken = take_illustrations(marks.found(), pictures, pause, keep);
        result.throttled = result.throttled || taken.throttled;
        result.overloaded = result.overloaded || taken.overloaded;
        result.notes.insert(result.notes.end(), taken.notes.begin(), taken.notes.end());
        if (taken.cancelled) {
            result.fetched = false;
            result.cancelled = true;
            result.error = "已取消";
            return result;
        }
        if (taken.failed) {
            result.text = std::string(kNoContent);
            result.error = std::move(taken.error);
            return result;
        }
        result.illustrations = std::move(taken.kept);
        joined = replace_marks(
            joined,
            [&taken](std::size_t index) {
                return index < taken.lines.size() ? taken.lines[index] : std::string();
            },
            layout);
        // Detected text of pictures alone, none of them taken, is none.
        if (detected && joined.empty()) joined = kNoContent;
    }
    result.text = std::move(joined);
    return result;
}

}  // namespace paperlark
