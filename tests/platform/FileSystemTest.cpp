/*
 * Exercises the FileSystem layer against real trees on disk: status and link following, folder
 * listing, link resolution, account names, read probes, the immutable user lock, volume and
 * mount-table lookup, and the tree walker with its summing variant. Each test builds its own tree
 * in a TemporaryFolder through TreeBuilder, calls FileSystem, and checks the kinds, sizes, paths
 * and the error domain, code and POSIX number it gets against lstat or fixed expectations. Checks
 * that need another user run their body through runUnprivileged in a child process and compare a
 * text the child returns. Tests that need mounts or inode flags skip when the environment refuses
 * them, and walkAll gathers any walk into a WalkLog.
 */
#include "platform/FileSystem.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ScopedMount.hpp"
#include "support/TreeBuilder.hpp"
#include "support/Unprivileged.hpp"

namespace vantrel {
namespace {

using FileSystem::EntryKind;
using FileSystem::WalkAction;
using FileSystem::WalkEntry;
using test::TemporaryFolder;
using test::TreeBuilder;

// Everything a walk reported: path → kind, plus the errors.
struct WalkLog {
    // Entry paths in the order the walk reported them; an entry reported twice shows up here as a
    // duplicate, which the maps below would hide.
    std::vector<std::string> order;
    // Kind of each reported entry, keyed by its full path; a later report of the same path
    // overwrites the earlier one.
    std::map<std::string, EntryKind> kinds;
    // Whether the walk marked each path as a mount point, keyed like kinds.
    std::map<std::string, bool> mountPoints;
    // Each reported error with the path it was given for, in report order.
    std::vector<std::pair<std::string, Error>> errors;
};

// Runs walkTree over root and records every entry and error in a WalkLog. When decide is given it
// picks the action for each entry; otherwise every entry proceeds. Each entry is logged before
// decide runs, so an entry that answers stop still appears in the log.
WalkLog walkAll(const std::string& root, FileSystem::WalkOptions options = {},
                std::function<WalkAction(const WalkEntry&)> decide = {}) {
    WalkLog log;
    auto result = FileSystem::walkTree(
        root, options,
        [&](const WalkEntry& e) {
            log.order.emplace_back(e.path);
            log.kinds[std::string(e.path)] = e.kind;
            log.mountPoints[std::string(e.path)] = e.isMountPoint;
            return decide ? decide(e) : WalkAction::proceed;
        },
        [&](std::string_view path, const Error& error) {
            log.errors.emplace_back(std::string(path), error);
            // Answering true lets the walk go on after an error, so the tests that count errors
            // still see the rest of the tree visited.
            return true;
        });
    // The walk itself must succeed even when it reported errors along the way, so callers need not
    // check the result again.
    EXPECT_TRUE(result.hasValue()) << (result ? "" : result.error().description);
    return log;
}

TEST(UnprivilegedChild, DropsToNobodyAndCannotReadWhatOnlyTheOwnerMay) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    // Mode 0000 grants read access to no one, so only a root process could open the file; a child
    // running as any other user gets EACCES.
    const std::string secret = tree.file("secret", "only the owner", 0000);
    // The child returns its real and effective user IDs, its effective group ID and the errno from
    // open as one line, which is compared below with the IDs it reported.
    const auto r = test::runUnprivileged([&] {
        const int fd = ::open(secret.c_str(), O_RDONLY);
        const int openErrno = fd < 0 ? errno : 0;
        if (fd >= 0) ::close(fd);
        return std::to_string(::getuid()) + " " + std::to_string(::geteuid()) + " " + std::to_string(::getegid()) +
               " " + std::to_string(openErrno);
    });
    ASSERT_TRUE(r.completed) << r.output;
    EXPECT_NE(r.userID, 0u);
    // The exact IDs are checked only when this process is root; either way the child must not run
    // as user 0.
    if (test::runningAsRoot()) {
        EXPECT_EQ(r.userID, test::unprivilegedUserID());
        EXPECT_EQ(r.groupID, test::unprivilegedGroupID());
    }
    const std::string id = std::to_string(r.userID);
    // The real ID must equal the effective one, so the drop covers the real user ID too and not
    // just the effective one.
    EXPECT_EQ(r.output, id + " " + id + " " + std::to_string(r.groupID) + " " + std::to_string(EACCES));
}

TEST(UnprivilegedChild, ReportsExceptionsAndCrashesAsNotCompleted) {
    // An exception that escapes the child's body counts as not completed, and its message reaches
    // the output.
    const auto threw = test::runUnprivileged([]() -> std::string { throw std::runtime_error("boom"); });
    EXPECT_FALSE(threw.completed);
    EXPECT_NE(threw.output.find("boom"), std::string::npos);
    // Ending the child with _exit, without returning a text, also counts as not completed,
    // whatever the exit status.
    const auto aborted = test::runUnprivileged([]() -> std::string { ::_exit(3); });
    EXPECT_FALSE(aborted.completed);
}

TEST(FileSystemStatus, ReportsKindsSizesAndNeverFollowsAFinalLink) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    const std::string file = tree.fileOfSize("data.bin", 10000);
    // A logical size of 64 MiB (67108864 bytes), of which the check below expects less to be
    // allocated on disk.
    const std::string sparse = tree.sparseFile("sparse.img", 64 * 1024 * 1024);
    const std::string link = tree.symlink("link", "data.bin");
    const std::string pipe = tree.fifo("pipe");
    tree.folder("folder", 0750);

