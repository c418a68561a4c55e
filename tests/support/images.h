// Real images for the tests, made here: a PNG that decoders and epubcheck accept.
#pragma once

#include <string>

namespace paperlark::testing {

// A grey RGB image of this size, with its checksums right.
std::string png_image(int width, int height);
// The same with pixels of noise from the seed (not 0): about as large as a photograph.
std::string png_image(int width, int height, unsigned noise_seed);

// The bytes in base64, as a "data:" address carries them.
std::string base64(const std::string& bytes);

}  // namespace paperlark::testing
