// Moving many items of one name into the Trash against as many items of distinct names. Every
// item of one name needs a numbered name ("cache 2.db", "cache 3.db", …); remembering the next free
// number per Trash folder and name keeps that from retrying every number from the start. Each run
// trashes 10,000 files, one per folder, into a fresh Trash; a move that fails is counted. The ratio
// of the two medians is printed at the end; the goal is at most 2x, with no failure.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "RatioReporter.hpp"
#include "core/Uuid.hpp"
#include "platform/Trash.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int itemCount = 10'000;

const fs::path& workFolder() {
    static const fs::path folder = [] {
        fs::path path = fs::temp_directory_path() / ("vantrel-bench-trash-" + vantrel::Uuid::random().string());
        fs::create_directories(path);
        return path;
    }();
    return folder;
}

// A fresh home and `itemCount` files, each in a folder of its own, all named the same or not.
std::vector<std::string> makeItems(const fs::path& root, bool sameName) {
    std::vector<std::string> items;
    items.reserve(itemCount);
    for (int i = 0; i < itemCount; ++i) {
        const fs::path folder = root / "data" / std::to_string(i);
        fs::create_directories(folder);
        const fs::path file = folder / (sameName ? std::string("cache.db") : "cache-" + std::to_string(i) + ".db");
        std::ofstream(file) << i;
        items.push_back(file.string());
    }
    fs::create_directories(root / "home");
    return items;
}

void trashAll(benchmark::State& state, bool sameName) {
    int run = 0;
    int64_t failed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path root = workFolder() / ((sameName ? "same-" : "distinct-") + std::to_string(run++));
        const auto items = makeItems(root, sameName);
        const vantrel::Trash trash((root / "home").string(), static_cast<unsigned>(::geteuid()));
        state.ResumeTiming();
        for (const auto& item : items)
            if (!trash.moveToTrash(item)) ++failed;
        state.PauseTiming();
        fs::remove_all(root);
        state.ResumeTiming();
    }
    state.counters["failed"] = static_cast<double>(failed);
    state.counters["items/s"] = benchmark::Counter(static_cast<double>(itemCount) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}

void BM_TrashSameName(benchmark::State& state) { trashAll(state, true); }
void BM_TrashDistinctNames(benchmark::State& state) { trashAll(state, false); }

BENCHMARK(BM_TrashSameName)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_TrashDistinctNames)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const int status = vantrel::bench::runAndSummarise(argc, argv, [](const vantrel::bench::RatioReporter& reporter) {
        const auto same = reporter.time("BM_TrashSameName");
        const auto distinct = reporter.time("BM_TrashDistinctNames");
        if (const auto r = vantrel::bench::RatioReporter::ratio(same, distinct))
            std::printf("10,000 items of one name vs of distinct names: %.0f ms vs %.0f ms, ratio %.2fx (goal at most 2x)\n",
                        *same, *distinct, *r);
        const auto failed = reporter.counter("BM_TrashSameName", "failed");
        if (failed) std::printf("moves that failed (one name): %.0f\n", *failed);
    });
    std::error_code ignored;
    fs::remove_all(workFolder(), ignored);
    return status;
}
