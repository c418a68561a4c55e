// The real program, started as a terminal and as the desktop entry start it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "version.h"

namespace paperlark {
namespace {

namespace fs = std::filesystem;

struct Started {
    pid_t pid;
    int output;  // the program's standard output and error
};

// Starts the program in `cwd` with only the given environment.
Started start(const std::vector<std::string>& args, const fs::path& cwd,
              const std::vector<std::string>& env) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {-1, -1};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], 1);
        ::dup2(pipe_fds[1], 2);
        ::close(pipe_fds[0]);
        if (::chdir(cwd.c_str()) != 0) ::_exit(127);
        std::vector<char*> argv{const_cast<char*>(PAPERLARK_BINARY)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        ::execve(PAPERLARK_BINARY, argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    return {pid, pipe_fds[0]};
}

// Everything the program prints until it exits, and its exit status; a program still
// running after `limit` is killed (status: killed by SIGKILL).
std::pair<std::string, int> output_and_status(const Started& p, std::chrono::seconds limit) {
    ::fcntl(p.output, F_SETFL, O_NONBLOCK);
    std::string printed;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (bool ended = false; !ended;) {
        char buffer[4096];
        for (ssize_t n; (n = ::read(p.output, buffer, sizeof buffer)) > 0;)
            printed.append(buffer, static_cast<std::size_t>(n));
        ended = ::waitpid(p.pid, &status, WNOHANG) == p.pid;
        if (!ended && std::chrono::steady_clock::now() > deadline) {
            ::kill(p.pid, SIGKILL);
            ::waitpid(p.pid, &status, 0);
            ended = true;
        }
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    char buffer[4096];
    for (ssize_t n; (n = ::read(p.output, buffer, sizeof buffer)) > 0;)
        printed.append(buffer, static_cast<std::size_t>(n));
    ::close(p.output);
    return {printed, status};
}

// Without a display: no toolkit may start, or the program would abort.
TEST(Startup, PrintsTheVersionWithoutADisplay) {
    testing::TempDir dir;
    const Started p = start({"--version"}, dir.path(), {"PATH=/usr/bin:/bin"});
    ASSERT_GT(p.pid, 0);
    std::string printed;
    char buffer[256];
    for (ssize_t n; (n = ::read(p.output, buffer, sizeof buffer)) > 0;)
        printed.append(buffer, static_cast<std::size_t>(n));
    ::close(p.output);
    int status = 0;
    ::waitpid(p.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(printed, "Paperlark " PAPERLARK_VERSION "\n");
}

// Where the settings file appears: the working directory from a terminal, the per-user
// folder (made when missing) from the desktop entry, and never both.
TEST(Startup, KeepsItsFilesInTheWorkingDirectoryOrTheUserFolder) {
    const struct {
        std::vector<std::string> args;
        bool folder_exists;
        bool in_folder;
    } cases[] = {{{}, false, false}, {{"--desktop"}, false, true}, {{"--desktop"}, true, true}};
    for (const auto& c : cases) {
        testing::TempDir dir;
        fs::create_directories(dir / "home");
        fs::create_directories(dir / "cwd");
        fs::create_directories(dir / "runtime");
        fs::permissions(dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        if (c.folder_exists) fs::create_directories(dir / "home" / "Paperlark");
        const fs::path expected =
            c.in_folder ? dir / "home" / "Paperlark" / "setup.ini" : dir / "cwd" / "setup.ini";
        const fs::path unexpected =
            c.in_folder ? dir / "cwd" / "setup.ini" : dir / "home" / "Paperlark" / "setup.ini";
        const Started p =
            start(c.args, dir / "cwd",
                  {"PATH=/usr/bin:/bin", "HOME=" + (dir / "home").string(),
                   "QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + (dir / "runtime").string()});
        ASSERT_GT(p.pid, 0);
        // The settings are written before the window opens; the window then waits for the
        // user, so the program is ended here.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(expected) && std::chrono::steady_clock::now() < deadline &&
               ::waitpid(p.pid, nullptr, WNOHANG) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(p.pid, SIGKILL);
        ::waitpid(p.pid, nullptr, 0);
        ::close(p.output);
        EXPECT_TRUE(fs::exists(expected)) << expected;
        EXPECT_FALSE(fs::exists(unexpected)) << unexpected;
        EXPECT_FALSE(fs::exists(dir / "home" / "setup.ini"));
    }
}

// A user folder that cannot be used, and no display to show the box on: the message on
// standard error and status 1, neither an abort of the toolkit nor a box nobody sees.
TEST(Startup, AnUnusableUserFolderWithoutADisplayEndsWithStatusOne) {
    testing::TempDir dir;
    fs::create_directories(dir / "home");
    testing::write_file(dir / "home" / "Paperlark", "a file in the folder's place");
    fs::create_directories(dir / "runtime");
    fs::permissions(dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    const std::vector<std::string> base = {"PATH=/usr/bin:/bin", "HOME=" + (dir / "home").string(),
                                           "XDG_RUNTIME_DIR=" + (dir / "runtime").string()};
    for (const char* platform : {"", "QT_QPA_PLATFORM=offscreen", "QT_QPA_PLATFORM=minimal"}) {
        SCOPED_TRACE(platform);
        std::vector<std::string> env = base;
        if (*platform) env.emplace_back(platform);
        const auto [printed, status] =
            output_and_status(start({"--desktop"}, dir.path(), env), std::chrono::seconds(30));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_NE(printed.find("无法使用文件夹“" + (dir / "home" / "Paperlark").string() + "”"),
                  std::string::npos)
            << printed;
    }
}

}  // namespace
}  // namespace paperlark
