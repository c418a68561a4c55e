// "重 试": retries the rows that failed in the latest pass, or, when none are pending,
// rebuilds the chapter list from the failure record in the save directory and crawls it.
#pragma once

#include "state/app_state.h"

namespace paperlark {

void but_retry_clicked(App& app);

}  // namespace paperlark
