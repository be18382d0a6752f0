#pragma once
// Image analysis for finding photos that look alike: a small decoded thumbnail of an image file,
// and a feature print of it — a compact perceptual vector — with a distance between two prints.
//
// Thumbnails are made by libvips from the file's bytes (never from a file name it could read
// options out of), shrinking while decoding where the format allows it and applying the image's
// orientation. Decoding is bounded: files above maximumFileBytes and images claiming more than
// maximumPixels are refused before any pixel is decoded, loaders that libvips marks as untrusted
// are blocked, and a truncated or damaged image is an error rather than a padded picture.
//
// The print is the low-frequency part of the two-dimensional cosine transform of the thumbnail's
// brightness on a 32 × 32 grid (the constant term left out, the rest scaled to unit length), so a
// re-encoded, resized, slightly cropped or brightened copy keeps nearly the same print. A quarter
// turn or a mirror image only swaps coefficients or flips their signs, so the distance is the
// smallest over the eight orientations of one print, without decoding anything again.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::ImageAnalysis {

inline constexpr int64_t maximumFileBytes = 512LL * 1024 * 1024;
inline constexpr int64_t maximumPixels = 300'000'000;

// Interleaved 8-bit sRGB, three bands.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // width × height × 3
};

// A thumbnail at most `maxPixelSize` pixels on its longer side; none when the file cannot be read
// or decoded.
std::optional<Image> thumbnail(const std::string& path, int maxPixelSize);
// The same from the bytes of an image file.
std::optional<Image> thumbnail(const void* data, size_t size, int maxPixelSize);

struct FeaturePrint {
    // Coefficient (v, u) of the transform — vertical frequency v, horizontal u — is values[v * side + u],
    // with values[0] (the constant term) always 0.
    static constexpr int side = 8;
    std::vector<float> values;
};

// None for an empty image or one without any variation in brightness (a blank picture has no
// structure to compare).
std::optional<FeaturePrint> featurePrint(const Image& image);

// The distance between two prints, on the calibrated scale where 0.35 separates copies of one photo
// from different photos; the smallest over the eight orientations of `b`. None when the prints do
// not have the same shape.
std::optional<float> distance(const FeaturePrint& a, const FeaturePrint& b);

}  // namespace vantrel::ImageAnalysis
