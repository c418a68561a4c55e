#include "records/records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include "base/codec.h"
#include "base/temporary_files.h"

namespace paperlark {

namespace {

// Exactly `width` ASCII digits at `at`, as a number.
std::optional<long long> digits_at(std::string_view line, std::size_t at, int width) {
    const auto w = static_cast<std::size_t>(width);
    if (line.size() < at + w) return std::nullopt;
    for (std::size_t i = at; i < at + w; ++i) {
        if (line[i] < '0' || line[i] > '9') return std::nullopt;
    }
    long long value = 0;
    auto [end, ec] = std::from_chars(line.data() + at, line.data() + at + w, value);
    if (ec != std::errc() || end != line.data() + at + w) return std::nullopt;
    return value;
}

std::string encoded(std::string_view utf8, std::string_view encoding, bool continuation,
                    const std::string& path, std::size_t* replaced = nullptr) {
    try {
        return codec::encode(utf8, encoding, continuation, replaced);
    } catch (const codec::UnknownEncoding& e) {
        throw WriteError(path, "无法识别编码“" + e.encoding + "”");
    }
}

void write_all(std::FILE* file, const std::string& bytes, const std::string& path) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        std::fflush(file) != 0) {
        throw WriteError(path, system_reason(errno));
    }
}

}  // namespace

std::string pass_directory(std::string_view save_path) {
    if (save_path.ends_with("/")) save_path.remove_suffix(1);
    return std::string(save_path);
}

std::string record_encoding(const Settings& settings) {
    return codec::known(settings.default_encoding) ? settings.default_encoding
                                                   : std::string("utf-8");
}

std::string files_encoding(const Settings& settings, std::string_view page_encoding) {
    return std::string(settings.file_encoding.empty() ? page_encoding : settings.file_encoding);
}

std::optional<std::string> file_encoding_problem(const Settings& settings) {
    if (settings.file_encoding.empty() || codec::known(settings.file_encoding)) return std::nullopt;
    return "设置文件中的 FILE_ENCODING“" + one_line(settings.file_encoding) +
           "”不是可识别的编码，请改正（如 utf-8）后重新启动程序！";
}

std::string chapter_file_name(const Settings& settings, long long number, std::string_view title) {
    return settings.chapter_number(number) + " " + file_safe_title(title) + ".txt";
}

std::string write_chapter_file(const std::string& directory, const Settings& settings,
                               long long number, std::string_view title, std::string_view text,
                               std::string_view encoding, std::size_t* replaced) {
    const std::string path = directory + "/" + chapter_file_name(settings, number, title);
    std::string content = settings.chapter_prefix;
    content += title;
    content += settings.chapter_suffix;
    content += '\n';
    content += text;
    const std::string bytes = encoded(content, encoding, false, path, replaced);

    // Not ending in ".txt", so a merge never collects a half-written chapter.
    const std::string temp = temporary_path(directory, ".part");
    std::FILE* file = std::fopen(temp.c_str(), "wb");
    if (!file) throw WriteError(path, system_reason(errno));
    try {
        write_all(file, bytes, path);
    } catch (...) {
        std::fclose(file);
        std::remove(temp.c_str());
        throw;
    }
    if (std::fclose(file) != 0 || std::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        std::remove(temp.c_str());
        throw WriteError(path, system_reason(error));
    }
    return path;
}

void replace_file(const std::string& path, std::string_view utf8, std::string_view encoding) {
    replace_file_bytes(path, utf8.empty() ? std::string() : encoded(utf8, encoding, false, path));
}

void replace_file_bytes(const std::string& path, std::string_view bytes) {
    struct stat info {};
    // Renaming onto a device or a directory would replace it.
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        throw WriteError(path, S_ISDIR(info.st_mode) ? "已有同名的目录" : "不是普通文件");
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash);
    // Not ending in ".txt" or in the records' names: nothing collects or reads it.
    // Pictures are written from several fetch threads at once.
    const std::string temp = unique_temporary_path(directory, ".record");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw WriteError(path, system_reason(errno));
    std::size_t done = 0;
    int error = 0;
    while (done < bytes.size() && error == 0) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno != EINTR) error = errno;
        if (wrote > 0) done += static_cast<std::size_t>(wrote);
    }
    // On disk before it replaces the old one, so that a power cut leaves one of them.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && std::rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        throw WriteError(path, system_reason(error));
    }
    const int dir_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);  // the rename itself; where this fails the file is written all the same
        ::close(dir_fd);
    }
}

