/*
 * Runs the merge button's handler on a small tree of chapter files and checks the joined text, the
 * boxes shown, which files survive and whether the crawl is closed. The fixture builds the tree
 * and a state that looks like a running crawl, and each test changes one side of that, either the
 * files or the state, before calling the handler. A successful merge writes the book first, then
 * asks about deletion, and closes the crawl whatever the answer. A refused one shows a single
 * message and leaves files and state alone.
 */
#include "book/merge.h"
#include "state/admission.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "actions/oneclick.h"
#include "base/codec.h"
#include "crawl/crawl.h"
#include "crawl/retry.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace paperlark {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Six entries in the save directory: three text files, one of them with an upper-case extension,
// two logs that are no chapters, and "sub" with a fourth chapter. The files are created out of
// order, so the order of the book cannot come from the order of creation.
class Merge : public ::testing::Test {
  protected:
    Merge() : app(ui) {
        fs::create_directories(dir / "sub");
        write_file(dir / "2 b.txt", "二\r\n");
        write_file(dir / "1 a.txt", "一\n");
        write_file(dir / "Notes.TXT", "no final break");
        write_file(dir / "x.log", "log");
        write_file(dir / "@ error.log", "");
        write_file(dir / "sub" / "3 c.txt", "三\r四\n");
        app.state.save_path = dir.path().string();
        // The slash and the colon cannot stay in the file name; each becomes a space, giving "书 名
        // 甲.txt".
        app.state.book_name = "书/名:甲";
        app.state.crawl_state = CrawlState::Running;
        app.state.looks.retry_colour = Colour::Red;
        app.state.looks.merge_colour = Colour::Red;
        app.state.looks.enabled.fill(false);
    }
    std::string book() const { return read_file(dir / "书 名 甲.txt"); }
    std::string book_shown() const { return dir.path().string() + "/书 名 甲.txt"; }

    testing::ScriptedUi ui;
    testing::TempDir dir;
    App app;
};

TEST_F(Merge, JoinsTheTreeInOrderAndAsks) {
    but_merge_clicked(app);
    // CR LF and a lone CR both become LF. No break is added between files: "no final break" has
    // none, so "三" follows it directly.
    EXPECT_EQ(book(), "一\n二\nno final break三\n四\n");
    EXPECT_EQ(app.state.status_text, "合并完成！一共合并章节4篇。请查看文件“" + book_shown() + "”");
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].kind, testing::ShownBox::YesNo);
    EXPECT_EQ(ui.shown[0].title, "合并文件");
    EXPECT_EQ(ui.shown[0].text,
              "“" + book_shown() + "”合并文件成功，一共合并4个章节。\n是否删除所有章节文件？");

    // Answered No: every file stays; the crawl is closed all the same.
    EXPECT_TRUE(fs::exists(dir / "1 a.txt"));
    EXPECT_TRUE(fs::exists(dir / "sub" / "3 c.txt"));
    EXPECT_EQ(app.state.crawl_state, CrawlState::Idle);
    EXPECT_EQ(app.state.start_button_text, "④ 开始抓取");
    for (bool enabled : app.state.looks.enabled) EXPECT_TRUE(enabled);
    EXPECT_EQ(app.state.looks.retry_colour, Colour::Black);
    EXPECT_EQ(app.state.looks.merge_colour, Colour::Black);
}

TEST_F(Merge, YesDeletesTheCollectedFilesAndASecondMergeLeavesTheBookAlone) {
    but_merge_clicked(app);
    const std::string first = book();
    // Sorts between "2 b.txt" and "Notes.TXT", which is where its text must turn up in the second
    // book.
    write_file(dir / "4 d.txt", "五\n");
    // Scripted after the first merge, which was therefore answered No and kept its chapters.
    ui.yes_no_answers = {true};
    but_merge_clicked(app);  // the earlier book is neither read nor deleted
    EXPECT_EQ(first, "一\n二\nno final break三\n四\n");
    EXPECT_EQ(book(), "一\n二\n五\nno final break三\n四\n");
    for (const char* gone : {"1 a.txt", "2 b.txt", "Notes.TXT", "4 d.txt", "sub/3 c.txt"}) {
        EXPECT_FALSE(fs::exists(dir / gone)) << gone;
    }
    // Only files collected as chapters are deleted; the logs and the book itself stay.
    for (const char* kept : {"x.log", "@ error.log", "书 名 甲.txt"}) {
        EXPECT_TRUE(fs::exists(dir / kept)) << kept;
    }
}

TEST_F(Merge, AClickWhileItWaitsAtTheStatusLineIsIgnored) {
    // Neither a second merge nor a crawl whose files the deletion would take.
    app.state.crawl_state = CrawlState::Idle;
    // The commands go through run_command, as real clicks would, and not straight to the handlers,
    // since it is the admission step that has to turn them away during a merge.
    ui.clicks_at[1] = [&] {
        run_command(app, Command::Merge, &but_merge_clicked);
        run_command(app, Command::StartStop, &but_go_clicked);
        run_command(app, Command::Retry, &but_retry_clicked);
        run_command(app, Command::OneClick, &btn_lazy_clicked);
        fs::remove(dir / "2 b.txt");  // gone before the deletion: counts as deleted
    };
    ui.yes_no_answers = {true};
    but_merge_clicked(app);
    // Had one of the clicks been let in, a second box could have appeared; the only one is the
    // merge's own question.
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].kind, testing::ShownBox::YesNo);
    // The text of "2 b.txt" is in the book although the file was removed during the wait, so it
    // had been read by then.
    EXPECT_EQ(book(), "一\n二\nno final break三\n四\n");
    EXPECT_FALSE(fs::exists(dir / "1 a.txt"));
    EXPECT_FALSE(app.state.merging);
}

