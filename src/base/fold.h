// Lines compared the way a reader sees them: compatibility forms made plain (NFKC, one
// character at a time: "ｂｉｑｕｇｅ．ｃｏｍ" is "biquge.com", "Ⓑ" is "b"), invisible
// characters (zero-width spaces and joiners, soft hyphens, byte-order marks) and blanks
// removed, case folded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace paperlark::fold {

struct Folded {
    std::string text;  // UTF-8
    // For each byte of text, where in the source the character that gave it begins and
    // ends: a span of text came from [begin[first byte], end[last byte]).
    std::vector<std::uint32_t> begin;
    std::vector<std::uint32_t> end;
};

// The line folded, with the map back to the source.
Folded mapped(std::string_view utf8);

// The line folded, text only (faster).
std::string text(std::string_view utf8);

}  // namespace paperlark::fold
