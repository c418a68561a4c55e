// "合并为EPUB电子书": the chapter files that the merge would join, checked and read as
// the merge reads them, become an EPUB 3 book "<book>.epub" beside the text book: a
// title page, one document per chapter file and a table of contents by their headings.
// Then the merge's question whether to delete the chapter files.
#pragma once

#include "book/merge.h"
#include "state/app_state.h"

namespace paperlark {

// "合并为EPUB电子书" in the merge button's context menu.
void but_epub_clicked(App& app);

// The same with each chapter's text passed through `filter` first (a cleaned book); the
// filter runs on the thread that reads the chapters.
void epub_filtered(App& app, const TextFilter& filter);

}  // namespace paperlark
