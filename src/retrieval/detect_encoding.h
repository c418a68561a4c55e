// A page's encoding found the way browsers find it: a byte-order mark, then the charset of
// the Content-Type header, then a <meta> charset within the first 1,024 bytes (also in a
// page that reads as UTF-16 without a mark). What is declared must decode without an
// invalid sequence, except a declared UTF-8 broken by a few stray bytes; a server's
// single-byte default loses to bytes that read as Chinese. Otherwise UTF-8, Japanese rich
// in kana, GB18030 (private-use characters count as broken) and Big5 are tried, and ICU's
// charset detector chooses between the last two when both decode (or Big5 fails on a
// stray pair or two, which GB18030 reads). When nothing decodes cleanly, the multi-byte
// encoding that loses the fewest characters is taken.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace paperlark {

// The encoding as a WHATWG label in lower case ("utf-8", "gbk", "gb18030", "big5", …).
std::string detect_encoding(std::string_view page, std::string_view content_type);

// The parts, each giving a WHATWG encoding name or nothing.
std::optional<std::string> encoding_of_mark(std::string_view page);
std::optional<std::string> charset_of_content_type(std::string_view content_type);
std::optional<std::string> charset_of_meta(std::string_view page);

}  // namespace paperlark
