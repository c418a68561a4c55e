#include "retrieval/toc.h"

#include "retrieval/codec.h"
#include "retrieval/html.h"
#include "retrieval/http.h"
#include "retrieval/request_options.h"

namespace paperlark {

namespace {

constexpr const char* kTitle = "获取章节";

}  // namespace

Toc extract_toc(std::string_view utf8_page) {
    html::Document doc(utf8_page);
    Toc toc;
    if (html::Node title = doc.first_element("title")) toc.book_name = title.all_text();
    for (const html::Node& element : doc.elements()) {
        if (!element.tag_contains("dd")) continue;
        auto text = html::sole_text(element);
        if (!text) continue;
        // A row without a link has no chapter to fetch; it takes no number.
        html::Node link = element.first_descendant("a");
        auto href = link ? link.attribute("href") : std::nullopt;
        if (!href) continue;
        toc.rows.push_back({std::move(*text), std::move(*href)});
    }
    return toc;
}

std::string unknown_encoding_text(const std::string& encoding) {
    return "无法识别编码“" + encoding + "”，请选择或输入正确的网页编码！";
}

void but_get_clicked(App& app) {
    get_chapters(app);
}

Extraction get_chapters(App& app) {
    AppState& s = app.state;
    // A crawl running with idle controls still reads the list.
    if (s.crawls_running > 0) return Extraction::Done;
    if (codec::count_code_points(s.m_str_var) <= 5) {
        app.ui.information(kTitle, "请先输入要抓取书籍目录页的网址！");
        return Extraction::Done;
    }
    // A refusal like the short address: the one-click question still follows.
    if (!codec::known(s.xVariable)) {
        app.ui.information(kTitle, unknown_encoding_text(s.xVariable));
        return Extraction::Done;
    }
    s.list.clear();
    // The positions of an earlier pass would name other rows.
    s.loss_list.clear();

    const std::string url = s.m_str_var;
    http::Response response = http::get(url, web_request(s.settings, url, http::kPageTimeout));
    if (!response.ok) {
        app.ui.information(kTitle, "无法获取网页“" + url + "”：" + response.error + "。");
        return Extraction::Failed;
    }
    Toc toc = extract_toc(codec::decode(response.body, s.xVariable));
    s.m_str_name = std::move(toc.book_name);
    long long number = 0;
    for (TocRow& row : toc.rows) s.list.append(std::move(row.title), std::move(row.href), ++number);

    if (toc.rows.empty()) {
        app.ui.information(
            kTitle,
            "未发现合适的目录结构，请确定输入的链接为目录，如是则说明本程度不适用于该网站！");
        return Extraction::Done;
    }
    s.m_str_Status =
        "共获取章节\u00a0" + std::to_string(s.list.size()) + "\u00a0篇，如为乱码则选其他编码再试！";
    return Extraction::Done;
}

}  // namespace paperlark
