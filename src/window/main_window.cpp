#include "window/main_window.h"
#include "actions/contents.h"
#include "actions/preview.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QItemSelection>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalBlocker>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <exception>
#include <initializer_list>
#include <semaphore>
#include <utility>

#include "actions/oneclick.h"
#include "actions/site_picker.h"
#include "book/clean_merge.h"
#include "book/cleaning_choice.h"
#include "book/epub.h"
#include "book/merge.h"
#include "chapters/keep_new.h"
#include "chapters/list_commands.h"
#include "crawl/crawl.h"
#include "crawl/retry.h"
#include "retrieval/chapter.h"
#include "retrieval/toc.h"
#include "state/status.h"
#include "version.h"
#include "window/clean_dialog.h"
#include "window/fonts.h"

namespace paperlark {

namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

template <typename W>
W* place(W* widget, const char* name, int x, int y, int width, int height) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(x, y, width, height);
    return widget;
}

QLabel* label(QWidget* parent, const char* text) {
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

QPushButton* button(QWidget* parent, const char* text) {
    return new QPushButton(QString::fromUtf8(text), parent);
}

std::string help_text() {
    struct Piece {
        bool line_break;
        std::size_t blanks;
        const char* text;
    };
    static constexpr Piece kPieces[] = {
        {false, 0,
         "第一次运行后将自动生成setup.ini设置文件，可手动修改，内带说明（重启程序才生效）！"},
        {true, 0, "使用方法：①：先输入要抓取书籍的目录页网址；"},
        {true, 10, "②：【目录提取】抓取目录，可对抓的目录进行过滤、排序等操作，可多选；"},
        {true, 10, "③：设置保存目录，请使用空目录来存放不同书籍，否则合并时可能出乱子；"},
        {true, 10, "④：【开始抓取】抓取前建议用【查看】来确定编码是否正确；"},
        {true, 13, "【重试】针对抓取失败的章节进行重试，也做停止抓取的恢复操作（重启同样有效）。"},
        {true, 10, "⑤：【合并】所有抓取的章节到单一文件中（自动搜索目录中的所有文本文件）。"},
        {true, 4,
         "【一键抓取】也为“傻瓜模式”，前面可能会有简单的操作提示，后面抓取将自动完成并【合并】。"},
        {true, 4,
         "出现多次抓取失败时，可能为网络原因，建议稍后再试（换到手动重试，再完成一次抓取后过段时"
         "间再试。也可关闭程序，再运行时指定原保存的目录即可重试）。"},
        {false, 0, "全部章节抓取成功后，用【合并】将所有章节存入单一文件中。"},
        {true, 28, "-V" PAPERLARK_VERSION "          " PAPERLARK_RELEASE_DATE},
    };
    std::string text;
    for (const Piece& piece : kPieces) {
        if (piece.line_break) text += '\n';
        text.append(piece.blanks, ' ');
        text += piece.text;
    }
    return text;
}

QColor colour_value(Colour colour) {
    switch (colour) {
        case Colour::Red:
            return Qt::red;
        case Colour::Blue:
            return Qt::blue;
        default:
            return Qt::black;
    }
}

// Only the active and inactive groups: a disabled control stays greyed out.
void set_text_colour(QWidget* widget, QPalette::ColorRole role, Colour colour) {
    QPalette palette;  // nothing set: the inherited colours
    if (colour != Colour::Default) {
        for (auto group : {QPalette::Active, QPalette::Inactive})
            palette.setColor(group, role, colour_value(colour));
    }
    widget->setPalette(palette);
}

// A read-only box shows a text outside its choices as its placeholder; drawn in the
// ordinary text colour, since it is a value, not a hint.
void show_placeholder_as_text(QComboBox* box) {
    QPalette palette = box->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, QPalette::PlaceholderText,
                         palette.color(group, QPalette::ButtonText));
    box->setPalette(palette);
}

void set_combo_mode(QComboBox* box, ComboMode mode) {
    const bool editable =
        mode == ComboMode::Editable || (mode == ComboMode::Disabled && box->isEditable());
    if (box->isEditable() != editable) {
        box->setEditable(editable);
        // No inline completion: the typed text is the encoding name.
        if (editable) box->setCompleter(nullptr);
    }
    box->setEnabled(mode != ComboMode::Disabled);
}