    auto info = FileSystem::status(file);
    ASSERT_TRUE(info.hasValue());
    EXPECT_EQ(info->kind, EntryKind::regular);
    EXPECT_EQ(info->size, 10000);
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    // st_blocks counts 512-byte units, so allocatedBytes is the space taken on disk rather than
    // the logical size.
    EXPECT_EQ(info->allocatedBytes, static_cast<int64_t>(st.st_blocks) * 512);
    EXPECT_EQ(info->inode, st.st_ino);
    EXPECT_EQ(info->device, st.st_dev);
    // mode holds only the permission bits; a regular file's st_mode would also carry the file-type
    // bits.
    EXPECT_EQ(info->mode, 0644u);
    EXPECT_EQ(info->linkCount, 1u);
    EXPECT_EQ(std::chrono::system_clock::to_time_t(info->modified), st.st_mtim.tv_sec);

    auto sparseInfo = FileSystem::status(sparse);
    ASSERT_TRUE(sparseInfo.hasValue());
    EXPECT_EQ(sparseInfo->size, 64 * 1024 * 1024);
    EXPECT_LT(sparseInfo->allocatedBytes, sparseInfo->size);

    // status reads the link itself, while statusFollowingLinks reports the target, whose inode is
    // the data file's.
    auto linkInfo = FileSystem::status(link);
    ASSERT_TRUE(linkInfo.hasValue());
    EXPECT_EQ(linkInfo->kind, EntryKind::symbolicLink);
    auto followed = FileSystem::statusFollowingLinks(link);
    ASSERT_TRUE(followed.hasValue());
    EXPECT_EQ(followed->kind, EntryKind::regular);
    EXPECT_EQ(followed->inode, info->inode);

    EXPECT_EQ(FileSystem::status(pipe)->kind, EntryKind::fifo);
    EXPECT_EQ(FileSystem::status(tree.path("folder"))->mode, 0750u);
    // /dev/null provides a character device without any fixture.
    EXPECT_EQ(FileSystem::status("/dev/null")->kind, EntryKind::characterDevice);
}

TEST(FileSystemStatus, MissingItemsGiveTheFileDomainErrorWithThePosixNumberUnderneath) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    tree.file("plain");
    const std::string dangling = tree.symlink("dangling", "nowhere");
    struct Case {
        std::string path;
        int posix;
        int code;  // a file in the way is not "no such file"
    };
    // The empty path is handled like a missing one, with ENOENT and the no-such-file code;
    // plain/below passes through a regular file.
    for (const Case& c : {Case{tmp / "absent", ENOENT, Error::fileReadNoSuchFile}, Case{tmp / "plain/below", ENOTDIR, 256},
                          Case{"", ENOENT, Error::fileReadNoSuchFile}}) {
        auto info = FileSystem::status(c.path);
        ASSERT_FALSE(info.hasValue()) << c.path;
        EXPECT_EQ(info.error().domain, Error::fileDomain);
        EXPECT_EQ(info.error().code, c.code);
        // posixNumber exposes the errno beneath the file-domain code, so ENOTDIR and ENOENT can be
        // told apart even where codes are shared.
        EXPECT_EQ(info.error().posixNumber(), c.posix);
        EXPECT_FALSE(info.error().description.empty());
    }
    // exists does not follow the final link, so a dangling link exists even though its target does
    // not.
    EXPECT_TRUE(FileSystem::exists(dangling));
    EXPECT_FALSE(FileSystem::statusFollowingLinks(dangling).hasValue());
    EXPECT_FALSE(FileSystem::exists(tmp / "absent"));
}

TEST(FileSystemListing, ListsEveryNameExactlyWithKindsAndFailsOnMissingFolders) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    // 255 bytes, the usual longest name one path component may have on Linux file systems.
    const std::string longName(255, 'n');
    // Names with a leading dot, a newline and raw high bytes must come back byte for byte.
    const std::vector<std::string> names{"plain", ".hidden", "line\nbreak", std::string("bad\xff\xfe" "utf8"),
                                         longName, "sub", "link"};
    tree.file("plain");
    tree.file(".hidden");
    tree.file("line\nbreak");
    tree.file(std::string("bad\xff\xfe" "utf8"));
    tree.file(longName);
    tree.folder("sub");
    tree.symlink("link", "sub");

    auto listing = FileSystem::listDirectory(tmp.path());
    ASSERT_TRUE(listing.hasValue());
    std::map<std::string, EntryKind> got;
    for (const auto& e : *listing) got[e.name] = e.kind;
    // Equal counts plus a match for each name show that . and .. are left out and that no name was
    // dropped, altered or merged.
    ASSERT_EQ(got.size(), names.size());
    for (const auto& n : names) EXPECT_EQ(got.count(n), 1u) << n;
    EXPECT_EQ(got["sub"], EntryKind::directory);
    // The link to sub is reported as a link, not as the folder it points to.
    EXPECT_EQ(got["link"], EntryKind::symbolicLink);
    EXPECT_EQ(got["plain"], EntryKind::regular);

    auto missing = FileSystem::listDirectory(tmp / "absent");
    ASSERT_FALSE(missing.hasValue());
    EXPECT_EQ(missing.error().code, Error::fileReadNoSuchFile);
    // A regular file is not a folder, so listing it fails as well.
    EXPECT_FALSE(FileSystem::listDirectory(tmp / "plain").hasValue());
}

