// The selector parser and matching: the first line is a selector, the rest a page.
#include <algorithm>
#include <atomic>

#include "fuzz_check.h"
#include "retrieval/selector.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = paperlark::fuzz::as_text(data, size);
    // Without a newline find gives npos, which min turns into the input's size: the whole input is
    // then the selector.
    const std::size_t line_end = std::min(input.find('\n'), input.size());
    const std::string_view text = input.substr(0, line_end);
    std::string error;
    const auto selector = paperlark::html::Selector::parse(text, error);
    if (!selector) {
        paperlark::fuzz::require(!error.empty(), "a refused selector without a reason");
        return 0;
    }
    paperlark::fuzz::require(text.size() <= paperlark::html::kMaxSelectorBytes,
                             "a selector past the length bound");
    // Skips the newline itself. The clamp matters when there is none: substr throws for a start
    // past the end, and here the page is just empty.
    const paperlark::html::Document doc(input.substr(std::min(line_end + 1, input.size())));
    const std::vector<paperlark::html::Node> found = selector->select(doc);
    // Elements in document order, each once.
    std::size_t next = 0;
    doc.for_each_element([&](paperlark::html::Node element) {
        // Moves on only at a match, so a node out of order or listed twice leaves next short:
        // found {c, a} over a, c ends at 1, not 2.
        if (next < found.size() && found[next].raw() == element.raw()) ++next;
        return false;
    });
    paperlark::fuzz::require(next == found.size(), "selected nodes out of document order");
    std::atomic<bool> cancel{true};
    paperlark::fuzz::require(selector->select(doc, &cancel).empty(), "matching past a cancel");
    return 0;
}
