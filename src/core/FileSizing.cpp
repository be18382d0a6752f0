#include "core/FileSizing.hpp"

#include "core/ScanCoverage.hpp"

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

int64_t allocatedSize(const std::string& path, ScanCoverageRecorder* coverage,
                      const std::function<bool()>& shouldContinue) {
    auto status = FileSystem::status(path);
    if (!status) {
        if (coverage) coverage->failed(path, status.error());
        return 0;
    }
    if (status->isSymbolicLink()) return 0;
    if (!status->isDirectory()) return fileSize(values(*status)).value_or(0);

    int64_t total = 0;
    uint64_t counter = 0;
    FileSystem::WalkOptions options;
    // A link's own status is never needed: links are skipped whatever they are.
    options.statSymbolicLinks = false;
    const auto visit = [&](const FileSystem::WalkEntry& entry) {
        ++counter;
        if (counter % cancellationInterval == 0 && shouldContinue && !shouldContinue())
            return FileSystem::WalkAction::stop;
        switch (entry.kind) {
        case FileSystem::EntryKind::symbolicLink:
            return FileSystem::WalkAction::proceed;  // its target is not visited
        case FileSystem::EntryKind::directory:
            // The folder itself adds nothing; another volume mounted here is not entered.
            return entry.isMountPoint ? FileSystem::WalkAction::skipDescendants : FileSystem::WalkAction::proceed;
        case FileSystem::EntryKind::regular:
            if (entry.info) total += entry.info->allocatedBytes;
            return FileSystem::WalkAction::proceed;
        default:
            return FileSystem::WalkAction::proceed;  // devices, pipes and sockets count nothing
        }
    };
    const auto onError = [&](std::string_view entryPath, const Error& error) {
        if (coverage) coverage->failed(entryPath, error);
        return true;  // the rest of the tree is still counted
    };
    if (auto walked = FileSystem::walkTree(path, options, visit, onError); !walked) {
        if (coverage) {
            // Refused or gone: classified by the error, exactly as the same folder met inside a
            // measured tree would be. Anything else keeps the general wording.
            const int number = walked.error().posixNumber();
            if (number == 1 || number == 2 || number == 13) coverage->failed(path, walked.error());
            else coverage->record(path, ScanCoverage::Kind::unavailable, CoverageDetail::folderNotEnumerated);
        }
        return 0;
    }
    return total;
}

int64_t allocatedSize(const std::string& path, ScanCoverageRecorder* coverage, std::stop_token stop) {
    return allocatedSize(path, coverage, [&stop] { return !stop.stop_requested(); });
}

}  // namespace vantrel::FileSizing
