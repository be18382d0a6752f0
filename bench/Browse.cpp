// The interactive browser's own work, without a terminal: the first screen of a folder of 100,000
// children once its measurement is in (the model built from the listing, sorted by size, and one
// 80 × 24 screen rendered into an off-screen frame), and one key press in a listing of 10,000
// children (the selection moved and the screen rendered again). The budgets are what a person
// notices: a first screen within a second, and a key within one frame at 60 Hz (16 ms). The ratio
// of each median to its budget is printed at the end; below 1 is within budget.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <random>

#include "RatioReporter.hpp"
#include "frontend/browse/BrowseModel.hpp"
#include "frontend/browse/BrowseView.hpp"

namespace {

using vantrel::DiskScanner;
using namespace vantrel::frontend::browse;

// A measured listing as the scanner hands it over: largest first, a tenth of the children folders.
std::vector<DiskScanner::Entry> listingOf(int children) {
    std::mt19937_64 random(7);
    std::vector<DiskScanner::Entry> rows;
    rows.reserve(static_cast<size_t>(children));
    for (int i = 0; i < children; ++i) {
        DiskScanner::Entry e;
        e.name = "item-" + std::to_string(random() % 1'000'000) + "-" + std::to_string(i) + (i % 10 == 0 ? "" : ".dat");
        e.id = e.url = "/data/many/" + e.name;
        e.sizeBytes = static_cast<int64_t>(random() % 50'000'000);
        e.isDirectory = e.isNavigable = i % 10 == 0;
        e.childCount = e.isDirectory ? static_cast<int64_t>(random() % 500) : 0;
        rows.push_back(std::move(e));
    }
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.sizeBytes > b.sizeBytes; });
    return rows;
}

ViewState viewState() {
    ViewState state;
    state.unicode = true;
    state.freeBytes = 123'456'789'000;
    return state;
}

void BM_FirstScreenOf100000Children(benchmark::State& state) {
    const auto rows = listingOf(100'000);
    const vantrel::ScanCoverage coverage;
    const ViewState view = viewState();
    size_t cells = 0;
    for (auto _ : state) {
        BrowseModel model;
        model.setViewHeight(listingHeight(24));
        model.setListing("/data/many", rows, coverage);
        const Frame frame = render(model, view, 80, 24);
        cells += frame.lines.size();
        benchmark::DoNotOptimize(frame);
    }
    benchmark::DoNotOptimize(cells);
}

void BM_KeyInAListingOf10000Children(benchmark::State& state) {
    const auto rows = listingOf(10'000);
    BrowseModel model;
    model.setViewHeight(listingHeight(24));
    model.setListing("/data/many", rows, {});
    const ViewState view = viewState();
    for (auto _ : state) {
        // Down to the end and back to the top, as a held key would go.
        if (model.selected() + 1 >= static_cast<int>(model.rows().size())) model.moveTo(0);
        else model.moveBy(1);
        const Frame frame = render(model, view, 80, 24);
        benchmark::DoNotOptimize(frame);
    }
}

}  // namespace

BENCHMARK(BM_FirstScreenOf100000Children)->Unit(benchmark::kMillisecond)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_KeyInAListingOf10000Children)->Unit(benchmark::kMicrosecond)->Repetitions(5)->UseRealTime();

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C.UTF-8");
    return vantrel::bench::runAndSummarise(argc, argv, [](const vantrel::bench::RatioReporter& reporter) {
        if (const auto ms = reporter.time("BM_FirstScreenOf100000Children"))
            std::printf("first screen of 100,000 children: %.1f ms, %.3fx of the 1,000 ms budget\n", *ms, *ms / 1000.0);
        if (const auto us = reporter.time("BM_KeyInAListingOf10000Children"))
            std::printf("one key in 10,000 children: %.1f us, %.4fx of the 16 ms budget\n", *us, *us / 16'000.0);
    });
}
