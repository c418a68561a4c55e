#include "actions/preview.h"

#include "base/codec.h"
#include "base/shorten.h"
#include "retrieval/address.h"
#include "retrieval/chapter.h"
#include "retrieval/continuation.h"
#include "retrieval/page_rules.h"
#include "retrieval/toc.h"

namespace paperlark {

void but_test_clicked(App& app) {
    constexpr const char* kTitle = "查看内容";
    AppState& s = app.state;
    if (s.list.size() == 0) {
        app.ui.information(kTitle, "请先从目录页面提取章节信息！");
        return;
    }
    if (!codec::known(s.encoding)) {
        app.ui.information(kTitle, unknown_encoding_text(s.encoding));
        return;
    }
    if (auto problem = selector_problem(s.settings)) {
        app.ui.information(kTitle, *problem + "。");
        return;
    }
    s.text_view_readonly = false;
    s.set_text_view({});
    const std::size_t row =
        s.list.selection.empty() ? 0 : static_cast<std::size_t>(s.list.selection.front());
    // Copies: the boxes stay editable while the page comes.
    const std::string toc_address = s.toc_address;
    const std::string href = s.list.hrefs.at(row);
    const std::string encoding = s.encoding;
    const ListMode mode = s.list_mode;
    // The list's own addresses: a link to another row is never a later page of this one.
    std::optional<ChapterAddresses> rows;
    if (mode == ListMode::Detected || s.settings.next_page)
        rows.emplace(toc_address, s.list.hrefs, mode);
    ChapterText chapter;
    app.fetch([&](const std::atomic<bool>& cancel) {
        chapter = get_text(toc_address, href, s.settings, encoding, &cancel, mode,
                           rows ? &*rows : nullptr);
    });
    s.text_view_readonly = true;
    // A chapter given up for a reason of its own (cut at the page cap) is no page without
    // text: the reason is shown.
    if (!chapter.fetched || (chapter.text == kNoContent && !chapter.error.empty())) {
        app.ui.information(
            kTitle, "无法获取章节“" + shorten(chapter.address) + "”：" + chapter.error + "。");
        return;
    }
    s.set_text_view(std::move(chapter.text));
}

}  // namespace paperlark