TEST_F(Merge, SavePathEndingInASeparator) {
    app.state.save_path += "/";
    but_merge_clicked(app);
    // The opening quotation mark takes three bytes in UTF-8, hence the 3. book_shown() has a
    // single slash before the name, so a doubled separator would fail here.
    EXPECT_EQ(ui.shown.at(0).text.substr(0, book_shown().size() + 3), "“" + book_shown());
    EXPECT_EQ(book(), "一\n二\nno final break三\n四\n");
}

TEST_F(Merge, WritesTheBookInTheEncodingNameWithLineFeeds) {
    fs::remove(dir / "Notes.TXT");
    fs::remove_all(dir / "sub");
    for (const char* encoding : {"gbk", "GB18030", "Unicode", "utf-8"}) {
        SCOPED_TRACE(encoding);
        // Both files are written anew for each encoding. The book of the previous pass is still in
        // the directory and must not be taken for a chapter.
        write_file(dir / "1 a.txt", codec::encode("第一章\r\n甲\r乙", encoding));
        write_file(dir / "2 b.txt", codec::encode("\r\n第二章\n", encoding));
        app.state.encoding = encoding;
        but_merge_clicked(app);
        // One byte-order mark at the start for "Unicode", none in between.
        EXPECT_EQ(book(), codec::encode("第一章\n甲\n乙\n第二章\n", encoding));
    }
}

// Each case sets path, name and encoding together, so nothing carries over from the case before.
// The first has both a short path and an empty name, which fixes the order of the checks: the path
// is reported first.
TEST_F(Merge, ForeseenRefusalsChangeNothing) {
    struct Case {
        const char* name;
        std::string path;
        std::string book_name;
        std::string encoding;
        std::string message;
    } cases[] = {
        {"short path first", "x", "", "utf-8", "请先指定要保存的目录！"},
        {"no book name", dir.path().string(), "", "utf-8", "请先输入书籍名称！"},
        {"missing directory", (dir / "nowhere").string(), "书", "utf-8",
         "指定的保存路径中未找到章节文件！\n请检查保存路径是否正确！"},
        {"undecodable file", dir.path().string(), "书", "gbk",
         "文件“" + dir.path().string() +
             "/1 a.txt”无法按“gbk”编码读取。合并已取消，所有文件均未改动。"},
        {"unknown encoding", dir.path().string(), "书", "utf-9",
         "无法识别编码“utf-9”，请选择或输入正确的网页编码！"},
    };
    // "一" in UTF-8, E4 B8 80, ends in a byte that GBK cannot decode.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.shown.clear();
        app.state.save_path = c.path;
        app.state.book_name = c.book_name;
        app.state.encoding = c.encoding;
        but_merge_clicked(app);
        ASSERT_EQ(ui.shown.size(), 1u);
        EXPECT_EQ(ui.shown[0].title, "合并文件");
        EXPECT_EQ(ui.shown[0].text, c.message);
        EXPECT_EQ(app.state.crawl_state, CrawlState::Running);
        EXPECT_EQ(app.state.looks.merge_colour, Colour::Red);
        EXPECT_FALSE(fs::exists(dir / "书.txt"));
    }
    // Still zero after all the cases, so every refusal came before the merge reached a point where
    // clicks are let in.
    EXPECT_EQ(ui.event_points, 0);
}

TEST_F(Merge, BookThatCannotBeWrittenLeavesEverythingAsItWas) {
    fs::create_directory(dir / "书 名 甲.txt");  // a directory where the book would go
    but_merge_clicked(app);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text,
              "无法写入文件“" + book_shown() + "”：已有同名的目录。合并已取消，所有文件均未改动。");
    EXPECT_TRUE(fs::exists(dir / "1 a.txt"));
    EXPECT_EQ(app.state.crawl_state, CrawlState::Running);
    // The fixture's six entries and the directory in the book's place; a leftover temporary file
    // would make eight.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 7);
}

TEST_F(Merge, TextEntriesThatAreNoFilesCancelTheMerge) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string reason;
    } cases[] = {
        {"dangling link", [](const fs::path& at) { fs::create_symlink("gone.txt", at); },
         "文件不存在（可能是失效的链接）"},
        {"fifo", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         "不是普通文件"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.shown.clear();
        const fs::path entry = dir / "15 odd.txt";
        c.make(entry);
        but_merge_clicked(app);
        ASSERT_EQ(ui.shown.size(), 1u);
        EXPECT_EQ(ui.shown[0].text, "无法读取文件“" + entry.string() + "”：" + c.reason +
                                        "。合并已取消，所有文件均未改动。");
        EXPECT_FALSE(fs::exists(dir / "书 名 甲.txt"));
        EXPECT_EQ(app.state.crawl_state, CrawlState::Running);
        // Removes the odd entry itself, so the next case starts from the fixture's files again.
        fs::remove(entry);
    }
    // A link to a directory is neither walked nor merged.
    fs::create_directory_symlink(dir / "sub", dir / "linked.txt");
    but_merge_clicked(app);
    // The chapter in "sub" appears once, although "linked.txt" leads to the same directory.
    EXPECT_EQ(book(), "一\n二\nno final break三\n四\n");
}

}  // namespace
}  // namespace paperlark
