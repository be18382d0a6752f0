// Random trees and plans against the deleter's promises: nothing outside a Trash is ever unlinked,
// everything that left its place is in a Trash (or was in one before), every executed item has
// exactly one log entry, and the log's chain verifies. Each scenario is reproducible from its seed.

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>

#include "core/SafeFileDeleter.hpp"
#include "platform/FileSystem.hpp"
#include "support/DeleterFixture.hpp"

namespace vantrel {
namespace {

using Category = SafeFileDeleter::Category;
using Mode = SafeFileDeleter::Mode;
using Outcome = OperationLog::Outcome;
using test::TreeBuilder;

// What the scenarios exercised together, so that a generator that stops reaching a path shows.
struct Reach {
    int trashed = 0, removedForGood = 0, failed = 0, skipped = 0, dryRuns = 0, cancelled = 0;
};

class Scenario {
public:
    Scenario(unsigned seed, Reach& reach) : rng_(seed), reach_(reach) {}

    void run() {
        buildTree();
        const std::vector<std::string> candidates = pickCandidates();
        const Category category = pick<Category>({Category::cache, Category::trash, Category::duplicate,
                                                  Category::artifact});
        const SafeFileDeleter::Plan plan = f_.deleter.preview(candidates, category);
        mutateBetweenPreviewAndExecute(plan);

        const Mode mode = chance(0.5) ? Mode::trash : Mode::permanent;
        const bool dryRun = chance(0.2);
        const int cancelAfter = chance(0.2) ? static_cast<int>(uniform(0, static_cast<int>(plan.items.size()))) : -1;

        // What was where, right before the run.
        const auto before = snapshot();
        std::map<std::string, bool> wasInTrash;
        for (const auto& [rel, entry] : before) wasInTrash[rel] = insideFixtureTrash(full(rel));

        // What protection refuses right now must be skipped, whatever the preview said.
        std::set<std::string> protectedNow;
        for (const auto& item : plan.items)
            if (f_.protection.shouldProtect(item.url)) protectedNow.insert(item.url);

        std::vector<std::string> handled;
        int polls = 0;
        const Uuid session = Uuid::random();
        const auto result = f_.deleter.execute(
            plan, mode, dryRun, "invariants", session,
            [&](const SafeFileDeleter::Progress& p) {
                if (!p.currentPath.empty()) handled.push_back(p.currentPath);
            },
            [&] { return cancelAfter >= 0 && polls++ >= cancelAfter; });
        const auto after = snapshot();

        if (dryRun) { EXPECT_EQ(after, before) << "a dry run changed the tree"; }
        checkNothingLost(before, after, wasInTrash);
        checkNothingStrayed(before, after);
        checkLog(plan, result, session, handled, before, after, wasInTrash);
        EXPECT_EQ(result.cancelled, cancelAfter >= 0 && cancelAfter < static_cast<int>(plan.items.size()));
        // (It may still fail instead: a folder above it can be trashed earlier in the same run, and a
        // link that made it protected can go with that folder.)
        for (const auto& e : f_.entries(session)) {
            if (protectedNow.count(e.path)) {
                EXPECT_TRUE(e.outcome == Outcome::skipped || e.outcome == Outcome::failed) << e.path << " was protected";
            }
        }
        reach_.dryRuns += dryRun;
        reach_.cancelled += result.cancelled;
        reach_.failed += result.failed;
        reach_.skipped += result.skipped;
        for (const auto& e : f_.entries(session)) {
            if (e.outcome != Outcome::success) continue;
            if (e.mode == OperationLog::Mode::permanent) reach_.removedForGood += 1;
            else reach_.trashed += 1;
        }
    }

    void finish() {
        const auto chain = f_.log.verifyChain();
        EXPECT_TRUE(chain.isIntact()) << "broken at " << chain.firstBrokenLine.value_or(0);
    }

private:
    // ---- Random helpers ----
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    long uniform(long lo, long hi) { return std::uniform_int_distribution<long>(lo, hi)(rng_); }
    template <class T>
    T pick(const std::vector<T>& from) {
        return from[static_cast<size_t>(uniform(0, static_cast<long>(from.size()) - 1))];
    }
    std::string randomBytes() {
        std::string s(static_cast<size_t>(uniform(0, 3000)), '\0');
        for (auto& c : s) c = static_cast<char>(uniform(0, 255));
        return s;
    }
    std::string full(const std::string& rel) const { return f_.root.path() + "/" + rel; }