// Any text, in any mode: a non-editable box cannot show a text outside its choices
// as its current text.
void set_combo_text(QComboBox* box, const QString& text) {
    if (box->isEditable()) {
        if (box->currentText() == text) return;
        box->setCurrentIndex(box->findText(text));
        box->setEditText(text);
        return;
    }
    if (box->currentIndex() >= 0 ? box->currentText() == text : box->placeholderText() == text)
        return;
    const int index = box->findText(text);
    if (index < 0) box->setPlaceholderText(text);
    box->setCurrentIndex(index);
}

void set_line_text(QLineEdit* edit, const std::string& text) {
    const QString value = q(text);
    if (edit->text() != value) edit->setText(value);
}

// One selection range per run of consecutive positions.
QItemSelection selection_of(const QAbstractItemModel* model, const std::vector<int>& positions) {
    QItemSelection selection;
    const int rows = model->rowCount();
    for (std::size_t i = 0; i < positions.size();) {
        std::size_t end = i + 1;
        while (end < positions.size() && positions[end] == positions[end - 1] + 1) ++end;
        const int first = positions[i];
        const int last = std::min(positions[end - 1], rows - 1);
        if (first >= 0 && first <= last)
            selection.select(model->index(first, 0), model->index(last, 0));
        i = end;
    }
    return selection;
}

// A modal box with the given buttons, the first the default; closing the box counts as
// the last. Returns the position of the button chosen.
std::size_t show_box(
    QWidget* parent, QMessageBox::Icon icon, const std::string& title, const std::string& text,
    std::initializer_list<std::pair<const char*, QMessageBox::ButtonRole>> buttons) {
    QMessageBox box(icon, q(title), q(text), QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    std::vector<QAbstractButton*> added;
    for (const auto& [caption, role] : buttons)
        added.push_back(box.addButton(QString::fromUtf8(caption), role));
    box.setDefaultButton(static_cast<QPushButton*>(added.front()));
    box.setEscapeButton(added.back());
    box.exec();
    const auto chosen = std::find(added.begin(), added.end(), box.clickedButton());
    return chosen == added.end() ? added.size() - 1
                                 : static_cast<std::size_t>(chosen - added.begin());
}

}  // namespace

MainWindow::MainWindow(const Settings& settings, const std::filesystem::path& settings_file,
                       QWidget* parent)
    : QWidget(parent) {
    m_app.state.settings = settings;
    // One fetch thread, kept for the run: its connections and multi handle stay warm.
    m_fetch_threads.setMaxThreadCount(1);
    m_fetch_threads.setExpiryTimeout(-1);
    setWindowTitle(QStringLiteral("Paperlark"));
    setFixedSize(680, 530);
    create_widgets(settings_file);
    connect_user_edits();
    connect_handlers();
    add_context_menus();
    push();
}

