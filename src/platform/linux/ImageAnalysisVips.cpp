// Thumbnails with libvips. The file is read into memory by us (bounded) and handed to libvips as a
// buffer: a file name is never given to libvips, which would read loader options out of a name
// that ends in "[...]". libvips decodes, shrinking inside the decoder where the format allows it,
// and converts to 8-bit sRGB; the last step down to the thumbnail's size is an area average done
// here as the rows are decoded, and the EXIF orientation is applied to the small result. Each
// thumbnail is made on the calling thread; callers parallelise over images.
#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ImageAnalysis.hpp"
#include "platform/ImageResampling.hpp"
#include "platform/ReadOnlyFile.hpp"

namespace vantrel::ImageAnalysis {

namespace {

bool startVips() {
    static const bool started = [] {
        if (VIPS_INIT("vantrel") != 0) return false;
        // Loaders built on large outside libraries that libvips itself does not vouch for (ImageMagick,
        // MATLAB files, ...) never see user files.
        vips_block_untrusted_set(TRUE);
        // Thumbnails are made once per image: caching operations only holds memory.
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
        vips_concurrency_set(1);
        // A damaged picture is reported by giving no thumbnail; libvips' own warnings about it would
        // only clutter the user's terminal.
        g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                          [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
        return true;
    }();
    return started;
}

struct Unref {
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
using ImagePtr = std::unique_ptr<VipsImage, Unref>;

// Damaged data is an error instead of a picture padded with grey. Pixels are asked for top to
// bottom, so the loader may decode as they are asked for, without holding the whole picture.
constexpr const char* sequentialOptions = "access=sequential,fail_on=truncated";

// The EXIF orientation, 1 to 8; 1 when the image has none or an unknown one.
int orientationOf(VipsImage* image) {
    int orientation = 1;
    if (vips_image_get_typeof(image, VIPS_META_ORIENTATION) == 0 ||
        vips_image_get_int(image, VIPS_META_ORIENTATION, &orientation) != 0 || orientation < 1 || orientation > 8) {
        vips_error_clear();
        return 1;
    }
    return orientation;
}

// Loader options that decode a smaller picture, still at least `target` pixels on the longer side:
// JPEG scales down by 2, 4 or 8 inside its decoder, WebP by any factor. Empty when the picture is
// decoded at full size.
std::string shrinkOnLoad(std::string_view loader, int longer, int target) {
    if (loader.starts_with("jpegload")) {
        for (const int shrink : {8, 4, 2})
            if (longer / shrink >= target)
                return std::string(sequentialOptions) + ",shrink=" + std::to_string(shrink);
        return {};
    }
    if (loader.starts_with("webpload") && longer > target) {
        char scale[32];
        std::snprintf(scale, sizeof scale, ",scale=%.6f", static_cast<double>(target) / longer);
        return std::string(sequentialOptions) + scale;
    }
    return {};
}

// Computes `image` (8-bit, three bands) on this thread a strip at a time, top to bottom, and averages
// it into a picture of `width` × `height` as the rows come. No libvips worker threads are involved:
// handing strips between threads costs more than a small thumbnail, and callers already make
// several thumbnails at once.
std::optional<Image> decodeAndAverage(VipsImage* image, int width, int height) {
    const int sourceWidth = vips_image_get_width(image), sourceHeight = vips_image_get_height(image);
    if (sourceWidth <= 0 || sourceHeight <= 0 || width <= 0 || height <= 0) return std::nullopt;
    const auto across = AxisWeights::make(sourceWidth, width);
    const auto down = AxisWeights::make(sourceHeight, height).bySource(sourceHeight);

    struct RegionUnref {
        void operator()(VipsRegion* region) const { g_object_unref(region); }
    };
    std::unique_ptr<VipsRegion, RegionUnref> region(vips_region_new(image));
    if (!region) return std::nullopt;
    std::vector<float> sums(static_cast<size_t>(width) * height * 3, 0.0f);
    std::vector<float> row(static_cast<size_t>(width) * 3);
    constexpr int strip = 64;
    for (int top = 0; top < sourceHeight; top += strip) {
        VipsRect rect{0, top, sourceWidth, std::min(strip, sourceHeight - top)};
        if (vips_region_prepare(region.get(), &rect) != 0) return std::nullopt;
        for (int y = top; y < top + rect.height; ++y) {
            const auto* source = reinterpret_cast<const uint8_t*>(VIPS_REGION_ADDR(region.get(), 0, y));
            for (int x = 0; x < width; ++x) {
                float r = 0, g = 0, b = 0;
                for (uint32_t k = across.begin[static_cast<size_t>(x)]; k < across.begin[static_cast<size_t>(x) + 1]; ++k) {
                    const uint8_t* p = source + static_cast<size_t>(across.source[k]) * 3;
                    const float weight = across.weight[k];
                    r += weight * p[0];
                    g += weight * p[1];
                    b += weight * p[2];
                }
                row[static_cast<size_t>(x) * 3] = r;
                row[static_cast<size_t>(x) * 3 + 1] = g;
                row[static_cast<size_t>(x) * 3 + 2] = b;
            }
            for (uint32_t k = down.begin[static_cast<size_t>(y)]; k < down.begin[static_cast<size_t>(y) + 1]; ++k) {
                float* out = sums.data() + static_cast<size_t>(down.source[k]) * width * 3;
                const float weight = down.weight[k];
                for (size_t i = 0; i < row.size(); ++i) out[i] += weight * row[i];
            }
        }
    }
    Image out;
    out.width = width;
    out.height = height;
    out.pixels.resize(sums.size());
    for (size_t i = 0; i < sums.size(); ++i)
        out.pixels[i] = static_cast<uint8_t>(std::clamp(sums[i], 0.0f, 255.0f) + 0.5f);
    return out;
}

// The picture as it is meant to be seen, for EXIF orientation 1 to 8 (5 to 8 swap width and height).
Image oriented(Image stored, int orientation) {
    if (orientation == 1) return stored;
    const int w = stored.width, h = stored.height;
    const bool swaps = orientation >= 5;
    Image out;
    out.width = swaps ? h : w;
    out.height = swaps ? w : h;
    out.pixels.resize(stored.pixels.size());
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            int sx = x, sy = y;
            switch (orientation) {
                case 2: sx = w - 1 - x; break;                    // mirrored left to right
                case 3: sx = w - 1 - x; sy = h - 1 - y; break;    // turned half way
                case 4: sy = h - 1 - y; break;                    // mirrored top to bottom
                case 5: sx = y; sy = x; break;                    // mirrored along the main diagonal
                case 6: sx = y; sy = h - 1 - x; break;            // to be turned a quarter clockwise
                case 7: sx = w - 1 - y; sy = h - 1 - x; break;    // mirrored along the other diagonal
                case 8: sx = w - 1 - y; sy = x; break;            // to be turned a quarter anticlockwise
                default: break;
            }
            const uint8_t* from = stored.pixels.data() + (static_cast<size_t>(sy) * w + sx) * 3;
            uint8_t* to = out.pixels.data() + (static_cast<size_t>(y) * out.width + x) * 3;
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
        }
    return out;
}

}  // namespace

std::optional<Image> thumbnail(const void* data, size_t size, int maxPixelSize) {
    if (data == nullptr || size == 0 || maxPixelSize <= 0 || static_cast<int64_t>(size) > maximumFileBytes)
        return std::nullopt;
    if (!startVips()) return std::nullopt;

    // Opening finds the loader and reads the header alone: a picture claiming more pixels than we
    // allow is never decoded.
    ImagePtr image(vips_image_new_from_buffer(data, size, sequentialOptions, nullptr));
    if (!image) {
        vips_error_clear();
        return std::nullopt;
    }
    std::string loader;  // "jpegload_buffer", ...
    if (const char* name = nullptr; vips_image_get_typeof(image.get(), VIPS_META_LOADER) != 0 &&
                                    vips_image_get_string(image.get(), VIPS_META_LOADER, &name) == 0)
        loader = name;
    else
        vips_error_clear();
    const int width = vips_image_get_width(image.get()), height = vips_image_get_height(image.get());
    const int64_t pixels = static_cast<int64_t>(width) * height;
    if (width <= 0 || height <= 0 || pixels > maximumPixels) return std::nullopt;
    const int orientation = orientationOf(image.get());

    // The thumbnail's size follows from the full picture; it is never larger than the picture.
    const int longer = std::max(width, height);
    const double scale = std::min(1.0, static_cast<double>(maxPixelSize) / longer);
    const int thumbWidth = std::max(1, static_cast<int>(std::lround(width * scale)));
    const int thumbHeight = std::max(1, static_cast<int>(std::lround(height * scale)));

    // Shrink while decoding where the format allows it, never below the thumbnail's size.
    if (const std::string options = shrinkOnLoad(loader, longer, maxPixelSize); !options.empty()) {
        image.reset(vips_image_new_from_buffer(data, size, options.c_str(), nullptr));
        if (!image) {
            vips_error_clear();
            return std::nullopt;
        }
    }
    // sRGB, alpha dropped, 8 bits: what the print is computed on.
    VipsImage* converted = nullptr;
    if (vips_colourspace(image.get(), &converted, VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    image.reset(converted);
    if (vips_image_get_bands(image.get()) > 3) {
        VipsImage* flat = nullptr;
        if (vips_extract_band(image.get(), &flat, 0, "n", 3, nullptr) != 0) {
            vips_error_clear();
            return std::nullopt;
        }
        image.reset(flat);
    }
    if (vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR) {
        VipsImage* cast = nullptr;
        if (vips_cast_uchar(image.get(), &cast, nullptr) != 0) {
            vips_error_clear();
            return std::nullopt;
        }
        image.reset(cast);
    }
    if (vips_image_get_bands(image.get()) != 3) return std::nullopt;

    auto stored = decodeAndAverage(image.get(), thumbWidth, thumbHeight);
    if (!stored) {
        vips_error_clear();
        return std::nullopt;
    }
    return oriented(std::move(*stored), orientation);
}

std::optional<Image> thumbnail(const std::string& path, int maxPixelSize) {
    auto file = ReadOnlyFile::open(path, ReadOnlyFile::Access::sequential);
    if (!file) return std::nullopt;
    const int64_t length = file->sizeWhenOpened();
    if (length > maximumFileBytes) return std::nullopt;
    // One byte more than the file's length, so that a file that grew meanwhile is noticed and read on,
    // in steps, up to the limit.
    std::string bytes(static_cast<size_t>(length) + 1, '\0');
    size_t used = 0;
    for (;;) {
        auto n = file->read(bytes.data() + used, bytes.size() - used);
        if (!n) return std::nullopt;
        used += *n;
        if (used < bytes.size()) break;
        if (static_cast<int64_t>(used) > maximumFileBytes) return std::nullopt;
        bytes.resize(used + 4 * 1024 * 1024);
    }
    bytes.resize(used);
    return thumbnail(bytes.data(), bytes.size(), maxPixelSize);
}

}  // namespace vantrel::ImageAnalysis
