// Regular expressions that the user writes, through ICU, with a limit on the work of each
// match so that a pattern that backtracks without end cannot hang the program.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace paperlark::pattern {

class Pattern {
  public:
    // The pattern, or nothing with `error` saying in Chinese what is wrong and where.
    static std::unique_ptr<Pattern> compile(std::string_view utf8, std::string& error);
    ~Pattern();
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    // The first match at or after byte `from`, as byte offsets; nothing when there is
    // none or when the match took too long (then timed_out() holds until the next call).
    std::optional<std::pair<std::size_t, std::size_t>> find(std::string_view utf8,
                                                            std::size_t from = 0);
    bool timed_out() const { return m_timed_out; }
    std::size_t timeouts() const { return m_timeouts; }

  private:
    struct Impl;
    explicit Pattern(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m;
    bool m_timed_out = false;
    std::size_t m_timeouts = 0;
};

}  // namespace paperlark::pattern