TEST(FileSystemListing, AnUnreadableFolderIsAPermissionError) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    // Mode 0700 leaves nothing for other users, so the unprivileged child is refused when it opens
    // the folder.
    tree.folder("closed", 0700);
    tree.file("closed/inside");
    const std::string closed = tmp / "closed";
    const auto r = test::runUnprivileged([&] {
        auto listing = FileSystem::listDirectory(closed);
        // The child turns a listing error into the domain, code and errno as text, so the parent
        // can compare all three.
        if (listing) return std::string("listed");
        return listing.error().domain + " " + std::to_string(listing.error().code) + " " +
               std::to_string(listing.error().posixNumber());
    });
    ASSERT_TRUE(r.completed) << r.output;
    EXPECT_EQ(r.output, std::string(Error::fileDomain) + " " + std::to_string(Error::fileReadNoPermission) + " " +
                            std::to_string(EACCES));
}

TEST(FileSystemLinks, ResolvesChainsAndLeavesUnresolvablePathsUnchanged) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    tree.folder("real/inner");
    tree.symlink("a", "b");
    tree.symlink("b", "real");
    tree.symlink("loop1", "loop2");
    tree.symlink("loop2", "loop1");
    const std::string real = FileSystem::resolvingSymlinks(tmp.path());  // the temp folder itself may be a link

    // a links to b and b links to real, so both hops are followed before inner is appended.
    EXPECT_EQ(FileSystem::resolvingSymlinks(tmp / "a/inner"), real + "/real/inner");
    // Dot components are applied after the links are followed: a/./inner/.. ends at real, not at
    // the folder that holds a.
    EXPECT_EQ(FileSystem::resolvingSymlinks(tmp / "a/./inner/.."), real + "/real");
    // A path that cannot be resolved, because a part is missing or the links form a loop, comes
    // back exactly as given.
    EXPECT_EQ(FileSystem::resolvingSymlinks(tmp / "absent/x"), tmp / "absent/x");
    EXPECT_EQ(FileSystem::resolvingSymlinks(tmp / "loop1"), tmp / "loop1");
    EXPECT_EQ(FileSystem::resolvingSymlinks(""), "");
    // readLink returns the link's stored text, b, without resolving it further; a path that is not
    // a link gives no value.
    EXPECT_EQ(FileSystem::readLink(tmp / "a").valueOr(std::string()), "b");
    EXPECT_FALSE(FileSystem::readLink(tmp / "real").hasValue());
}

TEST(FileSystemOwners, NamesTheOwnerAccount) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    const std::string file = tree.file("mine");
    // A file this process has just made is owned by its effective user, so both names must agree.
    EXPECT_EQ(FileSystem::ownerAccountName(file), FileSystem::accountName(::geteuid()));
    EXPECT_EQ(FileSystem::accountName(0), std::optional<std::string>("root"));
    EXPECT_FALSE(FileSystem::ownerAccountName(tmp / "absent").has_value());
    // A user ID with no account yields no name at all.
    EXPECT_FALSE(FileSystem::accountName(3999999999u).has_value());
}

TEST(FileSystemProbes, CanOpenForReadingOnlyWhatIsReadable) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    // 0644 lets other users read the file; 0600 does not.
    const std::string open = tree.file("open", "x", 0644);
    const std::string closed = tree.file("closed", "x", 0600);
    EXPECT_TRUE(FileSystem::canOpenForReading(open));
    EXPECT_FALSE(FileSystem::canOpenForReading(tmp / "absent"));
    const auto r = test::runUnprivileged([&] {
        // std::to_string of a bool gives 1 or 0, so "10" means the child can read open and cannot
        // read closed.
        return std::to_string(FileSystem::canOpenForReading(open)) + std::to_string(FileSystem::canOpenForReading(closed));
    });
    ASSERT_TRUE(r.completed) << r.output;
    EXPECT_EQ(r.output, "10");
}

