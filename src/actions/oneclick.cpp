/*
 * Drives the whole sequence from one button, with the place kept in one_click_step of AppState. A
 * click enters the chain of ifs at the stored step, and each finished step stores the next one
 * before the following if tests it, so one click can run through to the merge. A step that returns
 * early leaves its own value stored, and the next click resumes there.
 */
#include "actions/oneclick.h"
#include "actions/contents.h"

#include <optional>

#include "actions/site_picker.h"
#include "base/codec.h"
#include "book/merge.h"
#include "crawl/crawl.h"
#include "retrieval/toc.h"

namespace paperlark {

namespace {

constexpr const char* kTitle = "一键抓取";

// Step 0. False when the click ends here.
bool check_list_and_address(App& app) {
    AppState& s = app.state;
    if (s.list.size() > 0 &&
        !app.ui.ask_yes_no(kTitle, "列表框中有章节信息，将清空后重新获取，是否继续？")) {
        return false;
    }
    if (codec::count_code_points(s.toc_address) < 5) {
        // The hint and its colour last only while the message is shown. The hint must be cleared
        // afterwards: at 13 characters it would pass the length check as an address on the next
        // click.
        s.looks.entry_colour = Colour::Red;
        s.toc_address = "请在此处复制小说目录的网址";
        app.ui.information(kTitle, "请先输入要抓取书籍目录页的网址！");
        s.looks.entry_colour = Colour::Black;
        s.toc_address.clear();
        return false;
    }
    return true;
}

// Step 1.
bool check_save_path(App& app) {
    AppState& s = app.state;
    if (codec::count_code_points(s.save_path) >= 2) return true;
    app.ui.information(kTitle, "请先指定要保存路径！\n建议创建新的空文件夹！");
    but_sel_path_clicked(app);
    // Measured again because the chooser leaves the path as it was when nothing is chosen.
    return codec::count_code_points(s.save_path) >= 2;
}

// Step 2: the answer to the question after the extraction, or nothing when the
// extraction failed and the click ends at this step.
std::optional<Answer> extract_and_confirm(App& app) {
    AppState& s = app.state;
    if (get_chapters(app) == Extraction::Failed) return std::nullopt;
    s.looks.l2_colour = Colour::Red;
    const Answer answer = app.ui.ask_yes_no_cancel(
        kTitle,
        "请确定获取的章节信息是否正确！\n信息正常按【是】进入下一步！\n信息为乱码按【否】，"
        "切换编码后按进行【一键抓取】！\n按【取消】则中止【一键抓取】！");
    s.looks.l2_colour = Colour::Black;
    return answer;
}

}  // namespace

void btn_lazy_clicked(App& app) {
    AppState& s = app.state;
    if (s.one_click_step == OneClickStep::Idle) {
        if (!check_list_and_address(app)) return;
        s.one_click_step = OneClickStep::SavePath;
    }
    if (s.one_click_step == OneClickStep::SavePath) {
        if (!check_save_path(app)) return;
        s.one_click_step = OneClickStep::Extract;
    }
    if (s.one_click_step == OneClickStep::Extract) {
        const std::optional<Answer> answer = extract_and_confirm(app);
        // The step stays at Extract, so the next click fetches again, with the newly chosen
        // encoding, without asking about the list or the path. Cancel goes back to Idle instead.
        if (!answer || *answer == Answer::No) return;
        if (*answer == Answer::Cancel) {
            s.one_click_step = OneClickStep::Idle;
            return;
        }
        s.one_click_step = OneClickStep::Crawl;
    }
    s.retry_mode = RetryMode::UntilDone;
    if (s.one_click_step == OneClickStep::Crawl) {
        // A crawl that finished before is over: the sequence crawls its own list.
        if (s.crawl_state == CrawlState::Finished) s.crawl_state = CrawlState::Idle;
        but_go_clicked(app);
        // Read before the state is reset below, or a stopped crawl would look finished and its
        // partial result would be merged.
        const bool stopped = s.crawl_state == CrawlState::StopRequested;
        s.crawl_state = CrawlState::Idle;
        if (stopped) {
            s.one_click_step = OneClickStep::Idle;
            return;
        }
        s.one_click_step = OneClickStep::Merge;
    }
    if (s.one_click_step == OneClickStep::Merge) {
        but_merge_clicked(app);
        s.one_click_step = OneClickStep::Idle;
    }
}

}  // namespace paperlark
