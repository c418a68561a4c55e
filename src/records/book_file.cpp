/*
 * Converts a BookInfo to and from the "key=value" text of the book file, and names, marks, stores
 * and prunes a chapter's pictures. Nothing is kept in memory between calls: the picture's name,
 * held both by the images folder and by a line of the chapter file, ties the two together. Names
 * are built from number, position and digest, wrapped into a marker line, and recognised by one
 * strict check both when a line is read back and when leftovers are sought. Pruning trusts what
 * the chapter files on disk say, so a chapter has to be saved before its leftovers are cleared.
 */
#include "records/book_file.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "base/codec.h"
#include "base/file_reading.h"
#include "base/sha1.h"
#include "base/shorten.h"
#include "base/text.h"
#include "records/records.h"

namespace paperlark {

namespace {

// Far more than a description of a thousand characters needs.
constexpr std::size_t kMostBookFileBytes = 64 * 1024;

// Doubling the backslash keeps a value that really contains a backslash and an "n" apart from a
// line break. A carriage return is dropped, so CR LF comes back as a plain line feed.
std::string escaped(std::string_view value) {
    std::string out;
    for (const char c : value) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c != '\r') {
            out += c;
        }
    }
    return out;
}

// Works left to right and consumes both characters of a pair, so an escaped backslash followed by
// "n" gives a backslash and an "n", not a line break. A backslash at the end or before another
// character stays as it is.
std::string unescaped(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size() &&
            (value[i + 1] == 'n' || value[i + 1] == '\\')) {
            out += value[i + 1] == 'n' ? '\n' : '\\';
            ++i;
        } else {
            out += value[i];
        }
    }
    return out;
}

// What a picture's name holds of the digest of its bytes.
constexpr std::size_t kNameDigestDigits = 12;

// True for an empty text too, so callers check the length themselves.
bool made_of(std::string_view text, bool (*allowed)(char)) {
    return std::all_of(text.begin(), text.end(), allowed);
}

bool digit(char c) {
    return c >= '0' && c <= '9';
}

bool lower_hex_digit(char c) {
    return digit(c) || (c >= 'a' && c <= 'f');
}

// The pictures that the chapter files of the directory whose names begin with `start`
// name; nothing when one of them cannot be read.
std::optional<std::set<std::string>> named_by_chapter_files(const std::string& directory,
                                                            std::string_view start,
                                                            std::string_view encoding) {
    namespace fs = std::filesystem;
    std::set<std::string> named;
    std::string bytes;
    std::string reason;
    std::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(start) || !name.ends_with(".txt")) continue;
        // A file that cannot be read may name any picture, so the answer is "unknown" rather than
        // a set that is too small; the caller then deletes nothing.
        if (!read_regular_file(it->path().string(), bytes, reason)) return std::nullopt;
        try {
            for (const std::string& line : split_lines(codec::decode(bytes, encoding))) {
                // The name alone, whatever stands before it: a file written in another
                // encoding (FILE_ENCODING changed since) keeps the name's letters, not the
                // marker's words.
                const std::string_view text = trimmed(line);
                if (!text.ends_with("]")) continue;
                const std::size_t space = text.rfind(' ');
                if (space == std::string_view::npos) continue;
                // Drops the space before the name and the "]" after it: in "[img 0005-1.jpg]", 16
                // characters with the last space at 4, this takes 16 - 4 - 2 = 10 characters from
                // 5 on.
                const std::string_view picture = text.substr(space + 1, text.size() - space - 2);
                if (is_illustration_name(picture)) named.emplace(picture);
            }
        } catch (const codec::UnknownEncoding&) {
            return std::nullopt;
        }
    }
    // A listing that broke off could have missed files, so it counts as unknown as well.
    if (error) return std::nullopt;
    return named;
}

// Writer and reader both go through this table, so a key added here is written and read alike; its
// order is the order of the lines.
std::array<std::pair<std::string_view, std::string BookInfo::*>, 4> fields() {
    return {{{"author", &BookInfo::author},
             {"description", &BookInfo::description},
             {"cover", &BookInfo::cover},
             {"source", &BookInfo::source}}};
}

}  // namespace

std::string book_file_text(const BookInfo& info) {
    std::string text;
    for (const auto& [key, member] : fields()) {
        if (!(info.*member).empty())
            text.append(key).append("=").append(escaped(info.*member)) += '\n';
    }
    return text;
}

BookInfo parse_book_file(std::string_view text) {
    // Left in place, the byte-order mark would become part of the first key, which would then
    // match no field.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    BookInfo info;
    for (const std::string& line : split_lines(text)) {
        // Only the first "=" separates, so a value, such as an address with a query, may hold more
        // of them.
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string_view key = trimmed(std::string_view(line).substr(0, equals));
        for (const auto& [name, member] : fields()) {
            // The first line with a value wins over later ones of the same key. The whole key is
            // compared, so "cover_problem" does not fill the cover.
            if (key == name && (info.*member).empty())
                info.*member = unescaped(std::string_view(line).substr(equals + 1));
        }
    }
    // Whatever wrote the file, what is taken from it stays within the limits.
    return bounded(std::move(info));
}

BookInfo read_book_file(const std::string& directory) {
    std::string bytes;
    std::string reason;
    if (!read_regular_file(directory + "/" + kBookFileName, bytes, reason, nullptr,
                           kMostBookFileBytes))
        return {};
    return parse_book_file(bytes);
}

