/*
 * Runs the interactive browser over one storage analysis session: a loop drains the main queue,
 * rebuilds the model from the session when something changed, draws a frame and waits briefly for
 * a key, then dispatches that key. Each session value the browser follows only sets a dirty flag,
 * so the model is rebuilt once per pass of the loop rather than once per update. Measurements
 * start only after the work coordinator is idle. Removals run on a worker thread and post their
 * result back to the queue, where the totals are adjusted and a new measurement may start. An open
 * question or panel changes what the next key means: the question takes it as its answer, and the
 * panel closes on it.
 */
#include "frontend/browse/Browser.hpp"

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "core/ByteSizeFormatter.hpp"
#include "core/MainQueue.hpp"
#include "core/PathText.hpp"
#include "core/WorkCoordinator.hpp"
#include "frontend/browse/BrowseKeys.hpp"
#include "frontend/browse/BrowseModel.hpp"
#include "frontend/browse/BrowseScreen.hpp"
#include "frontend/browse/BrowseView.hpp"
#include "platform/FileSystem.hpp"

namespace vantrel::frontend::browse {

namespace {

// Passed to the deleter's execute as the action name of every removal made from the browser.
constexpr const char* removalAction = "browse";
// Follows "was not moved: " both when the preview lists the item as protected and when the move
// fails as protected.
constexpr const char* protectedReason =
    "it is a protected place (a system location, a fixed folder of your home, your exclusions or a path your "
    "administrator protects).";

// Builds the help panel: keys padded into a column, then a legend of the row marks. Arrows are
// spelt out as words when the locale cannot show UTF-8.
std::vector<std::string> helpLines(bool unicode) {
    const std::string up = unicode ? "\u2191" : "Up", down = unicode ? "\u2193" : "Down";
    const std::string right = unicode ? "\u2192" : "Right", left = unicode ? "\u2190" : "Left";
    // The keys in a column of their own, as wide in ASCII (arrows spelt out) as with arrows, and
    // every line short enough for an 80-column terminal.
    const std::pair<std::string, std::string> keys[] = {
        {up + " " + down + " j k", "move; PgUp PgDn Home End jump; the mouse wheel scrolls"},
        {right + " Enter l", "open the folder"},
        {left + " Backspace h", "go up to the folder above"},
        {"s n C", "sort by size, name or item count (again: reversed)"},
        {".", "show hidden items one by one, or fold them into one row"},
        {"g", "sizes as exact bytes, or in kB, MB, GB"},
        {"r", "measure this folder again"},
        {"i", "details of the selected item"},
        {"d", "move the selected item to the Trash (asks first)"},
        {"Esc q", "cancel a measurement; q quits when nothing is measured"},
        {"?", "this help"},
    };
    constexpr size_t keyColumns = 18;  // "Left Backspace h" and two spaces
    std::vector<std::string> lines;
    for (const auto& [key, what] : keys) {
        // Arrows are one column each but three bytes: pad by columns, not bytes.
        size_t columns = 0;
        // Counts only bytes that do not start with the bits 10, which are UTF-8 continuation
        // bytes. For example, "↑ ↓ j k" is 11 bytes but 7 columns, so it gets 11 spaces of
        // padding.
        for (unsigned char c : key) columns += (c & 0xc0) != 0x80;
        // A key as wide as the column or wider still gets one space before its description.
        lines.push_back(key + std::string(keyColumns > columns ? keyColumns - columns : 1, ' ') + what);
    }
    lines.insert(lines.end(), {
        "",
        "Marks: @ link (not followed)   > another volume (not entered)",
        "       ! could not be read     . something inside could not be read",
        "Removed items go to the Trash; quitting prints the command to put them back.",
    });
    return lines;
}

// Holds the session, the model, what the bottom line and panel show, and the removal thread for
// one browse run.
class Browser {
public:
    // The session is built from environment(), which reads queue_, coordinator_ and options_.
    // Those members are declared before session_, so they are already initialised when it runs.
    Browser(Run& run, const BrowseOptions& options)
        : run_(run),
          options_(options),
          queue_(MainQueue::shared()),
          coordinator_(WorkCoordinator::shared()),
          session_(environment()) {}

