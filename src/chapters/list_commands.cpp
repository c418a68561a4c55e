/*
 * Edits the chapter list in response to its buttons. Moves and the reversal are worked out as a
 * list of former positions, which reorder() then applies to titles and addresses together; delete
 * and clear change the list directly. A command that changes the list ends in list_edited(), which
 * sets the new selection and drops the failed rows. Refused commands return before anything is
 * changed.
 */
#include "chapters/list_commands.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace paperlark {

namespace {

constexpr const char* kAtTop = "已在最前面！";
constexpr const char* kAtBottom = "已在最后面了！";
constexpr const char* kNotContiguous = "只能移动连续的项目！";
constexpr const char* kUpTitle = "向上移动";
constexpr const char* kDownTitle = "向下移动";

// The selected positions that name rows, ascending, each once.
std::vector<int> selected(const ChapterList& list) {
    std::vector<int> positions;
    for (int p : list.selection) {
        if (p >= 0 && static_cast<std::size_t>(p) < list.size()) positions.push_back(p);
    }
    std::sort(positions.begin(), positions.end());
    // unique() drops only neighbouring duplicates, hence the sort before it. The callers rely on
    // the order: front() is the topmost selected row and back() the lowest.
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    return positions;
}

std::vector<int> range(int first, int count) {
    // A count of zero or less gives no positions; range(3, 2) gives 3, 4.
    std::vector<int> positions(static_cast<std::size_t>(std::max(count, 0)));
    std::iota(positions.begin(), positions.end(), first);
    return positions;
}

// The positions left when `taken` (ascending) is taken out of a list of n rows.
std::vector<int> remaining(std::size_t n, const std::vector<int>& taken) {
    std::vector<int> rest;
    auto next = taken.begin();
    for (int p = 0; static_cast<std::size_t>(p) < n; ++p) {
        // One walk is enough because both sides ascend: with n = 5 and 1, 3 taken, it leaves 0, 2,
        // 4. An unsorted `taken` would hold `next` at a position already passed.
        if (next != taken.end() && *next == p)
            ++next;
        else
            rest.push_back(p);
    }
    return rest;
}

// Inserting the taken rows one at a time, each at the same position, leaves them there
// in reverse order.
std::vector<int> insert_reversed(std::vector<int> rest, const std::vector<int>& taken, int at) {
    // `at` counts within `rest`, not within the full list, and must not exceed its size.
    rest.insert(rest.begin() + at, taken.rbegin(), taken.rend());
    return rest;
}

// Rows and their addresses in a new order, given as former positions. numbers stays.
void reorder(ChapterList& list, const std::vector<int>& order) {
    std::vector<std::string> rows;
    std::vector<std::string> urls;
    rows.reserve(order.size());
    urls.reserve(order.size());
    for (int p : order) {
        const auto at = static_cast<std::size_t>(p);
        // The strings are moved out, so `order` must name each position exactly once: a repeated
        // one would yield a moved-from string, and an omitted one would lose its row.
        rows.push_back(std::move(list.rows[at]));
        urls.push_back(std::move(list.hrefs.at(at)));
    }
    list.rows = std::move(rows);
    list.hrefs = std::move(urls);
}

// Positions kept from an earlier pass would name other rows now.
void list_edited(App& app, std::vector<int> selection, int see = -1) {
    ChapterList& list = app.state.list;
    list.selection = std::move(selection);
    // The top and bottom commands pass the first row of the moved block; the others leave -1.
    list.see = see;
    list.changed();
    app.state.failed_rows.clear();
}

bool contiguous(const std::vector<int>& positions) {
    // Needs a non-empty, ascending list without duplicates: 2, 3, 4 spans 3 rows and holds 3,
    // while 2, 4 spans 3 and holds 2.
    return positions.back() - positions.front() + 1 == static_cast<int>(positions.size());
}

}  // namespace

void but_top_clicked(App& app) {
    ChapterList& list = app.state.list;
    const std::vector<int> taken = selected(list);
    if (taken.empty()) return;
    // One selected row at the top refuses the whole command, even if others could still move.
    if (taken.front() == 0) {
        app.ui.information("置顶", kAtTop);
        return;
    }
    std::vector<int> order = taken;
    const std::vector<int> rest = remaining(list.size(), taken);
    // The taken rows keep their relative order: 1, 3 out of five rows gives 1, 3, 0, 2, 4.
    order.insert(order.end(), rest.begin(), rest.end());
    reorder(list, order);
    list_edited(app, range(0, static_cast<int>(taken.size())), 0);
}

