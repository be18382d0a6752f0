// Feeds arbitrary bytes to the thumbnail decoder and the feature print: whatever the bytes, either
// there is no print or the print is a unit vector whose distance to itself is zero, the thumbnail
// is never larger than asked, and nothing crashes, hangs or reads out of bounds.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/ImageAnalysis.hpp"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto image = ImageAnalysis::thumbnail(data, size, 299);
    if (!image) return 0;
    if (image->width <= 0 || image->height <= 0 || image->width > 299 || image->height > 299) std::abort();
    const auto print = ImageAnalysis::featurePrint(*image);
    if (!print) return 0;
    double norm = 0;
    for (float v : print->values) norm += static_cast<double>(v) * v;
    if (std::abs(norm - 1.0) > 1e-3) std::abort();
    const auto self = ImageAnalysis::distance(*print, *print);
    if (!self || *self > 1e-3f) std::abort();
    return 0;
}