    // "Inside a Trash", judged by where the fixture itself made its Trash folders — never by the
    // deleter's own predicate, which this test is here to check.
    // The fixture's Trash folders: the desktop's Trash and the older home/.Trash it still holds.
    std::vector<std::string> fixtureTrashFolders() const { return {f_.trashFolder, f_.home + "/.Trash"}; }
    bool isFixtureTrash(const std::string& path) const {
        for (const auto& trash : fixtureTrashFolders())
            if (path == trash) return true;
        return false;
    }
    bool insideFixtureTrash(const std::string& path) const {
        for (const auto& trash : fixtureTrashFolders())
            if (path.size() > trash.size() + 1 && path.compare(0, trash.size(), trash) == 0 && path[trash.size()] == '/')
                return true;
        return false;
    }
    static bool exists(const std::string& path) { return FileSystem::exists(path); }

    // ---- The world ----
    void buildTree() {
        // Protected places: an exclusion and a protected subtree of the home.
        f_.exclusions.add(f_.data.path("Keep"));
        f_.data.file("Keep/keep-me.txt", randomBytes());
        f_.homeTree.file("Library/Keychains/login.keychain-db", randomBytes());

        std::vector<std::string> folders = {"data"};
        const int folderCount = static_cast<int>(uniform(4, 12));
        for (int i = 0; i < folderCount; ++i) {
            const std::string parent = pick(folders);
            const std::string name = pick<std::string>({"d" + std::to_string(i), "Tool.app", "same", "cache"});
            const std::string rel = parent + "/" + name;
            if (!exists(full(rel))) {
                TreeBuilder(f_.root.path()).folder(rel);
                folders.push_back(rel);
            }
        }
        const int fileCount = static_cast<int>(uniform(8, 25));
        for (int i = 0; i < fileCount; ++i) {
            const std::string rel = pick(folders) + "/" +
                                    pick<std::string>({"a.txt", "same", "cache.db", "f" + std::to_string(i) + ".bin"});
            if (!exists(full(rel))) {
                TreeBuilder(f_.root.path()).file(rel, randomBytes());
                files_.push_back(rel);
            }
        }
        if (!files_.empty() && chance(0.5)) {
            const std::string existing = pick(files_).substr(5);  // relative to data/
            const std::string rel = pick(folders) + "/hard-" + std::to_string(uniform(0, 999));
            if (!exists(full(rel))) {
                f_.data.hardLink(rel.substr(5), existing);
                files_.push_back(rel);
            }
        }
        // Links: to files and folders, into protected places, to nothing, to the Trash itself.
        const int linkCount = static_cast<int>(uniform(2, 6));
        for (int i = 0; i < linkCount; ++i) {
            std::string target = pick<std::string>({"file", "folder", "keep", "keychains", "nothing", "trash", "usr"});
            if (target == "file" && !files_.empty()) target = full(pick(files_));
            else if (target == "folder") target = full(pick(folders));
            else if (target == "keep") target = f_.data.path("Keep");
            else if (target == "keychains") target = f_.home + "/Library/Keychains";
            else if (target == "trash") target = f_.trashFolder;
            else if (target == "usr") target = "/usr";
            else target = f_.data.path("nothing-here");
            const std::string rel = pick(folders) + "/link" + std::to_string(i);
            if (!exists(full(rel))) {
                TreeBuilder(f_.root.path()).symlink(rel, target);
                links_.push_back(rel);
            }
        }
        // The Trash already holds a few things, some of them locked.
        const int trashCount = static_cast<int>(uniform(1, 5));
        for (int i = 0; i < trashCount; ++i) {
            // Both the desktop's Trash and the older home/.Trash.
            const std::string folder = chance(0.5) ? "home/.Trash/" : "home/.local/share/Trash/files/";
            const std::string rel = chance(0.5) ? folder + "old" + std::to_string(i) + "/inner.txt"
                                                : folder + "old" + std::to_string(i) + ".txt";
            const std::string path = TreeBuilder(f_.root.path()).file(rel, randomBytes());
            trashItems_.push_back(rel.find("/inner.txt") != std::string::npos ? rel.substr(0, rel.size() - 10) : rel);
            if (chance(0.3)) (void)FileSystem::setUserLocked(path, true);
        }
        if (!files_.empty() && chance(0.3)) (void)FileSystem::setUserLocked(full(pick(files_)), true);
        folders_ = folders;
    }

