#include "platform/Trash.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/FileSystem.hpp"
#include "support/ScopedMount.hpp"
#include "support/TreeBuilder.hpp"
#include "support/Unprivileged.hpp"

namespace vantrel {
namespace {

using test::TemporaryFolder;
using test::TreeBuilder;

struct stat lstatOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) st.st_ino = 0;
    return st;
}

bool present(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    auto listing = FileSystem::listDirectory(folder);
    if (listing)
        for (const auto& e : *listing) names.insert(e.name);
    return names;
}

// A temporary root with a home folder and a data folder on the same volume.
struct HomeFixture {
    TemporaryFolder root{"vantrel-trash"};
    TreeBuilder tree{root.path()};
    std::string home = tree.folder("home");
    Trash trash{home, static_cast<unsigned>(::geteuid())};
};

TEST(TrashNames, CandidateNamesKeepTheExtensionAndFitTheNameLimit) {
    struct Case {
        std::string name;
        int n;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"report.pdf", 1, "report.pdf"},     {"report.pdf", 2, "report 2.pdf"},
        {"Photos.app", 3, "Photos 3.app"},   {".profile", 2, ".profile 2"},
        {"notes", 12, "notes 12"},           {"archive.tar.gz", 2, "archive.tar 2.gz"},
        {"trailing.", 2, "trailing. 2"},     {"a.b c", 2, "a 2.b c"},
    };
    for (const auto& c : cases) EXPECT_EQ(Trash::candidateName(c.name, c.n), c.expected) << c.name << " " << c.n;

    const std::string longStem(250, 'x');
    const std::string shortened = Trash::candidateName(longStem + ".txt", 7);
    EXPECT_EQ(shortened.size(), 255u);
    EXPECT_EQ(shortened.substr(shortened.size() - 6), " 7.txt");

    // Two-byte characters are never cut in half.
    std::string wide;
    for (int i = 0; i < 127; ++i) wide += "\xC3\xA9";  // é
    const std::string cut = Trash::candidateName(wide, 2);
    EXPECT_LE(cut.size(), 255u);
    EXPECT_EQ(cut.substr(cut.size() - 2), " 2");
    EXPECT_EQ((cut.size() - 2) % 2, 0u) << "a character was split";
}

TEST(Trash, MovesByRenameIntoANewPrivateHomeTrash) {
    HomeFixture f;
    const std::string item = f.tree.file("data/cache.db", "payload");
    const ino_t inode = lstatOf(item).st_ino;

    auto moved = f.trash.moveToTrash(item);
    ASSERT_TRUE(moved) << moved.error().description;
    EXPECT_EQ(*moved, f.home + "/.Trash/cache.db");
    EXPECT_FALSE(present(item));
    // The same inode proves the item was renamed, not copied.
    EXPECT_EQ(lstatOf(*moved).st_ino, inode);
    EXPECT_EQ(contents(*moved), "payload");
    EXPECT_EQ(lstatOf(f.home + "/.Trash").st_mode & 07777, 0700u);
    EXPECT_EQ(Trash::fileNumber(*moved), std::optional<std::uint64_t>(inode));
}

TEST(Trash, TakenNamesGetANumberAndNothingIsReplaced) {
    HomeFixture f;
    std::vector<std::string> results;
    for (int i = 0; i < 3; ++i) {
        const std::string item = f.tree.file("data" + std::to_string(i) + "/a.txt", "content " + std::to_string(i));
        auto moved = f.trash.moveToTrash(item);
        ASSERT_TRUE(moved) << moved.error().description;
        results.push_back(*moved);
    }
    const std::string t = f.home + "/.Trash/";
    EXPECT_EQ(results, (std::vector<std::string>{t + "a.txt", t + "a 2.txt", t + "a 3.txt"}));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(contents(results[i]), "content " + std::to_string(i));

    // A folder with an extension-like name.
    f.tree.file("x/Tool.app/Contents/Info.plist", "one");
    f.tree.file("y/Tool.app/Contents/Info.plist", "two");
    ASSERT_TRUE(f.trash.moveToTrash(f.tree.path("x/Tool.app")));
    auto second = f.trash.moveToTrash(f.tree.path("y/Tool.app"));
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, t + "Tool 2.app");
    EXPECT_EQ(contents(t + "Tool.app/Contents/Info.plist"), "one");
    EXPECT_EQ(contents(t + "Tool 2.app/Contents/Info.plist"), "two");
}

