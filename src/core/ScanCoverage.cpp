#include "core/ScanCoverage.hpp"

#include <algorithm>
#include <cerrno>

#include "core/FullDiskAccessCheck.hpp"
#include "platform/FileSystem.hpp"
#include "platform/SystemWording.hpp"

namespace vantrel {

std::string_view ScanCoverage::text(Kind kind) {
    switch (kind) {
    case Kind::denied: return "denied";
    case Kind::unavailable: return "unavailable";
    case Kind::missing: return "missing";
    case Kind::restricted: return "restricted";
    }
    return "unavailable";
}

std::optional<ScanCoverage::Kind> ScanCoverage::kindFromText(std::string_view text) {
    for (Kind kind : {Kind::denied, Kind::unavailable, Kind::missing, Kind::restricted})
        if (ScanCoverage::text(kind) == text) return kind;
    return std::nullopt;
}

bool ScanCoverage::isPartial() const {
    if (additionalIssueCount > 0) return true;
    return std::any_of(issues.begin(), issues.end(),
                       [](const Issue& i) { return i.kind == Kind::denied || i.kind == Kind::unavailable; });
}

int64_t ScanCoverage::unavailableCount() const {
    return additionalIssueCount +
           std::count_if(issues.begin(), issues.end(),
                         [](const Issue& i) { return i.kind == Kind::denied || i.kind == Kind::unavailable; });
}

int64_t ScanCoverage::restrictedCount() const {
    return std::count_if(issues.begin(), issues.end(), [](const Issue& i) { return i.kind == Kind::restricted; });
}

int64_t ScanCoverage::missingCount() const {
    return std::count_if(issues.begin(), issues.end(), [](const Issue& i) { return i.kind == Kind::missing; });
}

std::string CoverageDetail::readableOnlyByOwner(const std::string& owner) {
    return "Readable only by its owner (" + owner + "). No setting can change this.";
}

ScanCoverageRecorder::ScanCoverageRecorder(FullDiskAccessProbe fullDiskAccess, OwnerLookup ownerOf)
    : fullDiskAccess_(fullDiskAccess ? std::move(fullDiskAccess) : FullDiskAccessProbe([] {
          return FullDiskAccessCheck::probe();
      })),
      ownerOf_(ownerOf ? std::move(ownerOf)
                       : OwnerLookup([](const std::string& path) { return FileSystem::ownerAccountName(path); })) {}

void ScanCoverageRecorder::checked(std::string_view path) {
    std::lock_guard guard(lock_);
    auto& paths = value_.checkedPaths;
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.emplace_back(path);
}

void ScanCoverageRecorder::record(std::string_view path, ScanCoverage::Kind kind, std::string detail) {
    using Kind = ScanCoverage::Kind;
    std::lock_guard guard(lock_);
    auto& issues = value_.issues;
    // The first detail for a path and kind wins.
    for (const auto& issue : issues)
        if (issue.kind == kind && issue.path == path) return;
    if (issues.size() >= ScanCoverage::maximumIssues) {
        // Past the cap only problems that make the result partial are counted; "already gone" and
        // "never readable" say nothing about completeness.
        if (kind == Kind::denied || kind == Kind::unavailable) ++value_.additionalIssueCount;
        return;
    }
    issues.push_back(ScanCoverage::Issue{std::string(path), kind, std::move(detail)});
}

bool ScanCoverageRecorder::hasFullDiskAccess() {
    std::lock_guard guard(lock_);
    // Probed while the lock is held, so concurrent first askers wait for one probe.
    if (!hasFullDiskAccess_) hasFullDiskAccess_ = fullDiskAccess_();
    return *hasFullDiskAccess_;
}

void ScanCoverageRecorder::failed(std::string_view path, const Error& error) {
    using Kind = ScanCoverage::Kind;
    const int posix = error.posixNumber();
    const bool fileDomain = error.domain == Error::fileDomain;
    if (fileDomain && (error.code == Error::fileNoSuchFile || error.code == Error::fileReadNoSuchFile)) {
        record(path, Kind::missing, error.description);
        return;
    }
    switch (posix) {
    case EPERM:
        if (hasFullDiskAccess()) record(path, Kind::restricted, SystemWording::protectedBySystem());
        else record(path, Kind::denied, error.description);
        return;
    case EACCES: {
        const auto owner = ownerOf_(std::string(path));
        record(path, Kind::restricted, CoverageDetail::readableOnlyByOwner(owner.value_or("another account")));
        return;
    }
    case ENOENT:
        record(path, Kind::missing, error.description);
        return;
    default:
        break;
    }
    if (fileDomain && error.code == Error::fileReadNoPermission) {
        record(path, Kind::denied, error.description);
        return;
    }
    record(path, Kind::unavailable, error.description);
}

void ScanCoverageRecorder::cloudSkipped() {
    std::lock_guard guard(lock_);
    ++value_.skippedCloudOnly;
}

ScanCoverage ScanCoverageRecorder::snapshot() const {
    ScanCoverage copy;
    {
        std::lock_guard guard(lock_);
        copy = value_;
    }
    std::sort(copy.checkedPaths.begin(), copy.checkedPaths.end());
    std::stable_sort(copy.issues.begin(), copy.issues.end(),
                     [](const ScanCoverage::Issue& a, const ScanCoverage::Issue& b) { return a.path < b.path; });
    return copy;
}

}  // namespace vantrel
