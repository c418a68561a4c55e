// Reading files that the user or another program may have replaced: anything but a
// regular file (a directory, a FIFO, a device, a dangling link) is refused, opening
// never blocks, and failures come back as a Chinese reason, never as an exception.
// Also the system's reasons for errno, which every writer of files shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace paperlark {

// The system's reason for errno, in Chinese where it is a common one.
std::string system_reason(int error_number);

// A regular file open for reading.
class RegularFile {
  public:
    RegularFile() = default;
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    // False when the file cannot be read, with `reason` in Chinese and `missing` (when
    // given) telling whether nothing is there.
    bool open(const std::string& path, std::string& reason, bool* missing = nullptr);
    // Up to `count` bytes into `got`, 0 at the end; false with `reason` on a read error.
    bool read(char* to, std::size_t count, std::size_t& got, std::string& reason);
    // The size when it was opened.
    std::size_t size() const { return m_size; }

  private:
    int m_fd = -1;
    std::size_t m_size = 0;
};

// Reads the whole regular file into `bytes`, whose storage is reused from call to call.
// On failure `reason` says why in Chinese, and `missing` (when given) whether nothing is
// at the path. A file of more than `limit` bytes is refused, before it is read whole.
bool read_regular_file(const std::string& path, std::string& bytes, std::string& reason,
                       bool* missing = nullptr, std::size_t limit = SIZE_MAX);

}  // namespace paperlark