TEST(Trash, ConcurrentMovesOfTheSameNameNeverOverwrite) {
    HomeFixture f;
    constexpr int threads = 6;
    constexpr int perThread = 15;
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < perThread; ++i)
            f.tree.file("src" + std::to_string(t) + "-" + std::to_string(i) + "/same.log",
                        std::to_string(t) + ":" + std::to_string(i));
    std::vector<std::thread> workers;
    std::vector<int> failures(threads, 0);
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
                if (!f.trash.moveToTrash(f.tree.path("src" + std::to_string(t) + "-" + std::to_string(i) + "/same.log")))
                    ++failures[t];
        });
    for (auto& w : workers) w.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(failures[t], 0);

    std::set<std::string> seen;
    for (const auto& name : namesIn(f.home + "/.Trash")) seen.insert(contents(f.home + "/.Trash/" + name));
    EXPECT_EQ(seen.size(), static_cast<size_t>(threads * perThread)) << "an item was overwritten";
}

TEST(Trash, ALinkIsMovedItselfAndItsTargetStays) {
    HomeFixture f;
    const std::string target = f.tree.file("data/real.txt", "keep me");
    const std::string link = f.tree.symlink("data/link.txt", target);
    auto moved = f.trash.moveToTrash(link);
    ASSERT_TRUE(moved) << moved.error().description;
    EXPECT_TRUE(S_ISLNK(lstatOf(*moved).st_mode));
    EXPECT_EQ(contents(target), "keep me");
    EXPECT_FALSE(present(link));
}

TEST(Trash, RefusesAHomeTrashThatIsALinkOrAFile) {
    for (bool asLink : {true, false}) {
        HomeFixture f;
        const std::string elsewhere = f.tree.folder("ordinary");
        if (asLink) f.tree.symlink("home/.Trash", elsewhere);
        else f.tree.file("home/.Trash", "not a folder");
        const std::string item = f.tree.file("data/item", "x");
        auto moved = f.trash.moveToTrash(item);
        ASSERT_FALSE(moved) << (asLink ? "link" : "file");
        EXPECT_NE(moved.error().description.find("is not a folder"), std::string::npos) << moved.error().description;
        EXPECT_TRUE(present(item));
        EXPECT_TRUE(namesIn(elsewhere).empty());
    }
}

TEST(Trash, WithoutAHomeFolderNothingMoves) {
    TemporaryFolder root("vantrel-trash");
    TreeBuilder tree(root.path());
    const std::string item = tree.file("data/item", "x");
    auto moved = Trash(root.path() + "/no-home", static_cast<unsigned>(::geteuid())).moveToTrash(item);
    ASSERT_FALSE(moved);
    EXPECT_NE(moved.error().description.find("could not be found"), std::string::npos);
    EXPECT_TRUE(present(item));
    EXPECT_FALSE(present(root.path() + "/.Trashes"));
}

TEST(Trash, MissingItemIsANoSuchFileError) {
    HomeFixture f;
    auto moved = f.trash.moveToTrash(f.root.path() + "/data/none");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().domain, Error::fileDomain);
    EXPECT_EQ(moved.error().code, Error::fileNoSuchFile);
}

TEST(Trash, AFolderHoldingTheTrashCannotGoIntoIt) {
    HomeFixture f;
    f.tree.file("home/.Trash/old", "x");
    auto moved = f.trash.moveToTrash(f.home);
    ASSERT_FALSE(moved);
    EXPECT_NE(moved.error().description.find("holds the Trash"), std::string::npos);
    EXPECT_TRUE(present(f.home + "/.Trash/old"));
}

// Another volume: a small memory file system mounted inside the fixture folder.
struct VolumeFixture {
    TemporaryFolder root{"vantrel-trash-volume"};
    std::string home = TreeBuilder(root.path()).folder("home");
    std::string volume = TreeBuilder(root.path()).folder("volume");
    test::ScopedMount mount = test::ScopedMount::tmpfs(volume);
};

