// "清理广告后合并(&C)…" in the merge button's context menu: the chapter files that the merge
// would join are searched for advertising lines, the user chooses in a dialog what goes
// (found lines, rules, Traditional to Simplified), the choice is kept with the book in
// "@ clean.txt", and the book or the EPUB is written without it. Chapter files stay as
// they are.
#pragma once

#include "state/app_state.h"

namespace paperlark {

void but_clean_merge_clicked(App& app);

}  // namespace paperlark