    // The remover captures `this`, and a joinable std::thread destroyed without a join ends the
    // program, so the thread is joined here.
    ~Browser() {
        if (remover_.joinable()) remover_.join();
    }

    BrowseOutcome run() {
        BrowseScreen screen(options_.colour);
        subscribe();
        startScan(options_.folder, true);
        bool quit = false;
        while (!quit) {
            // Draining first lets session updates posted by workers mark the browser dirty before
            // sync looks at the flag.
            queue_.drain();
            sync();
            if (run_.stop.stop_requested()) {
                // Ctrl-C: whatever runs is called off, and the run ends as a quit does.
                session_.cancelScan();
                break;
            }
            draw(screen);
            const auto key = screen.nextKey(100);
            // With no key, the loop goes round again, so progress posted by a measurement is still
            // drawn.
            if (!key) continue;
            quit = handle(*key);
        }
        // Joining first guarantees the removal's result has been posted; the drain that follows
        // then runs finishRemoval, so the outcome counts the move.
        if (remover_.joinable()) remover_.join();
        queue_.drain();
        return outcome_;
    }

private:
    AnalyzeScanSession::Environment environment() {
        AnalyzeScanSession::Environment e;
        e.queue = &queue_;
        e.coordinator = &coordinator_;
        // The hook is copied into the scanner function, so the function does not depend on the
        // Browser's lifetime.
        auto before = options_.beforeMeasure;
        e.scanner.scan = [before](const std::string& folder, bool includeHidden, DiskScanner::Token* token,
                                  DiskScanner::SizeCache* cache, ScanCoverageRecorder* coverage) {
            if (before && token) before(*token);
            // The browser stays on the folder's volume: mounted folders are shown, never walked.
            return DiskScanner::scan(folder, includeHidden, token, cache, coverage,
                                     DiskScanner::MountPoints::notEntered);
        };
        return e;
    }

    void subscribe() {
        // Only marks the browser; sync does the rebuild on the next pass of the loop.
        const auto mark = [this](const auto&) { dirty_ = true; };
        subscriptions_.push_back(session_.entries().subscribe(mark));
        subscriptions_.push_back(session_.isScanning().subscribe(mark));
        subscriptions_.push_back(session_.currentDir().subscribe(mark));
        subscriptions_.push_back(session_.measuredSoFar().subscribe(mark));
        subscriptions_.push_back(session_.coverage().subscribe(mark));
        subscriptions_.push_back(session_.showHidden().subscribe(mark));
    }

    // Before the session reports a current folder, the folder the browser was opened on is shown.
    std::string shownFolder() const { return session_.currentDir().get().value_or(options_.folder); }

    // The model follows the session: rows measured so far while it measures, the finished listing
    // after, nothing when the user called the measurement off.
    void sync() {
        if (!dirty_) return;
        dirty_ = false;
        const std::string folder = shownFolder();
        if (session_.isScanning().get()) {
            model_.setMeasuring(folder, session_.measuredSoFar().get());
        } else if (cancelled_) {
            model_.setCancelled(folder);
        } else {
            // The child to reselect applies only to a listing of its parent. For example, after
            // going up from /a/b, the row /a/b is selected once /a is listed. It is dropped after
            // any listing so it cannot carry over to a later one.
            std::optional<std::string> select;
            if (selectAfterListing_ && PathText::parent(*selectAfterListing_) == folder) select = selectAfterListing_;
            model_.setListing(folder, session_.entries().get(), session_.coverage().get(), select);
            selectAfterListing_.reset();
        }
        // The volume is queried only when the folder changes. When volumeOf fails, freeBytes_ is
        // empty and no free space is shown.
        if (folder != freeFolder_) {
            freeFolder_ = folder;
            const auto volume = FileSystem::volumeOf(folder);
            freeBytes_ = volume ? std::optional<int64_t>(volume->availableBytes) : std::nullopt;
        }
    }