TEST(FileSystemUserLock, SetsReadsAndClearsTheImmutableFlag) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    const std::string file = tree.file("locked");
    auto initially = FileSystem::isUserLocked(file);
    // Reading the flag must succeed for any caller before the privileged path is tried.
    ASSERT_TRUE(initially.hasValue()) << initially.error().description;
    EXPECT_FALSE(*initially);
    if (!test::runningAsRoot()) {
        // Only a privileged process may set the flag; an ordinary user gets a permission error.
        auto refused = FileSystem::setUserLocked(file, true);
        ASSERT_FALSE(refused.hasValue());
        EXPECT_EQ(refused.error().code, Error::fileWriteNoPermission);
        return;
    }
    auto set = FileSystem::setUserLocked(file, true);
    // Some file systems have no inode flags; setting one then fails with EOPNOTSUPP and the rest
    // cannot be checked.
    if (!set && set.error().posixNumber() == EOPNOTSUPP) GTEST_SKIP() << "the temporary folder's file system has no inode flags";
    ASSERT_TRUE(set.hasValue()) << set.error().description;
    EXPECT_TRUE(FileSystem::isUserLocked(file).valueOr(false));
    // A locked file cannot be removed, even by root.
    EXPECT_NE(::unlink(file.c_str()), 0);
    // Clearing needs privilege too: the unprivileged child is refused with the same
    // write-permission code that a non-root caller got above.
    const auto r = test::runUnprivileged([&] {
        auto cleared = FileSystem::setUserLocked(file, false);
        return cleared ? std::string("cleared") : std::to_string(cleared.error().code);
    });
    ASSERT_TRUE(r.completed) << r.output;
    EXPECT_EQ(r.output, std::to_string(Error::fileWriteNoPermission));
    // The parent clears the flag itself, since a locked file could not be unlinked when the folder
    // is cleaned up.
    ASSERT_TRUE(FileSystem::setUserLocked(file, false).hasValue());
    EXPECT_FALSE(FileSystem::isUserLocked(file).valueOr(true));
    // A link reports no flag of its own, and its target's flag is not read through it.
    EXPECT_FALSE(FileSystem::isUserLocked(tree.symlink("link", "locked")).valueOr(true));
    // Device nodes and pipes are never opened for their flags.
    const std::string pipe = tree.fifo("pipe");
    // A pipe reads as unlocked and cannot be locked.
    EXPECT_FALSE(FileSystem::isUserLocked(pipe).valueOr(true));
    EXPECT_FALSE(FileSystem::setUserLocked(pipe, true).hasValue());
    EXPECT_FALSE(FileSystem::isUserLocked(tmp / "absent").hasValue());
    // isCloudOnly and isDataless take a status record, and an ordinary local file is neither.
    EXPECT_FALSE(FileSystem::isCloudOnly(*FileSystem::status(file)));
    EXPECT_FALSE(FileSystem::isDataless(*FileSystem::status(file)));
}

TEST(FileSystemVolumes, FindsTheMountHoldingAPath) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    tree.folder("mnt");
    auto outer = FileSystem::volumeOf(tmp.path());
    ASSERT_TRUE(outer.hasValue()) << outer.error().description;
    EXPECT_FALSE(outer->mountPoint.empty());
    // The volume's device is the same st_dev that status reports for a folder on it.
    EXPECT_EQ(outer->device, FileSystem::status(tmp.path())->device);
    EXPECT_GT(outer->capacityBytes, 0);
    EXPECT_FALSE(FileSystem::volumeOf(tmp / "absent").hasValue());

    // When mounting fails, mounted() is false and the rest of the test is skipped.
    auto mount = test::ScopedMount::tmpfs(tmp / "mnt");
    if (!mount.mounted()) GTEST_SKIP() << "mounting is not permitted here: " << mount.error();
    tree.folder("mnt/deeper");
    auto inner = FileSystem::volumeOf(tmp / "mnt/deeper");
    ASSERT_TRUE(inner.hasValue());
    // The mount point is compared with the resolved path because the temporary folder may sit
    // behind a link, while the mount table records the real path.
    EXPECT_EQ(inner->mountPoint, FileSystem::resolvingSymlinks(tmp / "mnt"));
    EXPECT_EQ(inner->fileSystemType, "tmpfs");
    EXPECT_NE(inner->device, outer->device);
    // 16 × 1024 × 1024 = 16777216 bytes, the size the scoped tmpfs mount is expected to have.
    EXPECT_EQ(inner->capacityBytes, 16 * 1024 * 1024);
}

TEST(FileSystemVolumes, ParsesTheMountTable) {
    // Fields follow the mountinfo layout: ID, parent, major:minor, root, mount point, options,
    // optional tags, a lone dash, then type, source and super options. Spaces and backslashes
    // inside fields appear as the octal escapes \040 and \134.
    const std::string text =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "31 22 0:27 / /media/sam/USB\\040Stick rw,nosuid master:3 shared:9 - vfat /dev/sdb1 rw,uid=1000\n"
        "32 22 0:28 / /mnt/back\\134slash ro,nosuid - tmpfs tmp\\040fs ro\n"
        "40 22 0:29 / /run/ro rootcontext=x - tmpfs none rw\n"  // options that merely start with "ro"
        "\n"
        "not a mount line\n"
        "33 22 8:x / /bad-device rw - ext4 /dev/sdc rw\n"        // device is not major:minor
        "34 22 8:3 / /no-separator rw ext4 /dev/sdc rw\n"        // no " - "
        "35 22 8:4 / relative rw - ext4 /dev/sdd rw\n"           // not an absolute mount point
        "36 22 8:5 / /short rw -\n"                              // type and source missing
        "37 22 8:6 / /last rw - xfs /dev/sde rw";                // no final newline
    using FileSystem::MountEntry;
    // Each entry holds the device, mount point, type, source and read-only flag. Only the five
    // well-formed lines survive, in input order, with escapes decoded in both the mount point and
    // the source; only the line whose options hold ro as a whole option is read-only.
    const std::vector<MountEntry> expected = {
        {makedev(8, 1), "/", "ext4", "/dev/sda1", false},
        {makedev(0, 27), "/media/sam/USB Stick", "vfat", "/dev/sdb1", false},
        {makedev(0, 28), "/mnt/back\\slash", "tmpfs", "tmp fs", true},
        {makedev(0, 29), "/run/ro", "tmpfs", "none", false},
        {makedev(8, 6), "/last", "xfs", "/dev/sde", false},
    };
    EXPECT_EQ(FileSystem::parseMountTable(text), expected);
    // Empty or all-blank input yields no entries rather than an error.
    EXPECT_TRUE(FileSystem::parseMountTable("").empty());
    EXPECT_TRUE(FileSystem::parseMountTable(std::string(100000, ' ')).empty());
}