TEST(Trash, ItemsOnAnotherVolumeGoToThatVolumesPerUserTrash) {
    VolumeFixture v;
    if (!v.mount.mounted()) GTEST_SKIP() << v.mount.error();
    TreeBuilder tree(v.volume);
    const std::string item = tree.file("projects/build.o", "object");
    const ino_t inode = lstatOf(item).st_ino;
    const unsigned uid = static_cast<unsigned>(::geteuid());
    EXPECT_EQ(Trash::mountPointOf(item), std::optional<std::string>(v.volume));

    auto moved = Trash(v.home, uid).moveToTrash(item);
    ASSERT_TRUE(moved) << moved.error().description;
    EXPECT_EQ(*moved, v.volume + "/.Trashes/" + std::to_string(uid) + "/build.o");
    EXPECT_EQ(lstatOf(*moved).st_ino, inode);
    EXPECT_EQ(lstatOf(v.volume + "/.Trashes").st_mode & 07777, 01733u);
    EXPECT_EQ(lstatOf(v.volume + "/.Trashes/" + std::to_string(uid)).st_mode & 07777, 0700u);
    EXPECT_FALSE(present(v.home + "/.Trash")) << "the home Trash is for the home's volume only";
}

TEST(Trash, AnItemThatCannotBeRenamedIntoItsTrashStaysWhereItIs) {
    VolumeFixture v;
    if (!v.mount.mounted()) GTEST_SKIP() << v.mount.error();
    const std::string payload(100000, 'z');
    const unsigned uid = static_cast<unsigned>(::geteuid());

    // A finder that names a folder on the home's volume: the Trash is on another device.
    const std::string onVolume = TreeBuilder(v.volume).file("big.iso", payload);
    const std::string wrong = TreeBuilder(v.root.path()).folder("wrong");
    Trash misled(v.home, uid, [wrong](const std::string&) { return std::optional<std::string>(wrong); });
    auto moved = misled.moveToTrash(onVolume);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().posixNumber(), EXDEV);
    EXPECT_EQ(contents(onVolume), payload);
    EXPECT_TRUE(namesIn(wrong + "/.Trashes/" + std::to_string(uid)).empty()) << "nothing may be copied";

    // A bind mount: the same device as the home, but rename(2) cannot cross it.
    TreeBuilder tree(v.root.path());
    const std::string source = tree.folder("source");
    tree.file("source/big.iso", payload);
    const std::string bound = tree.folder("bound");
    auto bind = test::ScopedMount::bind(source, bound);
    if (!bind.mounted()) GTEST_SKIP() << bind.error();
    auto acrossBind = Trash(v.home, uid).moveToTrash(bound + "/big.iso");
    ASSERT_FALSE(acrossBind);
    EXPECT_EQ(acrossBind.error().posixNumber(), EXDEV);
    EXPECT_EQ(contents(bound + "/big.iso"), payload);
    EXPECT_TRUE(namesIn(v.home + "/.Trash").empty()) << "nothing may be copied";
}

TEST(Trash, APerUserTrashOfAnotherUserIsRefused) {
    VolumeFixture v;
    if (!v.mount.mounted()) GTEST_SKIP() << v.mount.error();
    const unsigned uid = static_cast<unsigned>(::geteuid());
    if (uid == test::unprivilegedUserID()) GTEST_SKIP() << "already running as the unprivileged user";
    TreeBuilder tree(v.volume);
    tree.folder(".Trashes/" + std::to_string(uid), 0700);
    tree.chown(".Trashes/" + std::to_string(uid), test::unprivilegedUserID(), test::unprivilegedGroupID());
    const std::string item = tree.file("secret.txt", "mine");
    auto moved = Trash(v.home, uid).moveToTrash(item);
    ASSERT_FALSE(moved);
    EXPECT_NE(moved.error().description.find("belongs to another user"), std::string::npos);
    EXPECT_TRUE(present(item));
}

TEST(Trash, OrdinaryUserCannotMoveARootOwnedItem) {
    HomeFixture f;
    const std::string userHome = f.tree.folder("userhome", 0755);
    f.tree.chown("userhome", test::unprivilegedUserID(), test::unprivilegedGroupID());
    const std::string item = f.tree.file("system/Installed.app", "binary");  // root-owned folder 0755
    auto r = test::runUnprivileged([&] {
        Trash trash(userHome, test::unprivilegedUserID());
        auto moved = trash.moveToTrash(item);
        if (moved) return std::string("moved");
        return std::to_string(moved.error().posixNumber());
    });
    ASSERT_TRUE(r.completed) << r.output;
    EXPECT_EQ(r.output, std::to_string(EACCES));
    EXPECT_TRUE(present(item));
}

