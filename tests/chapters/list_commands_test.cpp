/*
 * Checks the commands that move, delete, reverse and clear rows of the chapter list. Most examples
 * sit in one table: a single test builds a list from a case, runs its command directly and
 * compares everything the command may touch, including what must stay as it was. The smaller
 * fixture at the end covers clearing, which asks first, and the refusal of every list command
 * during a crawl, which goes through the admission step instead of a direct call.
 */
#include "chapters/list_commands.h"
#include "state/admission.h"

#include <gtest/gtest.h>

#include "support/scripted_ui.h"

namespace paperlark {
namespace {

using testing::ShownBox;

// Rows are single letters; each row's address names its letter, so that a test sees
// whether the addresses went with their rows.
struct ListCase {
    // Also serves as the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    void (*command)(App&);
    std::string rows;
    // Positions count from 0, here and in the expected selection.
    std::vector<int> selection;
    std::string expected_rows;
    std::vector<int> expected_selection;
    std::string message;        // "title/text" of the information shown, if any
    // The test starts with one failed position, which must be gone exactly when this is true.
    bool edits = false;         // the list was changed, so the failed positions are dropped
    // -1 stands for no scrolling. The top and bottom commands ask for the first moved row: 4 when
    // two of six rows go to the end.
    int see = -1;               // the row scrolled into view
    // The default equals the text set before the command, so a case that leaves it out expects the
    // status to stay untouched.
    std::string status = "前";  // the status text afterwards
    // Number of the first row; the others count up from it.
    long long first_number = 1;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the case
// type. Without it, a failure would print the raw bytes of the struct.
void PrintTo(const ListCase& c, std::ostream* out) {
    *out << c.name;
}

class ListCommand : public ::testing::TestWithParam<ListCase> {};

// Addresses travel with their rows while numbers belong to positions. After "ABCD" numbered from
// 57 loses C, the rest is numbered 57, 58, 59, although D had 60.
TEST_P(ListCommand, MovesRowsWithTheirAddressesAndKeepsNumbersByPosition) {
    const ListCase& c = GetParam();
    testing::ScriptedUi ui;
    App app(ui);
    // A reference into the app's state, so the checks after the command see the changed list.
    ChapterList& list = app.state.list;
    for (std::size_t i = 0; i < c.rows.size(); ++i)
        list.append(c.rows.substr(i, 1), c.rows.substr(i, 1) + ".html",
                    c.first_number + static_cast<long long>(i));
    list.selection = c.selection;
    // Seeded so that dropping the failed positions can be told from never having had them.
    app.state.failed_rows = {1};
    app.state.status_text = "前";

    c.command(app);

    std::string rows;
    for (std::size_t i = 0; i < list.size(); ++i) {
        rows += list.rows[i];
        // The checked access makes a list of addresses that is too short fail here instead of
        // reading past its end.
        EXPECT_EQ(list.hrefs.at(i), list.rows[i] + ".html");
        EXPECT_EQ(list.numbers.at(i), c.first_number + static_cast<long long>(i));
    }
    EXPECT_EQ(list.hrefs.size(), list.size());
    EXPECT_EQ(list.numbers.size(), list.size());
    EXPECT_EQ(rows, c.expected_rows);
    EXPECT_EQ(list.selection, c.expected_selection);
    EXPECT_EQ(list.see, c.see);
    EXPECT_EQ(app.state.status_text, c.status);
    EXPECT_EQ(app.state.failed_rows.empty(), c.edits);
    if (c.message.empty()) {
        EXPECT_TRUE(ui.shown.empty());
    } else {
        // Stops the test here when there is no box, as the next lines index the first one.
        ASSERT_EQ(ui.shown.size(), 1u);
        EXPECT_EQ(ui.shown[0].kind, ShownBox::Information);
        EXPECT_EQ(ui.shown[0].title + "/" + ui.shown[0].text, c.message);
    }
    EXPECT_EQ(ui.event_points, 0);  // the status text is set without processing events
}

const std::string kUpNotContiguous = "向上移动/只能移动连续的项目！";
const std::string kDownNotContiguous = "向下移动/只能移动连续的项目！";
const std::string kUpAtTop = "向上移动/已在最前面！";
// Expected from the down command and from the bottom command alike.
const std::string kAtBottom = "向下移动/已在最后面了！";

// Moving a block by one step reverses it together with the row it passes: with C, D and E selected
// in "ABCDEF", moving up turns BCDE into EDCB, giving "AEDCBF" with positions 1 to 3 selected.
// Moving to the top or bottom keeps the order of the selected rows. The edge check comes before
// the contiguity check, so {0, 5} moved up reports the top. Without a selection nothing changes
// and no box appears; deleting and reversing leave no selection.
INSTANTIATE_TEST_SUITE_P(
    Examples, ListCommand,
    ::testing::Values(
        ListCase{
            "UpRows1And3", but_up_clicked, "ABCDEF", {1, 3}, "ABCDEF", {1, 3}, kUpNotContiguous},
        ListCase{
            "UpRows1And4", but_up_clicked, "ABCDEF", {1, 4}, "ABCDEF", {1, 4}, kUpNotContiguous},
        ListCase{"DownRows2And3And6",
                 but_down_clicked,
                 "ABCDEFGH",
                 {2, 3, 6},
                 "ABCDEFGH",
                 {2, 3, 6},
                 kDownNotContiguous},
        ListCase{"UpRows2To4", but_up_clicked, "ABCDEF", {2, 3, 4}, "AEDCBF", {1, 2, 3}, "", true},
        ListCase{"UpRows0And5FirstRowCheckComesFirst",
                 but_up_clicked,
                 "ABCDEF",
                 {0, 5},
                 "ABCDEF",
                 {0, 5},
                 kUpAtTop},
        ListCase{"DownRows2And5LastRowCheckComesFirst",
                 but_down_clicked,
                 "ABCDEF",
                 {2, 5},
                 "ABCDEF",
                 {2, 5},
                 kAtBottom},
        ListCase{"DownBAndC", but_down_clicked, "ABCDEF", {1, 2}, "ADCBEF", {2, 3}, "", true},
        ListCase{"UpDAndE", but_up_clicked, "ABCDEF", {3, 4}, "ABEDCF", {2, 3}, "", true},
        ListCase{"UpOneRow", but_up_clicked, "ABCDEF", {3}, "ABDCEF", {2}, "", true},
        ListCase{"DownOneRow", but_down_clicked, "ABCDEF", {0}, "BACDEF", {1}, "", true},
        ListCase{"TopBAndE", but_top_clicked, "ABCDEF", {1, 4}, "BEACDF", {0, 1}, "", true, 0},
        ListCase{
            "BottomAAndC", but_bottom_clicked, "ABCDEF", {0, 2}, "BDEFAC", {4, 5}, "", true, 4},
        ListCase{"TopEveryRow",
                 but_top_clicked,
                 "ABCDEF",
                 {0, 1, 2, 3, 4, 5},
                 "ABCDEF",
                 {0, 1, 2, 3, 4, 5},
                 "置顶/已在最前面！"},
        ListCase{"BottomEveryRow",
                 but_bottom_clicked,
                 "ABCDEF",
                 {0, 1, 2, 3, 4, 5},
                 "ABCDEF",
                 {0, 1, 2, 3, 4, 5},
                 kAtBottom},
        ListCase{"TopWithoutSelection", but_top_clicked, "ABC", {}, "ABC", {}, ""},
        ListCase{"UpWithoutSelection", but_up_clicked, "ABC", {}, "ABC", {}, ""},
        ListCase{"DownWithoutSelection", but_down_clicked, "ABC", {}, "ABC", {}, ""},
        ListCase{"BottomWithoutSelection", but_bottom_clicked, "ABC", {}, "ABC", {}, ""},
        ListCase{"DeleteWithoutSelection", but_del_clicked, "ABC", {}, "ABC", {}, ""},
        ListCase{"DeleteFirstTwoOfTen",
                 but_del_clicked,
                 "ABCDEFGHIJ",
                 {0, 1},
                 "CDEFGHIJ",
                 {},
                 "",
                 true,
                 -1,
                 "当前章节共 8 篇，删除章节共2篇。"},
        ListCase{"DeleteWithGaps",
                 but_del_clicked,
                 "ABCDEF",
                 {1, 4},
                 "ACDF",
                 {},
                 "",
                 true,
                 -1,
                 "当前章节共 4 篇，删除章节共2篇。"},
        ListCase{"DeleteEveryRow",
                 but_del_clicked,
                 "ABC",
                 {0, 1, 2},
                 "",
                 {},
                 "",
                 true,
                 -1,
                 "当前章节共 0 篇，删除章节共3篇。"},
        ListCase{"DeleteAfterAResumeKeepsTheRecordNumbers",
                 but_del_clicked,
                 "ABCD",
                 {2},
                 "ABD",
                 {},
                 "",
                 true,
                 -1,
                 "当前章节共 3 篇，删除章节共1篇。",
                 57},
        ListCase{"Reverse", but_reverse_clicked, "ABCDEF", {1}, "FEDCBA", {}, "", true},
        ListCase{"ReverseEmpty", but_reverse_clicked, "", {}, "", {}, ""}),
    [](const ::testing::TestParamInfo<ListCase>& param_info) {
        // Names the tests after their cases instead of their index, so a reordered table keeps its
        // test names.
        return std::string(param_info.param.name);
    });

class ListCommands : public ::testing::Test {
  protected:
    // The second of two rows is selected, so moving up, moving to the top, deleting and reversing
    // would each leave a visible change.
    ListCommands() : app(ui) {
        app.state.list.append("一", "1.html", 1);
        app.state.list.append("二", "2.html", 2);
        app.state.list.selection = {1};
        app.state.status_text = "前";
    }
    testing::ScriptedUi ui;
    App app;
};

TEST_F(ListCommands, ClearAsksAndOnlyYesClears) {
    // Used in order, one for each click: the first two must leave the list alone and the third
    // clears it.
    ui.yes_no_cancel_answers = {Answer::No, Answer::Cancel, Answer::Yes};
    but_clear_clicked(app);
    but_clear_clicked(app);
    EXPECT_EQ(app.state.list.size(), 2u);
    EXPECT_EQ(app.state.status_text, "前");

    // Set just before the click that is answered with yes, to show that clearing drops the failed
    // positions too.
    app.state.failed_rows = {0};
    but_clear_clicked(app);
    // The boxes of all three clicks are counted, so the question was asked each time.
    ASSERT_EQ(ui.shown.size(), 3u);
    for (const ShownBox& box : ui.shown) {
        EXPECT_EQ(box.kind, ShownBox::YesNoCancel);
        EXPECT_EQ(box.title + "/" + box.text, "清除所有章节/是否要清除所有章节?");
    }
    EXPECT_TRUE(app.state.list.rows.empty());
    EXPECT_TRUE(app.state.list.hrefs.empty());
    EXPECT_TRUE(app.state.list.numbers.empty());
    EXPECT_TRUE(app.state.list.selection.empty());
    EXPECT_TRUE(app.state.failed_rows.empty());
    // Clearing empties the status text as well, where deleting every row reports a count.
    EXPECT_EQ(app.state.status_text, "");

    but_clear_clicked(app);  // an empty list: no question
    EXPECT_EQ(ui.shown.size(), 3u);
}

TEST_F(ListCommands, IgnoredWhileACrawlRuns) {
    app.state.crawls_running = 1;
    // With yes waiting, a clear that got through would really empty the list and be noticed.
    ui.yes_no_cancel_answers = {Answer::Yes};
    // These go through run_command, which knows what kind of command it is given and holds it back
    // while a crawl is counted as running. The table above calls the commands directly and does
    // not exercise that step.
    for (auto command : {but_top_clicked, but_up_clicked, but_down_clicked, but_bottom_clicked,
                         but_del_clicked, but_clear_clicked, but_reverse_clicked})
        run_command(app, Command::EditList, command);
    EXPECT_EQ(app.state.list.rows, (std::vector<std::string>{"一", "二"}));
    EXPECT_EQ(app.state.list.selection, std::vector<int>{1});
    EXPECT_TRUE(ui.shown.empty());
}

}  // namespace
}  // namespace paperlark
