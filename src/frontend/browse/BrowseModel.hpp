#pragma once
// What the interactive browser shows, without a terminal: the listing of one folder as the storage
// analysis session measured it, in the order the user chose, with the marks each row carries, the
// sizes as text, the bars and shares, and which row is selected and which rows are in view. The
// browser feeds it from the session and the screen draws it; tests and benchmarks drive it alone.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ScanCoverage.hpp"
#include "features/analyze/DiskScanner.hpp"

namespace vantrel::frontend::browse {

enum class SortKey { size, name, count };

struct Row {
    DiskScanner::Entry entry;
    // The item itself could not be read (its size counts nothing of it).
    bool unreadable = false;
    // Something below the item could not be read (its size is a lower bound).
    bool partlyUnreadable = false;
    // What the coverage record says about the first unreadable place, "" when none.
    std::string coverageReason;

    bool isSynthetic() const { return entry.id.starts_with("synthetic://"); }
    // One character in front of the name: "@" a link, ">" another volume (not entered), "!" the
    // item could not be read, "." something inside it could not be read, " " nothing to say.
    char mark() const;
};

class BrowseModel {
public:
    enum class State { measuring, listed, cancelled };

    // A finished listing of `folder`. The selection goes to `select` when given and present, else
    // stays on the same item when the same folder is listed again (or on the same line when that
    // item went away), else to the first row.
    void setListing(const std::string& folder, const std::vector<DiskScanner::Entry>& entries,
                    const ScanCoverage& coverage, const std::optional<std::string>& select = std::nullopt);
    // The rows measured so far of a folder still being measured.
    void setMeasuring(const std::string& folder, const std::vector<DiskScanner::Entry>& entries);
    // The measurement of `folder` was called off: nothing of it is known.
    void setCancelled(const std::string& folder);

    State state() const { return state_; }
    const std::string& folder() const { return folder_; }
    const std::vector<Row>& rows() const { return rows_; }
    // Every row's bytes added up (the hidden-items row included): what the folder holds.
    int64_t total() const { return total_; }
    int64_t largest() const { return largest_; }
    int64_t largestCount() const { return largestCount_; }
    // Why the folder itself could not be listed, "" when it could.
    const std::string& folderProblem() const { return folderProblem_; }
    // Places the coverage record could not read beyond those it kept (it keeps the first 200).
    int64_t moreUnreadable() const { return moreUnreadable_; }

    // Sorting: size and count largest first, name A to Z (letter case ignored, then as stored);
    // choosing the key already in use turns the order round. Ties keep size order, then name.
    void sortBy(SortKey key);
    SortKey sortKey() const { return sortKey_; }
    bool reversed() const { return reversed_; }

    // Sizes as exact byte counts ("1,234,567") instead of decimal units ("1.2 MB").
    void setShowBytes(bool bytes) { showBytes_ = bytes; }
    bool showBytes() const { return showBytes_; }
    std::string sizeText(int64_t bytes) const;
    static std::string groupedBytes(int64_t bytes);

    // The row's share of the folder, in percent (0 when the folder holds nothing).
    double share(const Row& row) const;
    static std::string shareText(double percent);
    // Filled cells of a bar `cells` wide for `bytes` against the largest row, in eighths of a cell,
    // rounded to the nearest eighth; a row with any bytes gets at least one eighth.
    static int barEighths(int64_t bytes, int64_t largest, int cells);

    // Selection and scrolling. The view shows `height` rows starting at `top`; moving keeps the
    // selected row in view.
    void setViewHeight(int height);
    int viewHeight() const { return viewHeight_; }
    int selected() const { return selected_; }
    int top() const { return top_; }
    void moveBy(int delta);
    void moveTo(int index);
    void pageBy(int pages);
    // Moves the view (the mouse wheel) and keeps the selection inside it.
    void scrollBy(int delta);
    const Row* selectedRow() const;
    bool selectID(const std::string& id);

private:
    void rebuild(const std::string& folder, const std::vector<DiskScanner::Entry>& entries, const ScanCoverage* coverage,
                 State state, const std::optional<std::string>& select);
    void sortRows();
    void clampView();

    State state_ = State::measuring;
    std::string folder_;
    std::vector<Row> rows_;
    int64_t total_ = 0;
    int64_t largest_ = 0;
    int64_t largestCount_ = 0;
    std::string folderProblem_;
    int64_t moreUnreadable_ = 0;
    SortKey sortKey_ = SortKey::size;
    bool reversed_ = false;
    bool showBytes_ = false;
    int viewHeight_ = 1;
    int selected_ = 0;
    int top_ = 0;
};

}  // namespace vantrel::frontend::browse
