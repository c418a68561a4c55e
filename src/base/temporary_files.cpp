/*
 * Builds hidden file names that carry the writer's pid and reads that pid back later to decide
 * whether a leftover may go. The two builders and owner_of share one form: kPrefix, the pid,
 * optionally "-" and a number, then an ending from kTemporaryEndings. A change to that form has to
 * be made on both sides, or leftovers are no longer recognised and stay.
 */
#include "base/temporary_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <optional>

namespace paperlark {

namespace {

constexpr std::string_view kPrefix = ".paperlark-";
constexpr std::time_t kDay = 24 * 60 * 60;

// The pid in one of our temporary names, or nothing for any other name.
std::optional<pid_t> owner_of(std::string_view name) {
    if (!name.starts_with(kPrefix)) return std::nullopt;
    name.remove_prefix(kPrefix.size());
    long long pid = 0;
    std::size_t digits = 0;
    // Ten digits hold the largest pid accepted, 2147483647, and cannot overflow the sum. An
    // eleventh digit stays in the name, which then matches no ending.
    while (digits < name.size() && digits < 10 && name[digits] >= '0' && name[digits] <= '9')
        pid = pid * 10 + (name[digits++] - '0');
    if (digits == 0 || pid <= 0 || pid > 0x7fffffff) return std::nullopt;
    name.remove_prefix(digits);
    // A unique name's number.
    if (name.starts_with('-')) {
        // Counting starts past the hyphen: in ".paperlark-12-3.part" what remains here is
        // "-3.part", `more` ends at 2, and ".part" is left to compare.
        std::size_t more = 1;
        while (more < name.size() && more <= 20 && name[more] >= '0' && name[more] <= '9') ++more;
        if (more == 1) return std::nullopt;
        name.remove_prefix(more);
    }
    for (std::string_view ending : kTemporaryEndings) {
        if (name == ending) return static_cast<pid_t>(pid);
    }
    return std::nullopt;
}

bool running(pid_t pid) {
    // Signal 0 delivers nothing and only tests for the process; EPERM means that it exists but
    // belongs to another user.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

std::string temporary_path(std::string_view directory, std::string_view ending) {
    std::string path(directory);
    path.append("/").append(kPrefix).append(std::to_string(::getpid())).append(ending);
    return path;
}

std::string unique_temporary_path(std::string_view directory, std::string_view ending) {
    static std::atomic<unsigned long long> next{0};
    std::string path(directory);
    path.append("/")
        .append(kPrefix)
        .append(std::to_string(::getpid()))
        .append("-")
        .append(std::to_string(++next))
        .append(ending);
    return path;
}

void remove_stale_temporaries(const std::string& directory) {
    DIR* listing = ::opendir(directory.c_str());
    if (!listing) return;
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(listing)) {
        const std::optional<pid_t> owner = owner_of(entry->d_name);
        if (!owner) continue;
        const std::string path = directory + "/" + entry->d_name;
        struct stat info {};
        // lstat does not follow a symbolic link, so a link with such a name is skipped, as a
        // directory is.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        // A pid that is running again may be another program's: age settles it then.
        const bool stale = !running(*owner) || now - info.st_mtime > kDay;
        if (stale) ::unlink(path.c_str());
    }
    ::closedir(listing);
}

}  // namespace paperlark