void MainWindow::create_widgets(const std::filesystem::path& settings_file) {
    AppState& s = m_app.state;

    l1 = place(label(this, "① 请输入网址："), "l1", 10, 10, 90, 18);
    m_entry = place(new QLineEdit(this), "m_entry", 110, 10, 320, 22);
    s.toc_address = s.settings.default_toc_address;
    l2 = place(label(this, "编码："), "l2", 440, 10, 40, 22);
    com = place(new QComboBox(this), "com", 480, 10, 100, 22);
    com->addItems({"utf-8", "gb18030", "Unicode", "gbk"});
    com->setInsertPolicy(QComboBox::NoInsert);
    show_placeholder_as_text(com);
    ln = place(label(this, "书籍名称："), "ln", 10, 42, 70, 22);
    m_name = place(new QLineEdit(this), "m_name", 80, 42, 175, 22);
    lweb = place(label(this, "适用网站："), "lweb", 260, 42, 70, 22);

    SiteList sites = read_site_list(settings_file);
    s.site_names = std::move(sites.site_names);
    s.site_addresses = std::move(sites.site_addresses);

    com_web = place(new QComboBox(this), "com_web", 330, 42, 150, 22);
    for (const std::string& site : s.site_names) com_web->addItem(q(site));
    show_placeholder_as_text(com_web);
    btn_get = place(button(this, "② 目录提取"), "btn_get", 490, 35, 90, 35);
    btn_lazy = place(button(this, "一键\n抓取"), "btn_lazy", 590, 10, 70, 60);
    btn_lazy->setFont(heiti_font(15));
    set_text_colour(btn_lazy, QPalette::ButtonText, Colour::Blue);

    m_list = place(new QListWidget(this), "m_list", 10, 80, 610, 230);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    btn_top = place(button(this, "↑↑"), "btn_top", 625, 80, 35, 24);
    btn_up = place(button(this, "↑"), "btn_up", 625, 114, 35, 24);
    btn_down = place(button(this, "↓"), "btn_down", 625, 148, 35, 24);
    btn_bottom = place(button(this, "↓↓"), "btn_bottom", 625, 182, 35, 24);
    btn_del = place(button(this, "Del"), "btn_del", 625, 216, 35, 24);
    btn_clear = place(button(this, "Clr"), "btn_clear", 625, 250, 35, 24);
    btn_Reverse = place(button(this, "倒序"), "btn_Reverse", 625, 284, 35, 24);
    btn_test = place(button(this, "查看"), "btn_test", 15, 320, 50, 40);
    l3 = place(label(this, "③ 保存路径："), "l3", 65, 320, 100, 15);
    m_path = place(new QLineEdit(this), "m_path", 160, 320, 250, 18);
    // At 18 px the CJK face's tall line box pushes Latin descenders below the frame;
    // lift the text by the slack above the glyphs.
    m_path->setTextMargins(0, -3, 0, 0);
    s.save_path = s.settings.save_directory;
    btn_sel_path = place(button(this, "浏览.."), "btn_sel_path", 385, 320, 45, 18);

    s.retry_mode = RetryMode::Ask;
    rb_retry1 = place(new QRadioButton(QStringLiteral("自动重试直至成功！"), this), "rb_retry1", 80,
                      345, 130, 15);
    rb_retry2 = place(new QRadioButton(q(retry2_text(s.settings.retry_pause)), this), "rb_retry2",
                      210, 345, 120, 15);
    rb_retry3 =
        place(new QRadioButton(QStringLiteral("手动重试"), this), "rb_retry3", 350, 345, 80, 15);
    m_retry_group = new QButtonGroup(this);
    m_retry_group->addButton(rb_retry1, 1);
    m_retry_group->addButton(rb_retry2, 2);
    m_retry_group->addButton(rb_retry3, 3);

    btn_start = place(new QPushButton(this), "btn_start", 435, 320, 85, 40);
    s.start_button_text = kStartText;
    btn_retry = place(button(this, "重 试"), "btn_retry", 530, 320, 60, 40);
    btn_merge = place(button(this, "⑤ 合并"), "btn_merge", 600, 320, 60, 40);

    m_text = place(new QPlainTextEdit(this), "m_text", 10, 367, 650, 134);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    s.set_text_view(help_text());
    s.text_view_readonly = true;

    lblStatus = place(new QLabel(this), "lblStatus", -1, 504, 681, 25);
    lblStatus->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    lblStatus->setLineWidth(1);
    lblStatus->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Titles and paths in the status line are shown literally.
    lblStatus->setTextFormat(Qt::PlainText);

    auto switched = [this](Control control) -> QWidget*& {
        return m_switched[static_cast<std::size_t>(control)];
    };
    switched(Control::btn_merge) = btn_merge;
    switched(Control::btn_retry) = btn_retry;
    switched(Control::btn_top) = btn_top;
    switched(Control::btn_up) = btn_up;
    switched(Control::btn_down) = btn_down;
    switched(Control::btn_bottom) = btn_bottom;
    switched(Control::btn_del) = btn_del;
    switched(Control::btn_clear) = btn_clear;
    switched(Control::btn_Reverse) = btn_Reverse;
    switched(Control::m_path) = m_path;
    switched(Control::btn_get) = btn_get;
    switched(Control::btn_sel_path) = btn_sel_path;
    switched(Control::btn_test) = btn_test;
    switched(Control::btn_lazy) = btn_lazy;
}

