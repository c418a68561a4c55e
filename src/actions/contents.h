// "② 目录提取": fetches the table of contents and puts its rows into the chapter list.
#pragma once

#include "state/app_state.h"

namespace paperlark {

// "② 目录提取".
void but_get_clicked(App& app);

// The handler's work, telling whether the extraction failed in a way that the one-click
// sequence does not go past: an encoding that names none, or a page that could not be
// fetched. Its own refusals (a short address, a page without rows) count as done.
enum class Extraction { Done, Failed };
Extraction get_chapters(App& app);

}  // namespace paperlark
