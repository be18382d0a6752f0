// Thumbnails with libvips. The file is read into memory by us (bounded) and handed to libvips as a
// buffer: a file name is never given to libvips, which would read loader options out of a name
// that ends in "[...]". Each thumbnail runs on one libvips thread; callers parallelise over images.
#include <vips/vips.h>

#include <memory>

#include "platform/ImageAnalysis.hpp"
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
        return true;
    }();
    return started;
}

struct Unref {
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
using ImagePtr = std::unique_ptr<VipsImage, Unref>;

// Damaged data is an error instead of a picture padded with grey.
constexpr const char* loaderOptions = "fail_on=truncated";

}  // namespace

std::optional<Image> thumbnail(const void* data, size_t size, int maxPixelSize) {
    if (data == nullptr || size == 0 || maxPixelSize <= 0 || static_cast<int64_t>(size) > maximumFileBytes)
        return std::nullopt;
    if (!startVips()) return std::nullopt;

    // The header alone first: a picture claiming more pixels than we allow is never decoded.
    const char* loader = vips_foreign_find_load_buffer(data, size);
    if (loader == nullptr) {
        vips_error_clear();
        return std::nullopt;
    }
    {
        ImagePtr header(vips_image_new_from_buffer(data, size, loaderOptions, nullptr));
        if (!header) {
            vips_error_clear();
            return std::nullopt;
        }
        const int64_t pixels = static_cast<int64_t>(vips_image_get_width(header.get())) *
                               vips_image_get_height(header.get());
        if (pixels <= 0 || pixels > maximumPixels) return std::nullopt;
    }

    VipsImage* raw = nullptr;
    if (vips_thumbnail_buffer(const_cast<void*>(data), size, &raw, maxPixelSize, "height", maxPixelSize, "size",
                              VIPS_SIZE_DOWN, "option_string", loaderOptions, nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    ImagePtr thumb(raw);
    // sRGB, alpha dropped, 8 bits: what the print is computed on.
    VipsImage* converted = nullptr;
    if (vips_colourspace(thumb.get(), &converted, VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    thumb.reset(converted);
    if (vips_image_get_bands(thumb.get()) > 3) {
        VipsImage* flat = nullptr;
        if (vips_extract_band(thumb.get(), &flat, 0, "n", 3, nullptr) != 0) {
            vips_error_clear();
            return std::nullopt;
        }
        thumb.reset(flat);
    }
    if (vips_image_get_format(thumb.get()) != VIPS_FORMAT_UCHAR) {
        VipsImage* cast = nullptr;
        if (vips_cast_uchar(thumb.get(), &cast, nullptr) != 0) {
            vips_error_clear();
            return std::nullopt;
        }
        thumb.reset(cast);
    }
    if (vips_image_get_bands(thumb.get()) != 3) return std::nullopt;

    size_t length = 0;
    void* memory = vips_image_write_to_memory(thumb.get(), &length);
    if (memory == nullptr) {
        vips_error_clear();
        return std::nullopt;
    }
    Image image;
    image.width = vips_image_get_width(thumb.get());
    image.height = vips_image_get_height(thumb.get());
    const auto* bytes = static_cast<const uint8_t*>(memory);
    if (length == static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3)
        image.pixels.assign(bytes, bytes + length);
    g_free(memory);
    if (image.pixels.empty()) return std::nullopt;
    return image;
}

std::optional<Image> thumbnail(const std::string& path, int maxPixelSize) {
    auto file = ReadOnlyFile::open(path, ReadOnlyFile::Access::sequential);
    if (!file) return std::nullopt;
    std::string bytes;
    // Read in steps so that a file that grows while being read stops at the limit.
    constexpr size_t step = 4 * 1024 * 1024;
    for (;;) {
        const size_t used = bytes.size();
        if (static_cast<int64_t>(used) > maximumFileBytes) return std::nullopt;
        bytes.resize(used + step);
        auto n = file->read(bytes.data() + used, step);
        if (!n) return std::nullopt;
        bytes.resize(used + *n);
        if (*n < step) break;
    }
    return thumbnail(bytes.data(), bytes.size(), maxPixelSize);
}

}  // namespace vantrel::ImageAnalysis
