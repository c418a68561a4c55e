/*
 * Checks that entering the user folder creates or finds "Paperlark" under a given home and makes
 * it the working directory, or returns a message and leaves the directory alone. It also checks
 * how the home is chosen from HOME or a fallback. Both change process-wide state, so each test
 * puts back what it altered.
 */
#include "base/user_folder.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace paperlark {
namespace {

namespace fs = std::filesystem;

// Restores the working directory that a test changes.
class UserFolder : public ::testing::Test {
  protected:
    void TearDown() override { fs::current_path(m_before); }
    // Read when the fixture is constructed, before the test body can move.
    fs::path m_before = fs::current_path();
};

TEST_F(UserFolder, IsCreatedWhenMissingAndBecomesTheWorkingDirectory) {
    testing::TempDir home;
    for (int start = 0; start < 2; ++start) {  // created, then found
        // Leaves the folder again, so the second round passes only if the call enters it itself.
        fs::current_path(m_before);
        EXPECT_EQ(enter_user_folder(home.path().string()), std::nullopt);
        EXPECT_EQ(fs::current_path(), home / "Paperlark");
    }
    EXPECT_EQ(enter_user_folder(home.path().string() + "/"), std::nullopt);
    EXPECT_EQ(fs::current_path(), home / "Paperlark");
}

TEST_F(UserFolder, SaysWhyItCannotBeUsedAndStaysWhereItWas) {
    testing::TempDir dir;
    testing::write_file(dir / "file", "x");
    fs::create_directories(dir / "taken");
    // A plain file holds the folder's name, so no directory can be made there.
    testing::write_file(dir / "taken" / "Paperlark", "x");
    const struct {
        std::string home;
        std::string message;
    } cases[] = {
        {(dir / "file").string(),
         "无法使用文件夹“" + (dir / "file" / "Paperlark").string() + "”：路径中有一部分不是目录。"},
        {(dir / "missing").string(),
         "无法使用文件夹“" + (dir / "missing" / "Paperlark").string() + "”：目录不存在。"},
        {(dir / "taken").string(),
         "无法使用文件夹“" + (dir / "taken" / "Paperlark").string() + "”：已有同名的文件。"},
        {"", "无法使用文件夹“~/Paperlark”：找不到用户的主目录。"},
        {"relative", "无法使用文件夹“~/Paperlark”：找不到用户的主目录。"},
    };
    for (const auto& c : cases) {
        const auto message = enter_user_folder(c.home);
        ASSERT_TRUE(message.has_value()) << c.home;
        // Only the beginning is compared; text may follow it.
        EXPECT_TRUE(message->starts_with(c.message)) << *message;
        EXPECT_EQ(fs::current_path(), m_before);
    }
}

TEST(HomeDirectory, IsHomeWhenAbsoluteElseTheUserDatabase) {
    const char* saved = std::getenv("HOME");
    // Copied, because setenv may invalidate the pointer getenv returned.
    const std::string before = saved ? saved : "";
    ::setenv("HOME", "/srv/reader", 1);
    EXPECT_EQ(home_directory(), "/srv/reader");
    ::setenv("HOME", "relative/home", 1);
    const std::string fallback = home_directory();
    EXPECT_TRUE(fallback.starts_with("/")) << fallback;
    ::unsetenv("HOME");
    EXPECT_EQ(home_directory(), fallback);
    // If HOME was unset at first, the unsetenv above already restored that.
    if (saved) ::setenv("HOME", before.c_str(), 1);
}

}  // namespace
}  // namespace paperlark
