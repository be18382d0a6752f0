// Similar-image search against findimagedupes on the same files, in one run. The labelled set is
// made by scripts/make-similar-images.sh from gnome-backgrounds pictures (or taken from
// VANTREL_BENCH_SIMILAR_SET when it names a set made by that script): each folder holds one picture
// and its changed copies. Filler pictures (random colour fields with grain, each one different,
// written as JPEG) bring the total to VANTREL_BENCH_SIMILAR_IMAGES (default 500). Before timing, both sides
// group the same files once and the run prints, per kind of change, the share of copies grouped
// with their original (recall), and the share of grouped pairs that really are copies of one
// picture (precision), plus the distances our prints give to each kind, for calibration.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include <csetjmp>

#include "RatioReporter.hpp"
#include "core/ConcurrentMap.hpp"
#include "core/ProcessRunner.hpp"
#include "features/duplicates/SimilarImageFinder.hpp"

namespace {

namespace fs = std::filesystem;
using vantrel::SimilarImageFinder;
using Entry = vantrel::DuplicateFinder::FileEntry;
using Groups = std::vector<std::set<std::string>>;

// The image set. baseOf and kindOf hold only labelled files, so filler pictures belong to no
// picture and any pair with a filler counts as false in score. ok is false when building the set
// stopped early or findimagedupes could not be launched.
struct Set {
    std::string root;
    bool ownRoot = false;
    std::vector<Entry> files;
    std::map<std::string, std::string> baseOf;  // labelled file → its picture's folder name
    std::map<std::string, std::string> kindOf;  // labelled file → kind of change
    bool ok = false;
};

// Writes an uncompressed 24-bit BMP: a 54-byte header, then the pixel rows from the bottom row up,
// each in blue-green-red order and padded to a multiple of 4 bytes. The result is the stream's
// state after the last row.
bool writeBmp(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb) {
    // Rounds up to a multiple of 4. For example, width 641 needs 1923 bytes, and (1923 + 3) & ~3
    // gives 1924.
    const int rowBytes = (width * 3 + 3) & ~3;
    const uint32_t dataSize = static_cast<uint32_t>(rowBytes * height);
    std::string header(54, '\0');
    // Stores v little-endian, low byte first, at offset at.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) header[at + i] = static_cast<char>(v >> (8 * i));
    };
    header[0] = 'B';
    header[1] = 'M';
    put32(2, 54 + dataSize);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    header[26] = 1;
    header[28] = 24;
    put32(34, dataSize);
    std::ofstream out(path, std::ios::binary);
    out.write(header.data(), 54);
    std::string row(static_cast<size_t>(rowBytes), '\0');
    // The rows are written from the last one up, because a BMP with a positive height stores its
    // bottom row first.
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const size_t p = (static_cast<size_t>(y) * width + x) * 3;
            row[static_cast<size_t>(x) * 3] = static_cast<char>(rgb[p + 2]);
            row[static_cast<size_t>(x) * 3 + 1] = static_cast<char>(rgb[p + 1]);
            row[static_cast<size_t>(x) * 3 + 2] = static_cast<char>(rgb[p]);
        }
        out.write(row.data(), rowBytes);
    }
    return static_cast<bool>(out);
}

