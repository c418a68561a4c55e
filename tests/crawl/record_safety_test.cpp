// The failure record across crashes, full disks and records deleted during a crawl: at
// every moment it names each row that has no complete chapter file, so that "重 试" in a
// fresh run ends with the same book as an uninterrupted crawl.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "book/merge.h"
#include "crawl/crawl.h"
#include "crawl/crawl_fixture.h"
#include "crawl/retry.h"
#include "records/records.h"
#include "settings/settings.h"

extern char** environ;

namespace paperlark {
namespace {

namespace fs = std::filesystem;

// Repeats a sentence until the text has at least 1500 bytes. Chapter 1 starts with 19 bytes and
// takes 23 sentences of 67, which makes 1560. The number in the first sentence makes each chapter
// different, so a swapped one is noticed.
std::string chapter_text(int i) {
    std::string text = "第" + std::to_string(i) + "章的正文。";
    while (text.size() < 1500) text += "夜色渐深，山风穿过松林，少年握紧手中的长剑。\n";
    return text;
}

std::string chapter_page(int i) {
    return "<div id=content>" + chapter_text(i) + "</div>";
}

std::string title(int i) {
    return "第" + std::to_string(i) + "章";
}

std::string chapter_file(int i) {
    char name[64];
    std::snprintf(name, sizeof name, "%04d ", i);
    return name + title(i) + ".txt";
}

// What an uninterrupted crawl and merge give: every chapter file, in order.
std::string whole_book(int chapters) {
    std::string book;
    // The chapter text ends in a line break, so the chapters join without a separator.
    for (int i = 1; i <= chapters; ++i) book += title(i) + "\n" + chapter_text(i);
    return book;
}

// Uses an App of its own that knows just the folder and the book's name, so the merged book comes
// from what is on disk and not from the state of the crawl.
std::string merge(const fs::path& directory) {
    testing::ScriptedUi ui;
    App app(ui);
    app.state.save_path = directory.string();
    app.state.book_name = "书";
    but_merge_clicked(app);
    return testing::read_file(directory / "书.txt");
}

// Every chapter has a complete file, or the failure record on disk names it.
void expect_nothing_lost(const fs::path& directory, int chapters) {
    std::vector<std::string> lines = split_lines(testing::read_file(directory / "@ error.log"));
    const FailureRecord record = read_failure_record(lines, 4);
    // Each name needs its address, or a retry couldn't fetch the chapter. A failed ASSERT leaves
    // this function but not the test that called it.
    ASSERT_EQ(record.chapters.size(), record.hrefs.size());
    for (int i = 1; i <= chapters; ++i) {
        const bool named = std::any_of(record.chapters.begin(), record.chapters.end(),
                                       [&](const auto& entry) { return entry.first == i; });
        const fs::path file = directory / chapter_file(i);
        const bool complete =
            fs::exists(file) && testing::read_file(file) == title(i) + "\n" + chapter_text(i);
        // Both at once is allowed, since a crash may fall between saving a file and updating the
        // record. A half-written file isn't complete and so has to be named.
        EXPECT_TRUE(named || complete) << "chapter " << i;
    }
}

// The crawl runs in a child process while the server stays in the test. The server's generator
// counts chapter requests and kills the child at the chosen one, so the moment of the crash is set
// by the crawl's progress and not by a timer. The counters are atomic because the test's thread
// and the server's both use them.
class CrashedCrawl : public ::testing::Test {
  protected:
    CrashedCrawl() {
        server.generate([this](const std::string& path) -> std::optional<testing::Page> {
            if (!path.starts_with("/b/")) return std::nullopt;
            // The increment yields a different number for each request, so just one can match.
            // Counting starts at 1, so a `m_kill_at` of 0 never does.
            if (++m_requests == m_kill_at) {
                // The request may come before posix_spawn has returned the pid.
                while (m_child.load() <= 0) std::this_thread::yield();
                ::kill(m_child.load(), SIGKILL);
            }
            testing::Page page{chapter_page(std::atoi(path.c_str() + 3))};
            page.delay_ms = m_delay_ms;
            return page;
        });
    }

    // Runs crawl_child with these arguments, killed at its kill_at-th chapter request (0:
    // never); returns its wait status.
    int run_child(std::vector<std::string> args, int kill_at, int parallel = 1) {
        m_requests = 0;
        m_kill_at = kill_at;
        // By convention the first argument is the program itself.
        args.insert(args.begin(), CRAWL_CHILD);
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        // Cleared before the spawn, so that the generator waits for the new pid instead of
        // signalling the child of the run before.
        m_child = 0;
        // Placed ahead of the inherited variables, so a lookup that stops at the first match finds
        // this value even if the test's own environment has a PARALLEL.
        std::vector<std::string> environment{"PARALLEL=" + std::to_string(parallel)};
        for (char** variable = environ; *variable; ++variable) environment.emplace_back(*variable);
        // The pointers are taken once `environment` is complete; adding to it later could move the
        // strings and leave them dangling.
        std::vector<char*> envp;
        for (std::string& variable : environment) envp.push_back(variable.data());
        envp.push_back(nullptr);
        if (::posix_spawn(&pid, CRAWL_CHILD, nullptr, nullptr, argv.data(), envp.data()) != 0)
            return -1;
        m_child = pid;
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    }

    testing::TestServer server;
    testing::TempDir dir;
    std::atomic<int> m_requests{0};
    std::atomic<int> m_kill_at{0};
    std::atomic<pid_t> m_child{0};
    std::atomic<int> m_delay_ms{0};

