// The real window, offscreen: layout, initial state, mirroring between widgets and
// state, the message boxes and the busy and idle looks.
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "base/codec.h"
#include "book/stamped_book.h"
#include "settings/settings.h"
#include "state/status.h"
#include "support/site_zoo.h"
#include "support/test_server.h"
#include "version.h"
#include "window/app_identity.h"
#include "window/fonts.h"
#include "window/main_window.h"

using paperlark::Answer;
using paperlark::CrawlState;
using paperlark::MainWindow;
using paperlark::OneClickStep;
using paperlark::RetryMode;

namespace {

// In the order of creation, which is also the stacking order. geometry_data pairs these names with
// its rectangles by index, so a new widget goes in at the same place in both tables.
const char* const kWidgetNames[] = {
    "l1",        "m_entry",   "l2",         "com",          "ln",        "m_name",
    "lweb",      "com_web",   "btn_get",    "btn_lazy",     "m_list",    "btn_top",
    "btn_up",    "btn_down",  "btn_bottom", "btn_del",      "btn_clear", "btn_Reverse",
    "btn_test",  "l3",        "m_path",     "btn_sel_path", "rb_retry1", "rb_retry2",
    "rb_retry3", "btn_start", "btn_retry",  "btn_merge",    "m_text",    "lblStatus",
};

// The 13 buttons that set_but_status switches.
const char* const kSwitchedButtons[] = {
    "btn_merge", "btn_retry",   "btn_top", "btn_up",       "btn_down", "btn_bottom", "btn_del",
    "btn_clear", "btn_Reverse", "btn_get", "btn_sel_path", "btn_test", "btn_lazy",
};

// The parameters are the values that tests vary. DEF_CODE is gbk while the encoding box starts at
// utf-8, so records and chapters differ in encoding in the tests below. The text ends with a line
// break, so a test can append another setting to it.
QByteArray setup_text(const QByteArray& retry_time, const QByteArray& def_url,
                      const QByteArray& save_directory) {
    return "# test settings\n"
           "DIGITAL_WIDTH=4\n"
           "CONNECT_TIMEOUT=15\n"
           "RETRY_TIME=" +
           retry_time + "\nSAVE_DIRECTORY=" + save_directory +
           "\nCHAPTER_PREFIX=\nCHAPTER_SUFFIX=\nDEF_URL=" + def_url +
           "\nERROR_LOG=@ error.log\nSOUP_LOG=@ soup.log\n"
           // The encoding box ignores DEF_CODE.
           "DEF_CODE=gbk\n"
           "name=甲站  (gbk)\nsite=http://a.example/\n"
           "name=乙站  (utf-8)\nsite=http://b.example/\n";
}

// Spelled out here instead of being taken from the program, so that a change to the wording, the
// blanks or the version line shows up as a failure.
QString help_text() {
    // Puts the line break before the text, not after it. The sentence that begins with 全部章节 is
    // added without this helper and so continues the line before it.
    const auto line = [](int blanks, const QString& text) {
        return "\n" + QString(blanks, u' ') + text;
    };
    return "第一次运行后将自动生成setup.ini设置文件，可手动修改，内带说明（重启程序才生效）！" +
           line(0, "使用方法：①：先输入要抓取书籍的目录页网址；") +
           line(10, "②：【目录提取】抓取目录，可对抓的目录进行过滤、排序等操作，可多选；") +
           line(10, "③：设置保存目录，请使用空目录来存放不同书籍，否则合并时可能出乱子；") +
           line(10, "④：【开始抓取】抓取前建议用【查看】来确定编码是否正确；") +
           line(13,
                "【重试】针对抓取失败的章节进行重试，也做停止抓取的恢复操作（重启同样有效）。") +
           line(10, "⑤：【合并】所有抓取的章节到单一文件中（自动搜索目录中的所有文本文件）。") +
           line(4,
                "【一键抓取】也为“傻瓜模式”，前面可能会有简单的操作提示，后面抓取将自动完成并【合"
                "并】。") +
           line(4,
                "出现多次抓取失败时，可能为网络原因，建议稍后再试（换到手动重试，再完成一次抓取后"
                "过段时间再试。也可关闭程序，再运行时指定原保存的目录即可重试）。") +
           "全部章节抓取成功后，用【合并】将所有章节存入单一文件中。" +
           line(28, "-V1.40" + QString(10, u' ') + "2020-05-09");
}

// What a drop-down list shows: a non-editable box with no current entry paints its
// placeholder.
QString shown_text(const QComboBox* box) {
    // An encoding that is not among the choices can appear in a read-only box only this way, so
    // tests compare this text and not currentText().
    return box->isEditable() || box->currentIndex() >= 0 ? box->currentText()
                                                         : box->placeholderText();
}

// Asks for the Active group, so the answer does not change when the widget is disabled or the
// window loses the focus.
QColor text_colour(const QWidget* widget, QPalette::ColorRole role) {
    return widget->palette().color(QPalette::Active, role);
}

// A copy of what the box showed, since the box is gone by the time the test looks. The captions
// are sorted, and `plain` tells whether the text was set as plain text.
struct ShownBox {
    QString title;
    QString text;
    QStringList buttons;
    bool plain = false;
};

// Answers the next modal box with a click on the button captioned `action`, or with
// "Escape" or "close".
// Answers the next modal box once it opens (a fetch may come first), noting what it
// showed; `seen_open` runs just before the answer. The polling ends with `context`.
void answer_next_box(QObject* context, const QString& action, std::optional<ShownBox>& shown,
                     std::function<void()> seen_open = {}) {
    // Call it before the action that opens the box, because that action blocks until the box is
    // answered. `shown` is held by reference and has to outlive the polling.
    QTimer::singleShot(0, context, [context, action, &shown, seen_open] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            // No box yet, so look again in 5 ms. `context` owns the timer, and its destruction
            // ends the chain.
            QTimer::singleShot(5, context, [context, action, &shown, seen_open] {
                answer_next_box(context, action, shown, seen_open);
            });
            return;
        }
        // The box is still open here, so the callback sees the window as the user would while
        // being asked.
        if (seen_open) seen_open();
        ShownBox seen{box->windowTitle(), box->text(), {}, box->textFormat() == Qt::PlainText};
        QAbstractButton* target = nullptr;
        for (QAbstractButton* b : box->buttons()) {
            seen.buttons << b->text();
            if (b->text() == action) target = b;
        }
        // Sorted by character code, so the expected lists do not depend on the order in which the
        // box returns its buttons: 取消 comes before 否, and 否 before 是.
        seen.buttons.sort();
        // Stored before the answer, because the click or key below lets the blocked caller go on.
        shown = seen;
        if (target)
            target->click();
        else if (action == "Escape")
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->close();
    });
}

// Answers the modal box that is open, if any, with its first or its last button, and
// notes its title or its text.
bool answer_open_box(QStringList& noted, bool note_text = false, bool last_button = false) {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // Meant for a repeating timer: with no message box open it does nothing and says so. Another
    // modal dialog, such as the cleaning dialog, counts as none.
    if (!box) return false;
    noted << (note_text ? box->text() : box->windowTitle());
    (last_button ? box->buttons().back() : box->buttons().front())->click();
    return true;
}

}  // namespace

// init() gives each test a new temporary directory, made the current one, and a new window that
// read its settings there. Tests act through widgets or write the state directly, and check the
// other side. Work such as a crawl blocks inside the simulated click, so anything that must happen
// meanwhile is done by a timer set up before it.
class MainWindowTest : public QObject {
    Q_OBJECT

    QString m_home;
    // Optional, so that each test can have a new directory while the test object stays the same.
    std::optional<QTemporaryDir> m_dir;
    // Declared after the directory, so that it is destroyed before it.
    std::unique_ptr<MainWindow> m_window;

