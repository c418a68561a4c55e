// Bringing a book up to date: a site of 30 chapters grows to 40; the new chapters are
// crawled alone and added to the book, which ends byte-identical to a one-shot crawl.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstring>

#include "actions/contents.h"
#include "book/merge.h"
#include "chapters/keep_new.h"
#include "crawl/crawl.h"
#include "crawl/retry.h"
#include "retrieval/toc.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace paperlark {
namespace {

namespace fs = std::filesystem;

// Each test drives one small site whose page generator reads the fields below through the captured
// pointer. Assigning to a field between two commands therefore changes what the next request gets,
// which is how the site grows in the middle of a test.
class Update : public ::testing::Test {
  protected:
    Update() {
        server.generate([this](const std::string& path) -> std::optional<testing::Page> {
            if (path == "/book/") return testing::Page{toc_page()};
            // Skips the six characters of "/book/" and lets atoi stop at the first non-digit:
            // "/book/12.html" gives 12.
            const int n = std::atoi(path.c_str() + 6);
            return testing::Page{"<div id=content>第" + std::to_string(n) +
                                 "章正文<br>下一段</div>"};
        });
    }
    // The noise stands between the number and the suffix, so a tab makes the first href
    // "1\t.html".
    std::string toc_page() const {
        std::string page = "<title>书</title>";
        for (int i = 1; i <= chapters; ++i)
            page += "<dd><a href=\"" + std::to_string(i) + href_noise + ".html\">第" +
                    std::to_string(i) + "章</a></dd>";
        return page;
    }
    void prepare(App& app, const fs::path& out) {
        app.state.toc_address = server.url("/book/");
        app.state.save_path = out.string();
    }
    // Extraction, crawl and merge, the delete question answered as given.
    void crawl_and_merge(App& app, testing::ScriptedUi& ui, bool delete_files) {
        get_chapters(app);
        but_go_clicked(app);
        // Queued before the merge starts, since the merge asks its question inside the call and
        // finds the answer there.
        ui.yes_no_answers.push_back(delete_files);
        but_merge_clicked(app);
    }
    // The reference book of the site as it stands at the call, so the chapter count must be set
    // first. It has an App and a directory of its own; a second call in one test crawls into that
    // same directory again.
    std::string one_shot_book() {
        testing::ScriptedUi ui;
        App app(ui);
        prepare(app, dir / "one-shot");
        crawl_and_merge(app, ui, false);
        return testing::read_file(dir / "one-shot" / "书.txt");
    }

    // Limits the contents page alone: a chapter page is generated for whatever number is
    // requested.
    int chapters = 30;
    std::string href_noise;  // in every href, where requests drop it
    testing::TestServer server;
    testing::TempDir dir;
};

TEST_F(Update, NewChaptersAppendedGiveTheBookOfAOneShotCrawl) {
    // The two ways to update differ in what is left on disk. With the files deleted, the book is
    // the only copy of chapters 1 to 30 and the new ones must be appended; with them kept, all 40
    // files are there and a full merge rebuilds the book.
    for (bool deleted : {true, false}) {
        SCOPED_TRACE(deleted ? "chapter files deleted" : "chapter files kept");
        chapters = 30;
        const fs::path out = dir / (deleted ? "deleted" : "kept");
        testing::ScriptedUi ui;
        App app(ui);
        prepare(app, out);
        crawl_and_merge(app, ui, deleted);
        // Confirms that the queued answer took effect, since the branch chosen further down relies
        // on it.
        ASSERT_EQ(fs::exists(out / "0001 第1章.txt"), !deleted);

        chapters = 40;  // the site has grown
        get_chapters(app);
        // Must follow the extraction, which fills the list with all 40 chapters again; this leaves
        // 31 to 40.
        keep_new_chapters(app);
        EXPECT_EQ(app.state.status_text, "已移除已抓取的章节30篇，余下新章节10篇。");
        EXPECT_EQ(app.state.list.numbers.front(), 31);
        but_go_clicked(app);
        EXPECT_TRUE(fs::exists(out / "0040 第40章.txt"));
        ui.yes_no_answers.push_back(true);
        if (deleted) {
            but_append_clicked(app);
        } else {
            but_merge_clicked(app);
        }
        EXPECT_EQ(testing::read_file(out / "书.txt"), one_shot_book());
    }
}

TEST_F(Update, HrefsWithTabsOrLineBreaksAreNotCrawledTwice) {
    chapters = 40;
    // Taken while the hrefs are still plain, so the noisy runs are held to a book made without
    // noise.
    const std::string expected = one_shot_book();
    for (const char* noise : {"\t", "\r\n", "\n\t"}) {
        SCOPED_TRACE(::testing::PrintToString(noise));
        href_noise = noise;
        chapters = 30;
        // The first character is part of the name because length alone is not unique: "\r\n" and
        // "\n\t" both have length 2. A shared directory would let one pass find the record of
        // another.
        const fs::path out = dir / ("noise" + std::to_string(std::strlen(noise)) + noise[0]);
        testing::ScriptedUi ui;
        App app(ui);
        prepare(app, out);
        crawl_and_merge(app, ui, true);

        chapters = 40;
        get_chapters(app);
        keep_new_chapters(app);
        // Noise compared literally would match nothing in the record, and this count of 30 would
        // not come out.
        EXPECT_EQ(app.state.status_text, "已移除已抓取的章节30篇，余下新章节10篇。");
        but_go_clicked(app);
        ui.yes_no_answers.push_back(true);
        but_append_clicked(app);
        EXPECT_EQ(testing::read_file(out / "书.txt"), expected);
    }
}

TEST_F(Update, AppendWithoutTheBookOfTheShownNameNamesTheOtherTextFiles) {
    testing::ScriptedUi ui;
    App app(ui);
    prepare(app, dir / "out");
    get_chapters(app);
    but_go_clicked(app);
    app.state.book_name = "我的书";  // merged under a name of the user's
    ui.yes_no_answers.push_back(true);
    but_merge_clicked(app);
    const std::string book = testing::read_file(dir / "out" / "我的书.txt");
    testing::write_file(dir / "out" / "笔记.txt", "读后感");

    chapters = 32;
    get_chapters(app);  // the name box shows the page title again
    ASSERT_EQ(app.state.book_name, "书");
    keep_new_chapters(app);
    but_go_clicked(app);
    // Boxes from the earlier steps must not count towards the single message expected next.
    ui.shown.clear();
    but_append_clicked(app);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text,
              "未找到要追加的书籍“" + (dir / "out").string() +
                  "/书.txt”。保存目录中有这些不是章节文件的文本文件：“我的书.txt”、“笔记.txt”。"
                  "如果其中有要追加的书籍，请把它的名称（不含“.txt”）填入书籍名称框后再追加。"
                  "合并已取消，所有文件均未改动。");
    EXPECT_EQ(testing::read_file(dir / "out" / "我的书.txt"), book);
    EXPECT_FALSE(fs::exists(dir / "out" / "书.txt"));
    EXPECT_TRUE(fs::exists(dir / "out" / "0032 第32章.txt"));

