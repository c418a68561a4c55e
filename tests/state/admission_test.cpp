/*
 * Checks which window commands may run in which state of the application. contexts() builds six
 * states, and the test asks admitted() about each command in each of them, comparing the answer
 * with one letter of a table.
 */
#include "state/admission.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace paperlark {
namespace {

struct Context {
    const char* name;
    AppState state;
};

std::vector<Context> contexts() {
    // The position here is the column in the test's table. A new context needs a new letter in
    // each row, or the loop reads past the end of the strings.
    std::vector<Context> all(6);
    all[0].name = "idle";
    all[1].name = "in a crawl";
    all[1].state.crawls_running = 1;
    all[1].state.crawl_state = CrawlState::Running;
    all[2].name = "in a merge";
    all[2].state.merging = true;
    all[3].name = "in the merge of a finished crawl";
    all[3].state.merging = true;
    all[3].state.crawl_state = CrawlState::Finished;
    all[4].name = "in a fetch";
    all[4].state.fetches_running = 1;
    all[5].name = "in a crawl's fetch, started with idle controls";
    // crawl_state keeps its initial value here, unlike in the second context.
    all[5].state.crawls_running = 1;
    all[5].state.fetches_running = 1;
    return all;
}

// Every click of the window in every context it can come in: Y runs, N is ignored.
TEST(Admission, EveryCommandInEveryContext) {
    const struct {
        Command command;
        const char* name;
        const char* expected;  // by context, in the order above
    } rows[] = {
        {Command::GetContents, "GetContents", "YNYYNN"},
        {Command::OneClick, "OneClick", "YNNNNN"},
        {Command::EditList, "EditList", "YNYYNN"},
        {Command::KeepNew, "KeepNew", "YNYYNN"},
        {Command::Preview, "Preview", "YNYYNN"},
        {Command::ChooseSavePath, "ChooseSavePath", "YYYYYY"},
        {Command::PickSite, "PickSite", "YYYYYY"},
        {Command::StartStop, "StartStop", "YYNYNY"},
        {Command::Retry, "Retry", "YNNNNN"},
        {Command::Merge, "Merge", "YNNNNN"},
    };
    const std::vector<Context> all = contexts();
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < all.size(); ++c) {
            // For example, StartStop has N at position 2, a plain merge, but Y at position 3, the
            // merge of a finished crawl.
            EXPECT_EQ(admitted(row.command, all[c].state), row.expected[c] == 'Y')
                << row.name << " " << all[c].name;
        }
    }
}

}  // namespace
}  // namespace paperlark