    void open(const QByteArray& settings_text) {
        // The old window goes first, before its settings file is overwritten. A test may call
        // open() again to start over with other settings.
        m_window.reset();
        // The bare file name puts the file into the current directory, which init() has set to the
        // temporary one.
        QFile file(paperlark::kSettingsFileName);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(settings_text);
        file.close();
        const auto settings = paperlark::read_settings(paperlark::kSettingsFileName);
        m_window = std::make_unique<MainWindow>(settings, paperlark::kSettingsFileName);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    template <typename W>
    W* find(const char* name) {
        // Searches the present window, so a pointer got before open() must not be used after it.
        return m_window->findChild<W*>(QString::fromLatin1(name));
    }

    paperlark::AppState& state() { return m_window->app().state; }

    // Two chapters served locally; the list and save path set as an extraction would.
    void prepare_crawl(paperlark::testing::TestServer& server) {
        // The bytes are UTF-8, matching the encoding the box starts with.
        server.serve("/b/1.html", "<div id=content>一</div>");
        server.serve("/b/2.html", "<div id=content>二</div>");
        paperlark::AppState& s = state();
        s.toc_address = server.url("/b/");
        s.save_path = (m_dir->path() + "/out").toStdString();
        // The address is relative to toc_address, as in a link on a contents page.
        s.list.append("第1章", "1.html", 1);
        s.list.append("第2章", "2.html", 2);
        m_window->push();
    }

    // Many small chapters, fetched faster than a display shows frames.
    void prepare_long_crawl(paperlark::testing::TestServer& server, int chapters) {
        // For "/b/7.html", substr(3) leaves "7.html", so the body reads 第7.html and differs from
        // chapter to chapter. A path outside "/b/" gets a 404.
        server.generate([](const std::string& path) -> std::optional<paperlark::testing::Page> {
            if (!path.starts_with("/b/")) return std::nullopt;
            return paperlark::testing::Page{"<div id=content>第" + path.substr(3) + "</div>"};
        });
        paperlark::AppState& s = state();
        s.toc_address = server.url("/b/");
        s.save_path = (m_dir->path() + "/out").toStdString();
        for (int i = 1; i <= chapters; ++i)
            s.list.append("第" + std::to_string(i) + "章", std::to_string(i) + ".html", i);
        m_window->push();
    }

    // The chapter the crawl is at, by the state rather than by what is painted.
    int current_chapter() {
        // Static, so the pattern is compiled once although timers call this at each tick.
        static const QRegularExpression chapter(QStringLiteral("当前抓取章节：第(\\d+)章"));
        const auto match = chapter.match(QString::fromStdString(state().status_text));
        // 0 means that the status names no chapter, as before the first one or after the finish.
        return match.hasMatch() ? match.captured(1).toInt() : 0;
    }

    // A book of long lines and a pattern that backtracks long on each: what the dialog
    // counts and the merge cleans in `directory`, "书.txt" there before.
    void write_runaway_book(const QString& directory) {
        // Only the last part of `directory` is used here, so the path has to be a direct child of
        // the temporary directory.
        QDir(m_dir->path()).mkpath(QFileInfo(directory).fileName());
        paperlark::AppState& s = state();
        s.save_path = directory.toStdString();
        s.book_name = "书";
        const QString story = "　　山风穿过松林，少年握紧手中的长剑，他望向远处若隐若现的灯火。";
        for (int n = 1; n <= 100; ++n) {
            QString text = QStringLiteral("第%1章\n").arg(n);
            // The lines end in "1·0" to "1·19" for chapter 1, so a rule can pick exactly one of
            // the 20 by its number.
            for (int i = 0; i < 20; ++i) text += story + QStringLiteral("%1·%2\n").arg(n).arg(i);
            // Four digits with leading zeros, as in 0001.txt and 0100.txt, so the order by name is
            // the order by number.
            QFile chapter(directory + QStringLiteral("/%1.txt").arg(n, 4, 10, QChar('0')));
            QVERIFY(chapter.open(QIODevice::WriteOnly));
            chapter.write(text.toUtf8());
        }
        QFile rules(directory + "/@ clean.txt");
        QVERIFY(rules.open(QIODevice::WriteOnly));
        // No line of this book has a "#", so the pattern can only fail, after trying the ways to
        // share a line out among its three groups.
        rules.write("re:(.*)(.*)(.*)#\n");
        QFile book(directory + "/书.txt");
        QVERIFY(book.open(QIODevice::WriteOnly));
        // Known contents, by which a test can tell whether a merge wrote the book.
        book.write("旧书");
        m_window->push();
    }

  private slots:
    void initTestCase() {
        // Runs once before the first window is made. The checks of fonts and of text widths depend
        // on this font.
        paperlark::set_application_font();
        m_home = QDir::currentPath();
    }

    void init() {
        m_dir.emplace();
        QVERIFY(m_dir->isValid());
        // Has to come before open(), which writes and reads the settings in the current directory.
        QVERIFY(QDir::setCurrent(m_dir->path()));
        open(setup_text("3", "", ""));
    }

    void cleanup() {
        // The order matters: the window goes while its directory still exists, and the process
        // leaves the directory before it is deleted.
        m_window.reset();
        QDir::setCurrent(m_home);
        m_dir.reset();
    }

    void startsWithDefaults() {
        QCOMPARE(m_window->windowTitle(), QString("Paperlark"));
        QCOMPARE(find<QLineEdit>("m_entry")->text(), QString());
        QCOMPARE(find<QLineEdit>("m_name")->text(), QString());
        QCOMPARE(find<QLineEdit>("m_path")->text(), QString());

        auto* com = find<QComboBox>("com");
        QCOMPARE(shown_text(com), QString("utf-8"));
        QVERIFY(!com->isEditable());
        QVERIFY(com->isEnabled());
        QStringList choices;
        for (int i = 0; i < com->count(); ++i) choices << com->itemText(i);
        QCOMPARE(choices, QStringList({"utf-8", "gb18030", "Unicode", "gbk"}));

        auto* sites = find<QComboBox>("com_web");
        // No site is picked at the start, so the box shows its prompt, which is not one of the two
        // entries counted below.
        QCOMPARE(shown_text(sites), QString("选择后可以打开链接"));
        QCOMPARE(sites->count(), 2);
        QCOMPARE(sites->itemText(1), QString("乙站  (utf-8)"));
        // The addresses are in the order of the box's entries, so the row of an entry finds its
        // address.
        QCOMPARE(state().site_addresses,
                 std::vector<std::string>({"http://a.example/", "http://b.example/"}));

        // The third radio button stands for RetryMode::Ask, checked on the state at the end of
        // this test.
        QVERIFY(find<QRadioButton>("rb_retry3")->isChecked());
        QCOMPARE(find<QRadioButton>("rb_retry3")->text(), QString("手动重试"));
        QVERIFY(!find<QRadioButton>("rb_retry1")->isChecked());
        QVERIFY(!find<QRadioButton>("rb_retry2")->isChecked());
        QCOMPARE(find<QPushButton>("btn_start")->text(), QString("④ 开始抓取"));
        QCOMPARE(find<QLabel>("lblStatus")->text(), QString());
        QCOMPARE(find<QListWidget>("m_list")->count(), 0);

        auto* view = find<QPlainTextEdit>("m_text");
        QCOMPARE(view->toPlainText(), help_text());
        QVERIFY(view->isReadOnly());

        QCOMPARE(state().encoding, std::string("utf-8"));
        QCOMPARE(state().retry_mode, RetryMode::Ask);
    }

    void settingsShownAtStart_data() {
        QTest::addColumn<QByteArray>("retryTime");
        QTest::addColumn<QString>("retryText");
        // The pause is shown with one decimal, so the setting "3" appears as 3.0.
        QTest::newRow("3") << QByteArray("3") << QString("间隔3.0秒后重试");
        QTest::newRow("2.5") << QByteArray("2.5") << QString("间隔2.5秒后重试");
        QTest::newRow("0.5") << QByteArray("0.5") << QString("间隔0.5秒后重试");
    }

    void settingsShownAtStart() {
        QFETCH(QByteArray, retryTime);
        QFETCH(QString, retryText);
        // Replaces the window that init() opened. The path has a Chinese character, a blank and
        // "<b>" and must come through unchanged in both the box and the state.
        open(setup_text(retryTime, "http://x.example/book/1/", "/tmp/书 <b>"));
        QCOMPARE(find<QRadioButton>("rb_retry2")->text(), retryText);
        QCOMPARE(find<QLineEdit>("m_entry")->text(), QString("http://x.example/book/1/"));
        QCOMPARE(find<QLineEdit>("m_path")->text(), QString("/tmp/书 <b>"));
        QCOMPARE(state().save_path, std::string("/tmp/书 <b>"));
    }

    void geometry_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QRect>("rect");
        // In the order of kWidgetNames. The assertion below compares only the two lengths, so a
        // swapped pair would show up as failing rows and not when compiling. The last rectangle
        // starts one pixel left of the window and, at 681 wide, reaches its right edge at 680.
        const QRect rects[] = {
            {10, 10, 90, 18},    {110, 10, 320, 22}, {440, 10, 40, 22},  {480, 10, 100, 22},
            {10, 42, 70, 22},    {80, 42, 175, 22},  {260, 42, 70, 22},  {330, 42, 150, 22},
            {490, 35, 90, 35},   {590, 10, 70, 60},  {10, 80, 610, 230}, {625, 80, 35, 24},
            {625, 114, 35, 24},  {625, 148, 35, 24}, {625, 182, 35, 24}, {625, 216, 35, 24},
            {625, 250, 35, 24},  {625, 284, 35, 24}, {15, 320, 50, 40},  {65, 320, 100, 15},
            {160, 320, 250, 18}, {385, 320, 45, 18}, {80, 345, 130, 15}, {210, 345, 120, 15},
            {350, 345, 80, 15},  {435, 320, 85, 40}, {530, 320, 60, 40}, {600, 320, 60, 40},
            {10, 367, 650, 134}, {-1, 504, 681, 25},
        };
        static_assert(std::size(rects) == std::size(kWidgetNames));
        for (std::size_t i = 0; i < std::size(rects); ++i)
            QTest::newRow(kWidgetNames[i]) << QByteArray(kWidgetNames[i]) << rects[i];
    }

    void geometry() {
        QFETCH(QByteArray, name);
        QFETCH(QRect, rect);
        const QWidget* widget = find<QWidget>(name.constData());
        // Guards the lines below: a misspelt name gives null here.
        QVERIFY(widget);
        // The rectangle is relative to the parent, so it is in window coordinates only for a
        // direct child.
        QCOMPARE(widget->parentWidget(), m_window.get());
        QCOMPARE(widget->geometry(), rect);
    }

    void fixedSizeAndCreationOrder() {
        QCOMPARE(m_window->size(), QSize(680, 530));
        // Equal minimum and maximum sizes are what keeps the user from resizing the window.
        QCOMPARE(m_window->minimumSize(), QSize(680, 530));
        QCOMPARE(m_window->maximumSize(), QSize(680, 530));
        // Later widgets lie on top where they overlap.
        QStringList order;
        // children() lists the objects in the order they were added, with non-widgets among them,
        // which are skipped. Any further widget made a direct child of the window, a menu
        // included, would fail this comparison.
        for (QObject* child : m_window->children()) {
            if (child->isWidgetType()) order << child->objectName();
        }
        QStringList expected;
        for (const char* name : kWidgetNames) expected << name;
        QCOMPARE(order, expected);
    }

    void fonts() {
        // QFontInfo tells the font really in use, not the one asked for, so a substituted family
        // fails here.
        QCOMPARE(QFontInfo(find<QLabel>("l1")->font()).family(),
                 QString(paperlark::kChineseFamily));
        const QFontInfo lazy(find<QPushButton>("btn_lazy")->font());
        QCOMPARE(lazy.family(), QString(paperlark::kChineseFamily));
        QCOMPARE(lazy.pointSize(), 15);
    }

    void textsFit_data() {
        QTest::addColumn<QByteArray>("name");
        // The prefixes pick l1, l2, ln, lweb and l3, both drop-down lists and all the buttons.
        // lblStatus is left out because its text changes.
        for (const QByteArray name : kWidgetNames) {
            // Every widget with a fixed text: labels, buttons, radio buttons, drop-down lists.
            if ((name.startsWith("l") && name != "lblStatus") || name.startsWith("btn_") ||
                name.startsWith("rb_") || name.startsWith("com"))
                QTest::newRow(name.constData()) << name;
        }
    }