// User edits reach the state at once; push() blocks these signals, so nothing echoes.
void MainWindow::connect_user_edits() {
    AppState& s = m_app.state;
    connect(m_entry, &QLineEdit::textEdited, this,
            [&s](const QString& text) { s.toc_address = text.toStdString(); });
    connect(m_name, &QLineEdit::textEdited, this,
            [&s](const QString& text) { s.book_name = text.toStdString(); });
    connect(m_path, &QLineEdit::textEdited, this,
            [&s](const QString& text) { s.save_path = text.toStdString(); });
    connect(com, &QComboBox::currentTextChanged, this,
            [&s](const QString& text) { s.encoding = text.toStdString(); });
    connect(m_retry_group, &QButtonGroup::idToggled, this, [&s](int id, bool checked) {
        if (checked) s.retry_mode = static_cast<RetryMode>(id);
    });
    connect(m_list, &QListWidget::itemSelectionChanged, this, &MainWindow::selection_edited);
}

// The one place where controls get their handlers.
void MainWindow::connect_handlers() {
    const struct {
        QPushButton* button;
        Command command;
        void (*handler)(App&);
    } handlers[] = {
        {btn_get, Command::GetContents, &but_get_clicked},
        {btn_lazy, Command::OneClick, &btn_lazy_clicked},
        {btn_top, Command::EditList, &but_top_clicked},
        {btn_up, Command::EditList, &but_up_clicked},
        {btn_down, Command::EditList, &but_down_clicked},
        {btn_bottom, Command::EditList, &but_bottom_clicked},
        {btn_del, Command::EditList, &but_del_clicked},
        {btn_clear, Command::EditList, &but_clear_clicked},
        {btn_Reverse, Command::EditList, &but_reverse_clicked},
        {btn_sel_path, Command::ChooseSavePath, &but_sel_path_clicked},
        {btn_test, Command::Preview, &but_test_clicked},
        {btn_start, Command::StartStop, &but_go_clicked},
        {btn_retry, Command::Retry, &but_retry_clicked},
        {btn_merge, Command::Merge, &but_merge_clicked},
    };
    for (const auto& entry : handlers) {
        connect(
            entry.button, &QPushButton::clicked, this,
            [this, command = entry.command, handler = entry.handler] { run(command, handler); });
    }
    connect(com_web, &QComboBox::activated, this, &MainWindow::site_picked);
}

// Actions beyond the fixed layout live in context menus (right click, or the menu key);
// the widgets' tool-tips say so.
void MainWindow::add_context_menus() {
    const auto menu_for = [this](QWidget* widget, QWidget* viewport, const char* name,
                                 const char* tool_tip) {
        auto* menu = new QMenu(widget);
        menu->setObjectName(QString::fromLatin1(name));
        widget->setToolTip(QString::fromUtf8(tool_tip));
        widget->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(widget, &QWidget::customContextMenuRequested, this,
                [this, menu, viewport](const QPoint& at) {
                    update_context_menus();
                    menu->popup(viewport->mapToGlobal(at));
                });
        return menu;
    };
    QMenu* list_menu = menu_for(m_list, m_list->viewport(), "m_list_menu",
                                "右键菜单：只保留新章节（去掉抓取记录中已抓取的章节，"
                                "用于抓取连载新增的章节）");
    m_keep_new = list_menu->addAction(QString::fromUtf8("只保留新章节(&N)"));
    m_keep_new->setObjectName(QStringLiteral("keep_new"));
    connect(m_keep_new, &QAction::triggered, this,
            [this] { run(Command::KeepNew, &keep_new_chapters); });

    QMenu* get_menu = menu_for(btn_get, btn_get, "btn_get_menu",
                               "右键菜单：智能识别目录（不限网站，自动找出章节列表和正文，"
                               "用于目录提取失败的网站）；自动识别编码（按网页声明和内容"
                               "确定编码，填入编码框后提取目录）");
    m_detect = get_menu->addAction(QString::fromUtf8("智能识别目录(&S)"));
    m_detect->setObjectName(QStringLiteral("detect_contents"));
    connect(m_detect, &QAction::triggered, this,
            [this] { run(Command::GetContents, &but_get_detected_clicked); });
    m_detect_encoding = get_menu->addAction(QString::fromUtf8("自动识别编码(&D)"));
    m_detect_encoding->setObjectName(QStringLiteral("detect_encoding"));
    connect(m_detect_encoding, &QAction::triggered, this,
            [this] { run(Command::GetContents, &but_get_encoding_clicked); });

    QMenu* merge_menu = menu_for(btn_merge, btn_merge, "btn_merge_menu",
                                 "右键菜单：追加到已有书籍（把新章节追加到已合并的书籍末尾）；"
                                 "合并为EPUB电子书；清理广告后合并（找出并删除网站插入的广告行，"
                                 "可繁体转简体）");
    m_append = merge_menu->addAction(QString::fromUtf8("追加到已有书籍(&A)"));
    m_append->setObjectName(QStringLiteral("append_to_book"));
    connect(m_append, &QAction::triggered, this,
            [this] { run(Command::Merge, &but_append_clicked); });
    m_epub = merge_menu->addAction(QString::fromUtf8("合并为EPUB电子书(&E)"));
    m_epub->setObjectName(QStringLiteral("merge_epub"));
    connect(m_epub, &QAction::triggered, this, [this] { run(Command::Merge, &but_epub_clicked); });
    m_clean_merge = merge_menu->addAction(QString::fromUtf8("清理广告后合并(&C)…"));
    m_clean_merge->setObjectName(QStringLiteral("clean_merge"));
    connect(m_clean_merge, &QAction::triggered, this,
            [this] { run(Command::Merge, &but_clean_merge_clicked); });
}

