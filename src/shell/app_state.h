// The state of one run that every handler shares: settings, the values bound to
// widgets, the chapter list, the crawl state and the looks of the controls.
// Plain data without Qt; the window mirrors it both ways.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "shell/clock.h"
#include "shell/user_interface.h"

namespace paperlark {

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

// Rows of m_list with their addresses and chapter numbers. arr_index holds numbers by
// position and never moves with a row.
struct ChapterList {
    std::vector<std::string> rows;
    std::vector<std::string> arr_URL;
    std::vector<long long> arr_index;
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
    ComboMode com_mode = ComboMode::ReadOnly;
    Colour retry_colour = Colour::Default;
    Colour merge_colour = Colour::Default;
    Colour l2_colour = Colour::Default;
    Colour entry_colour = Colour::Default;

    Looks() { enabled.fill(true); }
    bool& operator[](Control c) { return enabled[static_cast<std::size_t>(c)]; }
    bool operator[](Control c) const { return enabled[static_cast<std::size_t>(c)]; }
};

struct AppState {
    Settings settings;
    std::vector<std::string> data_site;    // site box entries
    std::vector<std::string> arr_web_URL;  // their addresses, paired by position

    // Values bound to widgets.
    std::string m_str_var;            // address of the table of contents
    std::string xVariable = "utf-8";  // encoding name
    std::string m_str_name;           // book name
    std::string str_Web_site = kSiteBoxHint;
    std::string m_str_path;
    int i_retry = 3;
    std::string m_str_go = kStartText;
    std::string m_str_Status;

    ChapterList list;

    // Text view m_text.
    std::string m_text;
    bool m_text_readonly = true;
    std::uint64_t m_text_revision = 0;

    Looks looks;

    // Crawl state.
    int i_stop = 0;
    int i_step = 0;
    std::vector<int> loss_list;
    long long i_retry_time = 0;
    int crawls_running = 0;  // soup_book calls on the stack
    bool merging = false;    // a merge is on the stack

    void set_text_view(std::string text) {
        m_text = std::move(text);
        ++m_text_revision;
    }
};

// What every handler works on.
struct App {
    AppState state;
    UserInterface& ui;
    Clock& clock;

    explicit App(UserInterface& user_interface, Clock& app_clock = system_clock())
        : ui(user_interface), clock(app_clock) {}
};

}  // namespace paperlark
