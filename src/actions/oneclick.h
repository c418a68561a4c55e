// The one-click sequence: extraction, crawl and merge one after the other, stopping
// where the user must act; one_click_step keeps its place between clicks. No Qt.
#pragma once

#include "state/app_state.h"

namespace paperlark {

// "一键抓取": the next steps of the sequence.
void btn_lazy_clicked(App& app);

}  // namespace paperlark
