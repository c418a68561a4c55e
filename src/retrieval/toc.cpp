#include "retrieval/toc.h"

#include "retrieval/codec.h"
#include "retrieval/html.h"
#include "retrieval/http.h"
#include "retrieval/request_options.h"
#include "shell/shorten.h"

namespace paperlark {

namespace {

constexpr const char* kTitle = "获取章节";

void clear_list(AppState& s) {
    s.list.clear();
    // The positions of an earlier pass would name other rows.
    s.failed_rows.clear();
}

}  // namespace

Toc extract_toc(std::string_view utf8_page) {
    Toc toc;
    toc.too_deep = html::nests_too_deep(utf8_page);
    if (toc.too_deep) return toc;
    html::Document doc(utf8_page);
    if (html::Node title = doc.first_element("title")) toc.book_name = title.all_text();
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

void but_get_clicked(App& app) {
    get_chapters(app);
}

Extraction get_chapters(App& app) {
    AppState& s = app.state;
    // A crawl running with idle controls still reads the list.
    if (s.crawls_running > 0) return Extraction::Done;
    if (codec::count_code_points(s.toc_address) <= 5) {
        app.ui.information(kTitle, "请先输入要抓取书籍目录页的网址！");
        return Extraction::Done;
    }
    // A refusal like the short address: the one-click question still follows.
    if (!codec::known(s.encoding)) {
        app.ui.information(kTitle, unknown_encoding_text(s.encoding));
        return Extraction::Done;
    }
    const std::string url = s.toc_address;
    http::Response response = http::get(url, web_request(s.settings, url, http::kPageTimeout));
    if (!response.ok) {
        clear_list(s);
        app.ui.information(kTitle, "无法获取网页“" + shorten(url) + "”：" + response.error + "。");
        return Extraction::Failed;
    }
    Toc toc = extract_toc(codec::decode(response.body, s.encoding));
    if (toc.too_deep) {
        app.ui.information(kTitle, "目录页的网页元素嵌套超过 " + std::to_string(html::kMaxNesting) +
                                       " 层，已放弃，请确认网址是否正确！");
        return Extraction::Failed;
    }
    if (toc.too_large) {
        app.ui.information(kTitle,
                           "目录页的章节标题和网址共超过 64 MiB，已放弃，请确认网址是否正确！");
        return Extraction::Failed;
    }
    clear_list(s);
    s.book_name = std::move(toc.book_name);
    long long number = 0;
    for (TocRow& row : toc.rows) s.list.append(std::move(row.title), std::move(row.href), ++number);

    if (toc.rows.empty()) {
        app.ui.information(
            kTitle,
            "未发现合适的目录结构，请确定输入的链接为目录，如是则说明本程度不适用于该网站！");
        return Extraction::Done;
    }
    s.status_text =
        "共获取章节\u00a0" + std::to_string(s.list.size()) + "\u00a0篇，如为乱码则选其他编码再试！";
    return Extraction::Done;
}

}  // namespace paperlark