TEST(FileSystemVolumes, ListsEveryMountPointOnce) {
    auto points = FileSystem::mountPoints();
    ASSERT_TRUE(points.hasValue()) << points.error().description;
    // The root mount must be in the list.
    EXPECT_NE(std::find(points->begin(), points->end(), "/"), points->end());
    // Equal sizes mean that no mount point appears twice.
    EXPECT_EQ(std::set<std::string>(points->begin(), points->end()).size(), points->size());

    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    tree.folder("disk with spaces");
    auto mount = test::ScopedMount::tmpfs(tmp / "disk with spaces");
    if (!mount.mounted()) GTEST_SKIP() << "mounting is not permitted here: " << mount.error();
    points = FileSystem::mountPoints();
    ASSERT_TRUE(points.hasValue());
    // Expected as a decoded, resolved path, with spaces written literally rather than as \040.
    const std::string expected = FileSystem::resolvingSymlinks(tmp / "disk with spaces");
    EXPECT_EQ(std::count(points->begin(), points->end(), expected), 1);

    // The fixture's mount is this test program's own: the first process of the machine (or of this
    // container) does not see it.
    std::ifstream machine("/proc/1/mountinfo");
    // Reads the first process's table whole; if the open fails the text stays empty, which the
    // next line treats as unreadable.
    const std::string machineTable((std::istreambuf_iterator<char>(machine)), std::istreambuf_iterator<char>());
    if (machineTable.empty()) GTEST_SKIP() << "the first process's mount table is not readable here";
    // The table stores spaces as \040, so the escaped name is what would appear if the mount were
    // visible there.
    EXPECT_EQ(machineTable.find("disk\\040with\\040spaces"), std::string::npos);
}

TEST(FileSystemWalk, VisitsEveryEntryOnceFolderBeforeContentsAndFollowsNoLink) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    tree.file("a/one");
    tree.file("a/b/two");
    tree.file("a/b/c/three");
    tree.file(".hidden/four");
    tree.folder("empty");
    tree.symlink("a/b/up", "../..");        // a loop through a folder link
    tree.symlink("self", "self");            // a link to itself
    tree.symlink("outside", "/usr");        // would be huge if followed
    tree.file("line\nbreak/x");

    // With default options, links are reported but never entered, so up, self and outside add one
    // entry each.
    const auto log = walkAll(tmp.path());
    EXPECT_TRUE(log.errors.empty());
    // Fourteen entries: the root itself is not reported, only what lies beneath it.
    const std::set<std::string> expected{tmp / "a", tmp / "a/one", tmp / "a/b", tmp / "a/b/two", tmp / "a/b/c",
                                         tmp / "a/b/c/three", tmp / "a/b/up", tmp / ".hidden", tmp / ".hidden/four",
                                         tmp / "empty", tmp / "self", tmp / "outside", tmp / "line\nbreak",
                                         tmp / "line\nbreak/x"};
    EXPECT_EQ(std::set<std::string>(log.order.begin(), log.order.end()), expected);
    // Comparing the size as well as the set catches any entry that was reported twice.
    EXPECT_EQ(log.order.size(), expected.size());
    // Pre-order: every entry comes after its folder.
    for (size_t i = 0; i < log.order.size(); ++i) {
        // The parent is everything before the last slash; entries directly under the root have the
        // root as parent and are skipped.
        const std::string parent = log.order[i].substr(0, log.order[i].find_last_of('/'));
        if (parent == tmp.path()) continue;
        const auto at = std::find(log.order.begin(), log.order.end(), parent);
        ASSERT_NE(at, log.order.end());
        EXPECT_LT(at - log.order.begin(), static_cast<long>(i)) << log.order[i];
    }
    EXPECT_EQ(log.kinds.at(tmp / "a/b/up"), EntryKind::symbolicLink);
    EXPECT_EQ(log.kinds.at(tmp / "a/b"), EntryKind::directory);

    FileSystem::WalkOptions noHidden;
    noHidden.skipHidden = true;
    const auto visible = walkAll(tmp.path(), noHidden);
    EXPECT_EQ(std::count(visible.order.begin(), visible.order.end(), tmp / ".hidden"), 0);
    // skipHidden drops .hidden and also its contents, so there are two entries fewer.
    EXPECT_EQ(visible.order.size(), expected.size() - 2);
}