// A random picture: a few coloured blobs on a tilted gradient, with grain, so that as a JPEG it is
// about as large as a photo of its size (140 to 170 KB at 640 to 840 pixels).
std::vector<uint8_t> fillerPicture(int width, int height, uint32_t seed) {
    // The generator is seeded, so a seed always gives the same picture. The fillers pass i + 1, so
    // each one differs.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0, 1);
    struct Blob {
        float x, y, r, c[3];
    };
    // random() % 5 is 0 to 4, so 4 to 8 blobs.
    std::vector<Blob> blobs(4 + random() % 5);
    for (auto& b : blobs) b = {unit(random), unit(random), 0.05f + 0.3f * unit(random), {unit(random), unit(random), unit(random)}};
    // The gradient slopes lie in [-0.5, 0.5) and the base level in [0, 1).
    const float gx = unit(random) - 0.5f, gy = unit(random) - 0.5f, base = unit(random);
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float fx = static_cast<float>(x) / width, fy = static_cast<float>(y) / height;
            float c[3] = {base + gx * fx, base + gy * fy, base * 0.5f + 0.25f};
            for (const auto& b : blobs) {
                // d2 is the squared distance to the blob's centre divided by its squared radius. w
                // = exp(-d2) is 1 at the centre and about 0.37 at one radius. Blobs blend in
                // order, so later ones paint over earlier ones.
                const float d2 = ((fx - b.x) * (fx - b.x) + (fy - b.y) * (fy - b.y)) / (b.r * b.r);
                const float w = std::exp(-d2);
                for (int k = 0; k < 3; ++k) c[k] = c[k] * (1 - w) + b.c[k] * w;
            }
            for (int k = 0; k < 3; ++k)
                rgb[(static_cast<size_t>(y) * width + x) * 3 + k] =
                    static_cast<uint8_t>(std::clamp(c[k] * 255.0f + static_cast<float>(random() % 25) - 12, 0.0f, 255.0f));
        }
    return rgb;
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }
// Sums user and system time. RUSAGE_SELF covers this process, and RUSAGE_CHILDREN covers only
// children that have ended and been waited for.
double cpuSeconds(int who) {
    rusage u{};
    ::getrusage(who, &u);
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// Reduces each of find's groups to the set of its files' IDs. score then looks those members up by
// path in baseOf.
Groups ourGroups(const Set& s) {
    Groups out;
    for (const auto& g : SimilarImageFinder::find(s.files).groups) {
        std::set<std::string> members;
        for (const auto& f : g.files) members.insert(f.id);
        out.push_back(members);
    }
    return out;
}

// Both the untimed scoring run and every timed run use these same arguments on the whole root,
// labelled and filler alike.
std::vector<std::string> findimagedupesArguments(const Set& s) { return {"-q", "-R", s.root}; }

// One group per output line, split on whitespace. Lines with fewer than two distinct words are
// dropped.
Groups peerGroups(const std::string& text) {
    Groups out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::set<std::string> members;
        for (std::string w; words >> w;) members.insert(w);
        if (members.size() > 1) out.push_back(members);
    }
    return out;
}

// Recall per kind (copies grouped with their original) and precision over every grouped pair.
void score(const char* side, const Set& s, const Groups& groups) {
    // Maps each file to its group's index; a file listed in several groups keeps the last one.
    std::map<std::string, size_t> groupOf;
    for (size_t g = 0; g < groups.size(); ++g)
        for (const auto& f : groups[g]) groupOf[f] = g;
    std::map<std::string, std::pair<int, int>> recall;  // kind → (found, total)
    std::map<std::string, std::string> originalOf;
    for (const auto& [file, kind] : s.kindOf)
        if (kind == "original") originalOf[s.baseOf.at(file)] = file;
    // Every labelled file that is not an original counts toward its kind's total. It counts as
    // found when it and its folder's original sit in the same group. A folder without an original
    // maps to an empty name that no group holds, so its copies count as missed.
    for (const auto& [file, kind] : s.kindOf) {
        if (kind == "original") continue;
        const auto& original = originalOf[s.baseOf.at(file)];
        auto& r = recall[kind];
        ++r.second;
        if (groupOf.contains(file) && groupOf.contains(original) && groupOf[file] == groupOf[original]) ++r.first;
    }
    // Every unordered pair within a group counts, so a group of 3 adds 3 pairs. A pair is true
    // only when both files are labelled and share a folder.
    int64_t truePairs = 0, allPairs = 0;
    for (const auto& g : groups) {
        const std::vector<std::string> members(g.begin(), g.end());
        for (size_t i = 0; i < members.size(); ++i)
            for (size_t j = i + 1; j < members.size(); ++j) {
                ++allPairs;
                const auto a = s.baseOf.find(members[i]), b = s.baseOf.find(members[j]);
                if (a != s.baseOf.end() && b != s.baseOf.end() && a->second == b->second) ++truePairs;
            }
    }
    int found = 0, total = 0;
    // With no grouped pairs, precision is printed as 1.0.
    std::printf("%s: precision %.3f (%lld of %lld grouped pairs are copies of one picture); recall per kind:", side,
                allPairs ? static_cast<double>(truePairs) / allPairs : 1.0, static_cast<long long>(truePairs),
                static_cast<long long>(allPairs));
    for (const auto& [kind, r] : recall) {
        std::printf(" %s %d/%d", kind.c_str(), r.first, r.second);
        found += r.first;
        total += r.second;
    }
    // The overall recall is 0.0 when there are no copies at all.
    std::printf("; all %.3f\n", total ? static_cast<double>(found) / total : 0.0);
}

