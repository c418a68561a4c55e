// What the fuzz targets share: the input as text and a check that stops the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace paperlark::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A broken promise of the core is a finding like a crash: libFuzzer saves the input.
inline void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

// No "<" with a ">" anywhere after it.
inline bool no_tag_left(std::string_view text) {
    const std::size_t open = text.find('<');
    return open == std::string_view::npos || text.find('>', open + 1) == std::string_view::npos;
}

}  // namespace paperlark::fuzz