    void draw(BrowseScreen& screen) {
        // The listing height comes from the screen's current size, so paging follows resizes; a
        // 24-line screen leaves 21 rows.
        model_.setViewHeight(listingHeight(screen.height()));
        ViewState state;
        state.unicode = options_.unicode;
        state.freeBytes = freeBytes_;
        state.showHidden = session_.showHidden().get();
        // Items are counted only while a walk is active; otherwise the count stays at 0.
        if (const auto& walk = session_.activeWalk()) state.itemsCounted = walk->itemsCounted();
        state.progressPath = session_.progressPath().get().value_or(shownFolder());
        state.message = message_;
        state.messageIsWarning = warning_;
        state.question = question_;
        state.panelTitle = panelTitle_;
        state.panelLines = panelLines_;
        screen.paint(render(model_, state, screen.width(), screen.height()));
    }

    void say(std::string text, bool warning = false) {
        message_ = std::move(text);
        warning_ = warning;
    }

    bool measuring() const { return session_.isScanning().get(); }

    // Starts listing `folder`; false (with a message) when an earlier measurement is still
    // winding down and the session cannot start another yet.
    bool startScan(const std::string& folder, bool useCache) {
        if (!waitForIdleCoordinator()) {
            say("Still finishing the last task; try again in a moment.");
            return false;
        }
        // Clears an earlier cancellation so the next finished listing is not shown as cancelled.
        cancelled_ = false;
        dirty_ = true;
        session_.scan(folder, useCache);
        return true;
    }

    // A measurement just called off winds down at its next look at the token and then ends its
    // activity through the queue; a key pressed meanwhile waits for that instead of being lost.
    bool waitForIdleCoordinator() {
        if (!coordinator_.isBusy()) return true;
        // Runs queued work until the coordinator is idle or 3 seconds pass, and returns false on
        // timeout.
        return queue_.runUntil([this] { return !coordinator_.isBusy(); }, std::chrono::seconds(3));
    }

    void cancelMeasurement() {
        session_.cancelScan();
        cancelled_ = true;
        dirty_ = true;
        say("Measurement cancelled.");
    }

    // Returns true to quit.
    bool handle(const Key& key) {
        const Action action = actionFor(key);
        // A redraw is ignored before anything else, so a resize neither answers a question nor
        // closes a panel.
        if (action == Action::redraw) return false;
        if (!question_.empty()) {
            answer(key);
            return false;
        }
        if (!panelTitle_.empty()) {
            // Any key closes the panel; Ctrl-C still quits.
            panelTitle_.clear();
            panelLines_.clear();
            return key.special == Key::Special::interrupt;
        }
        message_.clear();
        warning_ = false;
        // While a removal runs, only quit and help get through. Quit then returns false, so the
        // browser cannot quit until finishRemoval clears removing_.
        if (removing_ && action != Action::quit && action != Action::help) {
            say("Moving to the Trash" + std::string(options_.unicode ? "\u2026" : "..."));
            return false;
        }
        switch (action) {
        case Action::quit:
            // The first quit during a measurement only cancels it; a second quit leaves.
            if (measuring()) {
                cancelMeasurement();
                return false;
            }
            return !removing_;
        case Action::cancel:
            if (measuring()) cancelMeasurement();
            return false;
        case Action::moveUp: model_.moveBy(-1); break;
        case Action::moveDown: model_.moveBy(1); break;
        case Action::pageUp: model_.pageBy(-1); break;
        case Action::pageDown: model_.pageBy(1); break;
        case Action::first: model_.moveTo(0); break;
        case Action::last: model_.moveTo(static_cast<int>(model_.rows().size()) - 1); break;
        case Action::scrollUp: model_.scrollBy(-wheelStep); break;
        case Action::scrollDown: model_.scrollBy(wheelStep); break;
        case Action::sortBySize: model_.sortBy(SortKey::size); break;
        case Action::sortByName: model_.sortBy(SortKey::name); break;
        case Action::sortByCount: model_.sortBy(SortKey::count); break;
        case Action::toggleBytes: model_.setShowBytes(!model_.showBytes()); break;
        case Action::help:
            panelTitle_ = "Keys";
            panelLines_ = helpLines(options_.unicode);
            break;
        case Action::open: open(); break;
        case Action::parent: goUp(); break;
        case Action::toggleHidden: toggleHidden(); break;
        case Action::measureAgain:
            // useCache false makes the session measure the folder afresh instead of reusing cached
            // sizes.
            if (!measuring()) startScan(shownFolder(), false);
            break;
        case Action::details: details(); break;
        case Action::remove: askRemove(); break;
        case Action::none:
        case Action::redraw: break;
        }
        return false;
    }