TEST(FileSystemWalk, SkipsAndStopsOnRequestAndLeavesLinkStatusOutWhenAsked) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    tree.file("skip/a");
    tree.file("skip/b");
    tree.file("keep/c");
    tree.symlink("keep/link", "c");

    const auto skipped = walkAll(tmp.path(), {}, [&](const WalkEntry& e) {
        // skipDescendants on skip still reports skip itself, but none of its children.
        return e.name == "skip" ? WalkAction::skipDescendants : WalkAction::proceed;
    });
    EXPECT_EQ(std::count(skipped.order.begin(), skipped.order.end(), tmp / "skip/a"), 0);
    EXPECT_EQ(std::count(skipped.order.begin(), skipped.order.end(), tmp / "keep/c"), 1);

    int seen = 0;
    const auto stopped = walkAll(tmp.path(), {}, [&](const WalkEntry&) {
        // stop on the second entry ends the walk at once; walkAll logs before it decides, so
        // exactly two entries are recorded.
        return ++seen == 2 ? WalkAction::stop : WalkAction::proceed;
    });
    EXPECT_EQ(stopped.order.size(), 2u);

    FileSystem::WalkOptions options;
    // With statSymbolicLinks off, a link entry carries no status record, while other entries still
    // do.
    options.statSymbolicLinks = false;
    bool linkHadInfo = true;
    bool fileHadInfo = false;
    auto result = FileSystem::walkTree(
        tmp.path(), options,
        [&](const WalkEntry& e) {
            if (e.name == "link") linkHadInfo = e.info != nullptr;
            if (e.name == "c") fileHadInfo = e.info != nullptr && e.info->isRegularFile();
            return WalkAction::proceed;
        },
        {});
    ASSERT_TRUE(result.hasValue());
    EXPECT_FALSE(linkHadInfo);
    EXPECT_TRUE(fileHadInfo);
}

TEST(FileSystemWalk, RootThatIsNotAFolderFails) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    tree.file("file");
    tree.folder("real");
    tree.symlink("link", "real");
    tree.symlink("fileLink", "file");
    // A regular file, a missing path, a link to a file and the empty path all fail as roots.
    for (const std::string& root : {tmp / "file", tmp / "absent", tmp / "fileLink", std::string()}) {
        auto r = FileSystem::walkTree(root, {}, [](const WalkEntry&) { return WalkAction::proceed; }, {});
        EXPECT_FALSE(r.hasValue()) << root;
    }
    FileSystem::WalkOptions refusing;
    // refuse makes even a link to a real folder fail as a root, where the default options follow
    // it.
    refusing.rootLink = FileSystem::RootLink::refuse;
    EXPECT_FALSE(FileSystem::walkTree(tmp / "link", refusing, [](const WalkEntry&) { return WalkAction::proceed; }, {}));
}

// A folder named through a symbolic link (a Documents folder moved to a second disk) is listed,
// walked and summed where it leads, under the name it was given; links inside stay links. Asked
// to refuse, every one of them fails on the link, as the checks made for a removal need.
TEST(FileSystemRootLinks, ANamedLinkIsFollowedAndLinksInsideAreNot) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    tree.fileOfSize("disk/Documents/a.txt", 100);
    tree.fileOfSize("disk/Documents/sub/b.txt", 200);
    tree.symlink("disk/Documents/inner", "../../elsewhere");
    // 4096 bytes that can only be reached through inner; counting them would push the total above
    // 300.
    tree.fileOfSize("elsewhere/hidden-if-followed.bin", 4096);
    tree.symlink("home/Documents", "../disk/Documents");
    tree.symlink("home/Again", "Documents");  // a chain of two links

    // A single link and a chain of two links must behave the same.
    for (const char* named : {"home/Documents", "home/Again"}) {
        SCOPED_TRACE(named);
        const std::string root = tmp / named;
        auto listing = FileSystem::listDirectory(root);
        ASSERT_TRUE(listing.hasValue()) << listing.error().description;
        std::map<std::string, EntryKind> listed;
        for (const auto& e : *listing) listed[e.name] = e.kind;
        EXPECT_EQ(listed, (std::map<std::string, EntryKind>{
                              {"a.txt", EntryKind::regular}, {"sub", EntryKind::directory}, {"inner", EntryKind::symbolicLink}}));

        std::map<std::string, EntryKind> walked;
        auto walk = FileSystem::walkTree(root, {}, [&](const WalkEntry& e) {
            walked[std::string(e.path)] = e.kind;
            return WalkAction::proceed;
        }, {});
        ASSERT_TRUE(walk.hasValue()) << walk.error().description;
        // Paths keep the name the caller used, root plus the relative part, not the resolved
        // disk/Documents path. inner stays a link, and the file in elsewhere never appears.
        EXPECT_EQ(walked, (std::map<std::string, EntryKind>{{root + "/a.txt", EntryKind::regular},
                                                            {root + "/sub", EntryKind::directory},
                                                            {root + "/sub/b.txt", EntryKind::regular},
                                                            {root + "/inner", EntryKind::symbolicLink}}));

        FileSystem::TreeSumCallbacks count;
        // visit sets amount to the entry's share of the total: a regular file's size, or 0 for
        // folders, links and entries that have no status.
        count.visit = [](const WalkEntry& e, int64_t& amount) {
            amount = e.kind == EntryKind::regular && e.info ? e.info->size : 0;
            return WalkAction::proceed;
        };
        auto summed = FileSystem::sumTree(root, {}, count);
        ASSERT_TRUE(summed.hasValue()) << summed.error().description;
        // 100 + 200 = 300, from a.txt and sub/b.txt only, so the 4096-byte file behind inner was
        // never reached.
        EXPECT_EQ(summed->total, 300);

        FileSystem::WalkOptions refuseWalk;
        refuseWalk.rootLink = FileSystem::RootLink::refuse;
        FileSystem::TreeSumOptions refuseSum;
        refuseSum.rootLink = FileSystem::RootLink::refuse;
        // Under refuse, each of the three calls fails on the named link even though it leads to a
        // real folder.
        EXPECT_FALSE(FileSystem::listDirectory(root, FileSystem::RootLink::refuse).hasValue());
        EXPECT_FALSE(FileSystem::walkTree(root, refuseWalk, [](const WalkEntry&) { return WalkAction::proceed; }, {}));
        EXPECT_FALSE(FileSystem::sumTree(root, refuseSum, count));
    }
}

