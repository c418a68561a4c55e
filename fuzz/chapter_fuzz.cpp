// chapter_text_from_page over arbitrary page text.
#include "fuzz_check.h"
#include "retrieval/chapter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text =
        paperlark::chapter_text_from_page(paperlark::fuzz::as_text(data, size));
    // The stripping stops only where no tag text is left.
    paperlark::fuzz::require(paperlark::fuzz::no_tag_left(text), "a tag survived in chapter text");
    return 0;
}
