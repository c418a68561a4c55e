/*
 * Checks which leftover temporary files the cleanup deletes, first by calling it on a directory of
 * sample names and then through a merge, which runs it on the save directory. A file's fate
 * depends on its name, on whether the process whose pid is in the name still lives, and on its
 * age.
 */
#include "base/temporary_files.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "book/merge.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace paperlark {
namespace {

namespace fs = std::filesystem;

// A pid that no process has now: a child that has exited and been reaped.
pid_t dead_pid() {
    const pid_t child = ::fork();
    // _exit skips the exit handlers and does not flush output buffers copied from the parent, so
    // the child leaves no trace in the test's output.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// The name must match as a whole: a pid, optionally "-" and a number, then one of the known
// endings. So "-12.record" goes, while "-1x.record" and ".book.txt" stay. Age overrides a live
// pid, but does not touch a chapter file.
TEST(StaleTemporaries, OnlyOursOfDeadProcessesOrOlderThanADayGo) {
    testing::TempDir dir;
    const std::string dead = std::to_string(dead_pid());
    const std::string live = "1";  // init runs as long as the machine
    struct Case {
        std::string name;
        bool removed;
        bool day_old = false;
    } cases[] = {
        {".paperlark-" + dead + ".book", true},
        {".paperlark-" + dead + ".epub", true},
        {".paperlark-" + dead + ".part", true},
        {".paperlark-" + dead + ".record", true},
        {".paperlark-" + dead + "-12.record", true},
        {".paperlark-" + dead + "-.record", false},
        {".paperlark-" + dead + "-1x.record", false},
        {".paperlark-" + live + ".book", false},
        {".paperlark-" + live + ".epub", true, true},
        {fs::path(temporary_path("", ".part")).filename().string(), false},  // this process's
        {".paperlark-" + dead + ".txt", false},
        {".paperlark-" + dead + ".book.txt", false},
        {"paperlark-" + dead + ".book", false},
        {".paperlark-x.book", false},
        {".paperlark-.book", false},
        {"0001 第1章.txt", false, true},
    };
    for (const Case& c : cases) {
        testing::write_file(dir / c.name, "x");
        // Set after writing, since writing renews the time; 25 hours is just past the one-day
        // limit.
        if (c.day_old)
            fs::last_write_time(dir / c.name,
                                fs::file_time_type::clock::now() - std::chrono::hours(25));
    }
    fs::create_directory(dir / (".paperlark-" + dead + ".book.d"));
    remove_stale_temporaries(dir.path().string());
    for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
}

TEST(StaleTemporaries, AMergeRemovesThoseOfAKilledRun) {
    testing::TempDir dir;
    const fs::path left = dir / (".paperlark-" + std::to_string(dead_pid()) + ".book");
    testing::write_file(left, std::string(100000, 'x'));
    testing::write_file(dir / "0001 第1章.txt", "第1章\n正文\n");
    testing::ScriptedUi ui;
    App app(ui);
    app.state.save_path = dir.path().string();
    app.state.book_name = "书";
    ui.yes_no_answers.push_back(false);
    but_merge_clicked(app);
    // The merged book holds only the chapter, so nothing of the leftover's 100000 bytes got into
    // it.
    EXPECT_EQ(testing::read_file(dir / "书.txt"), "第1章\n正文\n");
    EXPECT_FALSE(fs::exists(left));
}

}  // namespace
}  // namespace paperlark