    std::vector<std::string> pickCandidates() {
        std::vector<std::string> all;
        for (const auto& v : {files_, links_, folders_, trashItems_})
            for (const auto& rel : v) all.push_back(full(rel));
        // Through a link to a folder, nested items, protected and missing places.
        for (const auto& link : links_) {
            auto listing = FileSystem::listDirectory(FileSystem::resolvingSymlinks(full(link)));
            if (listing && !listing->empty()) all.push_back(full(link) + "/" + listing->front().name);
        }
        all.push_back(f_.data.path("Keep/keep-me.txt"));
        all.push_back(f_.home + "/Library/Keychains/login.keychain-db");
        all.push_back(f_.home + "/Library/Caches");
        all.push_back(f_.trashFolder);
        all.push_back(f_.home);
        all.push_back(f_.data.path("never-existed"));
        std::vector<std::string> chosen;
        const int count = static_cast<int>(uniform(1, static_cast<long>(all.size())));
        for (int i = 0; i < count; ++i) chosen.push_back(pick(all));  // repeats on purpose
        return chosen;
    }

    void mutateBetweenPreviewAndExecute(const SafeFileDeleter::Plan& plan) {
        if (plan.items.empty()) return;
        for (int i = 0; i < 3; ++i) {
            const std::string path = pick(plan.items).url;
            if (insideFixtureTrash(path)) continue;
            switch (uniform(0, 4)) {
            case 0:  // a new exclusion covers it
                f_.exclusions.add(path);
                break;
            case 1:  // it is replaced by a link into a protected place (the original is kept aside)
                if (exists(path) && std::rename(path.c_str(), (f_.data.path("aside-") + std::to_string(i)).c_str()) == 0)
                    (void)::symlink((f_.home + "/Library/Keychains").c_str(), path.c_str());
                break;
            case 2:  // it is gone (by the user's own hand)
                if (exists(path) && !FileSystem::status(path)->isDirectory()) (void)::unlink(path.c_str());
                break;
            case 3:  // new content appears in it
                if (FileSystem::status(path) && FileSystem::status(path)->isDirectory())
                    TreeBuilder(path).file("appeared-later.txt", randomBytes());
                break;
            default:
                break;
            }
        }
    }

    std::map<std::string, test::TreeEntry> snapshot() const {
        auto tree = test::snapshotTree(f_.root.path());
        for (auto it = tree.begin(); it != tree.end();) {
            if (it->first == "logs" || it->first.rfind("logs/", 0) == 0) it = tree.erase(it);
            else ++it;
        }
        return tree;
    }

    // ---- The promises ----
    void checkNothingLost(const std::map<std::string, test::TreeEntry>& before,
                          const std::map<std::string, test::TreeEntry>& after,
                          const std::map<std::string, bool>& wasInTrash) {
        std::multimap<uint64_t, std::string> afterByInode;
        for (const auto& [rel, entry] : after) afterByInode.emplace(entry.inode, rel);
        for (const auto& [rel, entry] : before) {
            auto stayed = after.find(rel);
            if (stayed != after.end() && stayed->second.inode == entry.inode && stayed->second.kind == entry.kind) {
                EXPECT_EQ(stayed->second.content, entry.content) << rel << " changed in place";
                continue;
            }
            // It left its place: it must be in a Trash now, with the same bytes, unless it lay in
            // a Trash before (then it may be gone for good).
            bool foundInTrash = false;
            auto [lo, hi] = afterByInode.equal_range(entry.inode);
            for (auto it = lo; it != hi; ++it) {
                const auto& moved = after.at(it->second);
                if (moved.kind != entry.kind) continue;
                if (!insideFixtureTrash(full(it->second))) continue;
                EXPECT_EQ(moved.content, entry.content) << rel << " -> " << it->second;
                foundInTrash = true;
            }
            if (!foundInTrash) { EXPECT_TRUE(wasInTrash.at(rel)) << rel << " left its place outside a Trash and is lost"; }
        }
    }

    void checkNothingStrayed(const std::map<std::string, test::TreeEntry>& before,
                             const std::map<std::string, test::TreeEntry>& after) {
        for (const auto& [rel, entry] : after) {
            auto was = before.find(rel);
            if (was != before.end() && was->second.inode == entry.inode) continue;
            if (isFixtureTrash(full(rel)) || insideFixtureTrash(full(rel))) continue;
            // The Trash's records of what it holds, and the folders of the desktop's Trash made on
            // first use.
            if (rel.rfind("home/.local/share/Trash/info/", 0) == 0 && rel.size() > 10 &&
                rel.compare(rel.size() - 10, 10, ".trashinfo") == 0)
                continue;
            if (rel == "home/.local" || rel == "home/.local/share" || rel == "home/.local/share/Trash" ||
                rel == "home/.local/share/Trash/info")
                continue;
            ADD_FAILURE() << rel << " appeared outside a Trash";
        }
    }

