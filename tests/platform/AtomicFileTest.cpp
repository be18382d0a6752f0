// Whole-file reads and atomic replacement.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/AtomicFile.hpp"
#include "support/TreeBuilder.hpp"
#include "support/Unprivileged.hpp"

namespace vantrel {
namespace {

// Sorted names in a folder, used to show that no temporary file was left next to the target.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The second write replaces content and mode: the 15 bytes, including a NUL, come back intact, and
// the mode is the second call's 0640, not the first call's 0600.
TEST(AtomicFile, CreatesAndReplacesWithTheGivenModeLeavingNoTemporaryFile) {
    test::TemporaryFolder folder{"vantrel-atomic"};
    const std::string path = folder / "settings.plist";
    ASSERT_TRUE(writeFileAtomically(path, "first", 0600));
    ASSERT_TRUE(writeFileAtomically(path, std::string("second\0with nul", 15), 0640));
    auto back = readWholeFile(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, std::string("second\0with nul", 15));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"settings.plist"});

    ASSERT_TRUE(writeFileAtomically(path, ""));
    // valueOr("x") keeps a failed read from passing as the empty content.
    EXPECT_EQ(readWholeFile(path).valueOr(std::string("x")), "");
}

// The link itself is replaced by a regular file holding the new content, and its former target
// keeps its old content.
TEST(AtomicFile, ReplacesASymbolicLinkInsteadOfWritingThroughIt) {
    test::TemporaryFolder folder{"vantrel-atomic"};
    test::TreeBuilder tree(folder.path());
    const std::string target = tree.file("elsewhere.txt", "keep me");
    const std::string link = tree.symlink("link.txt", target);
    ASSERT_TRUE(writeFileAtomically(link, "new"));
    EXPECT_EQ(readWholeFile(target).valueOr(std::string()), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readWholeFile(link).valueOr(std::string()), "new");
}

// A missing parent folder is reported in the file domain, with the fileNoSuchFile code and ENOENT.
TEST(AtomicFile, WriteErrorsAreFileErrorsAndLeaveNothingBehind) {
    test::TemporaryFolder folder{"vantrel-atomic"};
    auto missingFolder = writeFileAtomically(folder / "no/such/file", "x");
    ASSERT_FALSE(missingFolder);
    EXPECT_EQ(missingFolder.error().domain, Error::fileDomain);
    EXPECT_EQ(missingFolder.error().code, Error::fileNoSuchFile);
    EXPECT_EQ(missingFolder.error().posixNumber(), ENOENT);

    // Root ignores permissions, so the denied write runs as an unprivileged user.
    test::TreeBuilder tree(folder.path());
    // The folder is 0755 and owned by root, so an unprivileged user could write the 0666 file in
    // place but cannot create a new entry beside it. The atomic write fails with EACCES, and both
    // the old content and the folder listing stay unchanged.
    tree.folder("locked", 0755);
    tree.file("locked/existing", "old", 0666);
    auto r = test::runUnprivileged([&] {
        auto written = writeFileAtomically(folder / "locked/existing", "new");
        if (written) return std::string("written");
        return std::to_string(written.error().code) + " " + std::to_string(written.error().posixNumber());
    });
    ASSERT_TRUE(r.completed) << r.output;
    EXPECT_EQ(r.output, std::to_string(Error::fileWriteNoPermission) + " " + std::to_string(EACCES));
    EXPECT_EQ(readWholeFile(folder / "locked/existing").valueOr(std::string()), "old");
    EXPECT_EQ(namesIn(folder / "locked"), std::vector<std::string>{"existing"});
}

// Directories and FIFOs are refused. The size limit is inclusive: a 1000-byte file fails with
// EFBIG at 999 and is read at 1000. A root-only 0600 file gives fileReadNoPermission to an
// unprivileged user.
TEST(AtomicFile, ReadRefusesWhatIsNotARegularFileOrIsTooLarge) {
    test::TemporaryFolder folder{"vantrel-atomic"};
    test::TreeBuilder tree(folder.path());
    tree.file("big", std::string(1000, 'x'));
    tree.fifo("pipe");

    auto missing = readWholeFile(folder / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, Error::fileReadNoSuchFile);

    EXPECT_FALSE(readWholeFile(folder.path()));
    EXPECT_FALSE(readWholeFile(folder / "pipe"));  // must not block either
    auto tooLarge = readWholeFile(folder / "big", 999);
    ASSERT_FALSE(tooLarge);
    EXPECT_EQ(tooLarge.error().posixNumber(), EFBIG);
    EXPECT_EQ(readWholeFile(folder / "big", 1000).valueOr(std::string()).size(), 1000u);

    tree.file("secret", "x", 0600);
    auto r = test::runUnprivileged([&] {
        auto read = readWholeFile(folder / "secret");
        return read ? std::string("read") : std::to_string(read.error().code);
    });
    ASSERT_TRUE(r.completed) << r.output;
    EXPECT_EQ(r.output, std::to_string(Error::fileReadNoPermission));
}

}  // namespace
}  // namespace vantrel
