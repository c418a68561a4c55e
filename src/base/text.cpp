#include "base/text.h"

#include <cstring>

namespace paperlark {

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            lines.emplace_back(text.substr(start, i - start));
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            out += ' ';
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80) {
            out += ' ';  // U+0080 to U+009F, NEL among them
            ++i;
        } else if (c == 0xE2 &&
                   (text.substr(i + 1, 2) == "\x80\xA8" || text.substr(i + 1, 2) == "\x80\xA9")) {
            out += ' ';  // the line and paragraph separators
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string record_address(std::string_view address) {
    std::string out;
    out.reserve(address.size());
    for (char c : address) {
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    }
    return out;
}

std::string file_safe_title(std::string_view title) {
    std::string safe = one_line(title);
    for (char& c : safe) {
        if (std::strchr("\\/:*?\"<>|", c) != nullptr && c != '\0') c = ' ';
    }
    return safe;
}

std::string with_line_feeds(std::string text) {
    if (text.find('\r') == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace paperlark
