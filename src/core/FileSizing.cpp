#include "core/FileSizing.hpp"

#include "core/ScanCoverage.hpp"

#include <atomic>
#include <mutex>

namespace vantrel::FileSizing {

Values values(const FileSystem::FileInfo& info) {
    Values v;
    v.isDirectory = info.isDirectory();
    v.isSymbolicLink = info.isSymbolicLink();
    v.isVolume = info.isMountRoot;
    v.isRegularFile = info.isRegularFile();
    v.totalFileAllocatedSize = info.allocatedBytes;
    v.fileAllocatedSize = info.allocatedBytes;
    v.fileSize = info.size;
    return v;
}

std::optional<int64_t> fileSize(const std::optional<Values>& values) {
    if (!values || !values->isRegularFile.value_or(false)) return std::nullopt;
    if (values->totalFileAllocatedSize) return *values->totalFileAllocatedSize;
    if (values->fileAllocatedSize) return *values->fileAllocatedSize;
    if (values->fileSize) return *values->fileSize;
    return 0;
}

namespace {
// The one folder walk of file sizing. `entryCheck` is asked for every entry; false stops the walk.
Expected<FileSystem::TreeTotal> measureFolder(const std::string& path, const FolderHooks& hooks,
                                              const std::function<bool()>& entryCheck);
}  // namespace

int64_t allocatedSize(const std::string& path, ScanCoverageRecorder* coverage,
                      const std::function<bool()>& shouldContinue) {
    auto status = FileSystem::status(path);
    if (!status) {
        if (coverage) coverage->failed(path, status.error());
        return 0;
    }
    if (status->isSymbolicLink()) return 0;
    if (!status->isDirectory()) return fileSize(values(*status)).value_or(0);

    std::atomic<uint64_t> counter{0};
    std::mutex askLock;  // subtrees are measured on several threads; the caller's check need not be
    FolderHooks hooks;
    hooks.coverage = coverage;
    const auto measured = measureFolder(path, hooks, [&] {
        if ((counter.fetch_add(1, std::memory_order_relaxed) + 1) % cancellationInterval != 0 || !shouldContinue)
            return true;
        std::lock_guard guard(askLock);
        return shouldContinue();
    });
    if (!measured) {
        if (coverage) {
            // Refused or gone: classified by the error, exactly as the same folder met inside a
            // measured tree would be. Anything else keeps the general wording.
            const int number = measured.error().posixNumber();
            if (number == 1 || number == 2 || number == 13) coverage->failed(path, measured.error());
            else coverage->record(path, ScanCoverage::Kind::unavailable, CoverageDetail::folderNotEnumerated);
        }
        return 0;
    }
    return measured->total;
}

int64_t allocatedSize(const std::string& path, ScanCoverageRecorder* coverage, std::stop_token stop) {
    return allocatedSize(path, coverage, [&stop] { return !stop.stop_requested(); });
}

namespace {

Expected<FileSystem::TreeTotal> measureFolder(const std::string& path, const FolderHooks& hooks,
                                              const std::function<bool()>& entryCheck) {
    FileSystem::TreeSumOptions options;
    // A link's own status is never needed: links are skipped whatever they are.
    options.statSymbolicLinks = false;
    // Sizing measures the item itself: a link measures 0 before any walk starts, and a link swapped
    // in for the folder after that check is not walked either.
    options.rootLink = FileSystem::RootLink::refuse;
    FileSystem::TreeSumCallbacks callbacks;
    callbacks.visit = [&](const FileSystem::WalkEntry& entry, int64_t& amount) {
        if (entryCheck && !entryCheck()) return FileSystem::WalkAction::stop;
        if (hooks.visitedEntries) hooks.visitedEntries->fetch_add(1, std::memory_order_relaxed);
        switch (entry.kind) {
        case FileSystem::EntryKind::symbolicLink:
            return FileSystem::WalkAction::proceed;  // its target is not visited
        case FileSystem::EntryKind::directory:
            // The folder itself adds nothing; another volume mounted here is not entered.
            if (entry.isMountPoint) return FileSystem::WalkAction::skipDescendants;
            if (hooks.shouldEnter && !hooks.shouldEnter(entry.path)) return FileSystem::WalkAction::skipDescendants;
            return FileSystem::WalkAction::proceed;
        case FileSystem::EntryKind::regular:
            if (entry.info) amount = fileSize(values(*entry.info)).value_or(0);
            return FileSystem::WalkAction::proceed;
        default:
            return FileSystem::WalkAction::proceed;  // devices, pipes and sockets count nothing
        }
    };
    callbacks.onError = [&](std::string_view entryPath, const Error& error) {
        if (hooks.coverage) hooks.coverage->failed(entryPath, error);
        return true;  // the rest of the tree is still counted
    };
    callbacks.shouldContinue = hooks.shouldContinue;
    callbacks.folderDone = hooks.folderDone;
    return FileSystem::sumTree(path, options, callbacks);
}

}  // namespace

Expected<FileSystem::TreeTotal> measureFolder(const std::string& path, const FolderHooks& hooks) {
    return measureFolder(path, hooks, {});
}

}  // namespace vantrel::FileSizing
