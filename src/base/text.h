// Text helpers that the whole program shares: blanks and ASCII case, lines, titles on one
// line, addresses as requests send them. UTF-8 in and out; nothing here touches a file.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace paperlark {

// Blanks: ASCII white space and the no-break, ideographic, en and em spaces. The bytes of
// the blank that begins at `at` (below text.size()), or 0 for none.
std::size_t blank_width(std::string_view text, std::size_t at);

// The text without blanks, nor zero-width spaces, at either end.
std::string_view trimmed(std::string_view text);

// Runs of blanks made one space, and none at either end.
std::string collapse_blanks(std::string_view text);

// ASCII letters in lower case; every other byte as it is. Unlike std::tolower, the same
// in every locale.
constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lower(std::string_view text);

// Whether any of the parts occurs in the text.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts);

// Whether the text begins with `lower_prefix` (lower-case ASCII), in any case.
bool starts_with_any_case(std::string_view text, std::string_view lower_prefix);

// Splits text into lines at LF, CR or CR LF; line ends never belong to a line.
std::vector<std::string> split_lines(std::string_view text);

// The value of a hexadecimal digit of either case, or -1.
int hex_value(char c);

// The first `count` characters of UTF-8 text (all of it when it has fewer).
std::string_view first_characters(std::string_view utf8, std::size_t count);

// The text with line ends of any form (CR LF, CR) as line feeds.
std::string with_line_feeds(std::string text);

// The text with every control character and line break (C0, DEL, C1, U+2028, U+2029)
// as one space: what a record line or a file name may hold of a title.
std::string one_line(std::string_view text);

// An address with tabs and line breaks removed, as a browser and the request do.
std::string record_address(std::string_view address);

// The title on one line with \ / : * ? " < > | each replaced by one space.
std::string file_safe_title(std::string_view title);

}  // namespace paperlark
