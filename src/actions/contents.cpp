#include "actions/contents.h"

#include "base/codec.h"
#include "base/shorten.h"
#include "retrieval/html.h"
#include "retrieval/http.h"
#include "retrieval/request_options.h"
#include "retrieval/toc.h"

namespace paperlark {

namespace {

constexpr const char* kTitle = "获取章节";

void clear_list(AppState& s) {
    s.list.clear();
    // The positions of an earlier pass would name other rows.
    s.failed_rows.clear();
}

}  // namespace

void but_get_clicked(App& app) {
    get_chapters(app);
}

Extraction get_chapters(App& app) {
    AppState& s = app.state;
    if (codec::count_code_points(s.toc_address) <= 5) {
        app.ui.information(kTitle, "请先输入要抓取书籍目录页的网址！");
        return Extraction::Done;
    }
    // A refusal like the short address: the one-click question still follows.
    if (!codec::known(s.encoding)) {
        app.ui.information(kTitle, unknown_encoding_text(s.encoding));
        return Extraction::Done;
    }
    // Copies: the address and encoding boxes stay editable while the page comes.
    const std::string url = s.toc_address;
    const std::string encoding = s.encoding;
    // No time-out of its own: a large table of contents may take long; a server that
    // sends nothing is given up after http::kStallSeconds.
    http::Request request = web_request(s.settings, url, std::nullopt);
    http::Response response;
    Toc toc;
    // The page is read where it was fetched: a large one must not hold the window either.
    app.fetch([&](const std::atomic<bool>& cancel) {
        request.cancel = &cancel;
        response = http::get(url, request);
        if (response.ok) toc = extract_toc(codec::decode(response.body, encoding));
    });
    if (!response.ok) {
        clear_list(s);
        app.ui.information(kTitle, "无法获取网页“" + shorten(url) + "”：" + response.error + "。");
        return Extraction::Failed;
    }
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