namespace {

// False when the data did not reach the disk.
bool synced(int fd, bool data_only) {
    const int result = data_only ? ::fdatasync(fd) : ::fsync(fd);
    return result == 0 || errno == EINVAL || errno == ENOTSUP || errno == EROFS;
}

}  // namespace

void sync_files(const std::string& directory, const std::vector<std::string>& paths) {
    // Only our own files: syncing the whole file system can take long on a busy disk.
    for (const std::string& path : paths) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const bool ok = synced(fd, true);
        const int error = errno;
        ::close(fd);
        if (!ok) throw WriteError(path, system_reason(error));
    }
    if (paths.empty()) return;
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    const bool ok = synced(fd, false);
    const int error = errno;
    ::close(fd);
    if (!ok) throw WriteError(directory, system_reason(error));
}

RecordFile::RecordFile(std::string path, std::string encoding, Mode mode)
    : m_path(std::move(path)), m_encoding(std::move(encoding)) {
    open(mode);
}

void RecordFile::open(Mode mode) {
    // Without O_NONBLOCK a FIFO nobody reads in the record's place would block the crawl.
    const int flags = mode == Mode::Replace ? O_TRUNC : O_APPEND;
    const int fd =
        ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | flags, 0644);
    if (fd < 0) throw WriteError(m_path, errno == ENXIO ? "不是普通文件" : system_reason(errno));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    m_file = ::fdopen(fd, mode == Mode::Replace ? "wb" : "ab");
    if (!m_file) {
        const int error = errno;
        ::close(fd);
        throw WriteError(m_path, system_reason(error));
    }
    m_has_content = false;
    if (mode == Mode::Append) {
        std::error_code ec;
        m_has_content = std::filesystem::file_size(m_path, ec) > 0 && !ec;
    }
}

// Whether the open file is still the one under the path.
bool RecordFile::still_in_place() const {
    struct stat at_path {};
    struct stat open_file {};
    return ::stat(m_path.c_str(), &at_path) == 0 && ::fstat(::fileno(m_file), &open_file) == 0 &&
           at_path.st_dev == open_file.st_dev && at_path.st_ino == open_file.st_ino;
}

RecordFile::~RecordFile() {
    if (m_file) std::fclose(m_file);
}

void RecordFile::write(std::string_view utf8) {
    if (!m_file) return;
    // Deleted or replaced meanwhile (a user tidying the folder): entries go to the path.
    if (!still_in_place()) {
        std::fclose(std::exchange(m_file, nullptr));
        open(Mode::Append);
    }
    write_all(m_file, encoded(utf8, m_encoding, m_has_content, m_path), m_path);
    m_has_content = true;
}

void RecordFile::close() {
    if (!m_file) return;
    std::FILE* file = m_file;
    m_file = nullptr;
    if (std::fclose(file) != 0) throw WriteError(m_path, system_reason(errno));
}

std::string failure_header(std::string_view address, std::string_view encoding, ListMode mode,
                           std::string_view file_encoding) {
    std::string header =
        "dirURL=" + record_address(address) + "\ncode=" + one_line(encoding) + "\n";
    if (!file_encoding.empty())
        header.append(kFileEncodingKey).append(one_line(file_encoding)).append("\n");
    if (mode == ListMode::Detected) header.append(kDetectedModeLine).append("\n");
    return header + "\n";
}

std::string failure_entry(const Settings& settings, long long number, std::string_view title,
                          std::string_view href) {
    const std::string n = settings.chapter_number(number);
    return n + "name=" + n + " " + one_line(title) + "\n" + n + "URL=" + record_address(href) +
           "\n\n";
}

std::string crawl_entry(const Settings& settings, long long position_plus_one,
                        std::string_view safe_title, std::string_view address,
                        std::string_view href, std::string_view time_text, std::size_t characters,
                        std::size_t replaced, std::string_view reason,
                        const std::vector<std::string>& notes) {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on chains of "+" here.
    std::string entry = "[";
    entry.append(settings.chapter_number(position_plus_one)).append("]\n章节名=");
    entry.append(one_line(safe_title)).append("\n网址=");
    entry.append(record_address(address)).append(record_address(href));
    entry.append("\n时间=").append(time_text).append("\n字符数=");
    entry.append(std::to_string(characters)).append("\n");
    // Only then: the entries of a crawl without loss keep their six lines.
    if (replaced > 0) entry.append("替换字符数=").append(std::to_string(replaced)).append("\n");
    if (!reason.empty()) entry.append("原因=").append(one_line(reason)).append("\n");
    for (const std::string& note : notes) entry.append("说明=").append(one_line(note)).append("\n");
    entry.append("\n");
    return entry;
}

