// What the detection benchmarks time against: the bare gumbo parse of the same bytes.
#pragma once

#include <gumbo.h>

#include <chrono>
#include <functional>
#include <string>

namespace paperlark::bench {

inline void parse_only(const std::string& page) {
    GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
    gumbo_destroy_output(&kGumboDefaultOptions, out);
}

inline double time_ms(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace paperlark::bench
