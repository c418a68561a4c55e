/*
 * Reads a whole regular file into a string and words errno values in Chinese. read_regular_file
 * opens a RegularFile, which checks the type of what it opened, then reads until a read returns
 * nothing, enlarging the buffer as needed; the destructor closes the descriptor on whichever path
 * it leaves.
 */
#include "base/file_reading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace paperlark {

// Several texts suit a writer: ENOENT speaks of a directory and EACCES of writing.
// RegularFile::open therefore words those two itself.
std::string system_reason(int error_number) {
    switch (error_number) {
        case ENOENT:
            return "目录不存在";
        case ENOTDIR:
            return "路径中有一部分不是目录";
        case EISDIR:
            return "已有同名的目录";
        case EACCES:
        case EPERM:
            return "没有写入权限";
        case ENOSPC:
            return "磁盘空间不足";
        case EROFS:
            return "文件系统只读";
        case ENAMETOOLONG:
            return "文件名过长";
        case EINVAL:
            return "文件名无效";
        case EDQUOT:
            return "超出磁盘配额";
        default:
            return std::strerror(error_number);
    }
}

RegularFile::~RegularFile() {
    if (m_fd >= 0) ::close(m_fd);
}

bool RegularFile::open(const std::string& path, std::string& reason, bool* missing) {
    if (missing) *missing = false;
    // Without O_NONBLOCK a FIFO would block the reader until something writes to it.
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (m_fd < 0) {
        if (missing) *missing = errno == ENOENT;
        reason = errno == ENOENT   ? "文件不存在（可能是失效的链接）"
                 : errno == EACCES ? "没有读取权限"
                                   : system_reason(errno);
        return false;
    }
    struct stat info {};
    // Asks about the open descriptor, not the path, so the file checked is the one read even if
    // the path is replaced in between.
    if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        reason = "不是普通文件";
        ::close(m_fd);
        // Keeps the destructor from closing the same number again, which may by then belong to
        // another file.
        m_fd = -1;
        return false;
    }
    m_size = info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
    return true;
}

bool RegularFile::read(char* to, std::size_t count, std::size_t& got, std::string& reason) {
    got = 0;
    for (;;) {
        const ssize_t n = ::read(m_fd, to, count);
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return true;
        }
        // EINTR means a signal came before any byte was read, so the read is simply tried again.
        if (errno != EINTR) {
            reason = system_reason(errno);
            return false;
        }
    }
}

bool read_regular_file(const std::string& path, std::string& bytes, std::string& reason,
                       bool* missing, std::size_t limit) {
    RegularFile file;
    if (!file.open(path, reason, missing)) return false;
    // A limit of 20971520 is shown as "20 MB", one of 1000 in bytes.
    const auto too_large = [&] {
        constexpr std::size_t kMiB = std::size_t{1} << 20;
        reason = "文件超过 " + (limit % kMiB == 0 ? std::to_string(limit / kMiB) + " MB"
                                                  : std::to_string(limit) + " 字节");
        return false;
    };
    if (file.size() > limit) return too_large();
    std::size_t size = 0;
    // The spare byte leaves room for the read that finds the end: 10 bytes get a buffer of 11, and
    // no doubling is needed. A size of 0 may still have contents, as files under /proc do.
    bytes.resize(file.size() > 0 ? file.size() + 1 : 4096);
    for (;;) {
        // A full buffer would make a read of 0 bytes, which looks like the end of the file.
        if (size == bytes.size()) bytes.resize(bytes.size() * 2);  // the file has grown
        std::size_t got = 0;
        if (!file.read(bytes.data() + size, bytes.size() - size, got, reason)) return false;
        if (got == 0) break;
        size += got;
        if (size > limit) return too_large();  // it grew while read
    }
    bytes.resize(size);
    return true;
}

}  // namespace paperlark
