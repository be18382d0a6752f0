// Arbitrary bytes as one operation-log line, as a totals file, and as a whole log on disk that is
// verified and exported. Besides "no crash", a line that decodes must survive a round trip: its
// encoding decodes to the same entry, and encoding that again gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/OperationLog.hpp"
#include "platform/ProcessIdentity.hpp"

namespace {

namespace fs = std::filesystem;
using vantrel::OperationLog;

struct Workspace;
Workspace& workspace();

struct Workspace {
    fs::path folder;
    std::string logPath;
    OperationLog* log = nullptr;

    Workspace() {
        // Memory-backed when available: every run rewrites and exports the log, and exports are
        // flushed to the disk, which would otherwise bound the fuzzer to a few runs a second.
        std::error_code error;
        const fs::path base = fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
        folder = base / ("vantrel-fuzz-oplog-" + std::to_string(vantrel::ProcessIdentity::currentProcessID()));
        fs::create_directories(folder);
        logPath = (folder / "operations.log").string();
        // Never destroyed: the fuzzer ends the process without running destructors in order.
        log = new OperationLog(logPath, true, false, OperationLog::defaultMaxFileBytes);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(workspace().folder, ignored);
        });
    }
};

Workspace& workspace() {
    static Workspace* const w = new Workspace;  // outlives the exit handler that clears its folder
    return *w;
}

void write(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    if (const auto entry = OperationLog::decodeLine(input)) {
        const auto encoded = OperationLog::encodeLine(*entry);
        if (!encoded) std::abort();
        const auto again = OperationLog::decodeLine(*encoded);
        if (!again || !(*again == *entry)) std::abort();
        if (OperationLog::encodeLine(*again) != encoded) std::abort();
        (void)entry->id();
    }
    (void)OperationLog::decodeTotals(input);
    (void)OperationLog::csvEscape(input);

    // The same bytes as a log file beside a totals file made of them, read by every reader.
    auto& w = workspace();
    write(w.logPath, input);
    write(w.log->totalsURL(), input);
    const auto status = w.log->verifyChain();
    if (status.firstBrokenLine && *status.firstBrokenLine < 1) std::abort();
    (void)w.log->recent(3);
    (void)w.log->totals();
    (void)w.log->cleanupSessions(2);
    (void)w.log->exportLog((w.folder / "export.jsonl").string(), OperationLog::ExportFormat::jsonl);
    (void)w.log->exportLog((w.folder / "export.csv").string(), OperationLog::ExportFormat::csv);
    // Exported entries read back as entries.
    std::ifstream exported(w.folder / "export.jsonl", std::ios::binary);
    for (std::string line; std::getline(exported, line);) {
        if (!OperationLog::decodeLine(line)) std::abort();
    }
    return 0;
}
