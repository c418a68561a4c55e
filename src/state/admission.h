// Which handler may run now. Handlers run one at a time on the window's thread, but a
// crawl, a pause between chapters, every fetch and a merge waiting at its question process
// events, and a click then runs its handler inside the one on the stack. This table
// decides, for every click of the window, whether it runs:
//
//   command          idle   inside a crawl    inside a merge       inside a fetch
//   GetContents      yes    no                yes                  no
//   OneClick         yes    no                no                   no
//   EditList         yes    no                yes   (positions     no
//                                                   must keep naming rows)
//   KeepNew          yes    no                yes                  no
//   Preview          yes    no                yes                  no
//   ChooseSavePath   yes    yes               yes                  yes
//   PickSite         yes    yes               yes                  yes
//   StartStop        yes    yes (a stop)      only when a crawl    no
//                                                   ran (a stop, or idle
//                                                   controls after a finish):
//                                                   a new crawl's files would
//                                                   go with the deletion
//   Retry            yes    no                no                   no
//   Merge            yes    no                no                   no
//
// Merge is the merge, the append, the EPUB and the cleaned merge, and so is "inside a
// merge". "Inside a crawl" means soup_book is on the stack, also with idle controls (a
// retry pass started with "重 试"); a crawl's own fetches follow the crawl's column. "Inside a
// fetch" is a fetch of the table of contents or of "查看" outside any crawl. Handlers called by
// other handlers (the one-click sequence) are not clicks and do not come through here. No Qt.
#pragma once

#include <functional>

#include "state/app_state.h"

namespace paperlark {

enum class Command {
    GetContents,
    OneClick,
    EditList,
    KeepNew,
    Preview,
    ChooseSavePath,
    PickSite,
    StartStop,
    Retry,
    Merge,
};

bool admitted(Command command, const AppState& s);

// Runs the handler when the table admits the command now: the door for every click.
void run_command(App& app, Command command, const std::function<void(App&)>& handler);

}  // namespace paperlark