void MainWindow::update_context_menus() {
    m_keep_new->setEnabled(keep_new_chapters_enabled(m_app.state) &&
                           admitted(Command::KeepNew, m_app.state));
    const bool merge =
        m_app.state.looks[Control::btn_merge] && admitted(Command::Merge, m_app.state);
    m_append->setEnabled(merge);
    m_epub->setEnabled(merge);
    m_clean_merge->setEnabled(merge);
    m_detect->setEnabled(admitted(Command::GetContents, m_app.state));
    m_detect_encoding->setEnabled(admitted(Command::GetContents, m_app.state));
}

// Nothing may leave a slot by an exception. An unforeseen failure ends only its
// handler, as an uncaught error in a toolkit callback would.
void MainWindow::run(Command command, const std::function<void(App&)>& handler) {
    ++m_running;
    try {
        run_command(m_app, command, handler);
    } catch (const std::exception& error) {
        qCritical("%s", error.what());
    } catch (...) {  // a handler's fault must not take the window and the user's list down
        qCritical("a handler threw an exception that is no std::exception");
    }
    --m_running;
    push();
    // A crawl pausing between chapters looks at the state again.
    if (m_wait_loop) m_wait_loop->quit();
    if (m_closing && m_running == 0) close();
}

// Every pick counts, also of the entry already shown.
void MainWindow::site_picked(int index) {
    run(Command::PickSite, [index](App& app) { open_web_url(app, index); });
}

void MainWindow::selection_edited() {
    std::vector<int> positions;
    for (const QModelIndex& index : m_list->selectionModel()->selectedRows())
        positions.push_back(index.row());
    std::sort(positions.begin(), positions.end());
    ChapterList& list = m_app.state.list;
    list.selection = std::move(positions);
    list.changed();
    m_shown_list_revision = list.revision;
}

void MainWindow::push() {
    push_controls();
    push_status();
}

// During a crawl the status line changes with every chapter, faster than a display shows
// it, and painting its text costs more than the program's own work on the chapter: it is
// written at most once a frame. The rest goes out at once, as the user acts on it; boxes,
// waits and a handler's end write everything.
void MainWindow::push_paced() {
    push_controls();
    if (m_app.state.crawls_running == 0 || !m_status_written.isValid() ||
        m_status_written.nsecsElapsed() >= frame_nsecs())
        push_status();
}

qint64 MainWindow::frame_nsecs() const {
    const QScreen* display = screen();
    const qreal hz = display ? display->refreshRate() : 0;
    return static_cast<qint64>(1e9 / (hz >= 1 ? hz : 60));
}