    // Returns true after telling the user why the action was refused.
    bool refuseWhileMeasuring() {
        if (!measuring()) return false;
        say("Still measuring: press Esc to cancel first.");
        return true;
    }

    // Only navigable folders are opened; for every other kind of row, a message explains why
    // nothing happens.
    void open() {
        if (refuseWhileMeasuring()) return;
        const Row* row = model_.selectedRow();
        if (!row) return;
        const auto& entry = row->entry;
        if (entry.isNavigable) {
            startScan(entry.url, true);
        } else if (entry.isMountPoint) {
            say(entry.name + " is where another volume is mounted; the browser stays on this one.");
        } else if (entry.isSymbolicLink) {
            say(entry.name + " is a link; links are not followed.");
        } else if (entry.id == DiskScanner::hiddenItemsID) {
            say("Press . to list the hidden items one by one.");
        }
    }

    void goUp() {
        if (refuseWhileMeasuring()) return;
        const std::string folder = shownFolder();
        // The root has no parent to go up to.
        if (folder == "/") return;
        const std::string parent = PathText::parent(folder);
        // The child is remembered only when the scan actually started; otherwise nothing would
        // ever list its parent.
        if (startScan(parent, true)) {
            selectAfterListing_ = folder;
            dirty_ = true;
        }
    }

    // Needs the same idle coordinator as startScan, since changing the setting starts a new
    // listing in the session.
    void toggleHidden() {
        if (refuseWhileMeasuring()) return;
        if (!waitForIdleCoordinator()) {
            say("Still finishing the last task; try again in a moment.");
            return;
        }
        cancelled_ = false;
        dirty_ = true;
        // The session lists the folder again with the other setting, from its cache when it can.
        session_.setShowHidden(!session_.showHidden().get());
    }

    // Not offered while measuring. The hidden-items row shows its count and size; other rows read
    // the item's status afresh from the file system.
    void details() {
        const Row* row = model_.selectedRow();
        if (!row || model_.state() == BrowseModel::State::measuring) return;
        const auto& entry = row->entry;
        std::vector<std::string> lines;
        const auto sized = [&](int64_t bytes) {
            return ByteSizeFormatter::format(bytes) + " (" + BrowseModel::groupedBytes(bytes) + " bytes)";
        };
        if (entry.id == DiskScanner::hiddenItemsID) {
            lines = {"Folder: " + model_.folder(),
                     "Hidden items: " + BrowseModel::groupedBytes(entry.childCount),
                     "Size on disk: " + sized(entry.sizeBytes),
                     "Press . to list them one by one."};
        } else {
            lines.push_back("Path: " + entry.url);
            const auto status = FileSystem::status(entry.url);
            // A link comes first, then a mount point that is not entered, then anything that is
            // neither a folder nor a regular file.
            std::string kind = entry.isDirectory ? "folder" : "file";
            if (entry.isSymbolicLink) {
                const auto target = FileSystem::readLink(entry.url);
                kind = "link to " + (target ? *target : std::string("(unreadable)")) + " (not followed)";
            } else if (entry.isMountPoint && !entry.isNavigable) {
                kind = "folder where another volume is mounted (not entered)";
            } else if (status && !status->isDirectory() && !status->isRegularFile()) {
                kind = "special file";
            }
            lines.push_back("Kind: " + kind);
            lines.push_back(std::string(entry.isDirectory ? "Size on disk (everything inside): " : "Size on disk: ") +
                            sized(entry.sizeBytes));
            if (status && status->isRegularFile()) lines.push_back("Length: " + BrowseModel::groupedBytes(status->size) + " bytes");
            if (entry.isDirectory && entry.isNavigable)
                lines.push_back("Items directly inside: " + BrowseModel::groupedBytes(entry.childCount));
            lines.push_back("Share of this folder: " + BrowseModel::shareText(model_.share(*row)));
            if (status) {
                lines.push_back("Modified: " + isoDate(status->modified));
                lines.push_back("Status changed: " + isoDate(status->changed));
                lines.push_back("Accessed: " + isoDate(status->accessed));
                const auto owner = FileSystem::accountName(status->ownerID);
                lines.push_back("Owner: " + owner.value_or("user " + std::to_string(status->ownerID)) + " (uid " +
                                std::to_string(status->ownerID) + ", gid " + std::to_string(status->groupID) + ")");
                char mode[8];
                // The mask keeps the permission bits with setuid, setgid and sticky, printed as
                // four octal digits; for example, a mode of 0100644 gives "0644". Eight bytes hold
                // the digits and the terminator.
                std::snprintf(mode, sizeof mode, "%04o", status->mode & 07777);
                lines.push_back(std::string("Permissions: ") + mode);
            } else {
                lines.push_back("Its status cannot be read: " + status.error().description);
            }
            if (row->unreadable) lines.push_back("Could not be read: " + row->coverageReason);
            else if (row->partlyUnreadable)
                lines.push_back("Something inside could not be read: " + row->coverageReason);
        }
        panelTitle_ = "Details of " + entry.name;
        panelLines_ = std::move(lines);
    }

