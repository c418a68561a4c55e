// The settings file setup.ini: key lookup, the ten settings derived at start and
// the default file written when no readable file exists. Also the site lines.
// Nothing here ever rewrites a readable file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace paperlark {

// Each member holds the value of the setup.ini key named beside it (docs/glossary.md).
struct Settings {
    std::string digital_width_text = "4";  // DIGITAL_WIDTH as written
    int digital_width = 4;                 // DIGITAL_WIDTH: digits of a chapter number
    double connect_timeout = 15;           // CONNECT_TIMEOUT: seconds a chapter request may take
    double retry_pause = 3;                // RETRY_TIME: seconds before a retry pass, mode 2
    std::string save_directory;            // SAVE_DIRECTORY: the save path at start
    std::string chapter_prefix;            // CHAPTER_PREFIX: before a chapter's heading
    std::string chapter_suffix;            // CHAPTER_SUFFIX: after it
    std::string default_toc_address;       // DEF_URL: the address box at start
    std::string failure_record_name = "@ error.log";  // ERROR_LOG
    std::string crawl_record_name = "@ soup.log";     // SOUP_LOG
    std::string default_encoding = "utf-8";           // DEF_CODE: the records' encoding

    // Keys that the default file does not have; absent or empty, nothing changes.
    std::string user_agent;                  // USER_AGENT; empty: the program's own
    std::string cookie;                      // COOKIE: sent to the table of contents' host only
    std::optional<std::string> proxy;        // PROXY; nothing: the environment's proxy variables
    double chapter_delay = 0;                // CHAPTER_DELAY: seconds before each chapter request
                                             // but a pass's first
    std::size_t min_chapter_chars = 0;       // MIN_CHAPTER_CHARS
    std::vector<std::string> block_phrases;  // BLOCK_TEXT, split at "|"; none empty
    bool http_errors_fail = false;           // HTTP_ERROR_FAILS
    bool auto_structure = false;             // AUTO_STRUCTURE: "② 目录提取" detects the list
    bool next_page = false;                  // NEXT_PAGE: a chapter's later pages are joined
    // CSS selectors that replace the rule or detection for their part; empty: none.
    std::string toc_selector;      // TOC_SELECTOR: the chapter links, or elements holding one
    std::string content_selector;  // CONTENT_SELECTOR: the element of a chapter's text
    std::string remove_selector;   // REMOVE_SELECTOR: elements dropped from that text
    std::string file_encoding;     // FILE_ENCODING: of chapter files and books; empty: the page's
    int parallel = 1;              // PARALLEL: the most chapter requests in flight at once
    bool images = true;            // IMAGES: the book's cover (and pictures) are fetched

    // The chapter number text: zero-padded to DIGITAL_WIDTH digits, never cut.
    std::string chapter_number(long long number) const;
};

inline constexpr const char* kSettingsFileName = "setup.ini";
inline constexpr double kLongestChapterDelay = 3600;
inline constexpr int kMostParallel = 16;

// The value of the first "key=" line, or nothing when no line has the key. Writes the
// default file first when `file` cannot be read.
std::optional<std::string> get_setup(const std::filesystem::path& file, std::string_view key);

// All ten settings in their order, each falling back to the default file's value
// when absent or malformed; then the optional keys, each falling back to its default.
Settings read_settings(const std::filesystem::path& file);

// The "name=" and "site=" lines, each list in file order. Empty when unreadable.
struct SiteList {
    std::vector<std::string> site_names;
    std::vector<std::string> site_addresses;
};
SiteList read_site_list(const std::filesystem::path& file);

// The lines of the default file, joined with "\n", ending with the empty line of the
// last site entry.
const std::string& default_settings_text();

// Conversion of a decimal number text with blanks around it; nothing when malformed.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace paperlark
