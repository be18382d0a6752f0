/*
 * Groups visually similar images out of a list of walked files. find keeps files of at least
 * minimumImageBytes with an image extension, takes the largest up to maximumImages, and gets a
 * feature print for each through the Analysis callbacks, one batch at a time. It then compares
 * every pair of prints and joins those closer than the threshold with a union-find.
 * Analysis::platform supplies the default callbacks, built on ImageAnalysis thumbnails and
 * distances. A stop request at any checkpoint discards the whole report.
 */
#include "features/duplicates/SimilarImageFinder.hpp"

#include <algorithm>
#include <limits>
#include <map>

#include "core/ConcurrentMap.hpp"

namespace vantrel {

// Sums every file but the first. Because find sorts each group largest first, this leaves out the
// biggest file: sizes 5, 3 and 2 give 5.
int64_t SimilarImageFinder::Group::reclaimableBytes() const {
    if (files.size() < 2) return 0;
    int64_t total = 0;
    for (size_t i = 1; i < files.size(); ++i) total += files[i].sizeBytes;
    return total;
}

std::optional<float> SimilarImageFinder::FeaturePrint::distance(const FeaturePrint& other) const {
    return ImageAnalysis::distance(observation, other.observation);
}

// Built once, on the first call, as a function-local static shared by all callers.
const SimilarImageFinder::Analysis& SimilarImageFinder::Analysis::platform() {
    static const Analysis analysis{
        [](const std::string& path) { return SimilarImageFinder::featurePrint(path); },
        [](const FeaturePrint& a, const FeaturePrint& b) { return a.distance(b); }};
    return analysis;
}

std::optional<ImageAnalysis::Image> SimilarImageFinder::thumbnail(const std::string& path, int maxPixelSize) {
    return ImageAnalysis::thumbnail(path, maxPixelSize);
}

// None when no thumbnail of thumbnailPixels can be made or the thumbnail yields no feature print.
std::optional<SimilarImageFinder::FeaturePrint> SimilarImageFinder::featurePrint(const std::string& path) {
    const auto image = thumbnail(path, thumbnailPixels);
    if (!image) return std::nullopt;
    auto observation = ImageAnalysis::featurePrint(*image);
    if (!observation) return std::nullopt;
    return FeaturePrint{std::move(*observation)};
}

// Takes the text after the last dot of the final path component and lowercases ASCII letters only.
// "/a/Photo.JPG" gives "jpg". ".png" (dot at position 0) and "/a.b/file" (no dot in the name) both
// give false.
bool SimilarImageFinder::hasImageExtension(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string extension(name.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return std::find(std::begin(imageExtensions), std::end(imageExtensions), extension) != std::end(imageExtensions);
}

namespace {

// One slot per item, filled by the parallel workers; results in input order.
template <class T, class F>
auto concurrentMapOptional(const std::vector<T>& items, F transform) {
    return concurrentMap(items, transform);
}

// Root of `i`, halving the path on the way up.
size_t findRoot(std::vector<size_t>& parent, size_t i) {
    // Path halving: each node visited is pointed at its grandparent, which shortens later lookups.
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

}  // namespace

SimilarImageFinder::Report SimilarImageFinder::find(const std::vector<FileEntry>& files, float threshold,
                                                    const Progress& onProgress, std::stop_token stop,
                                                    const Analysis& analysis) {
    std::vector<FileEntry> candidates;
    for (const FileEntry& f : files)
        if (f.sizeBytes >= minimumImageBytes && hasImageExtension(f.url)) candidates.push_back(f);
    // Largest first, stable, so the limit below keeps the biggest images and equal sizes stay in
    // input order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const FileEntry& a, const FileEntry& b) { return a.sizeBytes > b.sizeBytes; });
    Report report;
    if (candidates.size() > static_cast<size_t>(maximumImages)) {
        report.skippedOverLimit = static_cast<int>(candidates.size()) - maximumImages;
        candidates.resize(static_cast<size_t>(maximumImages));
    }
    report.imagesExamined = static_cast<int>(candidates.size());
    // With fewer than two candidates the report carries only the counts.
    if (candidates.size() < 2) return report;

    // Prints, a batch at a time so that only one batch of thumbnails is in memory at once.
    const int total = static_cast<int>(candidates.size());
    std::vector<const FileEntry*> printed;
    std::vector<FeaturePrint> prints;
    for (size_t start = 0; start < candidates.size(); start += batchSize) {
        // An empty Report, so even imagesExamined and skippedOverLimit are dropped on
        // cancellation.
        if (stop.stop_requested()) return Report{};
        const size_t end = std::min(candidates.size(), start + batchSize);
        std::vector<size_t> batch;
        for (size_t i = start; i < end; ++i) batch.push_back(i);
        auto results = concurrentMapOptional(
            batch, [&](size_t i) { return analysis.featurePrint(candidates[i].url); });
        for (size_t k = 0; k < results.size(); ++k) {
            if (!results[k]) continue;  // undecodable: counted as examined, never grouped
            // Points into candidates, which is not resized after this point, so the pointers stay
            // valid.
            printed.push_back(&candidates[batch[k]]);
            prints.push_back(std::move(*results[k]));
        }
        // Counts every candidate attempted, undecodable ones included.
        if (onProgress) onProgress(static_cast<int>(end), total);
    }

    std::vector<size_t> parent(prints.size());
    for (size_t i = 0; i < parent.size(); ++i) parent[i] = i;
    for (size_t u = 0; u < prints.size(); ++u) {
        // Every pair is compared once, so n prints take n(n-1)/2 distance calls. Stop is tested
        // only every cancellationRows rows.
        if (u % cancellationRows == 0 && stop.stop_requested()) return Report{};
        for (size_t i = u + 1; i < prints.size(); ++i) {
            float distance = std::numeric_limits<float>::max();
            if (const auto d = analysis.distance(prints[u], prints[i])) distance = *d;
            else continue;  // not comparable: not similar
            // Joins are transitive: if A is near B and B is near C, all three share a group even
            // when A and C are far apart.
            if (distance < threshold) parent[findRoot(parent, u)] = findRoot(parent, i);
        }
    }

    // Buckets in the order of their first image, so equal groups keep a stable order.
    std::map<size_t, size_t> bucketOfRoot;
    std::vector<Group> groups;
    // Groups are created in order of their lowest print index.
    for (size_t i = 0; i < prints.size(); ++i) {
        const size_t root = findRoot(parent, i);
        const auto [it, inserted] = bucketOfRoot.try_emplace(root, groups.size());
        if (inserted) groups.emplace_back();
        groups[it->second].files.push_back(*printed[i]);
    }
    // Singletons are images with no similar partner.
    std::erase_if(groups, [](const Group& g) { return g.files.size() < 2; });
    for (Group& g : groups) {
        std::stable_sort(g.files.begin(), g.files.end(),
                         [](const FileEntry& a, const FileEntry& b) { return a.sizeBytes > b.sizeBytes; });
        // The group takes its id from its largest file.
        g.id = g.files.front().id;
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Group& a, const Group& b) { return a.reclaimableBytes() > b.reclaimableBytes(); });
    report.groups = std::move(groups);
    return report;
}

}  // namespace vantrel
