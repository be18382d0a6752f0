/*
 * Holds one folder's rows with their totals, coverage marks, sort order and a selection/scroll
 * window. Every listing update goes through rebuild, which recomputes totals, attaches coverage
 * issues to the child rows they lie under, sorts, and restores the selection. Sorting, moving,
 * paging and scrolling then adjust selected_ and top_. After each change clampView restores the
 * invariant: selected_ is a valid index inside the window of viewHeight_ rows starting at top_.
 */
#include "frontend/browse/BrowseModel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <unordered_map>

#include "core/ByteSizeFormatter.hpp"
#include "core/PathText.hpp"

namespace vantrel::frontend::browse {

namespace {

// Only ASCII A-Z is folded, by adding 32, so UTF-8 bytes compare unchanged, and a prefix sorts
// before the longer string. Example: "Apple" vs "apple" gives 0, and "ab" vs "abc" gives -1.
int compareIgnoringCase(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
        const int la = (ca >= 'A' && ca <= 'Z') ? ca + 32 : ca;
        const int lb = (cb >= 'A' && cb <= 'Z') ? cb + 32 : cb;
        if (la != lb) return la < lb ? -1 : 1;
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return 0;
}

// Name order: letter case ignored first, then the stored bytes, so that the order is total.
bool nameBefore(const Row& a, const Row& b) {
    const int c = compareIgnoringCase(a.entry.name, b.entry.name);
    if (c != 0) return c < 0;
    return a.entry.name < b.entry.name;
}

}  // namespace

// The checks run in priority order, so a link shows '@' even when it is also unreadable.
char Row::mark() const {
    if (entry.isSymbolicLink) return '@';
    if (entry.isMountPoint && !entry.isNavigable) return '>';
    if (unreadable) return '!';
    if (partlyUnreadable) return '.';
    return ' ';
}

void BrowseModel::setListing(const std::string& folder, const std::vector<DiskScanner::Entry>& entries,
                             const ScanCoverage& coverage, const std::optional<std::string>& select) {
    rebuild(folder, entries, &coverage, State::listed, select);
}

void BrowseModel::setMeasuring(const std::string& folder, const std::vector<DiskScanner::Entry>& entries) {
    rebuild(folder, entries, nullptr, State::measuring, std::nullopt);
}

void BrowseModel::setCancelled(const std::string& folder) { rebuild(folder, {}, nullptr, State::cancelled, std::nullopt); }

void BrowseModel::rebuild(const std::string& folder, const std::vector<DiskScanner::Entry>& entries,
                          const ScanCoverage* coverage, State state, const std::optional<std::string>& select) {
    // The id to reselect is captured before rows_ is cleared, because selectedRow points into
    // rows_.
    std::optional<std::string> keep;
    if (folder == folder_) {
        if (const Row* row = selectedRow()) keep = row->entry.id;
    }
    if (select) keep = select;
    const bool sameFolder = folder == folder_;

    state_ = state;
    folder_ = folder;
    folderProblem_.clear();
    moreUnreadable_ = 0;
    rows_.clear();
    rows_.reserve(entries.size());
    total_ = 0;
    largest_ = 0;
    largestCount_ = 0;
    for (const auto& entry : entries) {
        rows_.push_back(Row{entry, false, false, {}});
        // Negative sizes add nothing to the total. largest_ starts at 0, so it is never negative.
        total_ += std::max<int64_t>(entry.sizeBytes, 0);
        largest_ = std::max(largest_, entry.sizeBytes);
        largestCount_ = std::max(largestCount_, entry.childCount);
    }

    if (coverage) {
        moreUnreadable_ = coverage->additionalIssueCount;
        // Synthetic rows are left out, so no coverage issue can land on them.
        std::unordered_map<std::string, size_t> byPath;
        byPath.reserve(rows_.size());
        for (size_t i = 0; i < rows_.size(); ++i)
            if (!rows_[i].isSynthetic()) byPath.emplace(rows_[i].entry.url, i);
        for (const auto& issue : coverage->issues) {
            if (issue.path == folder) {
                if (folderProblem_.empty()) folderProblem_ = issue.detail;
                continue;
            }
            if (!PathText::isSameOrInside(issue.path, folder)) continue;
            // The child of this folder on the way to the unreadable place.
            const std::string relative = issue.path.substr(folder == "/" ? 1 : folder.size() + 1);
            const std::string child = PathText::join(folder, relative.substr(0, relative.find('/')));
            const auto found = byPath.find(child);
            if (found == byPath.end()) continue;
            Row& row = rows_[found->second];
            // An issue exactly at the child makes the row unreadable, and a deeper one marks it
            // partly unreadable. The first detail per row is kept.
            if (child == issue.path) row.unreadable = true;
            else row.partlyUnreadable = true;
            if (row.coverageReason.empty()) row.coverageReason = issue.detail;
        }
    }

    sortRows();
    // A row that went away (moved to the Trash) leaves the selection where it was, on the next row.
    const int previous = sameFolder ? selected_ : 0;
    if (!sameFolder) top_ = 0;
    selected_ = previous;
    // selectID changes selected_ only on success. clampView then pulls a kept index back into
    // range when rows were removed from the end.
    if (keep && !selectID(*keep)) selected_ = previous;
    clampView();
}

void BrowseModel::sortBy(SortKey key) {
    const Row* row = selectedRow();
    // The id is copied before sorting, because the sort moves rows and the pointer would then name
    // another row.
    const std::optional<std::string> keep = row ? std::optional<std::string>(row->entry.id) : std::nullopt;
    if (key == sortKey_) {
        reversed_ = !reversed_;
    } else {
        sortKey_ = key;
        reversed_ = false;
    }
    sortRows();
    if (keep) selectID(*keep);
    clampView();
}

void BrowseModel::sortRows() {
    const auto bySize = [](const Row& a, const Row& b) {
        if (a.entry.sizeBytes != b.entry.sizeBytes) return a.entry.sizeBytes > b.entry.sizeBytes;
        return nameBefore(a, b);
    };
    std::function<bool(const Row&, const Row&)> before;
    switch (sortKey_) {
    case SortKey::size: before = bySize; break;
    case SortKey::name: before = nameBefore; break;
    case SortKey::count:
        before = [bySize](const Row& a, const Row& b) {
            if (a.entry.childCount != b.entry.childCount) return a.entry.childCount > b.entry.childCount;
            return bySize(a, b);
        };
        break;
    }
    // Swapping the arguments reverses the tie-breaks too, while stable_sort keeps equal rows in
    // their current order.
    if (reversed_) {
        std::stable_sort(rows_.begin(), rows_.end(), [&](const Row& a, const Row& b) { return before(b, a); });
    } else {
        std::stable_sort(rows_.begin(), rows_.end(), before);
    }
}

std::string BrowseModel::groupedBytes(int64_t bytes) {
    // Negation in unsigned arithmetic handles the most negative int64_t without overflow.
    const uint64_t magnitude = bytes < 0 ? 0 - static_cast<uint64_t>(bytes) : static_cast<uint64_t>(bytes);
    const std::string digits = std::to_string(magnitude);
    std::string out = bytes < 0 ? "-" : "";
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit whose count of remaining digits is a multiple of three.
        // Example: "1234567" becomes "1,234,567".
        if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string BrowseModel::sizeText(int64_t bytes) const {
    return showBytes_ ? groupedBytes(bytes) : ByteSizeFormatter::format(bytes);
}

double BrowseModel::share(const Row& row) const {
    if (total_ <= 0) return 0;
    return 100.0 * static_cast<double>(std::max<int64_t>(row.entry.sizeBytes, 0)) / static_cast<double>(total_);
}

std::string BrowseModel::shareText(double percent) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f%%", percent);
    return text;
}

int BrowseModel::barEighths(int64_t bytes, int64_t largest, int cells) {
    // Example: 500 bytes against a largest of 1000 in 10 cells gives 0.5 × 80 = 40 eighths. A tiny
    // positive size that rounds to 0 is raised to 1.
    if (bytes <= 0 || largest <= 0 || cells <= 0) return 0;
    const double full = static_cast<double>(cells) * 8.0;
    const int eighths = static_cast<int>(std::lround(static_cast<double>(bytes) / static_cast<double>(largest) * full));
    return std::clamp(eighths, 1, cells * 8);
}

void BrowseModel::setViewHeight(int height) {
    viewHeight_ = std::max(height, 1);
    clampView();
}

void BrowseModel::clampView() {
    const int count = static_cast<int>(rows_.size());
    selected_ = count == 0 ? 0 : std::clamp(selected_, 0, count - 1);
    // Example: with 50 rows, height 10, selected 30 and top 0, top becomes 30 - 10 + 1 = 21.
    top_ = std::clamp(top_, 0, std::max(count - viewHeight_, 0));
    if (selected_ < top_) top_ = selected_;
    if (selected_ >= top_ + viewHeight_) top_ = selected_ - viewHeight_ + 1;
}

void BrowseModel::moveBy(int delta) { moveTo(selected_ + delta); }

void BrowseModel::moveTo(int index) {
    selected_ = index;
    clampView();
}

void BrowseModel::pageBy(int pages) {
    // The view moves with the selection, so that a page down shows the next page.
    const int step = pages * viewHeight_;
    top_ += step;
    selected_ += step;
    clampView();
}

void BrowseModel::scrollBy(int delta) {
    const int count = static_cast<int>(rows_.size());
    // Unlike moveBy, the view moves first and the selection is dragged to the nearest visible row.
    // With no rows only top_ changes.
    top_ = std::clamp(top_ + delta, 0, std::max(count - viewHeight_, 0));
    if (count == 0) return;
    selected_ = std::clamp(selected_, top_, std::min(top_ + viewHeight_, count) - 1);
}

const Row* BrowseModel::selectedRow() const {
    if (rows_.empty()) return nullptr;
    return &rows_[static_cast<size_t>(selected_)];
}

bool BrowseModel::selectID(const std::string& id) {
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].entry.id == id) {
            selected_ = static_cast<int>(i);
            clampView();
            return true;
        }
    }
    return false;
}

}  // namespace vantrel::frontend::browse
