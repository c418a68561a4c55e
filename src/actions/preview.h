// "查看": fetches the selected chapter (the first row without a selection) and shows
// its text as the crawl would save it.
#pragma once

#include "state/app_state.h"

namespace paperlark {

// "查看".
void but_test_clicked(App& app);

}  // namespace paperlark
