/*
 * Checks how chapters already crawled are recognised from the crawl record and taken off the list.
 * The first test feeds record lines straight into the matcher and asks about single hrefs. The
 * others write a record into the save directory, run the command on a list of five rows and
 * compare the list, the messages and the status text. The record must be in place before the
 * command runs, as it is read during the call. The last test bounds the memory used for a very
 * large record.
 */
#include "chapters/keep_new.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/codec.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace paperlark {
namespace {

// One section of the record, closed by an empty line so that sections can simply be joined. A
// character count of 0 marks a chapter that failed.
std::string entry(int position, const std::string& address, int characters) {
    return "[" + std::to_string(position) + "]\n章节名=x\n网址=" + address +
           "\n时间=2026-12-15 08:09:10\n字符数=" + std::to_string(characters) + "\n\n";
}

// The contents address goes in before any line, and the lines follow in record order.
CrawledChapters read_record(const std::string& toc, const std::string& record) {
    CrawledChapters crawled(toc);
    for (const std::string& line : split_lines(record)) crawled.read_line(line);
    return crawled;
}

TEST(CrawledChapters, MatchesRowsAsTheCrawlJoinsThem) {
    const std::string toc = "http://h/book/";
    // The record holds addresses without tabs and line breaks, as requests send them.
    const std::string record = entry(1, toc + "1.html", 20) + entry(2, toc + "/book/2.html", 9) +
                               entry(3, toc + "3.html?p=1", 5) + entry(4, toc + "4.html", 0) +
                               entry(5, "http://other/list/5.html", 7) + entry(6, toc + "c7", 4);
    const CrawledChapters crawled = read_record(toc, record);
    struct Case {
        const char* href;
        bool crawled;
    } cases[] = {
        {"1.html", true},
        {"/book/1.html", true},  // absolute now, relative then: the same
                                 // chapter
        {"2.html", true},        // relative now, absolute then
        {"3.html?p=1", true},
        {"3.html?p=2", false},  // differs only by its query
        {"4.html", false},      // failed then, 0 characters: crawled again
        {"5.html", false},      // written under another table-of-contents address
        {"c\t7", true},         // a tab or a line break in the href is not sent
        {"c\r\n7", true},
        {"/book/c\n7", true},
        {"6.html", false},
    };
    for (const Case& c : cases) EXPECT_EQ(crawled.contains(c.href), c.crawled) << c.href;
}

class KeepNew : public ::testing::Test {
  protected:
    // The app is constructed from the scripted UI, so that member has to stay declared before it.
    KeepNew() : app(ui) {
        app.state.toc_address = "http://h/book/";
        // The trailing slash is deliberate: the messages expected below show the path without it.
        app.state.save_path = (dir / "out").string() + "/";
        std::filesystem::create_directories(dir / "out");
        for (int i = 1; i <= 5; ++i)
            app.state.list.append("第" + std::to_string(i) + "章", std::to_string(i) + ".html", i);
    }
    void write_record(const std::string& text, const std::string& encoding) {
        testing::write_file(dir / "out" / "@ soup.log", codec::encode(text, encoding));
    }

