/*
 * Builds the status line's text and switches the controls between idle and busy. show_process
 * passes its counts to compose_status, which fills the template with help from format_percentage,
 * and then processes events. format_seconds supplies the number in the retry button's label.
 */
#include "state/status.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace paperlark {

namespace {

void replace_first(std::string& text, std::string_view what, std::string_view with) {
    auto at = text.find(what);
    if (at != std::string::npos) text.replace(at, what.size(), with);
}

}  // namespace

// The division is in doubles, so a total of 0 yields NaN or infinity instead of trapping.
std::string format_percentage(long long i, long long t) {
    const double percent = static_cast<double>(i) / static_cast<double>(t) * 100.0;
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, percent, std::chars_format::fixed, 2);
    return ec == std::errc() ? std::string(buf, end) : std::string("nan");
}

std::string format_seconds(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[64];
    // Without a precision, to_chars writes the fewest digits that read back as the same value:
    // 1500 gives "1.5e+03".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    (void)ec;  // 64 characters always hold a double
    std::string sci(buf, end);

    // Split "-d.ddde+XX" into sign, digits and decimal exponent.
    std::string sign;
    if (sci[0] == '-') {
        sign = "-";
        sci.erase(0, 1);
    }
    const auto e = sci.find('e');
    const int exponent = std::atoi(sci.c_str() + e + 1);
    std::string digits = sci.substr(0, e);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());

    // Exponents from -4 to 15 are written plainly, so 0.0001 stays "0.0001" while 0.00001 becomes
    // "1e-05".
    if (value != 0 && (exponent < -4 || exponent >= 16)) {
        std::string out = sign + digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        std::string exp = std::to_string(std::abs(exponent));
        if (exp.size() < 2) exp.insert(0, "0");
        return out + (exponent < 0 ? "e-" : "e+") + exp;
    }
    std::string out;
    if (exponent < 0) {
        // For 0.05 the digits are "5" and the exponent -2, so one zero goes in between: "0.05".
        out = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else if (static_cast<std::size_t>(exponent) + 1 >= digits.size()) {
        // For 1500 the digits are "15" and the exponent 3: 3 + 1 - 2 = 2 zeros are added, giving
        // "1500.0".
        out = digits + std::string(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0') +
              ".0";
    } else {
        // For 12.5 the digits are "125" and the exponent 1, so the point follows the second digit.
        out = digits.substr(0, static_cast<std::size_t>(exponent) + 1) + "." +
              digits.substr(static_cast<std::size_t>(exponent) + 1);
    }
    return sign + out;
}

std::string retry2_text(double retry_time) {
    return "间隔" + format_seconds(retry_time) + "秒后重试";
}

std::string compose_status(long long i, long long t, std::string_view s) {
    if (!s.starts_with(kProgressTemplate)) return std::string(s);
    std::string head(kProgressTemplate);
    replace_first(head, "{:.2f}", format_percentage(i, t));
    replace_first(head, "{}", std::to_string(t));
    return head + std::string(s.substr(kProgressTemplate.size()));
}

void show_process(App& app, long long i, long long t, std::string_view s) {
    app.state.status_text = compose_status(i, t, s);
    app.ui.process_events();
}

void set_but_status(App& app, bool idle) {
    AppState& s = app.state;
    s.start_button_text = idle ? kStartText : kStopText;
    if (idle) s.looks.retry_colour = Colour::Red;
    s.looks.enabled.fill(idle);
    s.looks.encoding_box_mode = idle ? ComboMode::Editable : ComboMode::Disabled;
    // Events come last because a handler that runs here must find the whole switch already made.
    app.ui.process_events();
}

}  // namespace paperlark
