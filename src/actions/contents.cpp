#include "actions/contents.h"

#include "base/codec.h"
#include "base/shorten.h"
#include "base/text.h"
#include "retrieval/book_page.h"
#include "retrieval/detect_encoding.h"
#include "retrieval/detect_toc.h"
#include "retrieval/html.h"
#include "retrieval/http.h"
#include "retrieval/page_rules.h"
#include "retrieval/request_options.h"
#include "retrieval/toc.h"

namespace paperlark {

namespace {

constexpr const char* kTitle = "获取章节";

void clear_list(AppState& s) {
    s.list.clear();
    s.book_info = {};
    // The positions of an earlier pass would name other rows.
    s.failed_rows.clear();
}

}  // namespace

void but_get_clicked(App& app) {
    get_chapters(app);
}

void but_get_detected_clicked(App& app) {
    get_chapters(app, ListMode::Detected);
}

void but_get_encoding_clicked(App& app) {
    get_chapters(app, std::nullopt, PageEncoding::Detected);
}

Extraction get_chapters(App& app, std::optional<ListMode> wanted_mode, PageEncoding page_encoding) {
    AppState& s = app.state;
    const ListMode mode =
        wanted_mode.value_or(s.settings.auto_structure ? ListMode::Detected : ListMode::Plain);
    const bool find_encoding =
        page_encoding == PageEncoding::Detected || mode == ListMode::Detected;
    if (codec::count_code_points(s.toc_address) <= 5) {
        app.ui.information(kTitle, "请先输入要抓取书籍目录页的网址！");
        return Extraction::Done;
    }
    // A refusal like the short address: the one-click question still follows.
    if (!find_encoding && !codec::known(s.encoding)) {
        app.ui.information(kTitle, unknown_encoding_text(s.encoding));
        return Extraction::Done;
    }
    if (auto problem = selector_problem(s.settings)) {
        app.ui.information(kTitle, *problem + "。");
        return Extraction::Failed;
    }
    const PageRules rules = page_rules(s.settings);
    const html::Selector* selected_rows = rules.toc ? &*rules.toc : nullptr;
    // Copies: the address and encoding boxes stay editable while the page comes.
    const std::string url = s.toc_address;
    std::string encoding = s.encoding;
    // No time-out of its own: a large table of contents may take long; a server that
    // sends nothing is given up after http::kStallSeconds.
    http::Request request = web_request(s.settings, url, std::nullopt);
    http::Response response;
    std::string failed_address = url;  // the page named when a fetch fails
    Toc toc;
    BookInfo book_info;
    bool stopped_at_cap = false;
    // The page is read where it was fetched: a large one must not hold the window either.
    app.fetch([&](const std::atomic<bool>& cancel) {
        request.cancel = &cancel;
        response = http::get(url, request);
        if (!response.ok) return;
        if (find_encoding) encoding = detect_encoding(response.body, response.content_type);
        const std::string page = codec::decode(response.body, encoding);
        if (mode == ListMode::Plain) {
            toc = extract_toc(page, selected_rows, &cancel);
            book_info = find_book_info(page, response.address, trimmed(toc.book_name));
            return;
        }
        // Later pages of the contents, with the same request options.
        const auto fetch_page = [&](const std::string& address) -> std::optional<FetchedPage> {
            http::Response later = http::get(address, request);
            if (!later.ok) {
                response = std::move(later);
                failed_address = address;
                return std::nullopt;
            }
            return FetchedPage{codec::decode(later.body, encoding), later.address};
        };
        const std::string first_address = response.address;
        DetectedBook book = detect_book(page, first_address, fetch_page, selected_rows, &cancel);
        toc.book_name = std::move(book.first.book_name);
        toc.too_deep = book.first.too_deep;
        toc.too_large = book.first.too_large;
        stopped_at_cap = book.stopped_at_cap;
        for (TocRow& row : book.first.rows) toc.rows.push_back(std::move(row));
        book_info = find_book_info(page, first_address, trimmed(toc.book_name));
    });
    if (!response.ok) {
        clear_list(s);
        app.ui.information(
            kTitle, "无法获取网页“" + shorten(failed_address) + "”：" + response.error + "。");
        return Extraction::Failed;
    }
    // As a site pick sets it: the chapters are read and written in it from now on.
    if (find_encoding) s.encoding = encoding;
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
    s.list_mode = mode;
    s.book_name = std::move(toc.book_name);
    s.book_info = std::move(book_info);
    if (!s.book_info.empty()) s.book_info.source = url;
    long long number = 0;
    for (TocRow& row : toc.rows) s.list.append(std::move(row.title), std::move(row.href), ++number);

    if (toc.rows.empty()) {
        app.ui.information(
            kTitle,
            "未发现合适的目录结构，请确定输入的链接为目录，如是则说明本程度不适用于该网站！");
        return Extraction::Done;
    }
    // A contents cut by the page cap says so: the rows end there, not the book.
    const std::string cap = stopped_at_cap
                                ? "（目录超过 " + std::to_string(kMaxTocPages) +
                                      " 页，只读取了前 " + std::to_string(kMaxTocPages) + " 页）"
                                : std::string();
    s.status_text = "共获取章节\u00a0" + std::to_string(s.list.size()) + "\u00a0篇" + cap +
                    "，如为乱码则选其他编码再试！";
    return Extraction::Done;
}

}  // namespace paperlark