namespace {

// Where a block of record bytes may be cut so that both halves decode as the whole does.
enum class LineEnds { Bytes, Utf16Little, Utf16Big, Unknown };

// The end of the last line in `bytes`, or 0 when no line ends there.
std::size_t last_line_end(std::string_view bytes, LineEnds ends, std::size_t from) {
    switch (ends) {
        case LineEnds::Bytes: {
            const std::size_t lf = bytes.rfind('\n');
            return lf == std::string_view::npos ? 0 : lf + 1;
        }
        case LineEnds::Utf16Little:
        case LineEnds::Utf16Big: {
            const bool little = ends == LineEnds::Utf16Little;
            // Code units from `from` (past the byte-order mark) in pairs.
            for (std::size_t i = from + (bytes.size() - from) / 2 * 2; i >= from + 2; i -= 2) {
                if (bytes[i - (little ? 2 : 1)] == '\n' && bytes[i - (little ? 1 : 2)] == '\0')
                    return i;
            }
            return 0;
        }
        case LineEnds::Unknown:
            break;
    }
    return 0;  // a stateful encoding is decoded whole
}

}  // namespace

bool for_each_record_line(const std::string& path, std::string_view encoding,
                          const std::function<void(std::string_view)>& on_line, std::string& reason,
                          bool* missing) {
    RegularFile file;
    if (!file.open(path, reason, missing)) return false;
    const bool unicode = codec::is_unicode(encoding);
    LineEnds ends = codec::Checker(encoding).line_ends_are_bytes() ? LineEnds::Bytes
                    : unicode                                      ? LineEnds::Utf16Little
                                                                   : LineEnds::Unknown;
    codec::Decoder decoder(encoding);
    constexpr std::size_t kBlock = 1 << 16;
    std::string pending;  // bytes read and not yet decoded
    std::string text;
    bool first = true;     // the block that may begin with a byte-order mark
    std::size_t mark = 0;  // its size, once known
    const auto decode_lines = [&](std::string_view bytes) {
        // Later blocks of UTF-16 carry the file's mark again: the decoder takes a mark at
        // the start of a block as the byte order, and a U+FEFF that begins a line stays.
        if (unicode && !first) {
            decoder.decode(
                (ends == LineEnds::Utf16Big ? "\xFE\xFF" : "\xFF\xFE") + std::string(bytes), text);
        } else {
            decoder.decode(bytes, text);
        }
        first = false;
        for (const std::string& line : split_lines(text)) on_line(line);
    };
    for (bool end = false; !end;) {
        const std::size_t size = pending.size();
        pending.resize(size + kBlock);
        std::size_t got = 0;
        if (!file.read(pending.data() + size, kBlock, got, reason)) return false;
        pending.resize(size + got);
        end = got == 0;
        if (first && unicode && pending.size() >= 2) {
            const auto b0 = static_cast<unsigned char>(pending[0]);
            const auto b1 = static_cast<unsigned char>(pending[1]);
            if (b0 == 0xFE && b1 == 0xFF) ends = LineEnds::Utf16Big;
            mark = (b0 == 0xFE && b1 == 0xFF) || (b0 == 0xFF && b1 == 0xFE) ? 2 : 0;
        }
        const std::size_t cut =
            end ? pending.size() : last_line_end(pending, ends, first ? mark : 0);
        if (cut == 0) continue;
        decode_lines(std::string_view(pending).substr(0, cut));
        pending.erase(0, cut);
    }
    return true;
}

FailureRecord read_failure_record(const std::vector<std::string>& lines, int width) {
    FailureRecord record;
    const auto w = static_cast<std::size_t>(width);
    for (const std::string& line : lines) {
        std::string_view l = line;
        if (l.starts_with("dirURL=")) {
            record.address = std::string(l.substr(7));
        } else if (l.starts_with("code=")) {
            record.encoding = std::string(l.substr(5));
        } else if (l.starts_with(kFileEncodingKey)) {
            record.file_encoding = std::string(l.substr(kFileEncodingKey.size()));
        } else if (l == kDetectedModeLine) {
            record.mode = ListMode::Detected;
        } else if (auto number = digits_at(l, 0, width)) {
            std::string_view rest = l.substr(w);
            if (rest.starts_with("name=") && digits_at(rest, 5, width) && rest.size() > 5 + w &&
                rest[5 + w] == ' ') {
                record.chapters.emplace_back(*number, std::string(rest.substr(5 + w + 1)));
            } else if (rest.starts_with("URL=")) {
                record.hrefs.emplace_back(rest.substr(4));
            }
        }
    }
    return record;
}

}  // namespace paperlark
