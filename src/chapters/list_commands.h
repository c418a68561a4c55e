// The seven commands beside the chapter list: move selected rows to the top, up, down
// or to the bottom, delete them, clear the list and reverse it. Titles and addresses
// move together; chapter numbers stay by position. No Qt.
#pragma once

#include "state/app_state.h"

namespace paperlark {

void but_top_clicked(App& app);
void but_up_clicked(App& app);
void but_down_clicked(App& app);
void but_bottom_clicked(App& app);
void but_del_clicked(App& app);
void but_clear_clicked(App& app);
void but_reverse_clicked(App& app);

}  // namespace paperlark
