// Regular expressions that the user writes, through ICU, with a limit on the work of each
// match and on the work of all its matches, so that a pattern that backtracks without end
// cannot hang the program, on one line or over a whole book.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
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

    // The ticks of ICU's match engine (ten thousand steps, some half a millisecond, each)
    // that all finds together may take: `ticks` (kBudget unless set) and, for each text
    // searched from its start, kLineTicks more and the square of its hundreds of
    // characters; 0 is no limit. Once spent, every find finds nothing and times out. A
    // find under one tick is not counted: a pattern of ".*" and words on a paragraph of a
    // hundred characters costs nothing, on one of two hundred 2 ticks (8 allowed), of
    // eight hundred 32 (68 allowed); one that backtracks without end 40 ticks on a line of
    // fifty characters (4 allowed) and the 300 of the limit on longer ones. Spent, it has
    // held its caller some 2.5 s over the allowance.
    static constexpr std::uint64_t kBudget = 5000;
    static constexpr std::uint64_t kLineTicks = 4;
    void set_budget(std::uint64_t ticks);
    bool spent() const;
    std::uint64_t ticks() const;
    // A flag that, once set (from any thread), ends a find under way and the ones after.
    void set_cancel(const std::atomic<bool>* cancel);

  private:
    struct Impl;
    explicit Pattern(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m;
    bool m_timed_out = false;
    std::size_t m_timeouts = 0;
};

}  // namespace paperlark::pattern