void but_bottom_clicked(App& app) {
    ChapterList& list = app.state.list;
    const std::vector<int> taken = selected(list);
    if (taken.empty()) return;
    const int n = static_cast<int>(list.size());
    if (taken.back() == n - 1) {
        app.ui.information(kDownTitle, kAtBottom);
        return;
    }
    std::vector<int> order = remaining(list.size(), taken);
    order.insert(order.end(), taken.begin(), taken.end());
    reorder(list, order);
    const int k = static_cast<int>(taken.size());
    // The moved rows now fill the last k positions: 1, 3 out of five rows end up at 3 and 4.
    list_edited(app, range(n - k, k), n - k);
}

void but_up_clicked(App& app) {
    ChapterList& list = app.state.list;
    const std::vector<int> taken = selected(list);
    if (taken.empty()) return;
    if (taken.front() == 0) {
        app.ui.information(kUpTitle, kAtTop);
        return;
    }
    if (!contiguous(taken)) {
        app.ui.information(kUpTitle, kNotContiguous);
        return;
    }
    const int first = taken.front();
    // `first` is at least 1 here, so the index is valid. The rows above the block keep their
    // indexes in `rest`, which puts the block before its upper neighbour: moving 2, 3 out of five
    // rows gives 0, 3, 2, 1, 4.
    reorder(list, insert_reversed(remaining(list.size(), taken), taken, first - 1));
    list_edited(app, range(first - 1, static_cast<int>(taken.size())));
}

void but_down_clicked(App& app) {
    ChapterList& list = app.state.list;
    const std::vector<int> taken = selected(list);
    if (taken.empty()) return;
    if (taken.back() == static_cast<int>(list.size()) - 1) {
        app.ui.information(kDownTitle, kAtBottom);
        return;
    }
    if (!contiguous(taken)) {
        app.ui.information(kDownTitle, kNotContiguous);
        return;
    }
    const int first = taken.front();
    // In `rest` the row below the block has closed up to index `first`, so inserting at first + 1
    // lands just behind it: moving 1, 2 out of five rows gives 0, 3, 2, 1, 4. That row exists
    // because the block does not reach the end.
    reorder(list, insert_reversed(remaining(list.size(), taken), taken, first + 1));
    list_edited(app, range(first + 1, static_cast<int>(taken.size())));
}

void but_del_clicked(App& app) {
    ChapterList& list = app.state.list;
    const std::vector<int> taken = selected(list);
    if (taken.empty()) return;
    // Erased from the highest position down, so that the positions still to come stay valid.
    for (auto p = taken.rbegin(); p != taken.rend(); ++p) {
        list.rows.erase(list.rows.begin() + *p);
        list.hrefs.erase(list.hrefs.begin() + *p);
        // Numbers are by position: the rows behind close up onto the lower numbers.
        if (!list.numbers.empty()) list.numbers.pop_back();
    }
    list_edited(app, {});
    app.state.status_text = "当前章节共 ";
    app.state.status_text.append(std::to_string(list.size()))
        .append(" 篇，删除章节共")
        .append(std::to_string(taken.size()))
        .append("篇。");
}

void but_clear_clicked(App& app) {
    if (app.state.list.size() == 0) return;
    // Any answer other than Yes leaves the list as it is.
    if (app.ui.ask_yes_no_cancel("清除所有章节", "是否要清除所有章节?") != Answer::Yes) return;
    app.state.list.clear();
    list_edited(app, {});
    app.state.status_text.clear();
}

void but_reverse_clicked(App& app) {
    ChapterList& list = app.state.list;
    if (list.size() == 0) return;
    std::vector<int> order(list.size());
    // Filled from the back: three rows give 2, 1, 0. As numbers stay by position, the former last
    // row takes the first number.
    std::iota(order.rbegin(), order.rend(), 0);
    reorder(list, order);
    list_edited(app, {});
}

}  // namespace paperlark