void MainWindow::push_status() {
    const QString status = q(m_app.state.status_text);
    if (lblStatus->text() == status) return;
    lblStatus->setText(status);
    m_status_written.start();
}

void MainWindow::push_controls() {
    const AppState& s = m_app.state;
    const QSignalBlocker entry_blocker(m_entry);
    const QSignalBlocker name_blocker(m_name);
    const QSignalBlocker path_blocker(m_path);
    const QSignalBlocker com_blocker(com);
    const QSignalBlocker web_blocker(com_web);
    const QSignalBlocker retry_blocker(m_retry_group);

    set_line_text(m_entry, s.toc_address);
    set_line_text(m_name, s.book_name);
    set_line_text(m_path, s.save_path);
    push_looks();
    set_combo_text(com, q(s.encoding));
    set_combo_text(com_web, q(s.site_box_text));
    if (QAbstractButton* retry = m_retry_group->button(static_cast<int>(s.retry_mode));
        retry && !retry->isChecked())
        retry->setChecked(true);

    const QString go = q(s.start_button_text);
    if (btn_start->text() != go) btn_start->setText(go);

    if (m_shown_text_revision != s.text_view_revision) {
        m_text->setPlainText(q(s.text_view));
        m_shown_text_revision = s.text_view_revision;
    }
    if (m_text->isReadOnly() != s.text_view_readonly) m_text->setReadOnly(s.text_view_readonly);

    push_list();
}

void MainWindow::push_looks() {
    const Looks& looks = m_app.state.looks;
    // In the order of the switch: the encoding box comes between 倒序 and the path entry.
    for (std::size_t i = 0; i < kControlCount; ++i) {
        if (i == static_cast<std::size_t>(Control::m_path))
            set_combo_mode(com, looks.encoding_box_mode);
        if (m_switched[i]->isEnabled() != looks.enabled[i])
            m_switched[i]->setEnabled(looks.enabled[i]);
    }

    const std::pair<QWidget*, QPalette::ColorRole> coloured[] = {
        {btn_retry, QPalette::ButtonText},
        {btn_merge, QPalette::ButtonText},
        {l2, QPalette::WindowText},
        {m_entry, QPalette::Text},
    };
    const Colour wanted[] = {looks.retry_colour, looks.merge_colour, looks.l2_colour,
                             looks.entry_colour};
    for (std::size_t i = 0; i < m_shown_colours.size(); ++i) {
        if (m_shown_colours[i] == wanted[i]) continue;
        set_text_colour(coloured[i].first, coloured[i].second, wanted[i]);
        m_shown_colours[i] = wanted[i];
    }
}

// Rows are updated in place, which keeps the scroll position.
void MainWindow::push_list() {
    const ChapterList& list = m_app.state.list;
    if (m_shown_list_revision == list.revision) return;
    m_shown_list_revision = list.revision;
    const QSignalBlocker blocker(m_list);

    if (m_shown_rows != list.rows) {
        if (list.rows.empty()) {
            m_list->clear();
        } else {
            const std::size_t common = std::min(m_shown_rows.size(), list.rows.size());
            for (std::size_t i = 0; i < common; ++i) {
                if (m_shown_rows[i] != list.rows[i])
                    m_list->item(static_cast<int>(i))->setText(q(list.rows[i]));
            }
            while (static_cast<std::size_t>(m_list->count()) > list.rows.size())
                delete m_list->takeItem(m_list->count() - 1);
            QStringList added;
            for (std::size_t i = common; i < list.rows.size(); ++i) added << q(list.rows[i]);
            m_list->addItems(added);
        }
        m_shown_rows = list.rows;
    }
    m_list->selectionModel()->select(selection_of(m_list->model(), list.selection),
                                     QItemSelectionModel::ClearAndSelect);
    if (list.see >= 0 && list.see < m_list->count()) m_list->scrollToItem(m_list->item(list.see));
    m_app.state.list.see = -1;
}

void MainWindow::information(const std::string& title, const std::string& text) {
    push();
    if (m_closing) return;
    show_box(this, QMessageBox::Information, title, text, {{"确定", QMessageBox::AcceptRole}});
}

