// Character encodings by name, through ICU: decoding fetched pages and files into
// UTF-8 and encoding UTF-8 for files. Invalid bytes become U+FFFD in every encoding.
// "Unicode" (and "UTF-16") means UTF-16: a byte-order mark is honoured, little-endian
// otherwise, and written text is little-endian with a mark.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace paperlark::codec {

class UnknownEncoding : public std::runtime_error {
  public:
    explicit UnknownEncoding(const std::string& name)
        : std::runtime_error("unknown encoding: " + name), encoding(name) {}
    std::string encoding;
};

// Whether the name (case-insensitive, ICU aliases) names an encoding. Empty never does.
bool known(std::string_view name);

// Bytes in `encoding` to UTF-8; invalid sequences become U+FFFD, and *had_invalid
// (when given) tells whether there were any. Throws UnknownEncoding.
std::string decode(std::string_view bytes, std::string_view encoding, bool* had_invalid = nullptr);

// UTF-8 to bytes in `encoding`. A no-break space the encoding cannot hold becomes a
// space, any other such character the encoding's substitution character. For UTF-16
// the byte-order mark comes first unless `continuation` (text appended to a file
// that has one). Throws UnknownEncoding.
std::string encode(std::string_view utf8, std::string_view encoding, bool continuation = false);

// Whether the name names UTF-8, in which decoded text is already what a file holds.
bool is_utf8(std::string_view name);

// UTF-8 helpers.
std::size_t count_code_points(std::string_view utf8);

}  // namespace paperlark::codec