// Set when imageSet() builds the set. main skips cleanup without it, and its later calls to
// imageSet() return the built value.
bool made = false;

const Set& imageSet() {
    static const Set s = [] {
        made = true;
        Set out;
        const char* given = std::getenv("VANTREL_BENCH_SIMILAR_SET");
        const char* countText = std::getenv("VANTREL_BENCH_SIMILAR_IMAGES");
        // At least 10 images; text that atoi reads as 0 also gives 10.
        const int wanted = countText ? std::max(10, std::atoi(countText)) : 500;
        out.root = (fs::temp_directory_path() / ("vantrel-bench-similar-" + std::to_string(::getpid()))).string();
        out.ownRoot = true;
        fs::create_directories(out.root);
        std::string labelled = out.root + "/labelled";
        // A given set is copied into the temporary root, so the final removal deletes only the
        // copy.
        if (given && *given) {
            fs::copy(given, labelled, fs::copy_options::recursive);
        } else {
            const auto r = vantrel::ProcessRunner::runBlocking(
                "/bin/bash", {std::string(VANTREL_SOURCE_DIR) + "/scripts/make-similar-images.sh", labelled, "800"}, 3600);
            // When the script fails, the set returns with ok still false, and every benchmark
            // skips.
            if (!r.succeeded()) {
                std::fprintf(stderr, "make-similar-images.sh failed: %s\n", r.stderr.c_str());
                return out;
            }
        }
        // Each subfolder other than filler is one picture. The folder name becomes the file's base
        // and the file's stem its kind, so original.jpg gives the kind "original". Loose files in
        // labelled are skipped.
        for (const auto& dir : fs::directory_iterator(labelled)) {
            if (!dir.is_directory() || dir.path().filename() == "filler") continue;
            for (const auto& file : fs::directory_iterator(dir.path())) {
                const std::string path = file.path().string();
                out.baseOf[path] = dir.path().filename().string();
                out.kindOf[path] = file.path().stem().string();
                out.files.emplace_back(path, static_cast<int64_t>(fs::file_size(path)), std::nullopt);
            }
        }
        // Filler photos are written as BMP and turned into JPEG (quality 90) by libvips' own command, two
        // at a time: both sides then read JPEG files, as they would in a photo folder.
        const std::string fillerDir = out.root + "/filler";
        fs::create_directories(fillerDir);
        std::vector<std::string> fillers;
        // Adds fillers until labelled plus filler reach the wanted count. None are added when the
        // labelled set already reaches it.
        for (int i = 0; static_cast<int>(out.files.size() + fillers.size()) < wanted; ++i) {
            // Widths run from 640 to 839 and heights from 480 to 639. For example, i = 1 gives 677
            // by 533.
            const int w = 640 + (i * 37) % 200, h = 480 + (i * 53) % 160;
            const std::string name = fillerDir + "/f" + std::to_string(i);
            if (!writeBmp(name + ".bmp", w, h, fillerPicture(w, h, static_cast<uint32_t>(i) + 1))) return out;
            fillers.push_back(name);
        }
        // Inside the outer shell, fillerDir is $1, and xargs runs two conversions at a time. Each
        // inner shell gets one file name as $1, writes ${1%.bmp}.jpg at quality 90 and deletes the
        // BMP only after vips succeeded.
        const auto converted = vantrel::ProcessRunner::runBlocking(
            "/bin/sh",
            {"-c", "cd \"$1\" && ls | xargs -P 2 -I{} sh -c 'vips copy \"$1\" \"${1%.bmp}.jpg[Q=90]\" && rm \"$1\"' _ {}",
             "_", fillerDir},
            3600);
        if (!converted.succeeded()) {
            std::fprintf(stderr, "the filler photos could not be made: %s\n", converted.stderr.c_str());
            return out;
        }
        // File sizes are read only after the conversion, from the JPEGs.
        for (const auto& name : fillers)
            out.files.emplace_back(name + ".jpg", static_cast<int64_t>(fs::file_size(name + ".jpg")), std::nullopt);
        std::printf("images: %zu (%zu labelled in %s, the rest filler)\n", out.files.size(), out.baseOf.size(),
                    labelled.c_str());

        // Distances of each kind of copy to its original, and between different pictures.
        std::map<std::string, SimilarImageFinder::FeaturePrint> prints;
        // Prints are taken only for labelled files. A file without a print is reported below and
        // left out of both distance figures.
        for (const auto& [file, base] : out.baseOf)
            if (auto p = SimilarImageFinder::featurePrint(file)) prints.emplace(file, std::move(*p));
        std::map<std::string, float> farthest;
        float nearestOther = 100;
        std::map<std::string, std::string> originalOf;
        for (const auto& [file, kind] : out.kindOf)
            if (kind == "original") originalOf[out.baseOf[file]] = file;
        for (const auto& [file, kind] : out.kindOf) {
            const auto o = prints.find(originalOf[out.baseOf[file]]), p = prints.find(file);
            if (o == prints.end() || p == prints.end()) {
                std::printf("no print for %s\n", file.c_str());
                continue;
            }
            // A missing distance counts as 100. The original compared with itself is part of the
            // "original" kind. Each labelled file is compared with every print of other pictures,
            // so this step grows with the square of the labelled set.
            farthest[kind] = std::max(farthest[kind], o->second.distance(p->second).value_or(100));
            for (const auto& [other, print] : prints)
                if (out.baseOf[other] != out.baseOf[file])
                    nearestOther = std::min(nearestOther, p->second.distance(print).value_or(100));
        }
        std::printf("largest distance of a copy to its original, per kind:");
        for (const auto& [kind, d] : farthest) std::printf(" %s %.3f", kind.c_str(), d);
        std::printf("\nsmallest distance between different pictures: %.3f (threshold %.2f)\n", nearestOther,
                    SimilarImageFinder::defaultThreshold);

        // Both sides group the same files once, untimed, before the scores are printed.
        score("find", out, ourGroups(out));
        const auto peer = vantrel::ProcessRunner::runBlocking("/usr/bin/findimagedupes", findimagedupesArguments(out), 3600);
        score("findimagedupes", out, peerGroups(peer.stdout));
        // A findimagedupes run that launched but gave no groups still leaves ok true.
        out.ok = !out.files.empty() && !peer.launchFailed;
        return out;
    }();
    return s;
}