    testing::ScriptedUi ui;
    testing::TempDir dir;
    App app;
};

TEST_F(KeepNew, DropsCrawledRowsAndKeepsTheNumbersOfTheRest) {
    app.state.settings.default_encoding = "Unicode";
    // Rows 1 and 3 have text and go; row 2 has 0 characters and stays, as do 4 and 5, which the
    // record does not mention.
    write_record(entry(1, "http://h/book/1.html", 3) + entry(2, "http://h/book/2.html", 0) +
                     entry(3, "http://h/book/3.html", 4),
                 "Unicode");
    // Both fields hold row positions, which no longer fit after a removal: position 4 does not
    // exist in a list of three.
    app.state.list.selection = {4};
    app.state.failed_rows = {1};
    keep_new_chapters(app);
    EXPECT_TRUE(ui.shown.empty());
    EXPECT_EQ(app.state.list.rows, (std::vector<std::string>{"第2章", "第4章", "第5章"}));
    EXPECT_EQ(app.state.list.hrefs, (std::vector<std::string>{"2.html", "4.html", "5.html"}));
    // The numbers stay with their chapters and are not closed up to 1, 2, 3.
    EXPECT_EQ(app.state.list.numbers, (std::vector<long long>{2, 4, 5}));
    EXPECT_TRUE(app.state.list.selection.empty());
    EXPECT_TRUE(app.state.failed_rows.empty());
    EXPECT_EQ(app.state.status_text, "已移除已抓取的章节2篇，余下新章节3篇。");
}

TEST_F(KeepNew, WithoutRecordOrMatchTheListStays) {
    keep_new_chapters(app);
    write_record(entry(1, "http://h/book/9.html", 3), "utf-8");
    // The record exists now, but its one address belongs to no row, which gives the second
    // message.
    keep_new_chapters(app);
    const std::string shown = "“" + (dir / "out").string() + "\\@ soup.log”";
    ASSERT_EQ(ui.shown.size(), 2u);
    EXPECT_EQ(ui.shown[0].title, "只保留新章节");
    EXPECT_EQ(ui.shown[0].text,
              "未找到抓取记录" + shown + "，列表未改动！请检查保存路径是否正确。");
    EXPECT_EQ(ui.shown[1].text, "抓取记录" + shown + "中没有列表中已抓取的章节，列表未改动！");
    EXPECT_EQ(app.state.list.size(), 5u);

    // Not while the controls are busy.
    write_record(entry(1, "http://h/book/1.html", 3), "utf-8");
    // The record written above matches row 1, so a command that ignored the disabled button would
    // leave four rows.
    app.state.looks[Control::btn_del] = false;
    keep_new_chapters(app);
    EXPECT_EQ(app.state.list.size(), 5u);
}

TEST_F(KeepNew, ARecordThatIsNoRegularFileLeavesTheListAsItWas) {
    const std::filesystem::path record = dir / "out" / "@ soup.log";
    const std::string shown = "“" + (dir / "out").string() + "\\@ soup.log”";
    // The lambdas capture nothing and so convert to the plain function pointer. Opening a FIFO for
    // reading blocks while it has no writer, so the file type has to be checked first or the test
    // would hang.
    const struct {
        const char* name;
        void (*make)(const std::filesystem::path&);
        std::string message;
    } cases[] = {
        {"directory", [](const auto& p) { std::filesystem::create_directory(p); },
         "无法读取抓取记录" + shown + "：不是普通文件，列表未改动！"},
        {"FIFO", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
         "无法读取抓取记录" + shown + "：不是普通文件，列表未改动！"},
        {"dangling link",
         [](const auto& p) { std::filesystem::create_symlink(p.string() + ".gone", p); },
         "未找到抓取记录" + shown + "，列表未改动！请检查保存路径是否正确。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case made, whatever its type; for a link, the link itself is
        // removed.
        std::filesystem::remove_all(record);
        c.make(record);
        ui.shown.clear();
        keep_new_chapters(app);
        ASSERT_EQ(ui.shown.size(), 1u);
        EXPECT_EQ(ui.shown[0].text, c.message);
        EXPECT_EQ(app.state.list.size(), 5u);
    }
}

// The kernel's peak resident size of this process, in bytes, since the last reset.
long long peak_resident_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The line gives kibibytes: stoll skips the blanks after the label and stops before the
        // unit.
        if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6)) * 1024;
    }
    // No such line was found; the caller's check for a positive value turns this into a clear
    // failure.
    return -1;
}

TEST_F(KeepNew, AHugeRecordIsReadInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine";
#endif
    // Long retry loops: the same rows failing again and again, and row 2 crawled at last.
    {
        // Lives in an inner block so that the text is freed before the measurement begins.
        std::string record;
        for (int pass = 0; record.size() < (48u << 20); ++pass) {
            for (int i = 1; i <= 5; ++i)
                record += entry(i, "http://h/book/" + std::to_string(i) + ".html", 0);
        }
        // One success after many failures is enough, so row 2 alone leaves the list.
        record += entry(2, "http://h/book/2.html", 1200);
        write_record(record, "utf-8");
    }
    // Writing 5 resets the peak to the current resident size. The temporary stream closes at the
    // end of the statement, so the reset is done before the next reading.
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const long long before = peak_resident_bytes();
    ASSERT_GT(before, 0) << "no peak resident size in /proc/self/status";
    keep_new_chapters(app);
    EXPECT_EQ(app.state.list.hrefs,
              (std::vector<std::string>{"1.html", "3.html", "4.html", "5.html"}));
    // Read whole, the 48 MB record took more than twice its size.
    EXPECT_LT(peak_resident_bytes() - before, 16LL << 20);
}

}  // namespace
}  // namespace paperlark