// What stands in the way of a listing is told apart: a missing item (a dangling link included) is
// missing; a file, or a path through a file, is not a folder, and says so.
TEST(FileSystemRootLinks, NotAFolderIsNotReportedAsMissing) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    tree.file("file");
    tree.symlink("fileLink", "file");
    tree.symlink("dangling", "gone");
    // Each case gives a path below tmp, the expected code and errno, and the closing words of the
    // description.
    const struct {
        const char* name;
        int code;
        int posix;
        const char* because;
    } cases[] = {
        {"absent", Error::fileReadNoSuchFile, ENOENT, "because there is no such file."},
        {"dangling", Error::fileReadNoSuchFile, ENOENT, "because there is no such file."},
        {"file", 256, ENOTDIR, "because it or an item on its path isn\u2019t a folder."},
        {"fileLink", 256, ENOTDIR, "because it or an item on its path isn\u2019t a folder."},
        {"file/below", 256, ENOTDIR, "because it or an item on its path isn\u2019t a folder."},
    };
    for (const auto& c : cases) {
        auto listing = FileSystem::listDirectory(tmp / c.name);
        ASSERT_FALSE(listing.hasValue()) << c.name;
        EXPECT_EQ(listing.error().domain, Error::fileDomain) << c.name;
        EXPECT_EQ(listing.error().code, c.code) << c.name;
        EXPECT_EQ(listing.error().posixNumber(), c.posix) << c.name;
        const std::string& text = listing.error().description;
        // The description must end with the reason text and be longer than it, so something comes
        // before the reason.
        EXPECT_TRUE(text.size() > std::strlen(c.because) && text.compare(text.size() - std::strlen(c.because), std::string::npos, c.because) == 0)
            << c.name << ": " << text;
    }
}

// Builds a chain of `depth` nested folders of 40-character names below `root` with folder-relative
// calls (the full path soon exceeds what a single path lookup accepts) and a file at the bottom.
// Returns the number of folders made.
int makeDeepChain(const std::string& root, int depth) {
    // Each level adds 41 characters to the path: the name plus its slash.
    const std::string name(40, 'd');
    // If root cannot be opened, fd is negative, the loop never runs and 0 is returned.
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    int made = 0;
    for (; made < depth && fd >= 0; ++made) {
        // A file beside each folder: about half of them come after the folder in listing order, so
        // the walk must climb back into reopened ancestors to reach them.
        const int sibling = ::openat(fd, "sibling", O_WRONLY | O_CREAT, 0644);
        if (sibling >= 0) ::close(sibling);
        // A failed mkdirat ends the chain early; the caller compares the returned count with
        // depth.
        if (::mkdirat(fd, name.c_str(), 0755) != 0) break;
        // The next level is opened relative to the current one before the current descriptor is
        // closed, so at most two folder descriptors are open at once.
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        // If openat failed, fd becomes negative and the loop ends after counting this folder,
        // which was still made.
        fd = next;
    }
    if (fd >= 0) {
        // bottom goes into the deepest folder reached and holds four bytes.
        const int file = ::openat(fd, "bottom", O_WRONLY | O_CREAT, 0644);
        if (file >= 0) {
            (void)::write(file, "deep", 4);
            ::close(file);
        }
        ::close(fd);
    }
    // made counts only the folders created; the root is not included.
    return made;
}

TEST(FileSystemWalk, WalksTreesDeeperThanTheOpenFolderLimitAndLongerThanAPath) {
    TemporaryFolder tmp;
    ASSERT_EQ(makeDeepChain(tmp.path(), 150), 150);  // 150 × 41 characters: far beyond PATH_MAX
    FileSystem::WalkOptions options;
    options.maxOpenFolders = 4;  // forces the walk to close and reopen ancestors through ".."
    size_t folders = 0;
    size_t siblings = 0;
    size_t longest = 0;
    bool sawBottom = false;
    auto result = FileSystem::walkTree(
        tmp.path(), options,
        [&](const WalkEntry& e) {
            // Only the 150 chain folders are directories, and the root itself is not reported.
            if (e.kind == EntryKind::directory) ++folders;
            if (e.name == "sibling") ++siblings;
            // Depth counts the root's own entries as 1, so the 150th folder is at depth 150 and
            // bottom, inside it, is at 151.
            if (e.name == "bottom") sawBottom = e.depth == 151;
            longest = std::max(longest, e.path.size());
            return WalkAction::proceed;
        },
        [](std::string_view, const Error& error) {
            // Any error fails the test: reopening ancestors through .. must never lose a folder.
            ADD_FAILURE() << error.description;
            return true;
        });
    ASSERT_TRUE(result.hasValue());
    EXPECT_EQ(folders, 150u);
    // One sibling per level, from the root down to the 149th folder, makes 150 in all; the deepest
    // folder holds only bottom.
    EXPECT_EQ(siblings, 150u);
    EXPECT_TRUE(sawBottom);
    // A path longer than PATH_MAX confirms the chain went deeper than a single path lookup allows
    // and was still walked to the bottom.
    EXPECT_GT(longest, static_cast<size_t>(PATH_MAX));
}

