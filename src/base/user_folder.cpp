/*
 * Finds the home directory and turns a folder beneath it into the working directory.
 * enter_user_folder creates the folder, checks it and enters it, in that order, and stops at the
 * first failure with a message ready to show; nullopt means success. Changing directory comes
 * last, so a failure leaves the working directory as it was.
 */
#include "base/user_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/file_reading.h"
#include "base/shorten.h"

namespace paperlark {

std::string home_directory() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    const passwd* entry = getpwuid(getuid());
    if (entry && entry->pw_dir && entry->pw_dir[0] == '/') return entry->pw_dir;
    return {};
}

std::optional<std::string> enter_user_folder(const std::string& home) {
    const auto failed = [](const std::string& folder, const std::string& reason) {
        return "无法使用文件夹“" + shorten(folder) + "”：" + reason +
               "。程序的设置文件setup.ini和保存目录都放在这个文件夹里，请排除问题后再启动，"
               "或在终端中进入其他目录后运行paperlark。";
    };
    if (home.empty() || home[0] != '/') {
        return failed("~/" + std::string(kUserFolderName), "找不到用户的主目录");
    }
    std::string folder = home;
    if (!folder.ends_with('/')) folder += '/';
    folder += kUserFolderName;
    // EEXIST is no failure yet: a folder from an earlier start gives it, and so does a plain file,
    // which the stat below tells apart.
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        return failed(folder, system_reason(errno));
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return failed(folder, system_reason(errno));
    if (!S_ISDIR(info.st_mode)) return failed(folder, "已有同名的文件");
    if (::chdir(folder.c_str()) != 0) return failed(folder, system_reason(errno));
    return std::nullopt;
}

}  // namespace paperlark