    void askRemove() {
        if (refuseWhileMeasuring()) return;
        const Row* row = model_.selectedRow();
        // Removal needs a finished listing; rows from a measurement in progress or a cancelled one
        // are refused.
        if (!row || model_.state() != BrowseModel::State::listed) return;
        if (row->isSynthetic()) {
            say("The hidden items are removed one by one: press . to list them.");
            return;
        }
        // The row is copied, so the answer still refers to it even if the listing changes before
        // the key comes.
        pending_ = *row;
        question_ = "Move " + row->entry.name + " (" + ByteSizeFormatter::format(row->entry.sizeBytes) +
                    ") to the Trash? [y/N]";
    }

    void answer(const Key& key) {
        question_.clear();
        // Only a plain y or Y counts as yes; every other key, Enter included, answers no.
        const bool yes = key.special == Key::Special::none && (key.character == U'y' || key.character == U'Y');
        if (!yes || !pending_) {
            pending_.reset();
            say("Nothing was moved.");
            return;
        }
        const Row row = *pending_;
        pending_.reset();
        startRemoval(row);
    }

    // The deleter measures, checks and moves on a worker thread; the result comes back on the queue.
    void startRemoval(const Row& row) {
        // An empty result means the coordinator refused the activity, so nothing is started.
        const auto activity = coordinator_.begin("Moving to the Trash", WorkCoordinator::Kind::deletion);
        if (!activity) {
            say("Other work is running; nothing was moved.", true);
            return;
        }
        // One cleanup session is created on the first removal and shared by all later removals of
        // this run.
        if (!outcome_.sessionID) outcome_.sessionID = Uuid::random();
        // The earlier remover has already posted its result by now. It must be joined because
        // assigning to a joinable std::thread ends the program.
        if (remover_.joinable()) remover_.join();
        removing_ = true;
        say("Moving " + row.entry.name + " to the Trash" + (options_.unicode ? "\u2026" : "..."));
        // The thread works through these copies and pointers; `this` is used only inside the
        // lambda posted back to the main queue.
        const SafeFileDeleter* deleter = &run_.deleter();
        const Uuid session = *outcome_.sessionID;
        MainQueue* queue = &queue_;
        remover_ = std::thread([this, deleter, session, queue, row, id = *activity] {
            // Protection is decided by the deleter's own preview, and checked once more just before
            // the move; the listing's size is what the ancestors' totals counted, and what those of
            // the Trash's ancestors gain.
            auto plan = deleter->preview({row.entry.url}, SafeFileDeleter::Category::largeFile);
            std::optional<SafeFileDeleter::ExecutionResult> result;
            // An empty plan means the item is gone, so nothing is executed and finishRemoval
            // reports that through the empty result.
            if (!plan.items.empty())
                result = deleter->execute(plan, SafeFileDeleter::Mode::trash, false, removalAction, session);
            queue->post([this, row, plan = std::move(plan), result = std::move(result), id] {
                const bool measureAgain = finishRemoval(row, plan, result);
                // The activity must finish before startScan, which waits for an idle coordinator
                // and would otherwise wait on this very removal.
                coordinator_.finish(id);
                // Only where the listing shown has no row for the place the item went to.
                if (measureAgain) startScan(shownFolder(), true);
            });
        });
    }