TEST(FileSystemWalk, ReportsUnreadableFoldersAndGoesOn) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    tree.file("open/a");
    tree.file("closed/b");
    tree.file("z/c");
    // Mode 0700 shuts out the unprivileged child, but closed itself is still listed from the root
    // and so is reported.
    tree.chmod("closed", 0700);
    const std::string root = tmp.path();
    const auto r = test::runUnprivileged([&] {
        std::string out;
        auto result = FileSystem::walkTree(
            root, {},
            [&](const WalkEntry& e) {
                // Paths are made relative by cutting off the root prefix, so the expected lines do
                // not depend on the temporary folder's name.
                out += "visit " + std::string(e.path.substr(root.size())) + "\n";
                return WalkAction::proceed;
            },
            [&](std::string_view path, const Error& error) {
                out += "error " + std::string(path.substr(root.size())) + " " + std::to_string(error.posixNumber()) + "\n";
                return true;
            });
        // "failed" would show that one unreadable folder aborted the whole walk instead of being
        // reported.
        return result ? out : "failed";
    });
    ASSERT_TRUE(r.completed) << r.output;
    EXPECT_NE(r.output.find("visit /closed\n"), std::string::npos) << r.output;
    // The folder is visited as an entry, then its open fails with EACCES, which is reported under
    // the folder's path; nothing inside it is visited.
    EXPECT_NE(r.output.find("error /closed " + std::to_string(EACCES) + "\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("visit /closed/b"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("visit /open/a\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("visit /z/c\n"), std::string::npos) << r.output;
}

TEST(FileSystemWalk, AFolderThatVanishesIsReportedMissingAndTheRestIsWalked) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    tree.file("gone/deeper/x");
    tree.file("gone/y");
    tree.file("stays/z");
    tree.file("sibling");
    const auto log = walkAll(tmp.path(), {}, [&](const WalkEntry& e) {
        // Removed after it was listed and reported, before the walk opens it.
        if (e.name == "gone") test::removeFixtureTree(std::string(e.path));
        return WalkAction::proceed;
    });
    // Exactly one error, for gone itself; its children were never listed, so they add none.
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_EQ(log.errors[0].first, tmp / "gone");
    EXPECT_EQ(log.errors[0].second.code, Error::fileReadNoSuchFile);
    EXPECT_EQ(std::count(log.order.begin(), log.order.end(), tmp / "stays/z"), 1);
    EXPECT_EQ(std::count(log.order.begin(), log.order.end(), tmp / "sibling"), 1);

    // Entries removed after their folder was listed: each is one "missing" error.
    TreeBuilder other(tmp / "second");
    other.file("d/one");
    other.file("d/two");
    other.file("d/three");
    bool removed = false;
    // The second tree is walked on its own, so errors from the first walk do not mix in.
    const auto second = walkAll(other.root(), {}, [&](const WalkEntry& e) {
        if (e.name == "d" && !removed) {
            removed = true;
            return WalkAction::proceed;
        }
        // The first file of d seen triggers this. Later files of d are already gone and are not
        // visited, and any repeated run would only unlink files that are already removed.
        if (removed && e.path.find("/d/") != std::string_view::npos) {
            // The first file of d seen: the other two vanish before their status is read.
            for (const char* n : {"one", "two", "three"})
                if (e.name != n) ::unlink((other.root() + "/d/" + n).c_str());
        }
        return WalkAction::proceed;
    });
    // Two errors show that each listed name has its status read separately, and a name that
    // vanished is reported rather than visited.
    EXPECT_EQ(second.errors.size(), 2u);
    for (const auto& [path, error] : second.errors) EXPECT_EQ(error.posixNumber(), ENOENT) << path;
}

TEST(FileSystemWalk, FlagsMountPointsOfOtherVolumesAndBindMounts) {
    TemporaryFolder tmp;
    TreeBuilder tree(tmp.path());
    tree.folder("volume");
    tree.folder("bound");
    tree.file("source/f");
    tree.file("plain/g");
    auto volume = test::ScopedMount::tmpfs(tmp / "volume");
    if (!volume.mounted()) GTEST_SKIP() << "mounting is not permitted here: " << volume.error();
    // A bind mount of a folder on the same file system can keep its parent's device number, so the
    // flag on bound cannot come from a device change alone.
    auto bound = test::ScopedMount::bind(tmp / "source", tmp / "bound");
    ASSERT_TRUE(bound.mounted()) << bound.error();
    const auto log = walkAll(tmp.path());
    EXPECT_TRUE(log.mountPoints.at(tmp / "volume"));
    EXPECT_TRUE(log.mountPoints.at(tmp / "bound"));
    EXPECT_FALSE(log.mountPoints.at(tmp / "plain"));
    // The bind source is an ordinary folder; only the place it is mounted on is a mount point.
    EXPECT_FALSE(log.mountPoints.at(tmp / "source"));
}

}  // namespace
}  // namespace vantrel
