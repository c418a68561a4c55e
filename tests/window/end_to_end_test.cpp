// The whole job as a user does it, in the real window offscreen against a local server:
// pick the site (its encoding), type the address, extract, delete a row, type the save
// path, crawl, merge and answer the questions; then every file of the save directory.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <map>
#include <memory>
#include <optional>

#include "base/codec.h"
#include "settings/settings.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "window/fonts.h"
#include "window/main_window.h"

using paperlark::MainWindow;

namespace {

// Answers every modal box that opens, in order, by the caption of a button.
class BoxAnswerer : public QObject {
  public:
    // A message box blocks its caller in a nested event loop, and that loop still fires this
    // timer. So the answerer has to exist before the click or key that opens the box.
    explicit BoxAnswerer(QStringList actions) : m_actions(std::move(actions)) {
        connect(&m_timer, &QTimer::timeout, this, [this] { answer(); });
        m_timer.start(5);
    }
    QStringList seen;  // "title/text"

  private:
    void answer() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        seen << box->windowTitle() + "/" + box->text();
        // With the answers used up, or no button of that caption, the box is closed. It is in
        // `seen` all the same, so an unexpected box fails the comparison instead of hanging the
        // test.
        const QString action = m_actions.isEmpty() ? QString() : m_actions.takeFirst();
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == action) {
                button->click();
                return;
            }
        }
        box->close();
    }

    QStringList m_actions;
    QTimer m_timer;
};

std::string gbk(const std::string& utf8) {
    return paperlark::codec::encode(utf8, "gbk");
}

// Keyed by the bare file name, so a test can check the number of files as well as their bytes.
// Subdirectories are not searched.
std::map<std::string, std::string> files_in(const std::filesystem::path& directory) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        files[entry.path().filename().string()] = paperlark::testing::read_file(entry.path());
    return files;
}

}  // namespace

// The handlers run inside the simulated clicks, so their results can be checked on the next line
// without waiting.
class EndToEndTest : public QObject {
    Q_OBJECT

    QString m_home;

    template <typename W>
    static W* find(MainWindow& window, const char* name) {
        // findChild gives null when either the object name or the widget type does not match.
        return window.findChild<W*>(QString::fromLatin1(name));
    }

  private slots:
    void initTestCase() {
        paperlark::set_application_font();
        m_home = QDir::currentPath();
    }

