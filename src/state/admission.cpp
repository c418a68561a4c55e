#include "state/admission.h"

namespace paperlark {

bool admitted(Command command, const AppState& s) {
    const bool in_crawl = s.crawls_running > 0;
    // A fetch outside a crawl ends its handler with the list it fetched: nothing else may
    // start meanwhile. Inside a crawl the crawl's column holds.
    if (s.fetches_running > 0 && !in_crawl)
        return command == Command::ChooseSavePath || command == Command::PickSite;
    switch (command) {
        case Command::ChooseSavePath:
        case Command::PickSite:
            return true;
        case Command::StartStop:
            return !(s.merging && s.crawl_state == CrawlState::Idle);
        case Command::GetContents:
        case Command::EditList:
        case Command::KeepNew:
        case Command::Preview:
            return !in_crawl;
        case Command::OneClick:
        case Command::Retry:
        case Command::Merge:
            return !in_crawl && !s.merging;
    }
    return false;
}

void run_command(App& app, Command command, const std::function<void(App&)>& handler) {
    if (admitted(command, app.state)) handler(app);
}

}  // namespace paperlark