    void checkLog(const SafeFileDeleter::Plan& plan, const SafeFileDeleter::ExecutionResult& result,
                  const Uuid& session, const std::vector<std::string>& handled,
                  const std::map<std::string, test::TreeEntry>& before,
                  const std::map<std::string, test::TreeEntry>& after, const std::map<std::string, bool>& wasInTrash) {
        const auto entries = f_.entries(session);
        std::map<std::string, int> perPath;
        for (const auto& e : entries) perPath[e.path] += 1;
        ASSERT_LE(handled.size(), plan.items.size());
        for (size_t i = 0; i < plan.items.size(); ++i) {
            const auto& url = plan.items[i].url;
            EXPECT_EQ(perPath[url], i < handled.size() ? 1 : 0) << url;
        }
        for (const auto& p : plan.protectedItems) EXPECT_EQ(perPath[p.url], 1) << p.url;
        for (const auto& m : plan.missingItems) EXPECT_EQ(perPath[m.url], 0) << "missing items are not logged";
        EXPECT_EQ(entries.size(), handled.size() + plan.protectedItems.size());

        int succeeded = 0, failed = 0, skipped = 0;
        for (const auto& e : entries) {
            const std::string rel = e.path.substr(f_.root.path().size() + 1);
            switch (e.outcome) {
            case Outcome::success:
            case Outcome::dryRun:
                ++succeeded;
                if (e.mode == OperationLog::Mode::permanent) {
                    EXPECT_TRUE(wasInTrash.count(rel) && wasInTrash.at(rel)) << rel << " removed for good outside a Trash";
                } else if (e.outcome == Outcome::success) {
                    ASSERT_TRUE(e.trashedPath && e.trashedFileNumber) << rel;
                    const std::string trashedRel = e.trashedPath->substr(f_.root.path().size() + 1);
                    // An item reached through a link into the Trash stays where it is; the same
                    // plan may then name it in the Trash and remove it for good.
                    const bool removedLater = std::any_of(entries.begin(), entries.end(), [&](const auto& later) {
                        return later.path == *e.trashedPath && later.mode == OperationLog::Mode::permanent &&
                               later.outcome == Outcome::success;
                    });
                    if (removedLater) break;
                    ASSERT_TRUE(after.count(trashedRel)) << *e.trashedPath << " is not there";
                    EXPECT_EQ(after.at(trashedRel).inode, *e.trashedFileNumber);
                    if (before.count(rel)) { EXPECT_EQ(before.at(rel).inode, *e.trashedFileNumber) << rel; }
                    EXPECT_TRUE(insideFixtureTrash(*e.trashedPath)) << *e.trashedPath;
                }
                break;
            case Outcome::failed:
                ++failed;
                EXPECT_TRUE(e.detail && !e.detail->empty());
                break;
            case Outcome::skipped:
                ++skipped;
                EXPECT_EQ(e.detail, std::string("Protected path"));
                // A skipped item may still travel with a folder above it that was trashed;
                // checkNothingLost has already seen to it that it then lies in a Trash.
                break;
            }
        }
        EXPECT_EQ(result.succeeded, succeeded);
        EXPECT_EQ(result.failed, failed);
        EXPECT_EQ(result.skipped, skipped);
        EXPECT_EQ(result.failures.size(), static_cast<size_t>(failed));
        if (!result.dryRun) { EXPECT_EQ(result.removedIDs.size(), static_cast<size_t>(succeeded)); }
    }

    std::mt19937 rng_;
    Reach& reach_;
    test::DeleterFixture f_{"vantrel-invariants"};
    std::vector<std::string> files_, links_, folders_, trashItems_;  // relative to the fixture root
};

TEST(SafeFileDeleterInvariants, RandomTreesAndPlansNeverLoseAnything) {
    Reach reach;
    for (unsigned seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Scenario scenario(seed, reach);
        scenario.run();
        scenario.finish();
        if (HasFailure()) return;  // one reproducible seed is enough to look at
    }
    EXPECT_GT(reach.trashed, 0);
    EXPECT_GT(reach.removedForGood, 0);
    EXPECT_GT(reach.failed, 0);
    EXPECT_GT(reach.skipped, 0);
    EXPECT_GT(reach.dryRuns, 0);
    EXPECT_GT(reach.cancelled, 0);
    std::printf("[ reach    ] trashed %d, removed for good %d, failed %d, skipped %d, dry runs %d, cancelled %d\n",
                reach.trashed, reach.removedForGood, reach.failed, reach.skipped, reach.dryRuns, reach.cancelled);
}

}  // namespace
}  // namespace vantrel
