#pragma once
// Photos that look alike (bursts, re-saves, edited or turned copies) among the files of the
// document-folder walk. Each candidate image is reduced to a feature print of a small thumbnail;
// every pair of prints is compared, and images closer than the threshold are joined into groups,
// transitively. Nothing is removed here; the groups hold ordinary file entries.

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "features/duplicates/DuplicateFinder.hpp"
#include "platform/ImageAnalysis.hpp"

namespace vantrel {

struct SimilarImageFinder {
    using FileEntry = DuplicateFinder::FileEntry;

    struct Group {
        std::string id;  // the first file's id
        std::vector<FileEntry> files;  // largest first
        int64_t reclaimableBytes() const;
        bool operator==(const Group&) const = default;
    };

    struct Report {
        std::vector<Group> groups;
        int imagesExamined = 0;    // candidates considered, after the limit
        int skippedOverLimit = 0;  // candidates left out by the limit
        bool operator==(const Report&) const = default;
    };

    // One print of the image-analysis service.
    struct FeaturePrint {
        ImageAnalysis::FeaturePrint observation;
        // The distance to another print; none when the two cannot be compared.
        std::optional<float> distance(const FeaturePrint& other) const;
    };

    // What the finder asks of the image-analysis service; tests put their own prints in.
    struct Analysis {
        std::function<std::optional<FeaturePrint>(const std::string& path)> featurePrint;
        std::function<std::optional<float>(const FeaturePrint&, const FeaturePrint&)> distance;
        static const Analysis& platform();
    };

    static constexpr std::string_view imageExtensions[] = {"jpg", "jpeg", "png",  "heic", "heif",
                                                           "tif", "tiff", "bmp", "gif",  "webp"};
    static constexpr int64_t minimumImageBytes = 50'000;
    static constexpr int maximumImages = 4000;
    static constexpr float defaultThreshold = 0.35f;
    static constexpr int thumbnailPixels = 299;
    static constexpr int batchSize = 48;
    static constexpr int cancellationRows = 64;

    using Progress = std::function<void(int processed, int total)>;

    // Groups of similar images, largest reclaimable first. Pairs closer than `threshold` are similar.
    // When `stop` is requested the report is empty (no groups, both counts 0).
    static Report find(const std::vector<FileEntry>& files, float threshold = defaultThreshold,
                       const Progress& onProgress = {}, std::stop_token stop = {},
                       const Analysis& analysis = Analysis::platform());

    // The print of a thumbnail of the image; none when it cannot be made.
    static std::optional<FeaturePrint> featurePrint(const std::string& path);
    // A thumbnail at most `maxPixelSize` on the longer side, made from the full image with its
    // orientation applied.
    static std::optional<ImageAnalysis::Image> thumbnail(const std::string& path, int maxPixelSize);

    // Whether the lower-cased extension of `path` is one of imageExtensions.
    static bool hasImageExtension(std::string_view path);
};

}  // namespace vantrel
