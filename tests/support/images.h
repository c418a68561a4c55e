// Real images for the tests, made here: a PNG that decoders and epubcheck accept.
#pragma once

#include <string>

namespace paperlark::testing {

// A grey RGB image of this size, with its checksums right.
std::string png_image(int width, int height);

}  // namespace paperlark::testing