void write_book_file(const std::string& directory, const BookInfo& info,
                     std::string_view cover_problem) {
    // With no information and no problem the text is empty, and an empty file is still written.
    std::string text = book_file_text(info);
    if (!cover_problem.empty())
        text.append(kCoverProblemKey).append("=").append(escaped(cover_problem)) += '\n';
    replace_file(directory + "/" + kBookFileName, text, "utf-8");
}

void remove_book_file(const std::string& directory) {
    std::error_code error;
    std::filesystem::remove(directory + "/" + kBookFileName, error);
}

std::string illustration_file_name(const Settings& settings, long long number, int k,
                                   std::string_view extension, std::string_view bytes) {
    return settings.chapter_number(number) + "-" + std::to_string(k) + "-" +
           sha1_hex(bytes).substr(0, kNameDigestDigits) + "." + std::string(extension);
}

void remove_stale_illustrations(const std::string& directory, const Settings& settings,
                                long long number, const std::vector<std::string>& kept,
                                std::string_view encoding) {
    namespace fs = std::filesystem;
    // Both kinds of file begin with this number: pictures go on with "-", chapter files with a
    // space. The separator keeps 0005 from matching 00051.
    const std::string number_text = settings.chapter_number(number);
    const std::string start = number_text + "-";
    const fs::path folder = fs::path(directory) / kImagesFolder;
    // Collected first and deleted after the walk; the chapter files are read only when there is a
    // candidate.
    std::vector<std::string> stale;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (name.starts_with(start) && is_illustration_name(name) &&
            std::find(kept.begin(), kept.end(), name) == kept.end())
            stale.push_back(std::move(name));
    }
    if (error || stale.empty()) return;
    // The list renumbered since an earlier crawl: a file of another title under this number
    // still names its own.
    const std::optional<std::set<std::string>> named =
        named_by_chapter_files(directory, number_text + " ", encoding);
    if (!named) return;
    for (const std::string& name : stale) {
        if (!named->contains(name)) fs::remove(folder / name, error);
    }
}

// Cuts "0005-1-2fd4e1c67a2d.jpg" at the last dot and the first dash, then splits "1-2fd4e1c67a2d"
// at its dash. Digits, hexadecimal digits and a listed extension leave no room for a slash.
bool is_illustration_name(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view extension = name.substr(dot + 1);
    const std::string_view stem = name.substr(0, dot);
    const std::size_t dash = stem.find('-');
    if (dash == std::string_view::npos) return false;
    const std::string_view number = stem.substr(0, dash);
    std::string_view k = stem.substr(dash + 1);
    // Without a second dash, as in "0005-1.jpg", the digest check is skipped.
    if (const std::size_t second = k.find('-'); second != std::string_view::npos) {
        const std::string_view digest = k.substr(second + 1);
        if (digest.size() != kNameDigestDigits || !made_of(digest, lower_hex_digit)) return false;
        k = k.substr(0, second);
    }
    const auto counted = [](std::string_view part) {
        return !part.empty() && part.size() <= 20 && made_of(part, digit);
    };
    return counted(number) && counted(k) &&
           std::find(std::begin(kCoverExtensions), std::end(kCoverExtensions), extension) !=
               std::end(kCoverExtensions);
}

std::string illustration_line(std::string_view name, std::string_view encoding) {
    std::size_t replaced = 0;
    // Stays false for an unknown encoding, which therefore gets the Latin form.
    bool holds = false;
    try {
        // As a continuation: no byte-order mark, which would not decode back to the words.
        const std::string bytes = codec::encode(kIllustrationLineStart, encoding, true, &replaced);
        holds = replaced == 0 && codec::decode(bytes, encoding) == kIllustrationLineStart;
    } catch (const codec::UnknownEncoding&) {
    }
    std::string line(holds ? kIllustrationLineStart : kLatinIllustrationLineStart);
    return line.append(name).append("]");
}

std::optional<std::string> illustration_in_line(std::string_view line) {
    line = trimmed(line);
    if (!line.ends_with("]")) return std::nullopt;
    for (const std::string_view start : {kIllustrationLineStart, kLatinIllustrationLineStart}) {
        if (!line.starts_with(start)) continue;
        // Cannot underflow: each start ends in a space, so the closing "]" lies beyond it.
        const std::string_view name = line.substr(start.size(), line.size() - start.size() - 1);
        if (is_illustration_name(name)) return std::string(name);
    }
    return std::nullopt;
}

std::optional<std::string> write_image_file(const std::string& directory, std::string_view name,
                                            std::string_view bytes) {
    const std::string folder = directory + "/" + kImagesFolder;
    std::error_code error;
    // A failure here is not checked, since the write below then fails and supplies the reason.
    std::filesystem::create_directories(folder, error);
    try {
        replace_file_bytes(folder + "/" + std::string(name), bytes);
    } catch (const WriteError& failure) {
        return "无法写入文件“" + shorten(failure.path) + "”：" + failure.reason;
    }
    return std::nullopt;
}

std::optional<std::string> cover_file(const std::string& directory) {
    // The order of the extensions decides when there are several covers: cover.jpg is taken before
    // cover.png.
    for (const char* extension : kCoverExtensions) {
        const std::string path = directory + "/" + kImagesFolder + "/cover." + extension;
        std::error_code error;
        if (std::filesystem::is_regular_file(path, error)) return path;
    }
    return std::nullopt;
}

}  // namespace paperlark
