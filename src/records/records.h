// The files a crawl leaves in the save directory: chapter files, the failure record
// (the resume point) and the crawl record (a running log), and the reader of the
// failure record. Records are flushed after every entry so that a crash loses at
// most the row in progress; chapter files appear whole or not at all.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file_reading.h"
#include "base/list_mode.h"
#include "base/text.h"
#include "settings/settings.h"

namespace paperlark {

// A file that could not be created, written or closed.
class WriteError : public std::runtime_error {
  public:
    WriteError(std::string file_path, std::string why)
        : std::runtime_error(file_path + ": " + why),
          path(std::move(file_path)),
          reason(std::move(why)) {}
    std::string path;
    std::string reason;  // in Chinese
};

// The save directory of a pass: the save path less one trailing "/".
std::string pass_directory(std::string_view save_path);

// DEF_CODE when it names an encoding, UTF-8 otherwise.
std::string record_encoding(const Settings& settings);

// The encoding of chapter files and books: FILE_ENCODING, or the page's when it is empty.
std::string files_encoding(const Settings& settings, std::string_view page_encoding);

// Why FILE_ENCODING cannot be used (a name that names no encoding), or nothing.
std::optional<std::string> file_encoding_problem(const Settings& settings);

// "0012 第12章 风 雨.txt"
std::string chapter_file_name(const Settings& settings, long long number, std::string_view title);

// Writes heading line and text under a temporary name, then renames it into place;
// returns the file's path. *replaced (when given) counts the characters that the
// encoding could not hold.
std::string write_chapter_file(const std::string& directory, const Settings& settings,
                               long long number, std::string_view title, std::string_view text,
                               std::string_view encoding, std::size_t* replaced = nullptr);

// Replaces the file with the text in the encoding (one byte-order mark at most), written
// under a temporary name beside it and renamed into place after it is on disk: readers
// see the whole new file or the old one. Never replaces what is not a regular file.
void replace_file(const std::string& path, std::string_view utf8, std::string_view encoding);
// The same with these bytes as they are.
void replace_file_bytes(const std::string& path, std::string_view bytes);

// Puts these files of the directory, and the directory's entries (their renames), on
// disk. Throws WriteError when the disk says it could not (EIO, a full disk); a file no
// longer there, or a file system that cannot sync at all, is no failure.
void sync_files(const std::string& directory, const std::vector<std::string>& paths);

// A text file kept open for a pass, written in an encoding and flushed per write. When
// the file is deleted or replaced meanwhile, the next write opens it anew.
class RecordFile {
  public:
    enum class Mode { Replace, Append };
    RecordFile(std::string path, std::string encoding, Mode mode);  // throws WriteError
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    void write(std::string_view utf8);  // throws WriteError
    void close();                       // throws WriteError; idempotent
    const std::string& path() const { return m_path; }

  private:
    void open(Mode mode);
    bool still_in_place() const;

    std::string m_path;
    std::string m_encoding;
    std::FILE* m_file = nullptr;
    bool m_has_content = false;
};

// Lines of the failure record.
// A list found by detection says so in a line of its own, read back on resume, and so
// does a FILE_ENCODING that the chapter files are written in.
std::string failure_header(std::string_view address, std::string_view encoding,
                           ListMode mode = ListMode::Plain, std::string_view file_encoding = {});
std::string failure_entry(const Settings& settings, long long number, std::string_view title,
                          std::string_view href);
// Six lines of the crawl record; one more when characters had to be replaced in the file,
// one saying why when a chapter read in full was given up, and one "说明=" for each
// illustration left out.
std::string crawl_entry(const Settings& settings, long long position_plus_one,
                        std::string_view safe_title, std::string_view address,
                        std::string_view href, std::string_view time_text, std::size_t characters,
                        std::size_t replaced = 0, std::string_view reason = {},
                        const std::vector<std::string>& notes = {});

struct FailureRecord {
    std::optional<std::string> address;
    std::optional<std::string> encoding;
    std::optional<std::string> file_encoding;  // what the chapter files are written in
    std::vector<std::pair<long long, std::string>> chapters;  // number, title
    std::vector<std::string> hrefs;
    ListMode mode = ListMode::Plain;
};

inline constexpr std::string_view kDetectedModeLine = "mode=detected";
inline constexpr std::string_view kFileEncodingKey = "file_code=";

// Calls `on_line` with each line of a record file decoded from `encoding` to UTF-8 (line
// ends as split_lines takes them), a block at a time, so that memory stays bounded by a
// block and the longest line whatever the file's size. False with `reason` (and
// `missing`, when given) when the file cannot be read: nothing there, no regular file.
bool for_each_record_line(const std::string& path, std::string_view encoding,
                          const std::function<void(std::string_view)>& on_line, std::string& reason,
                          bool* missing = nullptr);

// Reads the lines back; chapter lines must begin with exactly `width` digits.
FailureRecord read_failure_record(const std::vector<std::string>& lines, int width);

}  // namespace paperlark
