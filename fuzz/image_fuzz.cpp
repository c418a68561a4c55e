// Image checks over arbitrary bytes: what is taken has a kind and a size within the
// limits, and what is refused says why.
#include "fuzz_check.h"
#include "retrieval/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const paperlark::ImageCheck check =
        paperlark::check_image(paperlark::fuzz::as_text(data, size));
    paperlark::fuzz::require(check.kind.has_value() == check.problem.empty(),
                             "an image both taken and refused, or neither");
    if (check.kind) {
        paperlark::fuzz::require(check.width > 0 && check.height > 0, "an image without size");
        paperlark::fuzz::require(
            static_cast<long long>(check.width) * check.height <= paperlark::kMaxImagePixels,
            "an image larger than the limit");
    }
    return 0;
}
