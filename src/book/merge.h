// "⑤ 合并": joins every ".txt" file of the save directory tree, in name order, into
// the book file, and offers to delete the chapter files.
#pragma once

#include "shell/app_state.h"

namespace paperlark {

void but_merge_clicked(App& app);

// "追加到已有书籍": the same, but the chapters are added to the end of the book that is
// there (the whole new book renamed into place), and a chapter already at its end is
// refused. Without a book file it is the merge.
void but_append_clicked(App& app);

}  // namespace paperlark
