// The operation log against its peers. Appending: 10,000 entries queued and flushed through the
// engine (lines chained and written in batches, the totals once per batch) against `cat` appending
// the same, already encoded lines; the goal is under one second. Verifying: a full 5,000,000-byte
// log (the size at which it rotates) through verifyChain, which decodes every line strictly and
// hashes it, against `sha256sum` of the same file, which only hashes the bytes once. The ratios of
// the medians are printed at the end; the goal for verifying is to stay within 3x of sha256sum.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "RatioReporter.hpp"
#include "core/OperationLog.hpp"
#include "core/ProcessRunner.hpp"

namespace {

namespace fs = std::filesystem;
using vantrel::OperationLog;

const fs::path& workFolder() {
    static const fs::path folder = [] {
        fs::path path = fs::temp_directory_path() / ("vantrel-bench-oplog-" + vantrel::Uuid::random().string());
        fs::create_directories(path);
        return path;
    }();
    return folder;
}

// A realistic entry: a cache item moved to the Trash within a session, sometimes with a detail.
OperationLog::Entry entry(int n) {
    static const auto session = vantrel::Uuid::random();
    OperationLog::Entry e;
    e.sessionID = session;
    e.timestamp = std::chrono::system_clock::now();
    e.action = "clean";
    e.path = "/Users/sam/Library/Caches/com.example.app-" + std::to_string(n % 97) + "/Cache.db-" + std::to_string(n);
    e.sizeBytes = 4096 + n % 100000;
    e.trashedPath = "/Users/sam/.Trash/Cache.db-" + std::to_string(n);
    e.trashedFileNumber = 9000000 + static_cast<uint64_t>(n);
    if (n % 10 == 0) e.detail = "Skipped: the file is in use by \"Example\".";
    return e;
}

// A chained log of at least 5,000,000 bytes, written line by line in the engine's format.
const std::string& fullLog() {
    static const std::string path = [] {
        const std::string file = (workFolder() / "full" / "operations.log").string();
        fs::create_directories(fs::path(file).parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        std::optional<std::string> previous;
        int64_t bytes = 0;
        for (int n = 0; bytes < OperationLog::defaultMaxFileBytes; ++n) {
            auto e = entry(n);
            e.prevHash = previous;
            const std::string line = *OperationLog::encodeLine(e);
            out << line << '\n';
            bytes += static_cast<int64_t>(line.size()) + 1;
            previous = OperationLog::hash(line);
        }
        return file;
    }();
    return path;
}

// The lines a run of `count` entries makes, chained, as one block of bytes.
const std::string& encodedLines(int count) {
    static std::map<int, std::string> made;
    auto& bytes = made[count];
    if (bytes.empty()) {
        std::optional<std::string> previous;
        for (int n = 0; n < count; ++n) {
            auto e = entry(n);
            e.prevHash = previous;
            const std::string line = *OperationLog::encodeLine(e);
            bytes += line;
            bytes += '\n';
            previous = OperationLog::hash(line);
        }
    }
    return bytes;
}

// Appends `count` entries as one cleanup would (all queued, then a flush) and checks afterwards,
// outside the timing, that every line arrived and the chain is intact.
void BM_Append(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path folder = workFolder() / ("append-" + std::to_string(run++));
        state.ResumeTiming();
        {
            OperationLog log((folder / "operations.log").string(), true);
            for (int n = 0; n < count; ++n) log.append(entry(n));
            log.flush();
            state.PauseTiming();
            const auto status = log.verifyChain();
            if (!status.isIntact() || status.verified + status.unchained != count || log.totals().operations != count)
                state.SkipWithError("the appended log is not complete and intact");
        }
        fs::remove_all(folder);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_Append)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: `cat` appending the same lines, already encoded and hashed, to a new file. It is the
// cost of the bytes alone: no encoding, no hashing, no totals.
void BM_CatAppend(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const fs::path source = workFolder() / ("lines-" + std::to_string(count));
    {
        std::ofstream out(source, std::ios::binary | std::ios::trunc);
        out << encodedLines(count);
    }
    int run = 0;
    for (auto _ : state) {
        const fs::path target = workFolder() / ("cat-" + std::to_string(run++) + ".log");
        const auto out = vantrel::ProcessRunner::runBlocking(
            "/bin/sh", {"-c", "cat \"$1\" >> \"$2\"", "sh", source.string(), target.string()}, 60);
        if (!out.succeeded()) state.SkipWithError("cat could not run");
        state.PauseTiming();
        fs::remove(target);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_CatAppend)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VerifyChain(benchmark::State& state) {
    OperationLog log(fullLog(), false);
    const auto bytes = static_cast<int64_t>(fs::file_size(fullLog()));
    for (auto _ : state) {
        const auto status = log.verifyChain();
        if (!status.isIntact() || status.unchained != 1) state.SkipWithError("the generated log does not verify");
        benchmark::DoNotOptimize(status);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_VerifyChain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256sum(benchmark::State& state) {
    const auto bytes = static_cast<int64_t>(fs::file_size(fullLog()));
    for (auto _ : state) {
        const auto out = vantrel::ProcessRunner::runBlocking("/usr/bin/sha256sum", {fullLog()}, 60);
        if (!out.succeeded()) state.SkipWithError("sha256sum could not run");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    using vantrel::bench::RatioReporter;
    const int status = vantrel::bench::runAndSummarise(argc, argv, [](const RatioReporter& reporter) {
        const auto append = reporter.time("BM_Append");
        const auto cat = reporter.time("BM_CatAppend");
        if (const auto ratio = RatioReporter::ratio(append, cat))
            std::printf("\nappend+flush of 10,000 entries %.2f ms (goal: under 1000 ms), cat >> of the same lines "
                        "%.2f ms: %.2fx\n",
                        *append, *cat, *ratio);
        const auto verify = reporter.time("BM_VerifyChain");
        const auto peer = reporter.time("BM_Sha256sum");
        if (const auto ratio = RatioReporter::ratio(verify, peer))
            std::printf("\nverifyChain %.2f ms, sha256sum %.2f ms on the same %.0f-byte log: %.2fx (goal: at most 3x)\n",
                        *verify, *peer, static_cast<double>(fs::file_size(fullLog())), *ratio);
    });
    if (status != 0) return status;
    std::error_code ignored;
    fs::remove_all(workFolder(), ignored);
    return 0;
}
