// "合并为EPUB电子书": the chapter files that the merge would join, checked and read as
// the merge reads them, become an EPUB 3 book "<book>.epub" beside the text book: a
// title page, one document per chapter file and a table of contents by their headings.
// Then the merge's question whether to delete the chapter files.
#pragma once

#include "state/app_state.h"

namespace paperlark {

// "合并为EPUB电子书" in the merge button's context menu.
void but_epub_clicked(App& app);

}  // namespace paperlark
