// The settings file setup.ini: key lookup, the ten settings derived at start and
// the default file written when no readable file exists. Also the site lines.
// Nothing here ever rewrites a readable file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace paperlark {

struct Settings {
    std::string I_DIGITAL_WIDTH = "4";
    int digital_width = 4;  // the width of the DIGITAL_WIDTH number pattern
    double CONNECT_TIMEOUT = 15;
    double RETRY_TIME = 3;
    std::string SAVE_DIRECTORY;
    std::string CHAPTER_PREFIX;
    std::string CHAPTER_SUFFIX;
    std::string DEF_URL;
    std::string ERROR_LOG = "@ error.log";
    std::string SOUP_LOG = "@ soup.log";
    std::string DEF_CODE = "utf-8";

    // Keys that the default file does not have; absent or empty, nothing changes.
    std::string USER_AGENT;            // empty: the program's own
    std::string COOKIE;                // sent to the table of contents' host only
    std::optional<std::string> PROXY;  // nothing: the environment's proxy variables
    double CHAPTER_DELAY = 0;          // seconds before each chapter request but a pass's first
    std::size_t MIN_CHAPTER_CHARS = 0;
    std::vector<std::string> BLOCK_TEXT;  // phrases, none empty
    bool HTTP_ERROR_FAILS = false;

    // The chapter number text: zero-padded to the width, never cut.
    std::string DIGITAL_WIDTH(long long number) const;
};

inline constexpr const char* kSettingsFileName = "setup.ini";
inline constexpr double kLongestChapterDelay = 3600;

// The value of the first "key=" line, or nothing when no line has the key. Writes the
// default file first when `file` cannot be read.
std::optional<std::string> get_setup(const std::filesystem::path& file, std::string_view key);

// All ten settings in their order, each falling back to the default file's value
// when absent or malformed; then the optional keys, each falling back to its default.
Settings read_settings(const std::filesystem::path& file);

// The "name=" and "site=" lines, each list in file order. Empty when unreadable.
struct SiteList {
    std::vector<std::string> data_site;
    std::vector<std::string> arr_web_URL;
};
SiteList read_site_list(const std::filesystem::path& file);

// The lines of the default file, joined with "\n", ending with the empty line of the
// last site entry.
const std::string& default_settings_text();

// Splits text into lines at LF, CR or CR LF; line ends never belong to a line.
std::vector<std::string> split_lines(std::string_view text);

// Conversion of a decimal number text with blanks around it; nothing when malformed.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace paperlark
