// The main window: the widgets of the fixed layout, mirrored both ways with the run
// state, and the Qt side of UserInterface (message boxes, directory chooser, browser,
// event processing). The handlers themselves live in the core.
#pragma once

#include <QElapsedTimer>
#include <QThreadPool>
#include <QWidget>
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "state/admission.h"
#include "state/app_state.h"
#include "state/user_interface.h"

class QAction;
class QButtonGroup;
class QDialog;
class QEventLoop;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace paperlark {

class MainWindow : public QWidget, public UserInterface {
    Q_OBJECT

  public:
    // The site list is read from settings_file while the widgets are built.
    MainWindow(const Settings& settings, const std::filesystem::path& settings_file,
               QWidget* parent = nullptr);

    App& app() { return m_app; }

    // Writes the state into the widgets, touching only what differs.
    void push();

    void information(const std::string& title, const std::string& text) override;
    bool ask_yes_no(const std::string& title, const std::string& text) override;
    Answer ask_yes_no_cancel(const std::string& title, const std::string& text) override;
    std::string choose_directory(const std::string& title, const std::string& initial_dir) override;
    void open_browser(const std::string& url) override;
    void process_events() override;
    double wait_with_events(double seconds) override;
    void run_fetch(const Fetch& work) override;
    void run_file_work(const std::function<void()>& work) override;
    CleaningChoice choose_cleaning(const CleaningOffer& offer) override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void create_widgets(const std::filesystem::path& settings_file);
    void connect_user_edits();
    void connect_handlers();
    void add_context_menus();
    void update_context_menus();
    // Every click comes in here, through the admission table.
    void run(Command command, const std::function<void(App&)>& handler);
    void site_picked(int index);
    void selection_edited();
    void push_paced();
    void push_controls();
    void push_status();
    qint64 frame_nsecs() const;
    void push_list();
    void push_looks();

    App m_app{*this};

    QLabel* l1 = nullptr;
    QLineEdit* m_entry = nullptr;
    QLabel* l2 = nullptr;
    QComboBox* com = nullptr;
    QLabel* ln = nullptr;
    QLineEdit* m_name = nullptr;
    QLabel* lweb = nullptr;
    QComboBox* com_web = nullptr;
    QPushButton* btn_get = nullptr;
    QPushButton* btn_lazy = nullptr;
    QListWidget* m_list = nullptr;
    QPushButton* btn_top = nullptr;
    QPushButton* btn_up = nullptr;
    QPushButton* btn_down = nullptr;
    QPushButton* btn_bottom = nullptr;
    QPushButton* btn_del = nullptr;
    QPushButton* btn_clear = nullptr;
    QPushButton* btn_Reverse = nullptr;
    QPushButton* btn_test = nullptr;
    QLabel* l3 = nullptr;
    QLineEdit* m_path = nullptr;
    QPushButton* btn_sel_path = nullptr;
    QRadioButton* rb_retry1 = nullptr;
    QRadioButton* rb_retry2 = nullptr;
    QRadioButton* rb_retry3 = nullptr;
    QButtonGroup* m_retry_group = nullptr;
    QPushButton* btn_start = nullptr;
    QPushButton* btn_retry = nullptr;
    QPushButton* btn_merge = nullptr;
    QPlainTextEdit* m_text = nullptr;
    QLabel* lblStatus = nullptr;
    QAction* m_keep_new = nullptr;         // in the list's context menu
    QAction* m_append = nullptr;           // in the merge button's context menu
    QAction* m_epub = nullptr;             // in the merge button's context menu
    QAction* m_detect = nullptr;           // in the context menu of "② 目录提取"
    QAction* m_detect_encoding = nullptr;  // there too
    QAction* m_clean_merge = nullptr;      // in the context menu of "⑤ 合并"

    // The switched controls, indexed by Control.
    std::array<QWidget*, kControlCount> m_switched{};

    // What the widgets show, where reading it back from them is costly or lossy.
    std::uint64_t m_shown_list_revision = 0;
    std::vector<std::string> m_shown_rows;
    std::uint64_t m_shown_text_revision = 0;
    std::array<Colour, 4> m_shown_colours{};
    QElapsedTimer m_status_written;  // since the status line last changed

    int m_running = 0;                  // handlers on the stack
    bool m_closing = false;             // closed while a handler ran; closes once it returns
    QEventLoop* m_wait_loop = nullptr;  // a crawl's pause between chapters, while it runs
    QDialog* m_clean_dialog = nullptr;  // the cleaning dialog, while it is open
    std::atomic<bool> m_cancel_fetches{false};  // set once the window is closing
    // Threads kept for the fetches: starting one per chapter would cost more than the
    // rest of the window's work on a chapter.
    QThreadPool m_fetch_threads;
};

}  // namespace paperlark