// Real time is measured by the library; cpu_ms adds this process's own processor time per
// iteration.
void BM_Find(benchmark::State& state) {
    const Set& s = imageSet();
    if (!s.ok) return state.SkipWithError("the images could not be made");
    double cpu = 0;
    for (auto _ : state) {
        const double before = cpuSeconds(RUSAGE_SELF);
        auto report = SimilarImageFinder::find(s.files);
        cpu += cpuSeconds(RUSAGE_SELF) - before;
        benchmark::DoNotOptimize(report);
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000 / static_cast<double>(state.iterations()));
}

// cpu_ms here is findimagedupes' processor time, read as the growth in RUSAGE_CHILDREN around each
// run.
void BM_Findimagedupes(benchmark::State& state) {
    const Set& s = imageSet();
    if (!s.ok) return state.SkipWithError("the images could not be made");
    double cpu = 0;
    for (auto _ : state) {
        const double before = cpuSeconds(RUSAGE_CHILDREN);
        auto out = vantrel::ProcessRunner::runBlocking("/usr/bin/findimagedupes", findimagedupesArguments(s), 3600);
        cpu += cpuSeconds(RUSAGE_CHILDREN) - before;
        if (out.launchFailed || out.timedOut) state.SkipWithError("findimagedupes could not run");
        benchmark::DoNotOptimize(out);
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000 / static_cast<double>(state.iterations()));
}

// The limit: decoding every JPEG candidate with libjpeg-turbo alone, scaled down by 8 inside the
// decoder (the least work any tool that looks at the pixels must do), on every core. Nothing is
// resampled, printed or compared.
struct JpegError {
    // manager must stay the first member. The library keeps a pointer to it in common->err, and
    // error_exit casts that pointer back to the whole struct to reach escape.
    jpeg_error_mgr manager;
    std::jmp_buf escape;
};