bool MainWindow::ask_yes_no(const std::string& title, const std::string& text) {
    push();
    if (m_closing) return false;
    return show_box(this, QMessageBox::Question, title, text,
                    {{"是", QMessageBox::YesRole}, {"否", QMessageBox::NoRole}}) == 0;
}

Answer MainWindow::ask_yes_no_cancel(const std::string& title, const std::string& text) {
    push();
    if (m_closing) return Answer::Cancel;
    switch (show_box(this, QMessageBox::Question, title, text,
                     {{"是", QMessageBox::YesRole},
                      {"否", QMessageBox::NoRole},
                      {"取消", QMessageBox::RejectRole}})) {
        case 0:
            return Answer::Yes;
        case 1:
            return Answer::No;
        default:
            return Answer::Cancel;
    }
}

std::string MainWindow::choose_directory(const std::string& title, const std::string& initial_dir) {
    push();
    if (m_closing) return {};
    return QFileDialog::getExistingDirectory(this, q(title), q(initial_dir)).toStdString();
}

void MainWindow::open_browser(const std::string& url) {
    push();
    if (m_closing) return;
    QDesktopServices::openUrl(QUrl(q(url)));
}

// Input is handled every time, so a Stop click is taken up at once.
void MainWindow::process_events() {
    push_paced();
    QCoreApplication::processEvents();
    push_paced();
}

double MainWindow::wait_with_events(double seconds) {
    push();
    if (m_closing) return seconds;
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QEventLoop* outer = std::exchange(m_wait_loop, &loop);
    QTimer::singleShot(static_cast<int>(std::ceil(std::min(seconds, 86400.0) * 1000)), &loop,
                       &QEventLoop::quit);
    loop.exec();
    m_wait_loop = outer;
    push();
    return static_cast<double>(elapsed.elapsed()) / 1000.0;
}

// The fetch runs on a thread of its own while this one handles events as they come; a
// handler that runs meanwhile (a stop, a site pick) holds the fetch's result back until
// it returns, as at any other event point.
void MainWindow::run_fetch(const Fetch& work) {
    // Paced like the other event points: a fast crawl repaints the status once a frame.
    push_paced();
    QEventLoop loop;
    std::exception_ptr failure;
    std::binary_semaphore ended{0};
    m_fetch_threads.start([&] {
        try {
            work(m_cancel_fetches);
        } catch (...) {  // handed to the window's thread, whose handler expects it
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        ended.release();
    });
    // The work writes into its caller's objects: this frame is never left before it ends,
    // also when the loop ends otherwise (the application quitting, a slot throwing).
    bool joined = false;
    const auto join = qScopeGuard([&] {
        if (!joined) ended.acquire();
    });
    loop.exec();
    ended.acquire();
    joined = true;
    push_paced();
    if (failure) std::rethrow_exception(failure);
}

void MainWindow::run_file_work(const std::function<void()>& work) {
    run_fetch([&](const std::atomic<bool>&) { work(); });
}

CleaningChoice MainWindow::choose_cleaning(const CleaningOffer& offer) {
    push();
    if (m_closing) return {};
    CleanDialog dialog(offer, this);
    m_clean_dialog = &dialog;
    {
        // Also when a slot throws out of the dialog's loop: a close must not reach it then.
        const auto forget = qScopeGuard([this] { m_clean_dialog = nullptr; });
        dialog.exec();
    }
    if (m_closing) return {};
    return dialog.choice();
}

// Closing while a handler runs waits for it to end; a fetch under way ends at once. A running crawl
// takes the close as a stop request, so that its stop entries let "重 试" resume after the next
// start; no further message box is shown.
void MainWindow::closeEvent(QCloseEvent* event) {
    if (m_running == 0) {
        QWidget::closeEvent(event);
        return;
    }
    m_closing = true;
    m_cancel_fetches = true;
    // Running with a handler on the stack: a crawl is under way or about to start its pass.
    AppState& s = m_app.state;
    if (s.crawls_running > 0 || s.crawl_state == CrawlState::Running) m_app.request_stop();
    if (m_wait_loop) m_wait_loop->quit();
    // The dialog's count ends as the dialog goes, when its handler returns.
    if (m_clean_dialog) m_clean_dialog->reject();
    event->ignore();
}

}  // namespace paperlark