    // True when the listing shown cannot follow the move and has to be measured again.
    bool finishRemoval(const Row& row, const SafeFileDeleter::Plan& plan,
                       const std::optional<SafeFileDeleter::ExecutionResult>& result) {
        // Cleared first, so every outcome below lets keys through again.
        removing_ = false;
        const auto& entry = row.entry;
        // Protection is checked before the result, since a protected item yields no plan items and
        // therefore no result.
        if (!plan.protectedItems.empty()) {
            say(entry.name + " was not moved: " + protectedReason, true);
            return false;
        }
        if (!result) {
            say(entry.name + " is no longer there; press r to measure again.", true);
            return false;
        }
        // Only one path was previewed, so the first item is the one moved.
        const std::string& id = plan.items.front().id;
        if (result->removedIDs.count(id)) {
            bool measureAgain = false;
            const auto trashed = result->trashedPaths.find(id);
            // Empty when the deleter reports no Trash path for the item.
            const std::string arrived =
                trashed == result->trashedPaths.end() ? std::string() : PathText::standardize(trashed->second);
            // An item that already lay in that Trash keeps its place, and every total stays as it is.
            if (arrived != PathText::standardize(entry.url)) {
                // Takes the size off the totals of the listed folders; itemArrived adds it back
                // where the Trash lies. When itemArrived reports false, the folder is measured
                // again.
                session_.itemRemoved(entry.url, entry.sizeBytes);
                // The Trash may lie inside the folders listed (the home's does): the bytes only moved
                // there, and the folders holding both places keep their totals.
                if (!arrived.empty()) measureAgain = !session_.itemArrived(arrived, entry.sizeBytes);
            }
            // Counted only for an item the deleter reports as removed.
            outcome_.moved += 1;
            outcome_.movedBytes += entry.sizeBytes;
            dirty_ = true;
            say("Moved " + entry.name + " (" + ByteSizeFormatter::format(entry.sizeBytes) + ") to the Trash.");
            return measureAgain;
        }
        if (!result->failures.empty()) {
            // Only the first failure is reported, since a single item was moved.
            const auto& failure = result->failures.front();
            if (failure.needsAdministrator)
                say(entry.name + " belongs to another user; the browser moves only your own items.", true);
            else if (failure.reason == "Protected path" || plan.items.front().isProtected)
                say(entry.name + " was not moved: " + protectedReason, true);
            else
                say("Could not move " + entry.name + ": " + failure.reason, true);
            return false;
        }
        // Reached when the item is neither removed nor listed among the failures.
        say(entry.name + " was not moved.", true);
        return false;
    }

    Run& run_;
    BrowseOptions options_;
    MainQueue& queue_;
    WorkCoordinator& coordinator_;
    AnalyzeScanSession session_;
    std::vector<Subscription> subscriptions_;
    BrowseModel model_;
    // Starts true, so the first pass of the loop fills the model.
    bool dirty_ = true;
    bool cancelled_ = false;
    std::optional<std::string> selectAfterListing_;
    // Starts empty, so the first sync queries the volume.
    std::string freeFolder_;
    std::optional<int64_t> freeBytes_;

    std::string message_;
    bool warning_ = false;
    std::string question_;
    // The row a question is about, until the answer comes.
    std::optional<Row> pending_;
    std::string panelTitle_;
    std::vector<std::string> panelLines_;

    // True from startRemoval until finishRemoval runs on the queue.
    bool removing_ = false;
    std::thread remover_;
    BrowseOutcome outcome_;
};

}  // namespace

// The Browser lives on this stack frame; its destructor joins any remover still running before
// browse returns.
BrowseOutcome browse(Run& run, const BrowseOptions& options) {
    Browser browser(run, options);
    return browser.run();
}

}  // namespace vantrel::frontend::browse
