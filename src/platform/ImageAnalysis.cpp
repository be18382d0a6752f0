// The feature print and its distance: plain arithmetic on a decoded thumbnail, the same on every
// platform. Decoding lives in the platform's own file (linux/ImageAnalysisVips.cpp).
#include "platform/ImageAnalysis.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "platform/ImageResampling.hpp"

namespace vantrel::ImageAnalysis {

namespace {

constexpr int grid = 32;  // brightness is compared on a grid of this many cells a side
constexpr int side = FeaturePrint::side;

// Calibration. The raw distance is the Euclidean distance between two unit vectors (0 to 2). On the
// labelled set made by scripts/make-similar-images.sh (eight gnome-backgrounds pictures at 800
// pixels, each with re-encoded, resized, PNG, brightened, turned, mirrored and 4 %-cropped copies)
// together with the benchmark's 420 filler pictures (random colour fields with grain, all different),
// re-encoded, resized, converted, brightened, turned and mirrored copies lay at raw distances up to
// 0.06 from their original, five of the eight cropped copies up to 0.16 and the other two at 0.35
// and 0.47; different pictures were no closer than 0.28 (two fillers), a filler and a labelled
// picture no closer than 0.38, two labelled pictures no closer than 0.50. The operating point is
// 0.22, between the copies and the nearest different pictures — grouping two different photos
// costs the user more than missing a heavily cropped copy — scaled so that it reads 0.35, the
// threshold the finder uses by default.
constexpr float rawOperatingPoint = 0.22f;
constexpr float operatingPoint = 0.35f;

// Averages `source` (sw × sh) into `out` (dw × dh) with area weights, rows then columns.
std::vector<float> resample(const std::vector<float>& source, int sw, int sh, int dw, int dh) {
    const auto wx = AxisWeights::make(sw, dw);
    const auto wy = AxisWeights::make(sh, dh);
    std::vector<float> rows(static_cast<size_t>(dw) * sh);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < dw; ++x) {
            float sum = 0;
            for (uint32_t k = wx.begin[static_cast<size_t>(x)]; k < wx.begin[static_cast<size_t>(x) + 1]; ++k)
                sum += wx.weight[k] * source[static_cast<size_t>(y) * sw + wx.source[k]];
            rows[static_cast<size_t>(y) * dw + x] = sum;
        }
    std::vector<float> out(static_cast<size_t>(dw) * dh);
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            float sum = 0;
            for (uint32_t k = wy.begin[static_cast<size_t>(y)]; k < wy.begin[static_cast<size_t>(y) + 1]; ++k)
                sum += wy.weight[k] * rows[static_cast<size_t>(wy.source[k]) * dw + x];
            out[static_cast<size_t>(y) * dw + x] = sum;
        }
    return out;
}

// cosTable[k][n] = cos(pi (2n + 1) k / 2N) for the low frequencies k < side.
const std::array<std::array<float, grid>, side>& cosTable() {
    static const auto table = [] {
        std::array<std::array<float, grid>, side> t{};
        for (int k = 0; k < side; ++k)
            for (int n = 0; n < grid; ++n)
                t[static_cast<size_t>(k)][static_cast<size_t>(n)] =
                    static_cast<float>(std::cos(std::numbers::pi * (2 * n + 1) * k / (2.0 * grid)));
        return t;
    }();
    return table;
}

}  // namespace

std::optional<FeaturePrint> featurePrint(const Image& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3)
        return std::nullopt;
    std::vector<float> luma(static_cast<size_t>(image.width) * image.height);
    for (size_t i = 0; i < luma.size(); ++i)
        luma[i] = 0.299f * image.pixels[3 * i] + 0.587f * image.pixels[3 * i + 1] + 0.114f * image.pixels[3 * i + 2];
    const std::vector<float> cells = resample(luma, image.width, image.height, grid, grid);

    const auto& c = cosTable();
    FeaturePrint print;
    print.values.assign(side * side, 0.0f);
    // Separable transform of the low frequencies only: first along rows, then along columns.
    std::vector<float> alongRows(static_cast<size_t>(grid) * side);
    for (int y = 0; y < grid; ++y)
        for (int u = 0; u < side; ++u) {
            float sum = 0;
            for (int x = 0; x < grid; ++x) sum += cells[static_cast<size_t>(y) * grid + x] * c[u][x];
            alongRows[static_cast<size_t>(y) * side + u] = sum;
        }
    double norm = 0;
    for (int v = 0; v < side; ++v)
        for (int u = 0; u < side; ++u) {
            if (u == 0 && v == 0) continue;  // overall brightness is not structure
            float sum = 0;
            for (int y = 0; y < grid; ++y) sum += alongRows[static_cast<size_t>(y) * side + u] * c[v][y];
            print.values[static_cast<size_t>(v) * side + u] = sum;
            norm += static_cast<double>(sum) * sum;
        }
    // Below this the picture is flat to within rounding: nothing to compare.
    if (!(norm > 1e-3) || !std::isfinite(norm)) return std::nullopt;
    const auto scale = static_cast<float>(1.0 / std::sqrt(norm));
    for (float& value : print.values) value *= scale;
    return print;
}

std::optional<float> distance(const FeaturePrint& a, const FeaturePrint& b) {
    if (a.values.size() != static_cast<size_t>(side * side) || b.values.size() != a.values.size()) return std::nullopt;
    // Mirroring left to right flips the sign of odd horizontal frequencies, top to bottom that of
    // odd vertical ones; a transposed picture swaps the two frequencies. Quarter turns are a
    // transposition followed by a mirror, so these eight cover every turn and mirror image.
    float best = std::numeric_limits<float>::max();
    for (int orientation = 0; orientation < 8; ++orientation) {
        const bool transpose = orientation & 1, mirrorX = orientation & 2, mirrorY = orientation & 4;
        double sum = 0;
        for (int v = 0; v < side; ++v)
            for (int u = 0; u < side; ++u) {
                float value = transpose ? b.values[static_cast<size_t>(u) * side + v] : b.values[static_cast<size_t>(v) * side + u];
                if (mirrorX && (u & 1)) value = -value;
                if (mirrorY && (v & 1)) value = -value;
                const double d = static_cast<double>(a.values[static_cast<size_t>(v) * side + u]) - value;
                sum += d * d;
            }
        best = std::min(best, static_cast<float>(std::sqrt(sum)));
    }
    if (!std::isfinite(best)) return std::nullopt;
    return best * (operatingPoint / rawOperatingPoint);
}

}  // namespace vantrel::ImageAnalysis