    void crawl_killed_and_resumed(int parallel, const fs::path& directory);
};

// One chapter at a time, and four in flight (their pages a little slow, so that they are).
TEST_F(CrashedCrawl, KilledAtAnyRowAFreshRunResumesToTheSameBook) {
    for (const int parallel : {1, 4}) {
        SCOPED_TRACE(parallel);
        m_delay_ms = parallel > 1 ? 20 : 0;
        crawl_killed_and_resumed(parallel, dir / std::to_string(parallel));
        EXPECT_EQ(server.most_in_flight() > 1, parallel > 1);
    }
}

void CrashedCrawl::crawl_killed_and_resumed(int parallel, const fs::path& directory) {
    constexpr int kChapters = 40;
    const std::string out = (directory / "out").string();
    // The runs share one folder, and each resume starts from what the kill before it left there.
    // `kill_at` counts the requests of its own run.
    struct Run {
        const char* moment;
        std::vector<std::string> args;
        int kill_at;
    } runs[] = {
        {"first row", {"start", server.url("/b/"), out, std::to_string(kChapters)}, 1},
        {"middle of a resume", {"resume", out}, kChapters / 2},
        {"last row of a resume", {"resume", out}, kChapters},
        {"first row of a resume", {"resume", out}, 1},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.moment);
        const int status = run_child(run.args, run.kill_at, parallel);
        // Shows that the chosen request was reached; a child that finished earlier would have
        // exited normally.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        expect_nothing_lost(out, kChapters);
    }
    // With 0 nothing kills the child, so this resume runs to its end.
    const int status = run_child({"resume", out}, 0, parallel);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(testing::read_file(fs::path(out) / "@ error.log"), "");
    EXPECT_EQ(merge(out), whole_book(kChapters));
}

// A small file system of its own, where the test may mount one.
class SmallDisk {
  public:
    explicit SmallDisk(const fs::path& at) : m_at(at) {
        fs::create_directories(at);
        m_mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=96k") == 0;
    }
    ~SmallDisk() {
        // MNT_DETACH takes the mount out of the tree at once, even if a file on it is still open.
        if (m_mounted) ::umount2(m_at.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    // A remount changes the size and keeps the files, so the record written on the full disk is
    // still there for the retry.
    bool grow() { return ::mount("tmpfs", m_at.c_str(), "tmpfs", MS_REMOUNT, "size=8m") == 0; }

  private:
    fs::path m_at;
    bool m_mounted = false;
};

TEST(FullDisk, RecordIsNeverCutAndRetryFinishesOnceThereIsSpace) {
    constexpr int kChapters = 80;  // about 2 KB each: more than the disk holds
    testing::TempDir dir;
    // Declared after `dir` and so destroyed before it: the disk is unmounted before the directory
    // under it is removed.
    SmallDisk disk(dir / "disk");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    testing::TestServer server;
    server.generate([](const std::string& path) -> std::optional<testing::Page> {
        return testing::Page{chapter_page(std::atoi(path.c_str() + 3))};
    });
    testing::ScriptedUi ui;
    testing::FakeClock clock;
    App app(ui, clock);
    const fs::path out = dir / "disk" / "out";
    app.state.toc_address = server.url("/b/");
    app.state.save_path = out.string();
    for (int i = 1; i <= kChapters; ++i)
        app.state.list.append(title(i), std::to_string(i) + ".html", i);
    but_go_clicked(app);

    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_NE(ui.shown[0].text.find("磁盘空间不足"), std::string::npos) << ui.shown[0].text;
    EXPECT_NE(ui.shown[0].text.find("可用【重试】按键继续"), std::string::npos);
    // The disk is full at this point, and still the record has to name each chapter that didn't
    // get a complete file.
    expect_nothing_lost(out, kChapters);

    ASSERT_TRUE(disk.grow());
    // The same App goes on, now with room for the rest, and the final count covers the whole book.
    but_retry_clicked(app);
    EXPECT_EQ(app.state.status_text, "抓取完成！一共抓取章节80篇。");
    EXPECT_EQ(merge(out), whole_book(kChapters));
}

TEST_F(Crawl, RecordsDeletedDuringACrawlAreWrittenAnew) {
    add_rows(4);
    ui.clicks_at[3] = [&] {  // while row 2 is on display, the user tidies the folder
        std::filesystem::remove(dir / "out" / "@ error.log");
        std::filesystem::remove(dir / "out" / "@ soup.log");
    };
    // Row 3 is still finished and saved after the click, so the stop message says three and row 4
    // is the one left over.
    ui.clicks_at[4] = [&] { but_go_clicked(app); };  // stop while row 3 is on display
    but_go_clicked(app);

    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text, stop_message(3));
    // The new record has its header again, without which a retry in a fresh App couldn't continue,
    // and names the unsaved row 4 alone.
    EXPECT_EQ(out("@ error.log"), header() + "0004name=0004 第4章\n0004URL=4.html\n\n");
    // The entry of row 1 went with the deleted log. Row 2 was still under way at that moment, so
    // its entry opens the new one.
    EXPECT_EQ(out("@ soup.log"),
              log_entry(2, "第2章", "2.html", 3) + log_entry(3, "第3章", "3.html", 3));

    testing::ScriptedUi fresh_ui;
    App fresh(fresh_ui, clock);
    // Just the folder is handed over; the rows to fetch and the site's address have to come from
    // the record.
    fresh.state.save_path = app.state.save_path;
    but_retry_clicked(fresh);
    EXPECT_EQ(out("0004 第4章.txt"), "第4章\n正文4");
    // Counts the chapters of this retry, not of the whole book.
    EXPECT_EQ(fresh.state.status_text, "抓取完成！一共抓取章节1篇。");
}

}  // namespace
}  // namespace paperlark