    void textsFit() {
        QFETCH(QByteArray, name);
        QWidget* widget = find<QWidget>(name.constData());
        QVERIFY(widget);
        const QFontMetrics metrics(widget->font());
        const QStyle* style = widget->style();
        // Each kind of widget leaves a different room for its text, so each is measured in its own
        // way. What reaches the last branch are the drop-down lists.
        if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
            // The room the style leaves right of the indicator.
            QStyleOptionButton option;
            option.initFrom(radio);
            option.text = radio->text();
            const QRect room =
                style->subElementRect(QStyle::SE_RadioButtonContents, &option, radio);
            QVERIFY(metrics.horizontalAdvance(radio->text()) <= room.width());
            // tightBoundingRect covers the ink alone. The line height of the font, with its
            // leading, could exceed these low widgets although nothing is cut off.
            QVERIFY(metrics.tightBoundingRect(radio->text()).height() <= radio->height());
        } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
            // The width that the style takes from the caption: its margin and a frame on both
            // sides.
            const int frame = style->pixelMetric(QStyle::PM_ButtonMargin) +
                              2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth);
            // A caption may have several lines. Each has to fit the width alone, and all of them
            // together the height.
            const QStringList lines = button->text().split('\n');
            for (const QString& line : lines)
                QVERIFY2(metrics.horizontalAdvance(line) + frame <= button->width(),
                         qPrintable(line));
            QVERIFY(lines.size() * metrics.lineSpacing() <= button->height());
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            QVERIFY(label->sizeHint().width() <= label->width());
            QVERIFY(metrics.tightBoundingRect(label->text()).height() <= label->height());
        } else {
            QVERIFY(widget->sizeHint().width() <= widget->width());
        }
    }

    void messageBoxes_data() {
        // The number chooses the call in messageBoxes(): information, ask_yes_no or
        // ask_yes_no_cancel.
        QTest::addColumn<int>("kind");  // 0 information, 1 yes/no, 2 yes/no/cancel
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<int>("answer");  // an Answer; yes/no gives Yes or No

        const QStringList ok{"确定"};
        // Sorted as answer_next_box sorts them, not as they appear in the box.
        const QStringList yes_no{"否", "是"};
        const QStringList yes_no_cancel{"取消", "否", "是"};
        const int yes = int(Answer::Yes), no = int(Answer::No), cancel = int(Answer::Cancel);
        // information() returns nothing, so these two rows expect the value that the result starts
        // with.
        QTest::newRow("information") << 0 << "确定" << ok << yes;
        QTest::newRow("information escape") << 0 << "Escape" << ok << yes;
        QTest::newRow("yes") << 1 << "是" << yes_no << yes;
        QTest::newRow("no") << 1 << "否" << yes_no << no;
        // Escape and closing give the most cautious answer of the box: No where there are two
        // buttons, Cancel where there are three.
        QTest::newRow("yes/no escape") << 1 << "Escape" << yes_no << no;
        QTest::newRow("yes/no close") << 1 << "close" << yes_no << no;
        QTest::newRow("cancel box yes") << 2 << "是" << yes_no_cancel << yes;
        QTest::newRow("cancel box no") << 2 << "否" << yes_no_cancel << no;
        QTest::newRow("cancel") << 2 << "取消" << yes_no_cancel << cancel;
        QTest::newRow("cancel box escape") << 2 << "Escape" << yes_no_cancel << cancel;
        QTest::newRow("cancel box close") << 2 << "close" << yes_no_cancel << cancel;
    }

    void messageBoxes() {
        QFETCH(int, kind);
        QFETCH(QString, action);
        QFETCH(QStringList, buttons);
        QFETCH(int, answer);
        const std::string title = "标题";
        // The backslash, the tags and the line break all have to arrive as typed, which needs a
        // box that shows plain text.
        const std::string text = "路径 C:\\<b>书</b>\n第二行";

        std::optional<ShownBox> shown;
        // Scheduled first, because each of the calls below returns only when its box has been
        // answered.
        answer_next_box(m_window.get(), action, shown);
        int result = int(Answer::Yes);
        if (kind == 0) {
            m_window->information(title, text);
        } else if (kind == 1) {
            // ask_yes_no gives a bool, turned into an Answer here so that one column serves both
            // kinds of question.
            result = int(m_window->ask_yes_no(title, text) ? Answer::Yes : Answer::No);
        } else {
            result = int(m_window->ask_yes_no_cancel(title, text));
        }
        QVERIFY(shown);
        QCOMPARE(shown->title, QString::fromStdString(title));
        QCOMPARE(shown->text, QString::fromStdString(text));
        QVERIFY(shown->plain);
        QCOMPARE(shown->buttons, buttons);
        QCOMPARE(result, answer);
    }

    void busyAndIdleLooks() {
        auto* retry = find<QPushButton>("btn_retry");
        // Read before the first switch, as going idle later turns this button red.
        const QColor default_colour = text_colour(retry, QPalette::ButtonText);
        QVERIFY(default_colour != QColor(Qt::red));

        // false is the busy look and true the idle one.
        paperlark::set_but_status(m_window->app(), false);
        auto* start = find<QPushButton>("btn_start");
        QCOMPARE(start->text(), QString("停止并记录"));
        // The start button doubles as the stop button, so it is not in kSwitchedButtons and must
        // stay usable while busy.
        QVERIFY(start->isEnabled());
        for (const char* name : kSwitchedButtons) QVERIFY2(!find<QWidget>(name)->isEnabled(), name);
        QVERIFY(!find<QWidget>("com")->isEnabled());
        QVERIFY(!find<QWidget>("m_path")->isEnabled());
        // Going busy leaves the colour alone; the red comes with the return to idle below.
        QCOMPARE(text_colour(retry, QPalette::ButtonText), default_colour);
        // These stay usable during a crawl, and tests below type into the name and address boxes
        // while one runs.
        for (const char* name : {"m_entry", "m_name", "com_web", "m_list", "rb_retry1", "m_text"})
            QVERIFY2(find<QWidget>(name)->isEnabled(), name);

        paperlark::set_but_status(m_window->app(), true);
        QCOMPARE(start->text(), QString("④ 开始抓取"));
        for (const char* name : kSwitchedButtons) QVERIFY2(find<QWidget>(name)->isEnabled(), name);
        QVERIFY(find<QWidget>("m_path")->isEnabled());
        QCOMPARE(text_colour(retry, QPalette::ButtonText), QColor(Qt::red));

        auto* com = find<QComboBox>("com");
        QVERIFY(com->isEnabled());
        // The box starts read-only and becomes editable with the first return to idle.
        QVERIFY(com->isEditable());
        QCOMPARE(com->currentText(), QString("utf-8"));
        // Selected, so that the typing replaces utf-8 instead of being added to it.
        com->lineEdit()->selectAll();
        // Exactly what was typed, not completed to a choice.
        com->setFocus();
        QVERIFY(com->hasFocus());
        // "gb" is the beginning of both gb18030 and gbk, so an inline completion would have put a
        // longer name into the state.
        QTest::keyClicks(com->lineEdit(), "gb");
        QCOMPARE(state().encoding, std::string("gb"));
        // Down goes on from the entry last chosen, not from the typed text: from utf-8 at index 0
        // to gb18030 at index 1.
        QTest::keyClick(com, Qt::Key_Down);  // pick a choice as well
        QCOMPARE(state().encoding, std::string("gb18030"));
    }

    void encodingBoxTakesAnyText_data() {
        // The set_but_status calls made before the encoding is written: none leaves the box as it
        // is at the start, {false} makes it busy, and {false, true} idle again and editable.
        QTest::addColumn<QList<bool>>("switches");
        QTest::addColumn<QString>("encoding");
        QTest::newRow("read-only, a choice") << QList<bool>{} << "gbk";
        // big5 is not among the four choices, so a read-only box has to show it without having an
        // entry for it.
        QTest::newRow("read-only, any text") << QList<bool>{} << "big5";
        QTest::newRow("busy") << QList<bool>{false} << "big5";
        QTest::newRow("idle") << QList<bool>{false, true} << "big5";
    }

    void encodingBoxTakesAnyText() {
        QFETCH(QList<bool>, switches);
        QFETCH(QString, encoding);
        for (bool idle : switches) paperlark::set_but_status(m_window->app(), idle);
        state().encoding = encoding.toStdString();
        // The state was written directly, and the widget follows at the next event processing.
        m_window->process_events();
        auto* com = find<QComboBox>("com");
        QCOMPARE(shown_text(com), encoding);

        // The text survives the switch to the editable box.
        paperlark::set_but_status(m_window->app(), true);
        QCOMPARE(shown_text(com), encoding);
        // The switch must not feed a different text, such as that of the first entry, back into
        // the state.
        QCOMPARE(state().encoding, encoding.toStdString());
    }

    void userEditsReachState() {
        QTest::keyClicks(find<QLineEdit>("m_entry"), "http://a.example/1/");
        QCOMPARE(state().toc_address, std::string("http://a.example/1/"));
        QTest::keyClicks(find<QLineEdit>("m_name"), "Book 1");
        QCOMPARE(state().book_name, std::string("Book 1"));
        QTest::keyClicks(find<QLineEdit>("m_path"), "/tmp/x");
        QCOMPARE(state().save_path, std::string("/tmp/x"));

        // From utf-8, the first entry, to gb18030, the second.
        QTest::keyClick(find<QComboBox>("com"), Qt::Key_Down);
        QCOMPARE(state().encoding, std::string("gb18030"));
        std::optional<ShownBox> site_question;
        // Picking a site asks a question inside the key press, so its answer has to be waiting
        // already.
        answer_next_box(m_window.get(), "取消", site_question);
        QTest::keyClick(find<QComboBox>("com_web"), Qt::Key_Down);
        QVERIFY(site_question);
        // The state keeps the whole text of the entry, with its "(gbk)" and the blanks.
        QCOMPARE(state().site_box_text, std::string("甲站  (gbk)"));

        QTest::mouseClick(find<QRadioButton>("rb_retry1"), Qt::LeftButton);
        QCOMPARE(state().retry_mode, RetryMode::UntilDone);
        QTest::mouseClick(find<QRadioButton>("rb_retry2"), Qt::LeftButton);
        QCOMPARE(state().retry_mode, RetryMode::AfterPause);
    }

    void listMirrorsBothWays() {
        auto& list = state().list;
        // Rows count from 0 and titles from 1, so row 4 is 第5章.
        for (int i = 0; i < 5; ++i) list.append("第" + std::to_string(i + 1) + "章", "", i + 1);
        m_window->process_events();
        auto* box = find<QListWidget>("m_list");
        QCOMPARE(box->count(), 5);
        QCOMPARE(box->item(4)->text(), QString("第5章"));

        // Selected out of order, stored ascending.
        const auto click = [box](int row, Qt::KeyboardModifiers modifiers) {
            // Clicks the middle of the row in the viewport, as a user would, so that the list
            // itself applies the modifiers.
            QTest::mouseClick(box->viewport(), Qt::LeftButton, modifiers,
                              box->visualItemRect(box->item(row)).center());
        };
        // Row 3 alone, then 0 and 2 added with Ctrl. The clicks come as 3, 0, 2 and the state
        // holds 0, 2, 3.
        click(3, Qt::NoModifier);
        click(0, Qt::ControlModifier);
        click(2, Qt::ControlModifier);
        QCOMPARE(list.selection, std::vector<int>({0, 2, 3}));

        // The program rearranges rows and selection.
        std::reverse(list.rows.begin(), list.rows.end());
        // The row goes from all three vectors, which must keep equal lengths because they describe
        // the same rows by index. Reversed and cut, the five titles leave 5, 4, 3, 2.
        list.rows.pop_back();
        list.hrefs.pop_back();
        list.numbers.pop_back();
        list.selection = {1, 3};
        // Direct edits of the vectors and the selection are announced with this call, so that the
        // window takes them over at the next event processing.
        list.changed();
        m_window->process_events();
        QStringList rows;
        for (int i = 0; i < box->count(); ++i) rows << box->item(i)->text();
        QCOMPARE(rows, QStringList({"第5章", "第4章", "第3章", "第2章"}));
        QList<int> selected;
        for (const QModelIndex& index : box->selectionModel()->selectedRows())
            selected << index.row();
        // selectedRows() promises no order, so the rows are sorted before the comparison.
        std::sort(selected.begin(), selected.end());
        QCOMPARE(selected, QList<int>({1, 3}));
        // Filling and selecting in the widget raises its own signals, which must not change the
        // selection that the program set.
        QCOMPARE(list.selection, std::vector<int>({1, 3}));
    }

    void stateReachesWidgets() {
        auto& s = state();
        s.toc_address = "请在此处复制小说目录的网址";
        s.book_name = "书";
        s.save_path = "~/books";
        s.site_box_text = "乙站  (utf-8)";
        s.retry_mode = RetryMode::UntilDone;
        // The braces and the tag are part of the text: the label must neither treat it as a format
        // string nor as rich text.
        s.status_text = "抓取进度：33.33%,共3篇，当前抓取章节：第{}章<b>";
        s.set_text_view("None");
        s.text_view_readonly = false;
        s.looks.merge_colour = paperlark::Colour::Red;
        s.looks.l2_colour = paperlark::Colour::Red;
        s.looks.entry_colour = paperlark::Colour::Red;
        m_window->process_events();

        QCOMPARE(find<QLineEdit>("m_entry")->text(), QString("请在此处复制小说目录的网址"));
        QCOMPARE(find<QLineEdit>("m_name")->text(), QString("书"));
        QCOMPARE(find<QLineEdit>("m_path")->text(), QString("~/books"));
        QCOMPARE(shown_text(find<QComboBox>("com_web")), QString("乙站  (utf-8)"));
        QVERIFY(find<QRadioButton>("rb_retry1")->isChecked());
        QCOMPARE(find<QLabel>("lblStatus")->text(),
                 QString("抓取进度：33.33%,共3篇，当前抓取章节：第{}章<b>"));
        QCOMPARE(find<QPlainTextEdit>("m_text")->toPlainText(), QString("None"));
        QVERIFY(!find<QPlainTextEdit>("m_text")->isReadOnly());
        // The palette role depends on the kind of widget: ButtonText for buttons, WindowText for
        // labels and Text for line edits.
        QCOMPARE(text_colour(find<QWidget>("btn_merge"), QPalette::ButtonText), QColor(Qt::red));
        QCOMPARE(text_colour(find<QWidget>("l2"), QPalette::WindowText), QColor(Qt::red));
        QCOMPARE(text_colour(find<QWidget>("m_entry"), QPalette::Text), QColor(Qt::red));
        // Checking the radio button from the state must not write another mode back.
        QCOMPARE(s.retry_mode, RetryMode::UntilDone);

        // The way back is an explicit black, checked because the label is already red.
        s.looks.l2_colour = paperlark::Colour::Black;
        m_window->process_events();
        QCOMPARE(text_colour(find<QWidget>("l2"), QPalette::WindowText), QColor(Qt::black));
    }

    void crawlEndsInTheFinishLook() {
        paperlark::testing::TestServer server;
        prepare_crawl(server);
        // The whole crawl runs inside this click, so the finish can be checked right after it.
        QTest::mouseClick(find<QPushButton>("btn_start"), Qt::LeftButton);

        QCOMPARE(find<QLabel>("lblStatus")->text(), QString("抓取完成！一共抓取章节2篇。"));
        // A finished crawl does not return to idle by itself: the button keeps its stop caption,
        // and of the switched buttons only the merge is enabled.
        QCOMPARE(find<QPushButton>("btn_start")->text(), QString("停止并记录"));
        QVERIFY(find<QPushButton>("btn_start")->isEnabled());
        QVERIFY(find<QPushButton>("btn_merge")->isEnabled());
        QCOMPARE(text_colour(find<QWidget>("btn_merge"), QPalette::ButtonText), QColor(Qt::red));
        for (const char* name : kSwitchedButtons) {
            if (QByteArray(name) != "btn_merge") QVERIFY2(!find<QWidget>(name)->isEnabled(), name);
        }
        QVERIFY(!find<QComboBox>("com")->isEnabled());
        QVERIFY(!find<QLineEdit>("m_path")->isEnabled());
    }

    void stopClickDuringACrawl() {
        paperlark::testing::TestServer server;
        prepare_crawl(server);
        // Clicked at the first event-processing point, while the controls turn busy.
        QTimer::singleShot(
            0, [this] { QTest::mouseClick(find<QPushButton>("btn_start"), Qt::LeftButton); });
        QStringList boxes;
        // Clicks the start button. The single shot above fires inside that first click and so is
        // the stop click.
        crawl_answering_boxes(boxes);

        // The stop is reported in one box. It is taken up after the first of the two chapters,
        // hence one fetched and one left in the status.
        QCOMPARE(boxes, QStringList{"停止抓取"});
        QCOMPARE(find<QLabel>("lblStatus")->text(),
                 QString("停止抓取:已抓取1篇章节,余下章节1篇！"));
        QCOMPARE(find<QPushButton>("btn_start")->text(), QString("④ 开始抓取"));
        for (const char* name : kSwitchedButtons) QVERIFY2(find<QWidget>(name)->isEnabled(), name);
        QVERIFY(find<QComboBox>("com")->isEditable());
        QCOMPARE(text_colour(find<QWidget>("btn_retry"), QPalette::ButtonText), QColor(Qt::red));
        QCOMPARE(state().crawl_state, CrawlState::Idle);
    }

    // The status line keeps up with a fast crawl only once a frame, yet events are handled
    // at every chapter, the last state is shown, and what the user types meanwhile stays.
    void longCrawlEndsShowingTheFinishAndKeepsEdits() {
        paperlark::testing::TestServer server;
        prepare_long_crawl(server, 300);
        auto* name = find<QLineEdit>("m_name");
        bool typed = false;
        QTimer typist;
        // A set, because the timer can fire more than once while the status names the same
        // chapter.
        std::set<int> seen;  // chapters at whose event-processing point the timer fired
        connect(&typist, &QTimer::timeout, [&] {
            seen.insert(current_chapter());
            // Types once, at chapter 100 or the first one seen after it, well inside the crawl.
            if (typed || current_chapter() < 100) return;
            QTest::keyClicks(name, "Book");
            typed = true;
        });
        // An interval of 0 fires whenever events are processed, so each processing point of the
        // crawl leaves its chapter in `seen`.
        typist.start(0);
        QTest::mouseClick(find<QPushButton>("btn_start"), Qt::LeftButton);

        QVERIFY(typed);
        // Events were handled at every chapter, though the status line was not always written.
        seen.erase(0);
        // 0 was taken out because it stands for ticks at which the status named no chapter. What
        // remains has to be each number from 1 to 300.
        QCOMPARE(seen.size(), std::size_t(300));
        QCOMPARE(find<QLabel>("lblStatus")->text(), QString("抓取完成！一共抓取章节300篇。"));
        // The crawl updates the window many times after the typing, and none of these updates may
        // put the old name back.
        QCOMPARE(name->text(), QString("Book"));
        QCOMPARE(state().book_name, std::string("Book"));
        // The file name is the position in four digits, a blank and the title.
        QVERIFY(QFile::exists(m_dir->path() + "/out/0300 第300章.txt"));
        QVERIFY(find<QPushButton>("btn_merge")->isEnabled());
    }

    // A Stop click amid a fast crawl ends it after the chapter it came at; the message box
    // shows over the final status.
    void stopClickMidCrawlIsTakenUpAtItsChapter() {
        paperlark::testing::TestServer server;
        prepare_long_crawl(server, 300);
        auto* start = find<QPushButton>("btn_start");
        auto* status = find<QLabel>("lblStatus");
        // 0 also means that the stop has not been clicked yet, so the timer clicks only once.
        int clicked_at = 0;
        QStringList boxes;
        QString status_under_box;
        QTimer poll;
        connect(&poll, &QTimer::timeout, [&] {
            // The box is looked for first: it opens after the stop click, and the same timer has
            // to answer it for the crawl to return.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxes << box->windowTitle();
                status_under_box = status->text();
                box->buttons().front()->click();
            } else if (clicked_at == 0 && current_chapter() >= 100) {
                // Noted before the click, while the status still names the chapter being
                // processed.
                clicked_at = current_chapter();
                QTest::mouseClick(start, Qt::LeftButton);
            }
        });
        poll.start(0);
        QTest::mouseClick(start, Qt::LeftButton);

        QVERIFY(clicked_at >= 100);
        QCOMPARE(boxes, QStringList{"停止抓取"});
        // With the click at chapter 120 this reads 120 fetched and 180 left.
        const QString stopped =
            QString("停止抓取:已抓取%1篇章节,余下章节%2篇！").arg(clicked_at).arg(300 - clicked_at);
        QCOMPARE(status_under_box, stopped);
        QCOMPARE(status->text(), stopped);
        QCOMPARE(start->text(), QString("④ 开始抓取"));
        QCOMPARE(state().crawl_state, CrawlState::Idle);
        // For 120 the file is "0120 第120章.txt". It has to exist, and the one for 121 must not.
        QVERIFY(QFile::exists(
            m_dir->path() +
            QString("/out/%1 第%2章.txt").arg(clicked_at, 4, 10, QChar(u'0')).arg(clicked_at)));
        QVERIFY(!QFile::exists(m_dir->path() + QString("/out/%1 第%2章.txt")
                                                   .arg(clicked_at + 1, 4, 10, QChar(u'0'))
                                                   .arg(clicked_at + 1)));
    }

    // Serves the first chapter only once released: the crawl waits in its first fetch.
    void prepare_held_crawl(paperlark::testing::TestServer& server) {
        // This helper stands among the slots, but QTest runs only slots without parameters as
        // tests. The pages are registered first, and the held one then replaces the page of
        // chapter 1.
        prepare_crawl(server);
        paperlark::testing::Page held{"<div id=content>一</div>"};
        held.held = true;
        server.serve("/b/1.html", held);
    }

    // Clicks "④ 开始抓取" and answers every box that opens with its first button, noting
    // its title.
    void crawl_answering_boxes(QStringList& boxes) {
        QTimer answer;
        // The timer fires in the event loops that run inside the click below. It is local, so the
        // answering ends when the crawl returns.
        connect(&answer, &QTimer::timeout, [&boxes] { answer_open_box(boxes); });
        answer.start(10);
        QTest::mouseClick(find<QPushButton>("btn_start"), Qt::LeftButton);
    }

    // Runs `act` once the server holds the first chapter's request.
    void when_fetching(paperlark::testing::TestServer& server, QTimer& poll,
                       std::function<void()> act) {
        connect(&poll, &QTimer::timeout, [&server, &poll, act] {
            // The server records a request before it holds the answer, so a non-empty list means
            // that the fetch is under way.
            if (server.received().empty()) return;
            // Stopped before the action, which may itself process events: a second tick would run
            // the action again.
            poll.stop();
            act();
        });
        poll.start(5);
    }

    // Clicks run while a chapter is being fetched, and a stop is taken up after that
    // chapter is saved.
    void stopClickDuringAFetch() {
        paperlark::testing::TestServer server;
        prepare_held_crawl(server);
        QTimer poll;
        // Starts as true, so the check below also fails when the action never ran.
        bool saved_before_stop = true;
        when_fetching(server, poll, [&] {
            saved_before_stop = QFile::exists(m_dir->path() + "/out/0001 第1章.txt");
            QTest::mouseClick(find<QPushButton>("btn_start"), Qt::LeftButton);
            QTest::keyClicks(find<QLineEdit>("m_name"), "Book");
            // Released last, so that the click and the typing certainly come while the chapter is
            // being fetched.
            server.release();
        });
        QStringList boxes;
        crawl_answering_boxes(boxes);

        // The file was not there at the click and is there at the end, so the chapter in progress
        // was completed and saved after the stop.
        QVERIFY(!saved_before_stop);
        QCOMPARE(state().book_name, std::string("Book"));
        QCOMPARE(boxes, QStringList{"停止抓取"});
        QCOMPARE(find<QLabel>("lblStatus")->text(),
                 QString("停止抓取:已抓取1篇章节,余下章节1篇！"));
        QVERIFY(QFile::exists(m_dir->path() + "/out/0001 第1章.txt"));
    }

    // A site pick and a letter typed into the address while chapter 1 is fetched are for the
    // next crawl: chapter 2 is read and written as the crawl began, and so is its record.
    void boxesChangedDuringACrawlWaitForTheNext() {
        paperlark::testing::TestServer server;
        prepare_held_crawl(server);
        QTimer poll;
        when_fetching(server, poll, [&] {
            auto* sites = find<QComboBox>("com_web");
            // The key press below goes to this box while the crawl waits, and its question is
            // answered by the timer of crawl_answering_boxes.
            sites->setFocus();
            QTest::keyClick(sites, Qt::Key_Down);  // picks "甲站  (gbk)"; its question is closed
            QTest::keyClicks(find<QLineEdit>("m_entry"), "x");
            server.release();
        });
        QStringList boxes;
        crawl_answering_boxes(boxes);

        // The question about the site is the only box: the crawl ended without one of its own.
        QCOMPARE(boxes, QStringList{"打开网址"});
        // The pick did reach the box at once, although the running crawl went on in utf-8.
        QCOMPARE(shown_text(find<QComboBox>("com")), QString("gbk"));
        QCOMPARE(find<QLabel>("lblStatus")->text(), QString("抓取完成！一共抓取章节2篇。"));
        QFile chapter(m_dir->path() + "/out/0002 第2章.txt");
        QVERIFY(chapter.open(QIODevice::ReadOnly));
        QCOMPARE(chapter.readAll(), QByteArray("第2章\n二"));  // UTF-8, as the crawl began
        QFile log(m_dir->path() + "/out/@ soup.log");
        QVERIFY(log.open(QIODevice::ReadOnly));
        // "/b/x" is what the address became with the typed letter; the record must still have the
        // address the crawl began with.
        QVERIFY(!log.readAll().contains("/b/x"));
    }

    // After a finished crawl "停止并记录" returns the controls to idle, and "④ 开始抓取"
    // then begins a new crawl.
    void startAfterAFinishedCrawlBeginsANewOne() {
        paperlark::testing::TestServer server;
        prepare_crawl(server);
        auto* start = find<QPushButton>("btn_start");
        QTest::mouseClick(start, Qt::LeftButton);
        QCOMPARE(start->text(), QString("停止并记录"));
        // This click only leaves the finish look. A crawl started by it would have ended in the
        // stop caption again.
        QTest::mouseClick(start, Qt::LeftButton);
        QCOMPARE(start->text(), QString("④ 开始抓取"));
        for (const char* name : kSwitchedButtons) QVERIFY2(find<QWidget>(name)->isEnabled(), name);

        // Removed, so that its return shows that the third click really fetched.
        QVERIFY(QFile::remove(m_dir->path() + "/out/0002 第2章.txt"));
        QTest::mouseClick(start, Qt::LeftButton);
        // Both chapters are counted, although only one file had been removed.
        QCOMPARE(find<QLabel>("lblStatus")->text(), QString("抓取完成！一共抓取章节2篇。"));
        QVERIFY(QFile::exists(m_dir->path() + "/out/0002 第2章.txt"));
        QCOMPARE(start->text(), QString("停止并记录"));
    }

    // Closing the window ends a fetch at once: the server never answers here. The rows
    // not saved are in the failure record, and no box was shown.
    void closingDuringAFetchEndsItAndQuits() {
        paperlark::testing::TestServer server;
        prepare_held_crawl(server);
        QTimer poll;
        // The page is not released, so the click below can return only because closing cancels the
        // request.
        when_fetching(server, poll, [&] { m_window->close(); });
        QTest::mouseClick(find<QPushButton>("btn_start"), Qt::LeftButton);

        QVERIFY(!m_window->isVisible());
        QVERIFY(!QFile::exists(m_dir->path() + "/out/0002 第2章.txt"));
        QFile record(m_dir->path() + "/out/@ error.log");
        QVERIFY(record.open(QIODevice::ReadOnly));
        // The records are in DEF_CODE, gbk in these settings.
        QCOMPARE(record.readAll().toStdString(),
                 paperlark::codec::encode("dirURL=" + server.url("/b/") +
                                              "\ncode=utf-8\n\n0001name=0001 第1章\n0001URL=1.html"
                                              "\n\n0002name=0002 第2章\n0002URL=2.html\n\n",
                                          "gbk"));
    }

    // With two chapters in flight, closing the window cancels both: the server never
    // answers here. Both rows are in the failure record.
    void closingDuringAParallelCrawlEndsItAndQuits() {
        paperlark::testing::TestServer server;
        prepare_held_crawl(server);
        paperlark::testing::Page held{"<div id=content>二</div>"};
        held.held = true;
        // Chapter 1 is held already. Holding chapter 2 as well keeps both requests open at the
        // same moment.
        server.serve("/b/2.html", held);
        // More than the two chapters there are, so both start at once and the status reports two
        // in parallel, not four.
        state().settings.parallel = 4;
        QString status_in_flight;
        QTimer poll;
        connect(&poll, &QTimer::timeout, [&] {
            // Waits for both requests, as closing after the first would cancel just one.
            if (server.received().size() < 2) return;
            poll.stop();
            // Copied before the close, which goes on to change the state.
            status_in_flight = QString::fromStdString(state().status_text);
            m_window->close();
        });
        poll.start(5);
        QTest::mouseClick(find<QPushButton>("btn_start"), Qt::LeftButton);

        QVERIFY(!m_window->isVisible());
        // The percentage follows the chapter last started, 2 of 2, and not the chapters finished,
        // of which there are none here.
        QCOMPARE(status_in_flight, QString("抓取进度：100.00%,共2篇，当前抓取章节：第2章--并发2"));
        QFile record(m_dir->path() + "/out/@ error.log");
        QVERIFY(record.open(QIODevice::ReadOnly));
        QCOMPARE(record.readAll().toStdString(),
                 paperlark::codec::encode("dirURL=" + server.url("/b/") +
                                              "\ncode=utf-8\n\n0001name=0001 第1章\n0001URL=1.html"
                                              "\n\n0002name=0002 第2章\n0002URL=2.html\n\n",
                                          "gbk"));
    }

    // The table of contents too: clicks other than the directory chooser and the site box
    // wait, and closing ends the request.
    void closingDuringTheContentsRequestEndsIt() {
        paperlark::testing::TestServer server;
        paperlark::testing::Page held{"<dd><a href=1.html>第1章</a></dd>"};
        // Held and not released, so the list can only stay empty.
        held.held = true;
        server.serve("/b/", held);
        state().toc_address = server.url("/b/");
        m_window->push();
        QTimer poll;
        when_fetching(server, poll, [&] {
            // A second request started by this click would be in the server's record, which the
            // test expects to hold exactly one.
            QTest::mouseClick(find<QPushButton>("btn_get"), Qt::LeftButton);  // not admitted
            m_window->close();
        });
        QTest::mouseClick(find<QPushButton>("btn_get"), Qt::LeftButton);
        QVERIFY(!m_window->isVisible());
        QCOMPARE(server.received().size(), std::size_t(1));
        QCOMPARE(find<QListWidget>("m_list")->count(), 0);
    }

    // A long pause between chapters keeps the window reacting: a stop click or closing
    // the window is taken up at once, as after the chapter before.
    void pauseBetweenChaptersReacts_data() {
        QTest::addColumn<bool>("close");
        QTest::newRow("stop click") << false;
        QTest::newRow("close") << true;
    }
    void pauseBetweenChaptersReacts() {
        QFETCH(bool, close);
        // Starts over with a pause of 600 between the chapters, far longer than the test may take,
        // so it finishes only if the pause is broken off.
        open(setup_text("3", "", "") + "CHAPTER_DELAY=600\n");
        paperlark::testing::TestServer server;
        prepare_crawl(server);
        QStringList boxes;
        QTimer poll;
        connect(&poll, &QTimer::timeout, [&] {
            // Answers an open box first, and looks for the pause only when there was none. The
            // status ends in these words while the crawl counts down to the next chapter.
            if (!answer_open_box(boxes) &&
                find<QLabel>("lblStatus")->text().endsWith("秒后抓取下一章节）")) {
                poll.stop();
                if (close)
                    m_window->close();
                else
                    QTest::mouseClick(find<QPushButton>("btn_start"), Qt::LeftButton);
                // Polling goes on, because the box 停止抓取 opens only after the click has returned,
                // when the crawl takes up the stop, and it needs an answer too.
                poll.start(10);
            }
        });
        poll.start(10);
        QTest::mouseClick(find<QPushButton>("btn_start"), Qt::LeftButton);

        // Closing asks nothing: a box would keep the closed window's crawl waiting for an answer.
        QCOMPARE(boxes, close ? QStringList{} : QStringList{"停止抓取"});
        QCOMPARE(m_window->isVisible(), !close);
        QVERIFY(QFile::exists(m_dir->path() + "/out/0001 第1章.txt"));
        QVERIFY(!QFile::exists(m_dir->path() + "/out/0002 第2章.txt"));
        QFile record(m_dir->path() + "/out/@ error.log");
        QVERIFY(record.open(QIODevice::ReadOnly));
        // Only the end is compared: chapter 1 was saved before the pause, and chapter 2 is the
        // last entry.
        QVERIFY(record.readAll().endsWith(
            paperlark::codec::encode("0002name=0002 第2章\n0002URL=2.html\n\n", "gbk")));
        if (!close) {
            QCOMPARE(find<QLabel>("lblStatus")->text(),
                     QString("停止抓取:已抓取1篇章节,余下章节1篇！"));
            QCOMPARE(state().crawl_state, CrawlState::Idle);
        }
    }

    // The actions beyond the fixed layout: a context menu each on the list and on the merge
    // button, named in the widgets' tool-tips, reached by right click or the menu key.
    // "智能识别目录(&S)" finds the list on a site that the plain rule cannot read.
    void detectActionFillsTheList() {
        // at() throws when there is no such site, which fails the test at this line.
        const paperlark::testing::ZooSite site = paperlark::testing::zoo_sites().at(1);
        paperlark::testing::TestServer server;
        paperlark::testing::serve_site(server, site);
        state().toc_address = server.url(site.contents_path);
        m_window->push();
        // Triggered directly, without opening the menu. The request and the filling of the list
        // are finished when it returns.
        find<QAction>("detect_contents")->trigger();
        auto* list = find<QListWidget>("m_list");
        QCOMPARE(list->count(), int(site.chapters.size()));
        // The count alone could be met by the wrong links, so the first title is compared as well.
        QCOMPARE(list->item(0)->text(), QString::fromStdString(site.chapters.front().title));
        QCOMPARE(state().list_mode, paperlark::ListMode::Detected);
    }

    // The encoding found goes into the box, which the window shows, and the list follows.
    void detectEncodingActionSetsTheBox() {
        paperlark::testing::TestServer server;
        // The page calls itself gb2312, but 镕 is not in that set and is in gbk. So the charset
        // named in the page is not enough to read the title correctly.
        server.serve("/b/",
                     paperlark::codec::encode("<meta charset=gb2312><title>书</title>"
                                              "<dl><dd><a href=1.html>第一章 镕</a></dd></dl>",
                                              "gbk"));
        state().toc_address = server.url("/b/");
        m_window->push();
        find<QAction>("detect_encoding")->trigger();
        QCOMPARE(find<QComboBox>("com")->currentText(), QString("gbk"));
        auto* list = find<QListWidget>("m_list");
        QCOMPARE(list->count(), 1);
        // The list was read again with the encoding found; the rare character proves it.
        QCOMPARE(list->item(0)->text(), QString("第一章 镕"));
    }

    // The dialog's defaults on a stamped book: the preview, less what it strikes through,
    // is the merged book's first chapters line for line.
    void cleanPreviewShowsWhatTheMergeWrites() {
        paperlark::AppState& s = state();
        const QString directory = m_dir->path() + "/preview";
        QDir(m_dir->path()).mkpath("preview");
        s.save_path = directory.toStdString();
        s.book_name = "书";
        const std::vector<std::string> book = paperlark::testing::mirrored_book(true);
        for (std::size_t i = 0; i < book.size(); ++i) {
            // The vector counts from 0 and the files from 1: book[0] becomes 0001.txt.
            QFile chapter(directory + QStringLiteral("/%1.txt").arg(i + 1, 4, 10, QChar('0')));
            QVERIFY(chapter.open(QIODevice::WriteOnly));
            chapter.write(QByteArray::fromStdString(book[i]));
        }
        m_window->push();
        QString kept, count;
        QStringList boxes;
        QTimer answer;
        connect(&answer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            // `count` stays empty until the dialog has been dealt with. After that the timer
            // answers the message boxes of the merge.
            if (modal && modal->objectName() == "clean_dialog" && count.isEmpty()) {
                auto* label = modal->findChild<QLabel*>("removal_count");
                // The label changes to these words when the counting is done. Until then the tick
                // gives up and the next one looks again, so the dialog's event loop is not
                // blocked.
                if (!label->text().startsWith("合并时将删除")) return;
                count = label->text();
                const QTextDocument* preview = modal->findChild<QTextEdit*>("preview")->document();
                // A block is a paragraph, and a fragment is a run of text in one format. What the
                // merge will remove is marked by the strike-out format, so the other runs together
                // are the text that stays.
                for (QTextBlock block = preview->begin(); block.isValid(); block = block.next()) {
                    for (auto it = block.begin(); !it.atEnd(); ++it) {
                        if (!it.fragment().charFormat().fontStrikeOut())
                            kept += it.fragment().text();
                    }
                    // The blocks carry no line break of their own, so one is added for the
                    // comparison by lines.
                    kept += '\n';
                }
                modal->findChild<QPushButton*>("clean_merge")->click();
            } else {
                // Notes the text and takes the last button.
                answer_open_box(boxes, true, true);
            }
        });
        answer.start(20);
        find<QAction>("clean_merge")->trigger();
        QCOMPARE(count, QString("合并时将删除 26 行、5 处段落中的片段。"));
        const auto lines = [](QString text) {
            // Line breaks inside one paragraph are stored as a separator character and have to
            // count as line ends too. Empty lines are dropped, so both sides are compared by their
            // text alone.
            text.replace(QChar::LineSeparator, '\n');
            return text.split('\n', Qt::SkipEmptyParts);
        };
        QFile merged(directory + "/书.txt");
        QVERIFY(merged.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(merged.readAll());
        const QStringList shown = lines(kept);
        // Guards the comparison below, which two empty lists would also pass.
        QVERIFY(shown.size() > 10);
        // The preview covers the first three chapters, so the book is cut where the fourth begins.
        QCOMPARE(shown, lines(text.left(text.indexOf("第4章"))));
        QVERIFY(shown.join('\n').contains("　　云海翻涌"));
    }

    // A slow rule: the preview that opens with the dialog gives it little time, and it
    // stops before the chapters' last lines; the count judges the preview again as the
    // merge will, and the preview then strikes what the merge leaves out.
    void cleanPreviewOfASlowRuleIsTheMerges() {
        paperlark::AppState& s = state();
        const QString directory = m_dir->path() + "/slow";
        QDir(m_dir->path()).mkpath("slow");
        s.save_path = directory.toStdString();
        s.book_name = "书";
        QFile rules(directory + "/@ clean.txt");
        QVERIFY(rules.open(QIODevice::WriteOnly));
        rules.write("re:(.*)(.*)(.*)#\n");
        // Closed at once, so the text is on disk before the dialog reads it.
        rules.close();
        for (int n = 1; n <= 3; ++n) {
            QFile chapter(directory + QStringLiteral("/%1.txt").arg(n, 4, 10, QChar('0')));
            QVERIFY(chapter.open(QIODevice::WriteOnly));
            QString text = QStringLiteral("第%1章\n").arg(n);
            // These five lines have no "#" and use up the time of the rule before it reaches the
            // one line that matches.
            for (int line = 0; line < 5; ++line)
                text += QStringLiteral(
                            "　　山风穿过松林，少年握紧手中的长剑，他望向远处若隐若现的灯火，"
                            "心中默念师父临别时的嘱托，前路漫漫%1。\n")
                            .arg(line);
            text += QStringLiteral("　　第%1章完#\n").arg(n);
            chapter.write(text.toUtf8());
        }
        m_window->push();
        QStringList struck_at_once, struck_counted, boxes;
        // Collects the struck-out runs, one entry for each, so whole lines can be compared.
        const auto struck = [](QWidget* modal) {
            QStringList out;
            const QTextDocument* preview = modal->findChild<QTextEdit*>("preview")->document();
            for (QTextBlock block = preview->begin(); block.isValid(); block = block.next()) {
                for (auto it = block.begin(); !it.atEnd(); ++it) {
                    if (it.fragment().charFormat().fontStrikeOut()) out << it.fragment().text();
                }
            }
            return out;
        };
        QTimer answer;
        connect(&answer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && modal->objectName() == "clean_dialog" && struck_counted.isEmpty()) {
                // The empty string keeps the list from being empty even when nothing was struck
                // out, so this first look is taken only once.
                if (struck_at_once.isEmpty()) struck_at_once << struck(modal) << "";
                auto* label = modal->findChild<QLabel*>("removal_count");
                if (!label->text().startsWith("合并时将删除")) return;
                // Taken after the count, when the preview has been judged again. A non-empty
                // result also tells the next ticks that the dialog is done.
                struck_counted = struck(modal);
                modal->findChild<QPushButton*>("clean_merge")->click();
            } else {
                answer_open_box(boxes, true, true);
            }
        });
        answer.start(20);
        find<QAction>("clean_merge")->trigger();
        // At once, the first chapter's last line was not reached.
        QVERIFY2(!struck_at_once.contains("　　第1章完#"), qPrintable(struck_at_once.join('|')));
        // The closing line of each of the three chapters is the only one with a "#".
        QCOMPARE(struck_counted, QStringList({"　　第1章完#", "　　第2章完#", "　　第3章完#"}));
        QFile merged(directory + "/书.txt");
        QVERIFY(merged.open(QIODevice::ReadOnly));
        QVERIFY(!merged.readAll().contains("完#"));
    }

    // The cleaning dialog: a found line unchecked, one that reads like a pattern checked, a
    // rule added, merged; the preview strikes through what the merge leaves out.
    void cleanDialogChoosesWhatTheBookLoses() {
        paperlark::AppState& s = state();
        const QString directory = m_dir->path() + "/clean";
        QDir(m_dir->path()).mkpath("clean");
        s.save_path = directory.toStdString();
        s.book_name = "书";
        const std::vector<std::string> book = paperlark::testing::stamped_book();
        for (std::size_t i = 0; i < book.size(); ++i) {
            QFile chapter(directory + QStringLiteral("/%1.txt").arg(i + 1, 4, 10, QChar('0')));
            QVERIFY(chapter.open(QIODevice::WriteOnly));
            // The added line reads like a rule. As a pattern it would match any line, and as plain
            // text only itself.
            chapter.write(QByteArray::fromStdString(book[i] + "re:.*\n"));
        }
        m_window->push();
        bool dialog_seen = false;
        QString count, errors;
        QSet<QString> struck;
        QStringList boxes;
        QTimer answer;
        connect(&answer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && modal->objectName() == "clean_dialog" && !dialog_seen) {
                // Set before the work, because the waits below run the event loop and this timer
                // could come round again.
                dialog_seen = true;
                auto* found = modal->findChild<QListWidget*>("found_lines");
                // The two lines are found by their text, as their rows depend on how the dialog
                // orders what it found.
                for (int i = 0; i < found->count(); ++i) {
                    if (found->item(i)->text().contains("biquge.la"))
                        found->item(i)->setCheckState(Qt::Unchecked);
                    if (found->item(i)->text().endsWith("re:.*"))
                        found->item(i)->setCheckState(Qt::Checked);
                }
                // The first rule has a half-width "!" and no indent, yet has to strike the
                // indented line with the full-width mark. The second has an unclosed bracket and
                // must be reported without disabling the first.
                modal->findChild<QPlainTextEdit*>("rules")->setPlainText("re:^叮!.*$\nre:(坏");
                QTest::qWait(400);  // the view follows a pause in typing
                const QTextDocument* preview = modal->findChild<QTextEdit*>("preview")->document();
                for (QTextBlock block = preview->begin(); block.isValid(); block = block.next()) {
                    for (auto it = block.begin(); !it.atEnd(); ++it) {
                        if (it.fragment().charFormat().fontStrikeOut())
                            struck << it.fragment().text();
                    }
                }
                // Counted on a thread of its own.
                auto* label = modal->findChild<QLabel*>("removal_count");
                const bool counted =
                    QTest::qWaitFor([label] { return label->text().startsWith("合并时将删除"); });
                // A wait that ran out gives a text of its own, so the comparison fails with a
                // clear reason.
                count = counted ? label->text() : QString("not counted");
                // Read before the click, as the dialog and its labels may not outlast it.
                errors = modal->findChild<QLabel*>("rule_errors")->text();
                modal->findChild<QPushButton*>("clean_merge")->click();
            } else {
                answer_open_box(boxes, true, true);
            }
        });
        answer.start(20);
        find<QAction>("clean_merge")->trigger();
        QVERIFY(dialog_seen);
        QVERIFY2(errors.contains("re:(坏"), qPrintable(errors));
        // Struck through in the first chapters: the stamps at their start and end, 叮 by the
        // new rule, and the found line "re:.*" as the plain text it is, not as a pattern.
        const QSet<QString> expected = {"请记住本书首发域名：ｂｉｑｕｇｅ．ｃｏｍ",
                                        "手机版阅读网址：m.bi\u200Bquge.com",
                                        "　　叮！系统提示：任务完成。", "re:.*"};
        // A set, because the same stamp is struck in several of the chapters shown.
        QCOMPARE(struck, expected);
        // 10 + 10 + 4 stamp lines, 4 by the rule, 10 "re:.*"; the fragment was unchecked.
        QCOMPARE(count, QString("合并时将删除 38 行、0 处段落中的片段。"));
        QFile merged(directory + "/书.txt");
        QVERIFY(merged.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(merged.readAll());
        QVERIFY(!text.contains("ｂｉｑｕｇｅ"));
        // This line was unchecked in the dialog, so the book keeps it.
        QVERIFY(text.contains("biquge.la"));
        QVERIFY(!text.contains("叮！"));
        // Also has a full-width "！" but does not begin with 叮, so the added rule leaves it.
        QVERIFY(text.contains("“师父！”"));
        QVERIFY(!text.contains("re:.*"));
        // The story has one such line in each of the 10 chapters, and none was lost to the rules.
        QCOMPARE(text.count("山风穿过松林"), 10);
        // The rules of the dialog are kept beside the chapters for the next merge.
        QVERIFY(QFile::exists(directory + "/@ clean.txt"));
    }

    // The count over the book runs off the window's thread: the dialog shows at once and
    // the event loop keeps turning while the label shows the progress; a rule added during
    // the count starts it afresh; a pattern too slow over the book is stopped and marked,
    // and the count ends with the other rule's lines.
    void cleanDialogCountsWhileTheWindowTurns() {
        const QString directory = m_dir->path() + "/runaway";
        write_runaway_book(directory);
        bool dialog_seen = false;
        int turns_while_counting = 0;
        QString progress, count, errors;
        // Static, so the lambdas can use it without capturing it, and compiled once. It matches
        // only the wording with numbers, as in 12/100.
        static const QRegularExpression counting(
            QStringLiteral("^正在统计合并时将删除的内容：\\d+/\\d+……$"));
        // A timer of its own, because the answering one stays inside its slot during the long
        // waits. That this one goes on firing is the proof that the event loop turns.
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&] {
            auto* modal = QApplication::activeModalWidget();
            if (!modal || modal->objectName() != "clean_dialog") return;
            const QString text = modal->findChild<QLabel*>("removal_count")->text();
            if (!text.startsWith("正在统计")) return;
            ++turns_while_counting;
            if (counting.match(text).hasMatch()) progress = text;
        });
        ticker.start(5);
        QTimer answer;
        connect(&answer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal->objectName() != "clean_dialog" || dialog_seen) return;
            dialog_seen = true;
            auto* label = modal->findChild<QLabel*>("removal_count");
            // Waits until numbers are shown, so the new rules arrive in the middle of a count and
            // must start it again.
            if (QTest::qWaitFor([label] { return counting.match(label->text()).hasMatch(); }))
                modal->findChild<QPlainTextEdit*>("rules")->setPlainText(
                    "re:(.*)(.*)(.*)#\nre:.*·0$");
            // Two minutes is only an upper limit for slow machines; the wait ends as soon as the
            // total is shown.
            const bool counted = QTest::qWaitFor(
                [label] { return label->text().startsWith("合并时将删除"); }, 120000);
            count = counted ? label->text() : QString("not counted");
            errors = modal->findChild<QLabel*>("rule_errors")->text();
            // Cancelled, so nothing is merged and no further box needs an answer.
            modal->findChild<QPushButton*>("clean_cancel")->click();
        });
        answer.start(5);
        find<QAction>("clean_merge")->trigger();
        QVERIFY(dialog_seen);
        // Two ticks show that the loop came round again during the count. One could come from the
        // opening of the dialog alone.
        QVERIFY2(turns_while_counting >= 2, qPrintable(QString::number(turns_while_counting)));
        QVERIFY2(!progress.isEmpty(), "no progress shown");
        // The added rule takes one line from each of the 100 chapters: "1·0" ends in "·0" but
        // "1·10" does not.
        QCOMPARE(count, QString("合并时将删除 100 行、0 处段落中的片段。"));
        // The slow rule is named in the label and dropped, so it adds nothing to the total.
        QCOMPARE(errors, QString("规则“re:(.*)(.*)(.*)#”：匹配用时过长，已停用，已忽略。"));
    }

    // Closing the window while the dialog counts, or while the merge cleans the chapters,
    // ends the work: the window goes, and no file changes.
    void closingDuringTheCleaningEndsIt_data() {
        // false closes the window while the dialog counts; true first starts the merge and closes
        // the window while the chapters are being cleaned.
        QTest::addColumn<bool>("merging");
        QTest::newRow("count") << false;
        QTest::newRow("merge") << true;
    }
    void closingDuringTheCleaningEndsIt() {
        QFETCH(bool, merging);
        const QString directory = m_dir->path() + "/runaway";
        write_runaway_book(directory);
        // Taken before the dialog opens. Together with the contents of the book and of the rules
        // compared below, it shows that nothing was added, removed or rewritten.
        const QStringList before = QDir(directory).entryList(QDir::Files);
        bool closed = false;
        QTimer poll;
        connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && modal->objectName() == "clean_dialog") {
                if (!merging && !closed &&
                    modal->findChild<QLabel*>("removal_count")->text().startsWith("正在统计")) {
                    // Set before close(), which may process events: a further tick must not close
                    // the window a second time.
                    closed = true;
                    m_window->close();
                } else if (merging) {
                    // Starts the merge without waiting for the count. The branch below then
                    // watches the status for the cleaning.
                    modal->findChild<QPushButton*>("clean_merge")->click();
                }
            } else if (merging && !closed && state().status_text.starts_with("正在清理广告：")) {
                closed = true;
                m_window->close();
            }
        });
        poll.start(5);
        find<QAction>("clean_merge")->trigger();
        // Makes sure that the moment meant was reached. A merge that ended before it would leave
        // this false.
        QVERIFY(closed);
        QVERIFY(!m_window->isVisible());
        QCOMPARE(QDir(directory).entryList(QDir::Files), before);
        QFile book(directory + "/书.txt");
        QVERIFY(book.open(QIODevice::ReadOnly));
        QCOMPARE(book.readAll(), QByteArray("旧书"));
        QFile rules(directory + "/@ clean.txt");
        QVERIFY(rules.open(QIODevice::ReadOnly));
        QCOMPARE(rules.readAll(), QByteArray("re:(.*)(.*)(.*)#\n"));
    }

    void contextMenusOfferTheirActions() {
        paperlark::AppState& s = state();
        s.toc_address = "http://h/b/";
        s.save_path = (m_dir->path() + "/out").toStdString();
        s.book_name = "书";
        s.list.append("第1章", "1.html", 1);
        s.list.append("第2章", "2.html", 2);
        m_window->push();
        QDir(m_dir->path()).mkpath("out");
        QFile soup(m_dir->path() + "/out/@ soup.log");
        // The log names chapter 1 by its address, which is toc_address followed by the row's
        // "1.html", so that row counts as fetched already.
        QVERIFY(soup.open(QIODevice::WriteOnly));
        // The records are in DEF_CODE, gbk in these settings.
        soup.write(QByteArray::fromStdString(paperlark::codec::encode(
            "[0001]\n章节名=第1章\n网址=http://h/b/1.html\n时间=2026-12-15 08:09:10\n"
            "字符数=3\n\n",
            "gbk")));
        soup.close();
        // Only chapter 2 has a file, so the merges below find exactly one chapter.
        QFile chapter(m_dir->path() + "/out/0002 第2章.txt");
        QVERIFY(chapter.open(QIODevice::WriteOnly));
        chapter.write("第2章\n二");
        chapter.close();

        // Each row names a widget, its menu and the captions expected there, in the order of the
        // menu.
        const struct {
            const char* widget;
            const char* menu;
            QStringList actions;
        } menus[] = {
            {"m_list", "m_list_menu", {"只保留新章节(&N)"}},
            {"btn_get", "btn_get_menu", {"智能识别目录(&S)", "自动识别编码(&D)"}},
            {"btn_merge",
             "btn_merge_menu",
             {"追加到已有书籍(&A)", "合并为EPUB电子书(&E)", "清理广告后合并(&C)…"}},
        };
        for (const auto& m : menus) {
            auto* widget = find<QWidget>(m.widget);
            QVERIFY(widget->toolTip().startsWith("右键菜单："));
            auto* menu = find<QMenu>(m.menu);
            QVERIFY(menu);
            // Sent as the menu key sends it, with Keyboard as the reason, so no mouse click is
            // involved.
            QContextMenuEvent by_key(QContextMenuEvent::Keyboard, QPoint(5, 5),
                                     widget->mapToGlobal(QPoint(5, 5)));
            QApplication::sendEvent(widget, &by_key);
            // The menu may appear a little after the event, so the check is repeated until it
            // holds or times out.
            QTRY_VERIFY(menu->isVisible());
            QStringList texts;
            for (QAction* action : menu->actions()) {
                texts << action->text();
                QVERIFY(action->isEnabled());
            }
            QCOMPARE(texts, m.actions);
            // Closed before the next round, as an open popup would take the input meant for the
            // other widgets.
            menu->close();
        }
        QVERIFY(find<QWidget>("btn_merge")->toolTip().contains("合并为EPUB电子书"));
        QStringList asked;  // every box, answered with its last button
        QTimer answer;
        connect(&answer, &QTimer::timeout, [&asked] { answer_open_box(asked, true, true); });
        answer.start(10);
        // The first action of the list menu, 只保留新章节. It has to work without asking anything.
        find<QMenu>("m_list_menu")->actions().front()->trigger();
        QVERIFY(asked.isEmpty());
        // Chapter 1 went because of the log. Chapter 2 stays although its text file exists, as the
        // log does not name it.
        QCOMPARE(s.list.rows, std::vector<std::string>{"第2章"});
        QCOMPARE(find<QLabel>("lblStatus")->text(),
                 QString("已移除已抓取的章节1篇，余下新章节1篇。"));

        // An earlier book with chapter 1 in it, so appending can be told from writing the book
        // anew.
        QFile book(m_dir->path() + "/out/书.txt");  // merged before
        QVERIFY(book.open(QIODevice::WriteOnly));
        book.write("第1章\n一\n");
        book.close();
        find<QMenu>("btn_merge_menu")->actions().front()->trigger();
        QCOMPARE(asked.size(), 1);
        QVERIFY(asked.front().contains("合并文件成功"));
        QVERIFY(book.open(QIODevice::ReadOnly));
        // The old text stays as it was and chapter 2 follows directly: the line break between them
        // is the one the old book ended with.
        QCOMPARE(book.readAll(), QByteArray("第1章\n一\n第2章\n二"));
        book.close();

        // Emptied, so that the count below covers the boxes of this action alone.
        asked.clear();
        find<QAction>("merge_epub")->trigger();
        QCOMPARE(asked.size(), 1);
        // One chapter: the merged 书.txt in the same directory is not taken for another.
        QVERIFY(asked.front().contains("电子书生成成功，一共合并1个章节"));
        QFile epub(m_dir->path() + "/out/书.epub");
        QVERIFY(epub.open(QIODevice::ReadOnly));
        // A ZIP entry has a header of 30 bytes, then its name, here 8 bytes, then its data, here
        // 20: 58 in all. EPUB wants this entry first and uncompressed, so both words can be read
        // right there.
        QCOMPARE(epub.read(58).mid(30), QByteArray("mimetypeapplication/epub+zip"));
        QCOMPARE(find<QLabel>("lblStatus")->text(),
                 "合并完成！一共合并章节1篇。请查看文件“" + m_dir->path() + "/out/书.epub”");
    }

    void getButtonRunsItsHandler() {
        std::optional<ShownBox> shown;
        // The address box is empty in a new window, so the handler can only answer with its
        // notice.
        answer_next_box(m_window.get(), "确定", shown);
        QTest::mouseClick(find<QPushButton>("btn_get"), Qt::LeftButton);
        QVERIFY(shown);
        QCOMPARE(shown->title, QString("获取章节"));
        QCOMPARE(shown->text, QString("请先输入要抓取书籍目录页的网址！"));
    }

    void sitePickSetsTheEncodingBeforeAsking() {
        auto* com = find<QComboBox>("com");
        auto* sites = find<QComboBox>("com_web");
        QString encoding_while_asked;
        std::optional<ShownBox> shown;
        answer_next_box(m_window.get(), "否", shown,
                        [&] { encoding_while_asked = shown_text(com); });
        sites->setFocus();
        QTest::keyClick(sites, Qt::Key_Down);  // picks "甲站  (gbk)"
        QVERIFY(shown);
        QCOMPARE(shown->title, QString("打开网址"));
        // The name loses its "(gbk)" but keeps the two blanks before it.
        QCOMPARE(shown->text, QString("是否要在浏览器中打开【甲站  】“http://a.example/”网页?"));
        QCOMPARE(shown->buttons, QStringList({"取消", "否", "是"}));
        QCOMPARE(encoding_while_asked, QString("gbk"));
        QCOMPARE(shown_text(com), QString("gbk"));
        QVERIFY(!com->isEditable());  // still the read-only box of the start
        QCOMPARE(shown_text(sites), QString("甲站  (gbk)"));

        // The entry already shown asks again.
        shown.reset();
        // The helper answers a single box, so it has to be set up again for the next pick.
        answer_next_box(m_window.get(), "取消", shown);
        QTest::keyClick(sites, Qt::Key_Down);
        QVERIFY(shown);
        QCOMPARE(shown_text(sites), QString("乙站  (utf-8)"));
        QCOMPARE(shown_text(com), QString("utf-8"));
    }

    void oneClickQuestionColoursTheEncodingLabel() {
        paperlark::testing::TestServer server;
        // One chapter is enough to take the one-click run as far as its question.
        server.serve("/b/", "<title>书</title><dd><a href=1.html>第1章</a></dd>");
        state().toc_address = server.url("/b/");
        state().save_path = (m_dir->path() + "/out").toStdString();
        m_window->push();
        auto* l2 = find<QLabel>("l2");
        QColor while_asked;
        std::optional<ShownBox> shown;
        answer_next_box(m_window.get(), "取消", shown,
                        [&] { while_asked = text_colour(l2, QPalette::WindowText); });
        QTest::mouseClick(find<QPushButton>("btn_lazy"), Qt::LeftButton);
        QVERIFY(shown);
        QCOMPARE(shown->title, QString("一键抓取"));
        QCOMPARE(while_asked, QColor(Qt::red));
        QCOMPARE(text_colour(l2, QPalette::WindowText), QColor(Qt::black));
        // The contents were read before the question, and cancelling keeps the list while the run
        // itself goes back to its idle step.
        QCOMPARE(find<QListWidget>("m_list")->count(), 1);
        QCOMPARE(state().one_click_step, OneClickStep::Idle);
    }

    void listButtonsMoveTheSelectionIntoView() {
        auto& list = state().list;
        for (int i = 0; i < 100; ++i) list.append("第" + std::to_string(i + 1) + "章", "", i + 1);
        // Row 90 holds 第91章, as rows count from 0 and titles from 1.
        list.selection = {90};
        list.changed();
        m_window->process_events();
        auto* box = find<QListWidget>("m_list");
        const auto visible = [box](int row) {
            // A row counts as visible when any part of it lies inside the viewport.
            return box->viewport()->rect().intersects(box->visualItemRect(box->item(row)));
        };
        // Takes row 0 out of view first, so that the button has to scroll for the check to pass.
        box->scrollToBottom();
        QVERIFY(!visible(0));

        QTest::mouseClick(find<QPushButton>("btn_top"), Qt::LeftButton);
        QCOMPARE(box->item(0)->text(), QString("第91章"));
        QVERIFY(box->item(0)->isSelected());
        QVERIFY(visible(0));

        QTest::mouseClick(find<QPushButton>("btn_bottom"), Qt::LeftButton);
        // Row 99 is the last of the 100. The selection moves with the chapter, so the delete below
        // removes this one.
        QCOMPARE(box->item(99)->text(), QString("第91章"));
        QVERIFY(box->item(99)->isSelected());
        QVERIFY(visible(99));

        QTest::mouseClick(find<QPushButton>("btn_del"), Qt::LeftButton);
        QCOMPARE(box->count(), 99);
        QCOMPARE(find<QLabel>("lblStatus")->text(), QString("当前章节共 99 篇，删除章节共1篇。"));
    }

    // The icon of the installed entry, on the window and on message boxes alike.
    void applicationIdentity() {
        // Called here because QTEST_MAIN brings its own main(), in which the program's start-up
        // does not run.
        paperlark::set_application_identity();
        QCOMPARE(QGuiApplication::desktopFileName(), QString(PAPERLARK_APP_ID));
        for (const int size : {16, 32, 256}) {
            const QPixmap pixmap = QApplication::windowIcon().pixmap(QSize(size, size));
            // The pixmap has to come out at exactly the size asked for, not at the nearest smaller
            // one.
            QCOMPARE(pixmap.size(), QSize(size, size));
            // The corner is transparent, and the page white below its lines.
            const QImage image = pixmap.toImage();
            QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
            // The point is given as a share of the size, so the same spot is tested at each: (4,
            // 12) at 16 and (76, 192) at 256.
            QCOMPARE(image.pixelColor(size * 3 / 10, size * 3 / 4), QColor(Qt::white));
        }
        QVERIFY(!m_window->windowIcon().isNull());
        QMessageBox box(QMessageBox::Information, "提示", "x");
        // Equal cache keys mean the very same icon data, not just one that looks alike.
        QCOMPARE(box.windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
    }
};

// Creates the QApplication and runs the private slots as tests, each between init() and cleanup().
// A slot ending in _data supplies the rows for the test of the same name.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
