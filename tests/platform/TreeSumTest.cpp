/*
 * Tests FileSystem::sumTree, which walks a folder tree on one or more threads, adds up what the
 * visit callback puts into `amount`, and reports each folder through folderDone. sizingCallbacks
 * builds callbacks that count the allocated bytes of regular files, answer true to every error,
 * and record each finished folder and the order of completion in a Reported under its mutex. The
 * tests compare the walk's totals with test::findAllocatedBytesOfRegularFiles and check post-order
 * completion, depths, hidden and skipped folders, an early stop, a folder that cannot be opened,
 * and roots that are not folders.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/FileSystem.hpp"
#include "support/TreeBuilder.hpp"
#include "support/Unprivileged.hpp"

namespace vantrel {
namespace {

using FileSystem::EntryKind;
using FileSystem::WalkAction;
using test::TemporaryFolder;
using test::TreeBuilder;

// Filled by folderDone, which may be called from several walker threads, so every access to the
// containers goes through `lock`.
struct Reported {
    std::mutex lock;
    std::vector<std::string> order;  // folders in the order they were done
    std::map<std::string, FileSystem::FolderTotal> folders;
    std::map<std::string, std::string> storage;  // keeps the paths of `folders` alive
};

FileSystem::TreeSumCallbacks sizingCallbacks(Reported& reported) {
    FileSystem::TreeSumCallbacks callbacks;
    // Only regular files that came with status info set `amount`; folders, links and the fifo
    // leave it as the walk passed it in.
    callbacks.visit = [](const FileSystem::WalkEntry& entry, int64_t& amount) {
        if (entry.kind == EntryKind::regular && entry.info) amount = entry.info->allocatedBytes;
        return WalkAction::proceed;
    };
    callbacks.onError = [](std::string_view, const Error&) { return true; };
    callbacks.folderDone = [&reported](const FileSystem::FolderTotal& folder) {
        std::lock_guard guard(reported.lock);
        // The map key is an owned copy of the path, and the stored total has its own path field
        // emptied, so later lookups rely only on the key.
        const std::string path(folder.path);
        // A folder reported a second time fails the test here, inside the callback, rather than
        // silently overwriting its first total.
        EXPECT_EQ(reported.folders.count(path), 0u) << "reported twice: " << path;
        reported.order.push_back(path);
        auto copy = folder;
        copy.path = {};
        reported.folders[path] = copy;
    };
    return callbacks;
}

// Wide and deep enough that helper threads join in.
void buildWideTree(TreeBuilder& tree) {
    // A fixed seed gives the same sizes, from 0 to 8999 bytes, on every run.
    std::mt19937 random(11);
    // 6 × 15 × 4 = 360 files. Subfolders 0, 4, 8 and 12 of each top folder put their files under
    // deep/er, which gives 24 "deep" and 24 "er" folders.
    for (int top = 0; top < 6; ++top)
        for (int sub = 0; sub < 15; ++sub)
            for (int f = 0; f < 4; ++f)
                tree.fileOfSize("t" + std::to_string(top) + "/s" + std::to_string(sub) + (sub % 4 == 0 ? "/deep/er" : "") +
                                    "/f" + std::to_string(f),
                                static_cast<int64_t>(random() % 9000));
    // These four add entries that are neither plain files nor plain folders: a link to a sibling
    // folder, a second name for an existing file, a fifo and a folder with nothing in it. The
    // totals must still match the independent count.
    tree.symlink("t0/link-to-t1", "../t1");
    tree.hardLink("t2/again", "t1/s1/f1");
    tree.fifo("t3/pipe");
    tree.folder("t4/empty");
}

// The same tree is summed with 1, 2 and 4 threads, and each run must give the same results.
TEST(TreeSum, EveryFolderGetsItsOwnTotalAfterItsSubfoldersOnAnyNumberOfThreads) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    buildWideTree(tree);
    const int64_t everything = test::findAllocatedBytesOfRegularFiles(tmp.path());
    ASSERT_GT(everything, 0);
    for (unsigned threads : {1u, 2u, 4u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        Reported reported;
        FileSystem::TreeSumOptions options;
        options.threads = threads;
        // The root is given with a trailing slash, yet the checks below look it up without one, so
        // the reported path must come back without it.
        const auto total = FileSystem::sumTree(tmp.path() + "/", options, sizingCallbacks(reported));
        ASSERT_TRUE(total.hasValue());
        EXPECT_EQ(total->total, everything);
        EXPECT_TRUE(total->complete);
        ASSERT_EQ(reported.folders.count(tmp.path()), 1u);
        EXPECT_EQ(reported.folders[tmp.path()].depth, 0);
        EXPECT_EQ(reported.order.back(), tmp.path()) << "the root is done last";
        // 6 top folders, 90 below them, 24 "deep" and 24 "er", one empty folder, plus the root.
        EXPECT_EQ(reported.folders.size(), 6u + 90u + 48u + 1u + 1u);
        // A few subtrees at different levels, including the empty folder, must each carry exactly
        // the bytes below them.
        for (const std::string folder : {"t1", "t1/s4", "t1/s4/deep", "t2", "t4/empty"}) {
            const auto& r = reported.folders[tmp / folder];
            EXPECT_EQ(r.total, test::findAllocatedBytesOfRegularFiles(tmp / folder)) << folder;
            EXPECT_TRUE(r.complete);
        }
        // Depth counts steps from the root: root 0, t1 1, t1/s4 2, t1/s4/deep 3.
        EXPECT_EQ(reported.folders[tmp / "t1/s4/deep"].depth, 3);
        // Post-order: no folder is done before a folder below it.
        for (size_t i = 0; i < reported.order.size(); ++i)
            for (size_t j = i + 1; j < reported.order.size(); ++j)
                ASSERT_NE(reported.order[j].rfind(reported.order[i] + "/", 0), 0u)
                    << reported.order[j] << " was done after " << reported.order[i];
    }
}

// Two ways of leaving things out: skipHidden drops `.hidden` and `keep/.c`, and the visit callback
// answers skipDescendants for `skip`.
TEST(TreeSum, HiddenNamesAndSkippedFoldersAreLeftOut) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    tree.fileOfSize("keep/a", 4096);
    tree.fileOfSize(".hidden/b", 8192);
    tree.fileOfSize("keep/.c", 8192);
    tree.fileOfSize("skip/d", 16384);
    Reported reported;
    auto callbacks = sizingCallbacks(reported);
    const auto visitFiles = callbacks.visit;
    callbacks.visit = [&](const FileSystem::WalkEntry& entry, int64_t& amount) {
        // The wrapper answers skipDescendants for `skip` before the file sizing runs, so nothing
        // below it is counted, and the checks below expect `skip` itself never to be reported.
        if (entry.name == "skip") return WalkAction::skipDescendants;
        return visitFiles(entry, amount);
    };
    FileSystem::TreeSumOptions options;
    options.skipHidden = true;
    const auto total = FileSystem::sumTree(tmp.path(), options, callbacks);
    ASSERT_TRUE(total.hasValue());
    // The root holds only keep, .hidden and skip, so the expected total is keep's bytes minus
    // those of the hidden file inside it.
    EXPECT_EQ(total->total, test::findAllocatedBytesOfRegularFiles(tmp / "keep") -
                                (FileSystem::status(tmp / "keep/.c")->allocatedBytes));
    EXPECT_TRUE(total->complete) << "leaving folders out on purpose is not a failure";
    EXPECT_EQ(reported.folders.count(tmp / "skip"), 0u);
    EXPECT_EQ(reported.folders.count(tmp / ".hidden"), 0u);
}

// Stops the walk after a fixed number of continue questions on the wide tree, with default
// options.
TEST(TreeSum, AStopMakesTheUnfinishedFoldersIncomplete) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    buildWideTree(tree);
    Reported reported;
    auto callbacks = sizingCallbacks(reported);
    std::mutex lock;
    int asked = 0;
    // Answers true for the first 20 calls and false after that. The counter has its own lock
    // because the question may be asked from several threads.
    callbacks.shouldContinue = [&] {
        std::lock_guard guard(lock);
        return ++asked <= 20;
    };
    const auto total = FileSystem::sumTree(tmp.path(), {}, callbacks);
    ASSERT_TRUE(total.hasValue());
    EXPECT_FALSE(total->complete);
    EXPECT_LT(total->total, test::findAllocatedBytesOfRegularFiles(tmp.path()));
    // Every folder met before the stop is still reported once, with its parent, and an
    // incomplete folder makes its parent incomplete.
    EXPECT_GE(reported.folders.size(), 20u);
    EXPECT_LT(reported.folders.size(), 6u + 90u + 48u + 1u + 1u);
    EXPECT_FALSE(reported.folders[tmp.path()].complete);
    for (const auto& [path, folder] : reported.folders) {
        if (path == tmp.path()) continue;
        // The text before the last '/'. For a top folder this is tmp.path(), so every reported
        // folder must have a reported parent.
        const std::string parent = path.substr(0, path.rfind('/'));
        ASSERT_EQ(reported.folders.count(parent), 1u) << path;
        if (!folder.complete) {
            EXPECT_FALSE(reported.folders[parent].complete) << path;
        }
    }
}

// outer/locked is opened to its owner only, and the walk runs inside runUnprivileged, so it cannot
// read that folder.
TEST(TreeSum, AFolderThatCannotBeOpenedMakesItselfAndItsAncestorsIncomplete) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    tree.fileOfSize("open/a", 4096);
    tree.fileOfSize("outer/locked/b", 4096);
    tree.fileOfSize("outer/fine/c", 4096);
    tree.chmod("outer/locked", 0700);
    const std::string root = tmp.path();
    const auto r = test::runUnprivileged([&] {
        Reported reported;
        std::string errors;
        auto callbacks = sizingCallbacks(reported);
        callbacks.onError = [&](std::string_view path, const Error&) {
            std::lock_guard guard(reported.lock);
            errors += std::string(path) + ";";
            return true;
        };
        const auto total = FileSystem::sumTree(root, {}, callbacks);
        if (!total) return std::string("failed");
        std::string out = errors;
        // The empty suffix stands for the root itself.
        for (const char* f : {"", "/open", "/outer", "/outer/locked", "/outer/fine"})
            out += std::string(f) + "=" + (reported.folders[root + f].complete ? "complete" : "incomplete") + ";";
        return out;
    });
    ASSERT_TRUE(r.completed) << r.output;
    // Exactly one error, for outer/locked. It and its ancestors outer and root are incomplete,
    // while the sibling branches open and outer/fine stay complete.
    EXPECT_EQ(r.output, (tmp / "outer/locked") + ";=incomplete;/open=complete;/outer=incomplete;" +
                            "/outer/locked=incomplete;/outer/fine=complete;");
}

TEST(TreeSum, ARootThatIsNotAFolderFailsWithoutVisitingAnything) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    tree.fileOfSize("file", 10);
    tree.folder("folder");
    tree.symlink("link", "folder");
    tree.symlink("fileLink", "file");
    // With rootLink set to refuse, a link to a real folder is rejected as a root just like a file.
    FileSystem::TreeSumOptions refusing;
    refusing.rootLink = FileSystem::RootLink::refuse;
    const struct {
        const char* name;
        FileSystem::TreeSumOptions options;
    } cases[] = {{"file", {}}, {"fileLink", {}}, {"absent", {}}, {"link", refusing}};
    for (const auto& c : cases) {
        Reported reported;
        const auto total = FileSystem::sumTree(tmp / c.name, c.options, sizingCallbacks(reported));
        EXPECT_FALSE(total.hasValue()) << c.name;
        EXPECT_TRUE(reported.folders.empty()) << c.name;
    }
}

}  // namespace
}  // namespace vantrel
