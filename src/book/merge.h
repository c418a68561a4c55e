// "⑤ 合并": joins every ".txt" file of the save directory tree, in name order, into
// the book file, and offers to delete the chapter files.
#pragma once

#include "shell/app_state.h"

namespace paperlark {

void but_merge_clicked(App& app);

}  // namespace paperlark