    // With the name put back (and the notes, a text file too, moved away) it goes ahead.
    fs::remove(dir / "out" / "笔记.txt");
    app.state.book_name = "我的书";
    ui.yes_no_answers.push_back(true);
    // No new crawl is needed: the refused append left the files of chapters 31 and 32 in place,
    // and they are used now.
    but_append_clicked(app);
    EXPECT_EQ(testing::read_file(dir / "out" / "我的书.txt"), one_shot_book());
}

TEST_F(Update, AResumeAfterAnUpdateCrawlKeepsTheNewNumbers) {
    testing::ScriptedUi ui;
    App app(ui);
    prepare(app, dir / "out");
    crawl_and_merge(app, ui, true);
    chapters = 34;
    get_chapters(app);
    keep_new_chapters(app);
    // Set before the crawl because the call below returns only when the crawl has ended. The
    // position is relative to the event points already counted in the first crawl, and a second
    // click on the same button during a crawl stops it.
    ui.clicks_at[ui.event_points + 3] = [&] { but_go_clicked(app); };  // stop at row 2
    but_go_clicked(app);

    testing::ScriptedUi ui2;
    // Only the save path is handed over, so the numbers have to come from what the stopped crawl
    // left on disk.
    App fresh(ui2);
    fresh.state.save_path = app.state.save_path;
    but_retry_clicked(fresh);
    // Numbering by row would give 3 and 4 here; chapters 31 and 32 were finished before the stop.
    EXPECT_EQ(fresh.state.list.numbers, (std::vector<long long>{33, 34}));
    EXPECT_TRUE(fs::exists(dir / "out" / "0034 第34章.txt"));
}

TEST_F(Update, AppendRefusesAChapterAlreadyAtTheEndOfTheBook) {
    testing::ScriptedUi ui;
    App app(ui);
    prepare(app, dir / "out");
    get_chapters(app);
    but_go_clicked(app);
    ui.yes_no_answers.push_back(false);  // keep the chapter files
    but_merge_clicked(app);
    const std::string book = testing::read_file(dir / "out" / "书.txt");

    ui.shown.clear();
    but_append_clicked(app);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text, "文件“" + (dir / "out").string() +
                                    "/0030 第30章.txt”的内容已在书籍“" + (dir / "out").string() +
                                    "/书.txt”的末尾，可能已经追加过。"
                                    "合并已取消，所有文件均未改动。");
    EXPECT_EQ(testing::read_file(dir / "out" / "书.txt"), book);
}

TEST_F(Update, AppendThatCannotBeWrittenLeavesTheBookAsItWas) {
    const fs::path disk = dir / "disk";
    fs::create_directories(disk);
    // Mounting needs privileges that a test run may lack, hence a skip and not a failure.
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=48k") != 0)
        GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    // Unmounts on every way out, including a failed ASSERT, and before the fixture removes the
    // temporary directory. The lazy detach works even if a file on the mount is still open.
    struct Unmount {
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
        fs::path at;
    } unmount{disk};
    // Of the 49152 bytes, the book takes 30720 and the three chapters 6000, leaving 12432 at most;
    // the joined book needs over 36000.
    const std::string old_book(30 * 1024, 'o');
    testing::write_file(disk / "书.txt", old_book);
    for (int i = 1; i <= 3; ++i)
        testing::write_file(disk / ("000" + std::to_string(i) + " 第.txt"), std::string(2000, 'n'));

    testing::ScriptedUi ui;
    App app(ui);
    app.state.save_path = disk.string();
    app.state.book_name = "书";
    but_append_clicked(app);  // the old book and the new one do not fit side by side
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text, "无法写入文件“" + (disk / "书.txt").string() +
                                    "”：磁盘空间不足。合并已取消，所有文件均未改动。");
    EXPECT_EQ(testing::read_file(disk / "书.txt"), old_book);
    EXPECT_TRUE(fs::exists(disk / "0001 第.txt"));
}

}  // namespace
}  // namespace paperlark
