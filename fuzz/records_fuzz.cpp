// Reading back a failure record of arbitrary content.
#include <algorithm>

#include "fuzz_check.h"
#include "records/records.h"
#include "settings/settings.h"

namespace {

using paperlark::fuzz::require;

// DIGITAL_WIDTH allows 1 to 255 digits.
constexpr int kWidest = 255;

// The width a reader would guess: the digits that begin the first line starting with one.
int width_from_lines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        const auto digits =
            std::find_if(line.begin(), line.end(), [](char c) { return c < '0' || c > '9'; }) -
            line.begin();
        if (digits > 0) return static_cast<int>(std::min<std::ptrdiff_t>(digits, kWidest));
    }
    return 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> lines =
        paperlark::split_lines(paperlark::fuzz::as_text(data, size));
    for (const std::string& line : lines)
        require(line.find_first_of("\r\n") == std::string::npos, "a line end inside a line");

    const int byte_width = size == 0 ? 1 : 1 + data[size - 1] % kWidest;
    for (const int width : {4, width_from_lines(lines), byte_width}) {
        const paperlark::FailureRecord record = paperlark::read_failure_record(lines, width);
        // Each line gives at most one chapter or one address.
        require(record.chapters.size() + record.hrefs.size() <= lines.size(),
                "more entries than lines");
    }
    return 0;
}
