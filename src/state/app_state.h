// The state of one run that every handler shares: settings, the values bound to
// widgets, the chapter list, the crawl state and the looks of the controls.
// Plain data without Qt; the window mirrors it both ways.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/book_info.h"
#include "base/clock.h"
#include "base/list_mode.h"
#include "settings/settings.h"
#include "state/user_interface.h"

namespace paperlark {

struct CrawlJob;

inline constexpr const char* kStartText = "④ 开始抓取";
inline constexpr const char* kStopText = "停止并记录";
inline constexpr const char* kSiteBoxHint = "选择后可以打开链接";

// The controls that set_but_status switches, in the order it switches them
// (the encoding box has its own mode below).
enum class Control {
    btn_merge,
    btn_retry,
    btn_top,
    btn_up,
    btn_down,
    btn_bottom,
    btn_del,
    btn_clear,
    btn_Reverse,
    m_path,
    btn_get,
    btn_sel_path,
    btn_test,
    btn_lazy,
};
inline constexpr std::size_t kControlCount = 14;

enum class ComboMode { ReadOnly, Editable, Disabled };
enum class Colour { Default, Black, Red, Blue };

// Rows of m_list with their addresses and chapter numbers. numbers holds numbers by
// position and never moves with a row.
struct ChapterList {
    std::vector<std::string> rows;
    std::vector<std::string> hrefs;
    std::vector<long long> numbers;
    std::vector<int> selection;  // selected positions, ascending
    int see = -1;                // a row to scroll into view with the next change, or -1
    std::uint64_t revision = 0;  // bumped whenever rows or selection change

    std::size_t size() const { return rows.size(); }
    void clear();
    void append(std::string title, std::string url, long long number);
    void changed() { ++revision; }
};

struct Looks {
    std::array<bool, kControlCount> enabled;
    ComboMode encoding_box_mode = ComboMode::ReadOnly;
    Colour retry_colour = Colour::Default;
    Colour merge_colour = Colour::Default;
    Colour l2_colour = Colour::Default;
    Colour entry_colour = Colour::Default;

    Looks() { enabled.fill(true); }
    bool& operator[](Control c) { return enabled[static_cast<std::size_t>(c)]; }
    bool operator[](Control c) const { return enabled[static_cast<std::size_t>(c)]; }
};

// Where the crawl stands; "停止并记录" turns a running crawl into a stop request, which
// the crawl takes up after the row it is on. A crawl started with "④ 开始抓取" that ended
// without a stop is Finished until the merge: the button still reads "停止并记录", and a
// click on it only returns the controls to idle.
enum class CrawlState { Idle, Running, Finished, StopRequested };

// The one-click sequence's next step, kept between clicks: a sequence that stopped where
// the user must act goes on from there with the next click.
enum class OneClickStep { Idle, SavePath, Extract, Crawl, Merge };

// What a pass that ends with failed rows does next; the values are the ids of the three
// radio buttons.
enum class RetryMode { UntilDone = 1, AfterPause = 2, Ask = 3 };

struct AppState {
    Settings settings;
    // The book resumed from its record: its directory and the FILE_ENCODING its chapter
    // files are in, whatever the setting says now; gone once a new crawl starts.
    struct ResumedFiles {
        std::string directory;
        std::string file_encoding;
    };
    std::optional<ResumedFiles> resumed_files;
    // The settings with which the chapter files of the directory are written and read: the
    // resumed book's encoding belongs to its own directory only.
    Settings files_settings(const std::string& directory) const;
    std::vector<std::string> site_names;      // site box entries
    std::vector<std::string> site_addresses;  // their addresses, paired by position

    // Values bound to widgets (docs/glossary.md names the widget of each).
    std::string toc_address;                   // the table of contents' address (m_entry)
    std::string encoding = "utf-8";            // the pages' encoding name (com)
    std::string book_name;                     // m_name
    std::string site_box_text = kSiteBoxHint;  // com_web
    std::string save_path;                     // as typed (m_path)
    RetryMode retry_mode = RetryMode::Ask;
    std::string start_button_text = kStartText;
    std::string status_text;  // lblStatus

    ChapterList list;
    BookInfo book_info;  // what the contents page told of the book besides its rows
    ListMode list_mode = ListMode::Plain;  // how the list was found

    // The text view m_text.
    std::string text_view;
    bool text_view_readonly = true;
    std::uint64_t text_view_revision = 0;

    Looks looks;

    // Crawl state.
    CrawlState crawl_state = CrawlState::Idle;
    OneClickStep one_click_step = OneClickStep::Idle;
    std::vector<int> failed_rows;  // positions of the last pass's failed rows, for "重 试"
    // The crawl whose list failed_rows are positions of: "重 试" crawls them with its
    // address, encodings, directory and book, whatever the window shows now.
    std::shared_ptr<const CrawlJob> failed_job;
    long long retry_passes = 0;  // retry passes of this run, for the final status line
    int crawls_running = 0;      // soup_book calls on the stack, but for their finish
    bool merging = false;        // a merge is on the stack
    int fetches_running = 0;     // fetches on the stack, each waiting with events

    void set_text_view(std::string text) {
        text_view = std::move(text);
        ++text_view_revision;
    }
};

// What every handler works on.
struct App {
    AppState state;
    UserInterface& ui;
    Clock& clock;

    explicit App(UserInterface& user_interface, Clock& app_clock = system_clock())
        : ui(user_interface), clock(app_clock) {}

    // A fetch through the interface, counted in the state for the admission table.
    void fetch(const UserInterface::Fetch& work);

    // Asks the running crawl to stop. Work on other threads (a chapter waiting between
    // its pages) sees it through stop_signal, since it must not read the state.
    void request_stop() {
        state.crawl_state = CrawlState::StopRequested;
        stop_signal = true;
    }
    std::atomic<bool> stop_signal{false};
};

}  // namespace paperlark
