// The chapter text of both modes over arbitrary page text.
#include "fuzz_check.h"
#include "retrieval/chapter.h"
#include "retrieval/detect_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view page = paperlark::fuzz::as_text(data, size);
    const std::string text = paperlark::chapter_text_from_page(page);
    // The stripping stops only where no tag text is left.
    paperlark::fuzz::require(paperlark::fuzz::no_tag_left(text), "a tag survived in chapter text");
    const std::string found = paperlark::detect_chapter_text(page);
    // Lines are trimmed and none is blank.
    paperlark::fuzz::require(found.find("\n\n") == std::string::npos && !found.starts_with('\n') &&
                                 !found.ends_with('\n') && !found.empty(),
                             "a blank line in detected text");
    return 0;
}
