// The crawl tests' fixture: a loopback server with chapter pages 1.html …, a scripted
// interface, a fake clock and a save directory, with helpers for the expected texts.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "state/app_state.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace paperlark {

using testing::ShownBox;

inline const std::string kStopMessage =
    "已抓取{}篇章节，余下章节可用【重试】按键继续！注意：\n【开始抓取】为全部重新开始！！！\n"
    "【重试】为继续往后抓取章节，关闭程序不影响继续抓取。";

// Works on a copy, so the placeholder in kStopMessage survives for the next call; stop_message(2)
// begins "已抓取2篇章节". The constant must keep its "{}", since replace throws when find returns npos.
inline std::string stop_message(int saved) {
    std::string text = kStopMessage;
    return text.replace(text.find("{}"), 2, std::to_string(saved));
}

class Crawl : public ::testing::Test {
  protected:
    Crawl() : app(ui, clock) {
        app.state.toc_address = server.url("/b/");
        // Only names the directory: a start creates it, while tests that begin with a retry create
        // it themselves first.
        app.state.save_path = (dir / "out").string();
        ui.watched_status = &app.state.status_text;
    }

    // Rows 第1章 … 第n章 with pages 1.html …; the rows in `failing` have no content.
    void add_rows(int n, std::vector<int> failing = {}) {
        // Numbers in `failing` count from 1, like the pages, but app.state.failed_rows counts from
        // 0: add_rows(3, {2}) ends up as failed row 1.
        for (int i = 1; i <= n; ++i) {
            app.state.list.append("第" + std::to_string(i) + "章", std::to_string(i) + ".html", i);
            serve(i, std::find(failing.begin(), failing.end(), i) == failing.end());
        }
    }
    // Tests call this again in mid-crawl to give a failing page its content before a later pass.
    void serve(int i, bool with_content) {
        server.serve("/b/" + std::to_string(i) + ".html",
                     with_content ? "<div id=content>正文" + std::to_string(i) + "</div>"
                                  : std::string("<p>稍后再来</p>"));
    }
    std::string out(const std::string& name) const {
        return testing::read_file(dir / "out" / name);
    }
    bool exists(const std::string& name) const {
        return std::filesystem::exists(dir / "out" / name);
    }
    std::string progress(const std::string& percent, int total, const std::string& rest) const {
        return "抓取进度：" + percent + "%,共" + std::to_string(total) + "篇，当前抓取章节：" +
               rest;
    }
    // Built from the fixture's starting address and encoding, not from app.state, so it still
    // holds when a test changes those during a crawl.
    std::string header() const { return "dirURL=" + server.url("/b/") + "\ncode=utf-8\n\n"; }
    // `position` counts from 1 and is padded to four digits. `characters` leaves out the title
    // line: "正文1" counts 3, a failed row 0.
    std::string log_entry(int position, const std::string& title, const std::string& href,
                          int characters) const {
        char number[8];
        std::snprintf(number, sizeof number, "%04d", position);
        return std::string("[") + number + "]\n章节名=" + title + "\n网址=" + server.url("/b/") +
               href + "\n时间=2026-12-15 08:09:10\n字符数=" + std::to_string(characters) + "\n\n";
    }
    // Leaves crawl_state to the caller, as it looks at the controls only.
    void expect_idle() const {
        EXPECT_EQ(app.state.start_button_text, "④ 开始抓取");
        for (bool enabled : app.state.looks.enabled) EXPECT_TRUE(enabled);
        EXPECT_EQ(app.state.looks.retry_colour, Colour::Red);
    }

    testing::TestServer server;
    testing::ScriptedUi ui;
    testing::FakeClock clock;
    testing::TempDir dir;
    // Declared after ui and clock because members are constructed in declaration order and app
    // takes both.
    App app;
};

}  // namespace paperlark
