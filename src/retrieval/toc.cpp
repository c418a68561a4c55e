#include "retrieval/toc.h"

#include "base/codec.h"
#include "base/shorten.h"
#include "base/text.h"
#include "retrieval/html.h"
#include "retrieval/selector.h"

namespace paperlark {

Toc extract_toc(std::string_view utf8_page, const html::Selector* rows,
                const std::atomic<bool>* cancel) {
    Toc toc;
    toc.too_deep = html::nests_too_deep(utf8_page);
    if (toc.too_deep) return toc;
    html::Document doc(utf8_page);
    if (html::Node title = doc.first_element("title")) toc.book_name = title.all_text();
    if (rows) {
        // The selected links, or the first link in each selected element, as written; as
        // in detected mode, nested elements each read a bounded share of the page.
        std::size_t bytes = 0;
        for (const html::Node element : rows->select(doc, cancel)) {
            const html::Node link =
                element.is("a") ? element : element.first_descendant_within("a", kMaxTitleVisits);
            const auto href = link ? link.attribute_view("href") : std::nullopt;
            if (!href) continue;
            std::string title =
                collapse_blanks(element.text_within(kMaxTitleBytes, kMaxTitleVisits));
            bytes += title.size() + href->size();
            if (bytes > kMaxRowsText) {
                toc.too_large = true;
                toc.rows.clear();
                return toc;
            }
            toc.rows.push_back({std::move(title), std::string(*href)});
        }
        return toc;
    }
    // Every row element with a sole text and a link below it, in document order.
    const auto for_each_row = [&doc](const auto& take) {
        html::SoleTextFinder sole_texts;
        doc.for_each_element([&](html::Node element) {
            if (!element.tag_contains("dd")) return false;
            auto sole = sole_texts.find(element);
            if (!sole) return false;
            // A row without a link has no chapter to fetch; it takes no number.
            auto href = sole->link ? sole->link.attribute_view("href") : std::nullopt;
            return href && take(sole->text, *href);
        });
    };
    // The size is known before any text is copied.
    std::size_t bytes = 0;
    std::size_t count = 0;
    for_each_row([&](std::string_view title, std::string_view href) {
        bytes += title.size() + href.size();
        ++count;
        toc.too_large = bytes > kMaxRowsText;
        return toc.too_large;
    });
    if (toc.too_large) return toc;
    toc.rows.reserve(count);
    for_each_row([&](std::string_view title, std::string_view href) {
        toc.rows.push_back({std::string(title), std::string(href)});
        return false;
    });
    return toc;
}

std::string unknown_encoding_text(const std::string& encoding) {
    return "无法识别编码“" + shorten(encoding) + "”，请选择或输入正确的网页编码！";
}

}  // namespace paperlark
