// The status line and the switch between the idle and busy looks of the controls.
// Both end at an event-processing point, where other handlers may run.
#pragma once

#include <string>
#include <string_view>

#include "state/app_state.h"

namespace paperlark {

// The crawl's per-chapter progress template: the only status text with placeholders.
inline constexpr std::string_view kProgressTemplate = "抓取进度：{:.2f}%,共{}篇，当前抓取章节：";

// The status text for i of t: placeholders are filled only in a leading progress
// template; everything else, chapter titles included, stays literal.
std::string compose_status(long long i, long long t, std::string_view s);

// Writes the status line (compose_status) and processes events.
void show_process(App& app, long long i, long long t, std::string_view s);
// Switches the controls between their idle and busy looks and processes events.
void set_but_status(App& app, bool idle);

// i / t * 100 with exactly two decimals, correctly rounded.
std::string format_percentage(long long i, long long t);

// Shortest text that reads back as the same double, always with a decimal point or an
// exponent: 3 -> "3.0", 1e16 -> "1e+16", 0.00001 -> "1e-05".
std::string format_seconds(double value);

// The text of the second retry-mode button.
std::string retry2_text(double retry_time);

}  // namespace paperlark
