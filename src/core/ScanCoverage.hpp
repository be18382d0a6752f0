#pragma once
// What a scan looked at and could not read. Scanners never fail because a location is unreadable;
// they record it here, and the record tells whether the result is partial and why.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Expected.hpp"

namespace vantrel {

struct ScanCoverage {
    enum class Kind {
        denied,       // permission refused; granting access (full-disk access) may fix it
        unavailable,  // could not be read for another reason
        missing,      // the item no longer exists
        restricted,   // the operating system keeps it closed and no setting can change that
    };
    // The stored and encoded text of a kind ("denied", ...), and back.
    static std::string_view text(Kind kind);
    static std::optional<Kind> kindFromText(std::string_view text);

    struct Issue {
        std::string path;
        Kind kind = Kind::unavailable;
        std::string detail;  // the user-facing explanation

        // path immediately followed by the kind's text.
        std::string id() const { return path + std::string(text(kind)); }
        bool operator==(const Issue&) const = default;
    };

    static constexpr size_t maximumIssues = 200;

    std::vector<std::string> checkedPaths;
    std::vector<Issue> issues;
    int64_t additionalIssueCount = 0;  // denied/unavailable problems that arrived after the list was full
    int64_t skippedCloudOnly = 0;

    bool isPartial() const;
    int64_t unavailableCount() const;
    int64_t restrictedCount() const;
    int64_t missingCount() const;

    bool operator==(const ScanCoverage&) const = default;
};

// Detail texts shared by the recorder and the folder walks.
namespace CoverageDetail {
inline constexpr const char* protectedEvenWithFullDiskAccess = "Protected by macOS, even with Full Disk Access.";
inline constexpr const char* folderNotEnumerated = "The folder could not be enumerated.";
// "Readable only by its owner ({owner}). No setting can change this."
std::string readableOnlyByOwner(const std::string& owner);
}  // namespace CoverageDetail

// Collects coverage for one scan; shared by reference among its worker threads. Every member holds
// the lock for its whole duration; `failed` reads the item's owner outside it.
class ScanCoverageRecorder {
public:
    using FullDiskAccessProbe = std::function<bool()>;
    using OwnerLookup = std::function<std::optional<std::string>(const std::string& path)>;

    // `fullDiskAccess` defaults to FullDiskAccessCheck::probe; it runs at most once, on first need.
    // `ownerOf` names the owner account of an item (default: the file system's owner of the path).
    explicit ScanCoverageRecorder(FullDiskAccessProbe fullDiskAccess = {}, OwnerLookup ownerOf = {});

    void checked(std::string_view path);
    void record(std::string_view path, ScanCoverage::Kind kind, std::string detail);
    // Classifies a failed file-system operation on `path` and records it once.
    void failed(std::string_view path, const Error& error);
    void cloudSkipped();
    // A copy with checkedPaths sorted and issues stably sorted by path.
    ScanCoverage snapshot() const;

private:
    bool hasFullDiskAccess();

    mutable std::mutex lock_;
    ScanCoverage value_;
    FullDiskAccessProbe fullDiskAccess_;
    OwnerLookup ownerOf_;
    std::optional<bool> hasFullDiskAccess_;
};

}  // namespace vantrel
