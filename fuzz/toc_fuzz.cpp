// extract_toc over arbitrary page text.
#include "fuzz_check.h"
#include "retrieval/toc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    paperlark::extract_toc(paperlark::fuzz::as_text(data, size));
    return 0;
}