    void extractEditCrawlAndMerge() {
        paperlark::testing::TempDir dir;
        // The settings file is opened by its bare name, so the temporary directory has to be the
        // current one before the window is made.
        QVERIFY(QDir::setCurrent(QString::fromStdString(dir.path().string())));
        // DEF_CODE is utf-8 and the site is marked (gbk), so the two encodings can be told apart:
        // the logs follow the first, the chapters the second.
        paperlark::testing::write_file(
            dir / "setup.ini",
            "DIGITAL_WIDTH=4\nSAVE_DIRECTORY=\nDEF_URL=\n"
            "DEF_CODE=utf-8\nname=本地站  (gbk)\nsite=http://127.0.0.1/\n");

        // A book in GBK, as many sites still serve them.
        paperlark::testing::TestServer server;
        // The slash in the title stays in the name box but becomes a blank in the name of the
        // merged file.
        std::string toc = "<title>书名：风/雨</title><dl>";
        const char* const numerals[] = {"一", "二", "三", "四"};
        for (int i = 1; i <= 4; ++i) {
            toc += "<dd><a href=\"" + std::to_string(i) + ".html\">第" + std::to_string(i) +
                   "章</a></dd>";
            server.serve("/book/" + std::to_string(i) + ".html",
                         gbk("<div id=\"content\">正文" + std::string(numerals[i - 1]) +
                             "<br/>下一行</div>"));
        }
        server.serve("/book/", gbk(toc + "</dl>"));

        MainWindow window(paperlark::read_settings("setup.ini"), "setup.ini");
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        {
            BoxAnswerer answers({"否"});  // do not open the site in the browser
            auto* sites = find<QComboBox>(window, "com_web");
            sites->setFocus();
            // The first Down picks the only site. The question opens inside this key press.
            QTest::keyClick(sites, Qt::Key_Down);
            // The "(gbk)" is cut from the name in the question, while the two blanks before it
            // stay.
            QCOMPARE(
                answers.seen,
                QStringList{"打开网址/是否要在浏览器中打开【本地站  】“http://127.0.0.1/”网页?"});
        }
        QCOMPARE(find<QComboBox>(window, "com")->currentText(), QString("gbk"));

        const std::string toc_address = server.url("/book/");
        QTest::keyClicks(find<QLineEdit>(window, "m_entry"), QString::fromStdString(toc_address));
        QTest::mouseClick(find<QPushButton>(window, "btn_get"), Qt::LeftButton);
        auto* list = find<QListWidget>(window, "m_list");
        QCOMPARE(list->count(), 4);
        QCOMPARE(find<QLineEdit>(window, "m_name")->text(), QString("书名：风/雨"));

        // Row 1 is the second chapter, as rows count from 0. The click goes to the viewport, whose
        // coordinates visualItemRect uses.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(1)).center());
        QTest::mouseClick(find<QPushButton>(window, "btn_del"), Qt::LeftButton);
        QCOMPARE(list->count(), 3);
        auto* status = find<QLabel>(window, "lblStatus");
        QCOMPARE(status->text(), QString("当前章节共 3 篇，删除章节共1篇。"));

        const std::filesystem::path out = dir / "书库";
        // The Chinese folder name comes from an input method, as when a user types it.
        auto* path_entry = find<QLineEdit>(window, "m_path");
        // The trailing slash lets the committed text complete the path to the directory named in
        // `out`.
        QTest::keyClicks(path_entry, QString::fromStdString(dir.path().string() + "/"));
        QInputMethodEvent typed;
        typed.setCommitString("书库");
        QApplication::sendEvent(path_entry, &typed);
        QTest::mouseClick(find<QPushButton>(window, "btn_start"), Qt::LeftButton);
        QCOMPARE(status->text(), QString("抓取完成！一共抓取章节3篇。"));

        const auto chapter = [](int number, const char* numeral) {
            // A saved chapter is its title, a line break and the text, with <br/> turned into a
            // line break and none at the end.
            return gbk("第" + std::to_string(number) + "章\n正文" + numeral + "\n下一行");
        };
        const auto log_entry = [&](int position, int number) {
            // The 7 characters are 正文 and the numeral (3), the line break (1) and 下一行 (3); the
            // title is not counted.
            return "[000" + std::to_string(position) + "]\n章节名=第" + std::to_string(number) +
                   "章\n网址=" + toc_address + std::to_string(number) +
                   ".html\n时间=T\n字符数=7\n\n";
        };
        const std::string soup = log_entry(1, 1) + log_entry(2, 3) + log_entry(3, 4);
        // Chapters by position: the rows behind the deleted one took the lower numbers.
        auto files = files_in(out);
        // The times differ from run to run, so each well-formed one becomes "T"; a malformed one
        // stays and fails the comparison.
        const auto without_times = [](const std::string& log) {
            return QString::fromStdString(log)
                .replace(QRegularExpression("时间=\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\n"),
                         "时间=T\n")
                .toStdString();
        };
        // Three chapters and the two logs.
        QCOMPARE(files.size(), std::size_t(5));
        QCOMPARE(files["0001 第1章.txt"], chapter(1, "一"));
        QCOMPARE(files["0002 第3章.txt"], chapter(3, "三"));
        QCOMPARE(files["0003 第4章.txt"], chapter(4, "四"));
        QCOMPARE(files["@ error.log"], std::string());
        QCOMPARE(without_times(files["@ soup.log"]), soup);

        // The title's "/" would otherwise split the file name into a directory and a file.
        const std::string book = out.string() + "/书名：风 雨.txt";
        {
            BoxAnswerer answers({"是"});  // delete the chapter files
            QTest::mouseClick(find<QPushButton>(window, "btn_merge"), Qt::LeftButton);
            QCOMPARE(answers.seen,
                     QStringList{QString::fromStdString(
                         "合并文件/“" + book +
                         "”合并文件成功，一共合并3个章节。\n是否删除所有章节文件？")});
        }
        files = files_in(out);
        // The merged book and the two logs are left; the answer 是 removed the three chapter files.
        QCOMPARE(files.size(), std::size_t(3));
        // The merge joins the chapters as they are, with no separator between them.
        QCOMPARE(files["书名：风 雨.txt"], chapter(1, "一") + chapter(3, "三") + chapter(4, "四"));
        QCOMPARE(files["@ error.log"], std::string());
        QCOMPARE(without_times(files["@ soup.log"]), soup);
        QCOMPARE(find<QPushButton>(window, "btn_start")->text(), QString("④ 开始抓取"));
        QVERIFY(find<QPushButton>(window, "btn_get")->isEnabled());

        QDir::setCurrent(m_home);
    }
};

QTEST_MAIN(EndToEndTest)
#include "end_to_end_test.moc"
