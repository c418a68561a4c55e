/*
 * Scans UTF-8 text byte by byte, looking at whole multi-byte characters only where one has to be
 * recognised. No function keeps state between calls. Those that return a string_view point into
 * the caller's bytes, which must outlive the result; the others build a new string. Blanks are
 * defined in blank_width alone, and trimming adds the zero-width space to them, which
 * collapse_blanks keeps as ordinary text.
 */
#include "base/text.h"

#include <cstring>

namespace paperlark {

namespace {

// The bytes of the blank or zero-width space that begins at `at`, or 0.
std::size_t trimmable_width(std::string_view text, std::size_t at) {
    return text.substr(at, 3) == "\u200B" ? 3 : blank_width(text, at);
}

}  // namespace

std::size_t blank_width(std::string_view text, std::size_t at) {
    const char c = text[at];
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    // substr stops at the end of the text, so a character cut short there compares unequal instead
    // of being read past the end.
    if (text.substr(at, 2) == "\u00A0") return 2;
    const std::string_view three = text.substr(at, 3);
    if (three == "\u3000" || three == "\u2002" || three == "\u2003") return 3;
    return 0;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty()) {
        const std::size_t width = trimmable_width(text, 0);
        if (width == 0) break;
        text.remove_prefix(width);
    }
    for (std::size_t w = 1; w <= 3 && w <= text.size();) {
        if (trimmable_width(text, text.size() - w) == w) {
            text.remove_suffix(w);
            w = 1;
        } else {
            ++w;
        }
    }
    return text;
}

std::string collapse_blanks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool blank = false;
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t width = blank_width(text, i)) {
            blank = true;
            i += width;
            continue;
        }
        // The space is written only when a further byte follows the run, so a run at the end
        // leaves nothing, and one at the start is dropped because `out` is still empty: " a  b "
        // becomes "a b".
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out += text[i++];
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
    for (const std::string_view part : parts) {
        if (text.find(part) != std::string_view::npos) return true;
    }
    return false;
}

bool starts_with_any_case(std::string_view text, std::string_view lower_prefix) {
    if (text.size() < lower_prefix.size()) return false;
    for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
        if (ascii_lower(text[i]) != lower_prefix[i]) return false;
    }
    return true;
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') {
            lines.emplace_back(text.substr(start, i - start));
            // CR LF is one line end; without this step its LF would add an empty line.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    // A line end at the very end opens no further line: "a\n" gives one line, "a\n\nb" gives
    // three, and an empty text gives none.
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Each control byte gets its own space, so "a\r\nb" comes out with two between the
        // letters.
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
        // strchr also matches the terminating zero of its list, hence the second test. The marks
        // are all ASCII, so no byte inside a multi-byte character is replaced.
        if (std::strchr("\\/:*?\"<>|", c) != nullptr && c != '\0') c = ' ';
    }
    return safe;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string_view first_characters(std::string_view utf8, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t chars = 0; chars < count && end < utf8.size(); ++chars) {
        // The first byte is taken whatever it is, so the loop moves on even in malformed text; the
        // continuation bytes after it belong to the same character.
        ++end;
        while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) ++end;
    }
    return utf8.substr(0, end);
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
