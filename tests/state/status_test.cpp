/*
 * Checks the status line, the number formats used in it and the two looks of the window's
 * controls. The formatting functions are compared with fixed strings, while show_process and
 * set_but_status run on an App with a scripted UI that counts event processing and can click in
 * the middle of it.
 */
#include "state/status.h"

#include <gtest/gtest.h>

#include "support/scripted_ui.h"

namespace paperlark {
namespace {

// A std::string, so that the tests can append chapter titles with a plus sign.
const std::string kProgress(kProgressTemplate);

TEST(ComposeStatus, FillsOnlyTheProgressTemplate) {
    // The numbers go into the template only, and the title behind it is appended as it is, so its
    // own braces survive.
    EXPECT_EQ(compose_status(1, 3, kProgress + "第{}章"),
              "抓取进度：33.33%,共3篇，当前抓取章节：第{}章");
    EXPECT_EQ(compose_status(2, 3, kProgress), "抓取进度：66.67%,共3篇，当前抓取章节：");
    // A title that repeats the template's own placeholders stays literal.
    EXPECT_EQ(compose_status(1, 8, kProgress + "{:.2f}{}"),
              "抓取进度：12.50%,共8篇，当前抓取章节：{:.2f}{}");
    // Text that does not begin with the template is returned unchanged and the two numbers are
    // ignored. The next check shows that a template further along does not count.
    EXPECT_EQ(compose_status(5, 2, "停止抓取:已抓取{}篇"), "停止抓取:已抓取{}篇");
    EXPECT_EQ(compose_status(9, 1, "x " + kProgress), "x " + kProgress);
}

TEST(FormatPercentage, TwoCorrectlyRoundedDecimals) {
    EXPECT_EQ(format_percentage(1, 3), "33.33");
    EXPECT_EQ(format_percentage(2, 3), "66.67");
    EXPECT_EQ(format_percentage(1, 8), "12.50");
    EXPECT_EQ(format_percentage(3, 3), "100.00");
    EXPECT_EQ(format_percentage(1, 16), "6.25");
    // 1/200*100 is 0.5000000000000000277 as a double: rounds down to 0.50, while
    // 0.125 exactly (1/800*100) rounds to even.
    EXPECT_EQ(format_percentage(1, 200), "0.50");
    EXPECT_EQ(format_percentage(1, 800), "0.12");
    EXPECT_EQ(format_percentage(7, 10000), "0.07");
}

TEST(FormatSeconds, ShortestRoundTripWithPointOrExponent) {
    // Fixed notation gets at least one decimal. The exponent form starts at 1e16 and below 0.0001,
    // with at least two exponent digits.
    const std::pair<double, const char*> cases[] = {
        {3, "3.0"},
        {2.5, "2.5"},
        {10, "10.0"},
        {0.5, "0.5"},
        {0, "0.0"},
        {1e16, "1e+16"},
        {1e-5, "1e-05"},
        {0.0001, "0.0001"},
        {1234.5678, "1234.5678"},
        {9999999999999998.0, "9999999999999998.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.5e300, "1.5e+300"},
        {123e-10, "1.23e-08"},
        {100, "100.0"},
    };
    for (auto [value, text] : cases) EXPECT_EQ(format_seconds(value), text) << value;
    EXPECT_EQ(retry2_text(3), "间隔3.0秒后重试");
}

TEST(ShowProcess, SetsTheStatusThenProcessesEvents) {
    testing::ScriptedUi ui;
    App app(ui);
    std::string seen_during_click;
    // The click runs while show_process handles events, so the text it records proves that the
    // status was set first.
    ui.pending_clicks.push_back([&] { seen_during_click = app.state.status_text; });
    show_process(app, 1, 3, kProgress + "第{}章");
    EXPECT_EQ(seen_during_click, "抓取进度：33.33%,共3篇，当前抓取章节：第{}章");
    EXPECT_EQ(ui.event_points, 1);
}

TEST(SetButStatus, SwitchesBusyAndIdleLooks) {
    testing::ScriptedUi ui;
    App app(ui);
    // False means busy: the controls are disabled and the start button turns into the stop button.
    set_but_status(app, false);
    EXPECT_EQ(app.state.start_button_text, "停止并记录");
    for (bool enabled : app.state.looks.enabled) EXPECT_FALSE(enabled);
    EXPECT_EQ(app.state.looks.encoding_box_mode, ComboMode::Disabled);
    EXPECT_EQ(app.state.looks.retry_colour, Colour::Default);

    set_but_status(app, true);
    EXPECT_EQ(app.state.start_button_text, "④ 开始抓取");
    for (bool enabled : app.state.looks.enabled) EXPECT_TRUE(enabled);
    EXPECT_EQ(app.state.looks.encoding_box_mode, ComboMode::Editable);
    EXPECT_EQ(app.state.looks.retry_colour, Colour::Red);
    // One event point for each of the two calls, so a new look is shown at once.
    EXPECT_EQ(ui.event_points, 2);
}

}  // namespace
}  // namespace paperlark
