#include "records/book_file.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/codec.h"
#include "base/file_reading.h"
#include "base/shorten.h"
#include "base/text.h"
#include "records/records.h"

namespace paperlark {

namespace {

// Far more than a description of a thousand characters needs.
constexpr std::size_t kMostBookFileBytes = 64 * 1024;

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
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    BookInfo info;
    for (const std::string& line : split_lines(text)) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string_view key = trimmed(std::string_view(line).substr(0, equals));
        for (const auto& [name, member] : fields()) {
            if (key == name && (info.*member).empty())
                info.*member = unescaped(std::string_view(line).substr(equals + 1));
        }
    }
    return info;
}

BookInfo read_book_file(const std::string& directory) {
    std::string bytes;
    std::string reason;
    if (!read_regular_file(directory + "/" + kBookFileName, bytes, reason, nullptr,
                           kMostBookFileBytes))
        return {};
    return parse_book_file(bytes);
}

void write_book_file(const std::string& directory, const BookInfo& info) {
    replace_file(directory + "/" + kBookFileName, book_file_text(info), "utf-8");
}

std::string illustration_file_name(const Settings& settings, long long number, int k,
                                   std::string_view extension) {
    return settings.chapter_number(number) + "-" + std::to_string(k) + "." + std::string(extension);
}

void remove_stale_illustrations(const std::string& directory, const Settings& settings,
                                long long number, const std::vector<std::string>& kept) {
    const std::string folder = directory + "/" + kImagesFolder + "/";
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) return;
    // The crawl numbers them from 1 without gaps; past the last, a few numbers in a row
    // without a file (some removed by hand) end them.
    constexpr std::size_t kGapsLooked = 8;
    std::size_t missing = 0;
    for (std::size_t k = 1;; ++k) {
        bool any = false;
        for (const char* extension : kCoverExtensions) {
            const std::string name =
                illustration_file_name(settings, number, static_cast<int>(k), extension);
            const bool keep = k <= kept.size() && kept[k - 1] == name;
            if (!std::filesystem::exists(folder + name, error)) continue;
            any = true;
            if (!keep) std::filesystem::remove(folder + name, error);
        }
        missing = any ? 0 : missing + 1;
        if (k > kept.size() && missing >= kGapsLooked) break;
    }
}

bool is_illustration_name(std::string_view name) {
    const std::size_t dash = name.find('-');
    const std::size_t dot = name.rfind('.');
    const auto digits = [](std::string_view part) {
        return !part.empty() && part.size() <= 20 &&
               std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (dash == std::string_view::npos || dot == std::string_view::npos || dot < dash ||
        !digits(name.substr(0, dash)) || !digits(name.substr(dash + 1, dot - dash - 1)))
        return false;
    const std::string_view extension = name.substr(dot + 1);
    return std::find(std::begin(kCoverExtensions), std::end(kCoverExtensions), extension) !=
           std::end(kCoverExtensions);
}

std::string illustration_line(std::string_view name, std::string_view encoding) {
    std::size_t replaced = 0;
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
        const std::string_view name = line.substr(start.size(), line.size() - start.size() - 1);
        if (is_illustration_name(name)) return std::string(name);
    }
    return std::nullopt;
}

std::optional<std::string> write_image_file(const std::string& directory, std::string_view name,
                                            std::string_view bytes) {
    const std::string folder = directory + "/" + kImagesFolder;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    try {
        replace_file_bytes(folder + "/" + std::string(name), bytes);
    } catch (const WriteError& failure) {
        return "无法写入文件“" + shorten(failure.path) + "”：" + failure.reason;
    }
    return std::nullopt;
}

std::optional<std::string> cover_file(const std::string& directory) {
    for (const char* extension : kCoverExtensions) {
        const std::string path = directory + "/" + kImagesFolder + "/cover." + extension;
        std::error_code error;
        if (std::filesystem::is_regular_file(path, error)) return path;
    }
    return std::nullopt;
}

std::string cover_entry(std::string_view address, std::string_view time_text, std::string_view file,
                        std::string_view reason) {
    std::string entry = "[封面]\n网址=";
    entry.append(record_address(address)).append("\n时间=").append(time_text).append("\n");
    if (!file.empty()) entry.append("文件=").append(one_line(file)).append("\n");
    if (!reason.empty()) entry.append("原因=").append(one_line(reason)).append("\n");
    entry.append("\n");
    return entry;
}

}  // namespace paperlark
