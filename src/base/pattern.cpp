#include "base/pattern.h"

#include <unicode/regex.h>
#include <unicode/utext.h>

namespace paperlark::pattern {

namespace {

// Steps of ICU's match engine a match may take, "on the order of milliseconds" each.
constexpr int32_t kTimeLimit = 300;
constexpr int32_t kStackLimit = 1024 * 1024;

std::string what_is_wrong(UErrorCode err) {
    switch (err) {
        case U_REGEX_MISMATCHED_PAREN:
            return "括号不配对";
        case U_REGEX_MISSING_CLOSE_BRACKET:
            return "缺少“]”";
        case U_REGEX_BAD_ESCAPE_SEQUENCE:
            return "转义写法无效";
        case U_REGEX_BAD_INTERVAL:
        case U_REGEX_MAX_LT_MIN:
            return "重复次数写法有误";
        case U_REGEX_RULE_SYNTAX:
            return "语法错误";
        case U_REGEX_PROPERTY_SYNTAX:
            return "字符属性写法有误";
        case U_REGEX_INVALID_RANGE:
            return "字符范围无效";
        default:
            return std::string("无效（") + u_errorName(err) + "）";
    }
}

struct UTextCloser {
    void operator()(UText* text) const { utext_close(text); }
};

// What all finds of a pattern have spent, counted by ICU's match engine tick by tick.
struct Meter {
    std::uint64_t budget = Pattern::kBudget;
    std::uint64_t ticks = 0;
    std::uint64_t allowance = 0;  // what the texts searched add to the budget
    const std::atomic<bool>* cancel = nullptr;
    bool spent() const { return budget != 0 && ticks >= budget + allowance; }
};

// A text's share of the budget: a pattern of ".*" and words costs some (n / 140)² ticks on
// n characters, so a long paragraph may take that much, and a short one a few ticks.
std::uint64_t allowance(std::string_view utf8) {
    std::uint64_t characters = 0;
    for (const char c : utf8) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    const std::uint64_t hundreds = characters / 100;
    return Pattern::kLineTicks + hundreds * hundreds;
}

UBool on_tick(const void* context, int32_t) {
    auto* meter = const_cast<Meter*>(static_cast<const Meter*>(context));
    ++meter->ticks;
    if (meter->cancel && meter->cancel->load(std::memory_order_relaxed)) return false;
    return !meter->spent();
}

}  // namespace

struct Pattern::Impl {
    std::unique_ptr<icu::RegexPattern> pattern;
    std::unique_ptr<icu::RegexMatcher> matcher;
    Meter meter;
};

Pattern::Pattern(std::unique_ptr<Impl> impl) : m(std::move(impl)) {}
Pattern::~Pattern() = default;

std::unique_ptr<Pattern> Pattern::compile(std::string_view utf8, std::string& error) {
    UErrorCode err = U_ZERO_ERROR;
    UParseError where{};
    auto impl = std::make_unique<Impl>();
    impl->pattern.reset(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(icu::StringPiece(
                                       utf8.data(), static_cast<int32_t>(utf8.size()))),
                                   0, where, err));
    if (U_FAILURE(err) || !impl->pattern) {
        error = "正则表达式" + what_is_wrong(err);
        if (where.offset >= 0) error += "，在第 " + std::to_string(where.offset + 1) + " 个字符处";
        return nullptr;
    }
    impl->matcher.reset(impl->pattern->matcher(err));
    if (U_FAILURE(err) || !impl->matcher) {
        error = "正则表达式" + what_is_wrong(err);
        return nullptr;
    }
    impl->matcher->setTimeLimit(kTimeLimit, err);
    impl->matcher->setStackLimit(kStackLimit, err);
    impl->matcher->setMatchCallback(&on_tick, &impl->meter, err);
    return std::unique_ptr<Pattern>(new Pattern(std::move(impl)));
}

void Pattern::set_budget(std::uint64_t ticks) {
    m->meter.budget = ticks;
}

bool Pattern::spent() const {
    return m->meter.spent();
}

std::uint64_t Pattern::ticks() const {
    return m->meter.ticks;
}

void Pattern::set_cancel(const std::atomic<bool>* cancel) {
    m->meter.cancel = cancel;
}

std::optional<std::pair<std::size_t, std::size_t>> Pattern::find(std::string_view utf8,
                                                                 std::size_t from) {
    m_timed_out = false;
    if (from > utf8.size()) return std::nullopt;
    Meter& meter = m->meter;
    if (from == 0) meter.allowance += allowance(utf8);
    if (meter.spent()) {
        m_timed_out = true;
        return std::nullopt;
    }
    if (meter.cancel && *meter.cancel) return std::nullopt;
    UErrorCode err = U_ZERO_ERROR;
    const std::unique_ptr<UText, UTextCloser> text(
        utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &err));
    if (U_FAILURE(err)) return std::nullopt;
    m->matcher->reset(text.get());
    const bool found = m->matcher->find(static_cast<int64_t>(from), err);
    if (err == U_REGEX_STOPPED_BY_CALLER) {
        // Cancelled, or the budget spent on this line: it took too long like a timeout.
        m_timed_out = meter.spent();
        m->matcher->reset(icu::UnicodeString());
        return std::nullopt;
    }
    if (err == U_REGEX_TIME_OUT || err == U_REGEX_STACK_OVERFLOW) {
        m_timed_out = true;
        ++m_timeouts;
        m->matcher->reset(icu::UnicodeString());
        return std::nullopt;
    }
    if (U_FAILURE(err) || !found) return std::nullopt;
    const int64_t start = m->matcher->start64(err);
    const int64_t end = m->matcher->end64(err);
    // Not left pointing at text that goes away.
    m->matcher->reset(icu::UnicodeString());
    if (U_FAILURE(err) || start < 0 || end < start) return std::nullopt;
    return std::pair{static_cast<std::size_t>(start), static_cast<std::size_t>(end)};
}

}  // namespace paperlark::pattern