TEST(TrashRemoval, OnlyItemsInATrashAreRemovedForGood) {
    HomeFixture f;
    const std::string outside = f.tree.file("data/keep.txt", "keep");
    auto refused = Trash::removeForGood(outside);
    ASSERT_FALSE(refused);
    EXPECT_EQ(contents(outside), "keep");

    // A ".Trash" that is a link to an ordinary folder is no Trash.
    const std::string ordinary = f.tree.folder("ordinary");
    const std::string inOrdinary = f.tree.file("ordinary/doc.txt", "doc");
    f.tree.symlink("home/.Trash", ordinary);
    EXPECT_FALSE(Trash::isInTrashFolder(f.home + "/.Trash/doc.txt"));
    EXPECT_FALSE(Trash::removeForGood(f.home + "/.Trash/doc.txt"));
    EXPECT_EQ(contents(inOrdinary), "doc");
}

TEST(TrashRemoval, RemovesAFolderInTheTrashWithoutFollowingLinksOut) {
    HomeFixture f;
    const std::string precious = f.tree.file("data/precious/photo.jpg", "pixels");
    f.tree.file("home/.Trash/Old Project/src/main.c", "int main;");
    f.tree.file("home/.Trash/Old Project/notes.txt", "n");
    f.tree.symlink("home/.Trash/Old Project/photos", f.tree.path("data/precious"));
    f.tree.symlink("home/.Trash/Old Project/src/photo", precious);

    ASSERT_TRUE(Trash::isInTrashFolder(f.home + "/.Trash/Old Project"));
    auto removed = Trash::removeForGood(f.home + "/.Trash/Old Project");
    ASSERT_TRUE(removed) << removed.error().description;
    EXPECT_FALSE(present(f.home + "/.Trash/Old Project"));
    EXPECT_EQ(contents(precious), "pixels");
}

TEST(TrashRemoval, ALockedFileInTheTrashIsUnlockedOnlyThere) {
    HomeFixture f;
    const std::string locked = f.tree.file("home/.Trash/Folder/inner/locked.txt", "l");
    const std::string outside = f.tree.file("data/locked-outside.txt", "o");
    for (const auto& p : {locked, outside}) {
        auto set = FileSystem::setUserLocked(p, true);
        if (!set) GTEST_SKIP() << "this file system or user cannot lock files: " << set.error().description;
    }
    auto first = Trash::removeForGood(f.home + "/.Trash/Folder");
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().posixNumber(), EPERM);
    EXPECT_TRUE(present(locked));

    EXPECT_FALSE(Trash::clearUserLocks(outside)) << "outside a Trash nothing is unlocked";
    EXPECT_EQ(FileSystem::isUserLocked(outside).valueOr(false), true);

    EXPECT_TRUE(Trash::clearUserLocks(f.home + "/.Trash/Folder"));
    EXPECT_FALSE(Trash::clearUserLocks(f.home + "/.Trash/Folder")) << "nothing left to clear";
    ASSERT_TRUE(Trash::removeForGood(f.home + "/.Trash/Folder"));
    EXPECT_FALSE(present(f.home + "/.Trash/Folder"));
    (void)FileSystem::setUserLocked(outside, false);
}

TEST(TrashRemoval, AnOrdinaryUserCannotClearALock) {
    HomeFixture f;
    const std::string locked = f.tree.file("home/.Trash/locked.txt", "l");
    f.tree.chmod("home/.Trash", 0777);
    auto set = FileSystem::setUserLocked(locked, true);
    if (!set) GTEST_SKIP() << "this file system cannot lock files: " << set.error().description;
    auto r = test::runUnprivileged([&] {
        const bool cleared = Trash::clearUserLocks(locked);
        return std::string(cleared ? "cleared" : "kept");
    });
    ASSERT_TRUE(r.completed) << r.output;
    EXPECT_EQ(r.output, "kept");
    EXPECT_EQ(FileSystem::isUserLocked(locked).valueOr(false), true);
}

TEST(Trash, FileNumberDoesNotFollowLinks) {
    HomeFixture f;
    const std::string target = f.tree.file("data/t", "t");
    const std::string link = f.tree.symlink("data/l", target);
    ASSERT_TRUE(Trash::fileNumber(link));
    EXPECT_EQ(*Trash::fileNumber(link), lstatOf(link).st_ino);
    EXPECT_NE(*Trash::fileNumber(link), *Trash::fileNumber(target));
    EXPECT_FALSE(Trash::fileNumber(f.tree.path("data/none")));
    const std::string dangling = f.tree.symlink("data/dangling", f.tree.path("data/none"));
    EXPECT_TRUE(Trash::fileNumber(dangling));
}

}  // namespace
}  // namespace vantrel