bool decodeScaled(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file into memory, which jpeg_mem_src then decodes from.
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    jpeg_decompress_struct decoder{};
    JpegError error{};
    decoder.err = jpeg_std_error(&error.manager);
    // Replaces the library's default error exit, which ends the process, with a jump back to the
    // setjmp below.
    error.manager.error_exit = [](j_common_ptr common) { std::longjmp(reinterpret_cast<JpegError*>(common->err)->escape, 1); };
    jpeg_create_decompress(&decoder);
    // Set after jpeg_create_decompress, so a jump from any later call can destroy the decoder and
    // return false.
    if (setjmp(error.escape)) {
        jpeg_destroy_decompress(&decoder);
        return false;
    }
    jpeg_mem_src(&decoder, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&decoder, TRUE);
    decoder.scale_num = 1;
    // Scaling by 1/8 inside the decoder; for example, an 800 by 600 JPEG comes out as 100 by 75.
    decoder.scale_denom = 8;
    decoder.out_color_space = JCS_RGB;
    jpeg_start_decompress(&decoder);
    // One output row's buffer; each scanline is read into it and then overwritten by the next.
    std::vector<unsigned char> row(static_cast<size_t>(decoder.output_width) * 3);
    JSAMPROW rows[] = {row.data()};
    while (decoder.output_scanline < decoder.output_height) jpeg_read_scanlines(&decoder, rows, 1);
    jpeg_finish_decompress(&decoder);
    jpeg_destroy_decompress(&decoder);
    return true;
}

void BM_JpegDecodeLimit(benchmark::State& state) {
    const Set& s = imageSet();
    if (!s.ok) return state.SkipWithError("the images could not be made");
    std::vector<std::string> jpegs;
    for (const auto& f : s.files) {
        const auto extension = fs::path(f.url).extension();
        // Only JPEG candidates: files of at least minimumImageBytes whose extension is exactly
        // .jpg or .jpeg, with case counting.
        if (f.sizeBytes >= SimilarImageFinder::minimumImageBytes && (extension == ".jpg" || extension == ".jpeg"))
            jpegs.push_back(f.url);
    }
    for (auto _ : state) {
        const auto decoded = vantrel::concurrentMap(jpegs, [](const std::string& path) { return decodeScaled(path); });
        benchmark::DoNotOptimize(decoded);
    }
    state.counters["jpegs"] = static_cast<double>(jpegs.size());
}

// One iteration each with three repetitions; RatioReporter keeps the median of the three.
BENCHMARK(BM_Find)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_Findimagedupes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_JpegDecodeLimit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
    using vantrel::bench::RatioReporter;
    const int status = vantrel::bench::runAndSummarise(argc, argv, [](const RatioReporter& reporter) {
        const auto ours = reporter.time("BM_Find"), peer = reporter.time("BM_Findimagedupes");
        if (const auto ratio = RatioReporter::ratio(ours, peer))
            std::printf("\nfind %.0f ms, findimagedupes %.0f ms on the same files: ratio %.3f (goal: at most 0.1)\n",
                        *ours, *peer, *ratio);
        // A second ratio, on processor time, from the cpu_ms counters.
        const auto oursCpu = reporter.counter("BM_Find", "cpu_ms"), peerCpu = reporter.counter("BM_Findimagedupes", "cpu_ms");
        if (const auto ratio = RatioReporter::ratio(oursCpu, peerCpu))
            std::printf("processor time: find %.0f ms, findimagedupes %.0f ms: ratio %.3f\n", *oursCpu, *peerCpu, *ratio);
        const auto limit = reporter.time("BM_JpegDecodeLimit");
        if (const auto ratio = RatioReporter::ratio(limit, peer))
            std::printf("limit: decoding the JPEG candidates alone at 1/8 scale takes %.0f ms, %.3f of findimagedupes\n",
                        *limit, *ratio);
    });
    // Skips cleanup when the run failed or the set was never built.
    if (status != 0 || !made) return status;
    std::error_code ignored;
    fs::remove_all(imageSet().root, ignored);
    // Exits with 1 when the set could not be made, even after every benchmark was skipped.
    return imageSet().ok ? 0 : 1;
}
