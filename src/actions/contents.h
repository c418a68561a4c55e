// "② 目录提取": fetches the table of contents and puts its rows into the chapter list.
#pragma once

#include <optional>

#include "base/list_mode.h"
#include "state/app_state.h"

namespace paperlark {

// "② 目录提取".
void but_get_clicked(App& app);

// "智能识别目录(&S)" in the context menu of "② 目录提取": the list found by detection.
void but_get_detected_clicked(App& app);

// "自动识别编码(&D)" in the same menu: the page's encoding found as browsers find it, put
// into the encoding box, then "② 目录提取".
void but_get_encoding_clicked(App& app);

// The handler's work, telling whether the extraction failed in a way that the one-click
// sequence does not go past: an encoding that names none, or a page that could not be
// fetched. Its own refusals (a short address, a page without rows) count as done. Without
// a mode, AUTO_STRUCTURE chooses it. The detected mode always finds the encoding too.
enum class Extraction { Done, Failed };
enum class PageEncoding { FromTheBox, Detected };
Extraction get_chapters(App& app, std::optional<ListMode> mode = std::nullopt,
                        PageEncoding page_encoding = PageEncoding::FromTheBox);

}  // namespace paperlark
