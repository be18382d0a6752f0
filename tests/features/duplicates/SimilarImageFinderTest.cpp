// Similar images: the finder's own rules with prints put in by the test (candidates, the limit,
// batches, transitive groups, order, cancellation), and the platform's thumbnails and prints on a
// small labelled set made by the project's script from gnome-backgrounds pictures, plus damaged and
// hostile files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "features/duplicates/SimilarImageFinder.hpp"
#include "support/FixtureHome.hpp"
#include "support/TreeBuilder.hpp"

namespace vantrel {
namespace {

using Finder = SimilarImageFinder;
using Entry = DuplicateFinder::FileEntry;

// Prints that are one number each, taken from a table by path; distance = difference.
struct TableAnalysis {
    std::map<std::string, float> values;
    std::set<std::string> unreadable;
    std::set<std::pair<std::string, std::string>> failingPairs;
    mutable std::mutex lock;
    mutable std::vector<std::string> asked;

    Finder::Analysis analysis() const {
        return Finder::Analysis{
            [this](const std::string& path) -> std::optional<Finder::FeaturePrint> {
                {
                    std::lock_guard guard(lock);
                    asked.push_back(path);
                }
                const auto it = values.find(path);
                if (it == values.end() || unreadable.contains(path)) return std::nullopt;
                Finder::FeaturePrint print;
                print.observation.values = {it->second};
                return print;
            },
            [](const Finder::FeaturePrint& a, const Finder::FeaturePrint& b) -> std::optional<float> {
                if (a.observation.values[0] < 0 || b.observation.values[0] < 0) return std::nullopt;
                return std::abs(a.observation.values[0] - b.observation.values[0]);
            }};
    }
};

std::vector<std::string> idsOf(const std::vector<Entry>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.id);
    return out;
}

TEST(SimilarImageFinder, CandidatesAreImagesOfAtLeast50000BytesWhateverTheExtensionCase) {
    for (const char* name : {"/a/photo.JPG", "/a/b.jpeg", "/a/c.Png", "/a/d.heic", "/a/e.HEIF", "/a/f.tif", "/a/g.TIFF",
                             "/a/h.bmp", "/a/i.gif", "/a/j.webp"})
        EXPECT_TRUE(Finder::hasImageExtension(name)) << name;
    for (const char* name : {"/a/photo.jpg.txt", "/a/.jpg", "/a/jpg", "/a.jpg/readme", "/a/raw.cr2"})
        EXPECT_FALSE(Finder::hasImageExtension(name)) << name;

    TableAnalysis t;
    t.values = {{"/p/small.jpeg", 0}, {"/p/photo.JPG", 0}, {"/p/other.png", 0.1f}, {"/p/notes.txt", 0}};
    const std::vector<Entry> files = {Entry("/p/small.jpeg", 40'000, std::nullopt),
                                      Entry("/p/photo.JPG", 60'000, std::nullopt),
                                      Entry("/p/other.png", 50'000, std::nullopt),
                                      Entry("/p/notes.txt", 90'000, std::nullopt)};
    const auto report = Finder::find(files, Finder::defaultThreshold, {}, {}, t.analysis());
    EXPECT_EQ(report.imagesExamined, 2);
    EXPECT_EQ(report.skippedOverLimit, 0);
    ASSERT_EQ(report.groups.size(), 1u);
    EXPECT_EQ(idsOf(report.groups[0].files), (std::vector<std::string>{"/p/photo.JPG", "/p/other.png"}));

    // One photo: examined, never grouped, no prints needed.
    t.asked.clear();
    const auto single = Finder::find({files[1]}, Finder::defaultThreshold, {}, {}, t.analysis());
    EXPECT_EQ(single, (Finder::Report{{}, 1, 0}));
    EXPECT_TRUE(t.asked.empty());
}

TEST(SimilarImageFinder, KeepsTheFourThousandLargestInBatchesOf48) {
    TableAnalysis t;
    std::vector<Entry> files;
    for (int i = 0; i < 4100; ++i) {
        const std::string path = "/p/img" + std::to_string(i) + ".jpg";
        files.emplace_back(path, 50'000 + (i * 7919) % 4100 * 10, std::nullopt);  // sizes all different
        t.values[path] = static_cast<float>(i);  // nothing is similar
    }
    std::vector<std::pair<int, int>> progress;
    const auto report = Finder::find(files, Finder::defaultThreshold,
                                     [&](int done, int total) { progress.emplace_back(done, total); }, {}, t.analysis());
    EXPECT_EQ(report.imagesExamined, 4000);
    EXPECT_EQ(report.skippedOverLimit, 100);
    EXPECT_TRUE(report.groups.empty());
    // The 100 smallest were never looked at.
    std::vector<Entry> bySize = files;
    std::stable_sort(bySize.begin(), bySize.end(), [](const Entry& a, const Entry& b) { return a.sizeBytes > b.sizeBytes; });
    std::set<std::string> asked(t.asked.begin(), t.asked.end());
    EXPECT_EQ(asked.size(), 4000u);
    for (size_t i = 0; i < bySize.size(); ++i) EXPECT_EQ(asked.contains(bySize[i].id), i < 4000) << i;
    ASSERT_EQ(progress.size(), 84u);  // 83 full batches and one of 16
    EXPECT_EQ(progress[0], std::make_pair(48, 4000));
    EXPECT_EQ(progress.back(), std::make_pair(4000, 4000));
}

TEST(SimilarImageFinder, ChainsJoinOneGroupOrderedBySizeAndGroupsByReclaimableBytes) {
    TableAnalysis t;
    // A–B and B–C are close, A–C is not: one group of three through the chain.
    t.values = {{"/p/a.jpg", 0.0f}, {"/p/b.jpg", 0.3f}, {"/p/c.jpg", 0.6f},
                // A pair with more to reclaim than the chain.
                {"/p/x.png", 5.0f}, {"/p/y.png", 5.1f},
                // Undecodable, though its print would match x.
                {"/p/broken.jpg", 5.0f},
                // Distances that cannot be computed are never similar.
                {"/p/odd1.gif", -1.0f}, {"/p/odd2.gif", -1.0f}};
    t.unreadable = {"/p/broken.jpg"};
    const std::vector<Entry> files = {
        Entry("/p/a.jpg", 2'000'000, std::nullopt), Entry("/p/b.jpg", 5'000'000, std::nullopt),
        Entry("/p/c.jpg", 3'000'000, std::nullopt), Entry("/p/x.png", 9'000'000, std::nullopt),
        Entry("/p/y.png", 8'000'000, std::nullopt), Entry("/p/broken.jpg", 8'500'000, std::nullopt),
        Entry("/p/odd1.gif", 100'000, std::nullopt), Entry("/p/odd2.gif", 100'000, std::nullopt)};
    const auto report = Finder::find(files, Finder::defaultThreshold, {}, {}, t.analysis());
    EXPECT_EQ(report.imagesExamined, 8);
    ASSERT_EQ(report.groups.size(), 2u);
    EXPECT_EQ(idsOf(report.groups[0].files), (std::vector<std::string>{"/p/x.png", "/p/y.png"}));
    EXPECT_EQ(report.groups[0].reclaimableBytes(), 8'000'000);
    const auto& chain = report.groups[1];
    EXPECT_EQ(idsOf(chain.files), (std::vector<std::string>{"/p/b.jpg", "/p/c.jpg", "/p/a.jpg"}));
    EXPECT_EQ(chain.id, "/p/b.jpg");
    EXPECT_EQ(chain.reclaimableBytes(), 5'000'000);

    // The threshold is strict: a distance equal to it is not similar.
    const auto strict = Finder::find({files[0], files[1]}, 0.3f, {}, {}, t.analysis());
    EXPECT_TRUE(strict.groups.empty());
}

TEST(SimilarImageFinder, CancellationGivesAnEmptyReport) {
    TableAnalysis t;
    std::vector<Entry> files;
    for (int i = 0; i < 100; ++i) {
        const std::string path = "/p/" + std::to_string(i) + ".jpg";
        files.emplace_back(path, 60'000, std::nullopt);
        t.values[path] = 0;  // all alike
    }
    std::stop_source source;
    const auto report = Finder::find(files, Finder::defaultThreshold, [&](int, int) { source.request_stop(); },
                                     source.get_token(), t.analysis());
    EXPECT_EQ(report, Finder::Report{});
    EXPECT_EQ(t.asked.size(), 48u);  // the second batch never started
}

// ---- The platform's prints on real pictures --------------------------------------------------

// The labelled set, made once per test program by the project's script: a few base pictures with
// their changed copies, one folder per picture.
const std::string& labelledSet() {
    static test::TemporaryFolder folder("vantrel-similar");
    static const std::string made = [] {
        const auto r = test::runProgram("/bin/bash", {std::string(VANTREL_SOURCE_DIR) + "/scripts/make-similar-images.sh",
                                                      folder.path(), "360", "4"});
        if (r.status != 0) std::fprintf(stderr, "make-similar-images.sh failed: %s\n", r.err.c_str());
        return r.status == 0 ? folder.path() : std::string();
    }();
    return made;
}

std::map<std::string, std::map<std::string, std::string>> picturesByBase() {
    std::map<std::string, std::map<std::string, std::string>> out;
    for (const auto& dir : std::filesystem::directory_iterator(labelledSet())) {
        if (!dir.is_directory()) continue;
        for (const auto& file : std::filesystem::directory_iterator(dir.path()))
            out[dir.path().filename().string()][file.path().stem().string()] = file.path().string();
    }
    return out;
}

TEST(ImageAnalysis, CopiesOfOnePictureAreSimilarAndDifferentPicturesAreNot) {
    ASSERT_FALSE(labelledSet().empty());
    const auto bases = picturesByBase();
    ASSERT_EQ(bases.size(), 4u);
    std::map<std::string, Finder::FeaturePrint> prints;
    for (const auto& [base, files] : bases)
        for (const auto& [kind, path] : files) {
            auto print = Finder::featurePrint(path);
            ASSERT_TRUE(print) << path;
            prints.emplace(path, std::move(*print));
        }
    // Every kind of copy, turned and mirrored ones included, is within the threshold of its original.
    // Cropped copies are measured by the benchmark: how much cropping still counts is a matter of
    // the operating point, not a rule.
    float farthestCopy = 0, nearestOther = 100;
    for (const auto& [base, files] : bases) {
        const auto& original = prints.at(files.at("original"));
        for (const auto& [kind, path] : files) {
            if (kind == "cropped") continue;
            const auto d = original.distance(prints.at(path));
            ASSERT_TRUE(d);
            farthestCopy = std::max(farthestCopy, *d);
            EXPECT_LT(*d, Finder::defaultThreshold) << base << " " << kind;
        }
    }
    // No picture is within the threshold of any copy of another.
    for (const auto& [baseA, filesA] : bases)
        for (const auto& [baseB, filesB] : bases) {
            if (baseA >= baseB) continue;
            for (const auto& [kindA, a] : filesA)
                for (const auto& [kindB, b] : filesB) {
                    const auto d = prints.at(a).distance(prints.at(b));
                    ASSERT_TRUE(d);
                    nearestOther = std::min(nearestOther, *d);
                    EXPECT_GE(*d, Finder::defaultThreshold) << baseA << "/" << kindA << " vs " << baseB << "/" << kindB;
                }
        }
    RecordProperty("farthestCopy", std::to_string(farthestCopy));
    RecordProperty("nearestOther", std::to_string(nearestOther));
}

TEST(ImageAnalysis, FindGroupsEachPictureWithItsCopies) {
    ASSERT_FALSE(labelledSet().empty());
    const auto bases = picturesByBase();
    std::vector<Entry> files;
    std::set<std::set<std::string>> expected;
    for (const auto& [base, pictures] : bases) {
        std::set<std::string> group;
        for (const auto& [kind, path] : pictures) {
            const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
            if (size < Finder::minimumImageBytes) continue;  // too small to be a candidate
            // Only the kinds the threshold must always catch; the others are measured by the benchmark.
            if (kind != "original" && kind != "reencoded" && kind != "resized" && kind != "converted") continue;
            files.emplace_back(path, size, std::nullopt);
            group.insert(path);
        }
        if (group.size() > 1) expected.insert(group);
    }
    ASSERT_FALSE(expected.empty());
    const auto report = Finder::find(files);
    std::set<std::set<std::string>> found;
    for (const auto& g : report.groups) {
        const auto ids = idsOf(g.files);
        found.insert(std::set<std::string>(ids.begin(), ids.end()));
    }
    EXPECT_EQ(found, expected);
}

TEST(ImageAnalysis, ThumbnailsFitTheSizeAndKeepTheShape) {
    ASSERT_FALSE(labelledSet().empty());
    const auto bases = picturesByBase();
    const auto& files = bases.begin()->second;
    const auto landscape = Finder::thumbnail(files.at("original"), 299);
    const auto portrait = Finder::thumbnail(files.at("rotated90"), 299);
    ASSERT_TRUE(landscape && portrait);
    EXPECT_EQ(std::max(landscape->width, landscape->height), 299);
    EXPECT_EQ(landscape->width, portrait->height);
    EXPECT_EQ(landscape->height, portrait->width);
    EXPECT_EQ(landscape->pixels.size(), static_cast<size_t>(landscape->width * landscape->height * 3));
}

// `jpeg` with its EXIF segments replaced by one that holds only the given orientation.
std::string withOrientation(const std::string& jpeg, int orientation) {
    std::string out = jpeg.substr(0, 2);  // start of image
    const std::string tiff = std::string("MM\0\x2a\0\0\0\x08", 8) + std::string("\0\x01", 2) +  // one entry
                             std::string("\x01\x12\0\x03\0\0\0\x01", 8) +                        // orientation, one short
                             std::string{'\0', static_cast<char>(orientation), '\0', '\0'} + std::string(4, '\0');
    const std::string payload = std::string("Exif\0\0", 6) + tiff;
    const size_t length = payload.size() + 2;
    out += std::string("\xff\xe1", 2) + static_cast<char>(length >> 8) + static_cast<char>(length & 0xff) + payload;
    size_t at = 2;
    while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xff) {
        const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
        if (marker == 0xda) break;  // start of scan: the rest is image data
        const size_t segment = 2 + ((static_cast<unsigned char>(jpeg[at + 2]) << 8) | static_cast<unsigned char>(jpeg[at + 3]));
        if (marker != 0xe1) out += jpeg.substr(at, segment);
        at += segment;
    }
    return out + jpeg.substr(at);
}

double meanDifference(const ImageAnalysis::Image& a, const ImageAnalysis::Image& b) {
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
    return sum / static_cast<double>(a.pixels.size());
}

// Each of the eight EXIF orientations gives the thumbnail of the picture as libvips' own command
// turns it upright; a picture whose orientation were ignored or mistaken would differ throughout.
TEST(ImageAnalysis, ThumbnailsApplyTheEightOrientations) {
    ASSERT_FALSE(labelledSet().empty());
    const std::string original = picturesByBase().begin()->second.at("original");
    std::ifstream in(original, std::ios::binary);
    const std::string jpeg((std::istreambuf_iterator<char>(in)), {});
    test::TemporaryFolder dir;
    const auto plain = ImageAnalysis::thumbnail(original, 299);
    ASSERT_TRUE(plain);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const std::string tagged = dir / ("tagged" + std::to_string(orientation) + ".jpg");
        const std::string upright = dir / ("upright" + std::to_string(orientation) + ".png");
        std::ofstream(tagged, std::ios::binary) << withOrientation(jpeg, orientation);
        const auto turned = test::runProgram("/usr/bin/vips", {"autorot", tagged, upright});
        ASSERT_EQ(turned.status, 0) << turned.err;
        const auto ours = ImageAnalysis::thumbnail(tagged, 299);
        const auto theirs = ImageAnalysis::thumbnail(upright, 299);
        ASSERT_TRUE(ours && theirs);
        ASSERT_EQ(ours->width, theirs->width);
        ASSERT_EQ(ours->height, theirs->height);
        EXPECT_LT(meanDifference(*ours, *theirs), 2.0);
        if (orientation == 1) {
            EXPECT_EQ(ours->pixels, plain->pixels);
        } else if (ours->width == plain->width) {
            EXPECT_GT(meanDifference(*ours, *plain), 10.0);  // the tag did change the picture
        }
    }
}

uint32_t crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string bigEndian(uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
}

std::string pngChunk(const std::string& type, const std::string& data) {
    return bigEndian(static_cast<uint32_t>(data.size())) + type + data + bigEndian(crc32(type + data));
}

TEST(ImageAnalysis, DamagedAndHostileFilesGiveNoPrint) {
    ASSERT_FALSE(labelledSet().empty());
    const auto bases = picturesByBase();
    const std::string original = bases.begin()->second.at("original");
    std::ifstream in(original, std::ios::binary);
    const std::string jpeg((std::istreambuf_iterator<char>(in)), {});

    // A PNG whose header claims 100,000 × 100,000 pixels, with a few bytes of data.
    const std::string ihdr = bigEndian(100'000) + bigEndian(100'000) + std::string{8, 2, 0, 0, 0};
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) +
                            pngChunk("IDAT", std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9)) +
                            pngChunk("IEND", "");

    test::TemporaryFolder dir;
    test::TreeBuilder tree(dir.path());
    const std::vector<std::pair<std::string, std::string>> files = {
        {"empty.jpg", ""},
        {"huge.png", png},
        {"half.jpg", jpeg.substr(0, jpeg.size() / 2)},
        {"notes.jpg", "These are my notes, not a picture.\n"},
        {"header-only.jpg", jpeg.substr(0, 200)},
    };
    for (const auto& [name, content] : files) {
        const auto path = tree.file(name, content);
        EXPECT_FALSE(Finder::featurePrint(path)) << name;
        EXPECT_FALSE(ImageAnalysis::thumbnail(content.data(), content.size(), 299)) << name;
    }
    EXPECT_FALSE(Finder::featurePrint(dir / "missing.jpg"));
    tree.fifo("pipe.jpg");
    EXPECT_FALSE(Finder::featurePrint(dir / "pipe.jpg"));
    // A picture without any structure has nothing to compare.
    ImageAnalysis::Image flat{40, 30, std::vector<uint8_t>(40 * 30 * 3, 128)};
    EXPECT_FALSE(ImageAnalysis::featurePrint(flat));
    EXPECT_FALSE(ImageAnalysis::featurePrint(ImageAnalysis::Image{}));
    EXPECT_TRUE(Finder::featurePrint(original));
}

}  // namespace
}  // namespace vantrel
