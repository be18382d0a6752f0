// The guided repair's backup: exact copies of the preference files that exist, a checksum list that
// sha256sum verifies, the instruction sheet, and the folder that is never reused or overwritten.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/OperationLog.hpp"
#include "core/PathText.hpp"
#include "features/optimize/NetworkPrivacyRepairAssistant.hpp"
#include "platform/FileSystem.hpp"
#include "support/DeleterFixture.hpp"
#include "support/FixtureHome.hpp"
#include "support/OperationLogFixture.hpp"
#include "support/ScopedHome.hpp"
#include "support/TreeBuilder.hpp"
#include "support/Unprivileged.hpp"

namespace vantrel {
namespace {

using Assistant = NetworkPrivacyRepairAssistant;

// 2025-01-31 09:15:00 UTC
const auto januaryDate = std::chrono::system_clock::from_time_t(1'738'314'900);

// The system's Network Extension preference files, in order, written out here rather than taken from
// the assistant: they are what the user is told to remove by hand.
const std::vector<std::string> preferenceFileNames = {
    "com.apple.networkextension.plist", "com.apple.networkextension.uuidcache.plist",
    "com.apple.networkextension.cache.plist", "com.apple.networkextension.control.plist",
    "com.apple.networkextension.necp.plist"};

// Each repair test gets a fresh temporary folder and a tree builder rooted in it. sources()
// returns all five preference paths in the fixed order whether or not the test created them, so
// prepare must skip the missing ones.
struct RepairFixture {
    test::TemporaryFolder folder{"vantrel-repair"};
    test::TreeBuilder tree{folder.path()};
    // The five names in a stand-in for /Library/Preferences; only some exist.
    std::vector<std::string> sources() const {
        std::vector<std::string> out;
        for (const auto& name : preferenceFileNames) out.push_back(tree.path("Preferences/" + name));
        return out;
    }
};

// systemPreferenceFiles is exactly these five names under /Library/Preferences, in this order.
TEST(RepairAssistant, TheSystemFilesAreTheFiveNetworkExtensionPreferences) {
    std::vector<std::string> expected;
    for (const auto& name : preferenceFileNames) expected.push_back("/Library/Preferences/" + name);
    EXPECT_EQ(Assistant::systemPreferenceFiles(), expected);
}

TEST(RepairAssistant, CopiesWhatExistsWithAChecksumListThatVerifies) {
    RepairFixture f;
    // The explicit length keeps the embedded zero byte, so the copy is compared byte for byte
    // rather than as C text.
    const auto uuidcache = f.tree.file("Preferences/com.apple.networkextension.uuidcache.plist", std::string("bplist00\x00\x01uuid", 14));
    const auto main = f.tree.file("Preferences/com.apple.networkextension.plist", "<plist>main</plist>\n", 0600);
    // The destination root and its parents do not exist yet; prepare creates them.
    const std::string root = f.folder / "not/yet/there";
    auto prepared = Assistant::prepare(f.sources(), root, januaryDate);
    ASSERT_TRUE(prepared.hasValue()) << prepared.error().description;
    // The backup folder is named after the given time in UTC as year, month and day, then hour,
    // minute and second.
    const std::string dir = root + "/Network-Privacy-Repair-20250131-091500";
    EXPECT_EQ(prepared->directory, dir);
    // Copies follow source order, so the main file comes before uuidcache even though uuidcache
    // was written first, and missing sources are skipped.
    EXPECT_EQ(prepared->copiedFiles, (std::vector<std::string>{dir + "/com.apple.networkextension.plist",
                                                               dir + "/com.apple.networkextension.uuidcache.plist"}));
    EXPECT_EQ(prepared->checksumsURL, dir + "/SHA256SUMS.txt");
    EXPECT_EQ(prepared->instructionsURL, dir + "/RECOVERY-INSTRUCTIONS.txt");
    EXPECT_EQ(test::readFileBytes(prepared->copiedFiles[0]), test::readFileBytes(main));
    EXPECT_EQ(test::readFileBytes(prepared->copiedFiles[1]), test::readFileBytes(uuidcache));
    // The copy keeps the source's 0600 permission bits.
    EXPECT_EQ(FileSystem::status(prepared->copiedFiles[0])->mode & 0777, 0600u);

    // One line per copy, the lines themselves in ascending order (so by digest).
    std::vector<std::string> expected = {
        OperationLog::hash(test::readFileBytes(main)) + "  com.apple.networkextension.plist",
        OperationLog::hash(test::readFileBytes(uuidcache)) + "  com.apple.networkextension.uuidcache.plist"};
    // Each line is the hex digest, two spaces and the bare file name, the format sha256sum -c
    // reads. Sorting whole lines orders them by digest.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test::readFileBytes(prepared->checksumsURL), expected[0] + "\n" + expected[1] + "\n");
    // The standard tool agrees, and catches a changed copy.
    auto check = test::runShell("cd \"$1\" && sha256sum -c SHA256SUMS.txt", {dir});
    EXPECT_EQ(check.status, 0) << check.output;
    // Overwriting one copy must make the check fail.
    test::writeFileBytes(prepared->copiedFiles[1], "changed");
    EXPECT_NE(test::runShell("cd \"$1\" && sha256sum -c --quiet SHA256SUMS.txt", {dir}).status, 0);
}

// With no destination, prepare builds the folder under Documents/Vantrel Repairs in the home
// directory. ScopedHome points that at a fixture home for this test.
TEST(RepairAssistant, WithoutADestinationTheBackupGoesToVantrelRepairsInTheUsersDocuments) {
    RepairFixture f;
    const auto source = f.tree.file("Preferences/com.apple.networkextension.control.plist", "control");
    test::FixtureHome home("vantrel-repair-home");
    const test::ScopedHome user(home.path());
    auto prepared = Assistant::prepare(f.sources(), std::nullopt, januaryDate);
    ASSERT_TRUE(prepared.hasValue()) << prepared.error().description;
    const std::string dir = home / "Documents/Vantrel Repairs/Network-Privacy-Repair-20250131-091500";
    EXPECT_EQ(prepared->directory, dir);
    EXPECT_EQ(prepared->copiedFiles, std::vector<std::string>{dir + "/com.apple.networkextension.control.plist"});
    EXPECT_EQ(test::readFileBytes(dir + "/com.apple.networkextension.control.plist"), "control");
    auto check = test::runShell("cd \"$1\" && sha256sum -c SHA256SUMS.txt", {dir});
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_TRUE(FileSystem::exists(dir + "/RECOVERY-INSTRUCTIONS.txt"));
    EXPECT_EQ(test::readFileBytes(source), "control") << "the original is never touched";
}

// The sheet has 33 lines and no trailing newline, with the backup directory on its own line under
// the header.
TEST(RepairAssistant, WritesTheInstructionSheet) {
    RepairFixture f;
    f.tree.file("Preferences/com.apple.networkextension.necp.plist", "n");
    auto prepared = Assistant::prepare(f.sources(), f.folder / "out", januaryDate);
    ASSERT_TRUE(prepared.hasValue());
    const std::string text = test::readFileBytes(prepared->instructionsURL);
    const auto lines = test::splitLines(text);
    ASSERT_EQ(lines.size(), 33u);
    EXPECT_EQ(lines[0], "Vantrel \u2014 Local Network Privacy guided repair");
    EXPECT_EQ(lines[2], "Backup directory:");
    EXPECT_EQ(lines[3], prepared->directory);
    EXPECT_EQ(lines[5], "WHY THIS IS GUIDED");
    EXPECT_EQ(lines[21], "   sudo rm -f /Library/Preferences/com.apple.networkextension.plist");
    EXPECT_EQ(lines[30], "   It must report: System Integrity Protection status: enabled.");
    EXPECT_EQ(lines[32], "Keep this backup until the repaired apps and network extensions work.");
    EXPECT_NE(text.back(), '\n');
    // Sheet lines 18, 19, 20, 24, 25 and 27 are the indented ones.
    std::vector<size_t> indented;
    // The loop starts after the header block, and a line counts as indented when it starts with
    // three spaces. Subtracting three gives the numbering used in the comment above.
    for (size_t i = 4; i < lines.size(); ++i)
        if (lines[i].rfind("   ", 0) == 0) indented.push_back(i - 3);
    EXPECT_EQ(indented, (std::vector<size_t>{18, 19, 20, 24, 25, 27}));
}

// A second prepare at the same second finds the folder already there and fails with EEXIST without
// touching anything, as the equal snapshots show.
TEST(RepairAssistant, NeverReusesABackupFolderNorOverwritesACopy) {
    RepairFixture f;
    f.tree.file("Preferences/com.apple.networkextension.plist", "first");
    const std::string root = f.folder / "out";
    auto first = Assistant::prepare(f.sources(), root, januaryDate);
    ASSERT_TRUE(first.hasValue());
    const auto before = test::snapshotTree(root);
    auto second = Assistant::prepare(f.sources(), root, januaryDate);
    ASSERT_FALSE(second.hasValue());
    EXPECT_EQ(second.error().posixNumber(), EEXIST);
    EXPECT_EQ(test::snapshotTree(root), before);
    // A second later is a new folder.
    EXPECT_TRUE(Assistant::prepare(f.sources(), root, januaryDate + std::chrono::seconds(1)).hasValue());

    // Two sources with one name: the second is refused, the first copy stays.
    const auto other = f.tree.file("elsewhere/com.apple.networkextension.plist", "second");
    // The first source is copied, then the second source with the same name is refused. No
    // checksum list is written for the incomplete backup.
    auto clash = Assistant::prepare({f.sources()[0], other}, root, januaryDate + std::chrono::seconds(2));
    ASSERT_FALSE(clash.hasValue());
    const std::string dir = root + "/Network-Privacy-Repair-20250131-091502";
    EXPECT_EQ(test::readFileBytes(dir + "/com.apple.networkextension.plist"), "first");
    EXPECT_FALSE(FileSystem::exists(dir + "/SHA256SUMS.txt"));
}

// When none of the sources exist, prepare fails before creating the destination root.
TEST(RepairAssistant, FailsBeforeWritingAnythingWithoutSources) {
    RepairFixture f;
    const std::string root = f.folder / "out";
    auto prepared = Assistant::prepare(f.sources(), root, januaryDate);
    ASSERT_FALSE(prepared.hasValue());
    EXPECT_EQ(prepared.error().description, "No Network Extension preference files were available to back up.");
    EXPECT_FALSE(FileSystem::exists(root));
}

TEST(RepairAssistant, AnUnreadableSourceLeavesNoChecksumListOrSheet) {
    RepairFixture f;
    f.tree.file("Preferences/com.apple.networkextension.plist", "readable");
    f.tree.file("Preferences/com.apple.networkextension.uuidcache.plist", "secret", 0600);
    // The out folder is world-writable so the unprivileged process can create the backup folder
    // there. The 0600 file written before it is the one that process is expected to fail reading.
    f.tree.folder("out", 0777);
    const auto sources = f.sources();
    const std::string root = f.folder / "out";
    // The closure's result comes back as text, so it encodes the error code and description joined
    // by |, and a success as the word prepared.
    auto r = test::runUnprivileged([&] {
        auto prepared = Assistant::prepare(sources, root, januaryDate);
        if (prepared) return std::string("prepared");
        return std::to_string(prepared.error().code) + "|" + prepared.error().description;
    });
    ASSERT_TRUE(r.completed) << r.output;
    // rfind at position 0 is a prefix test: the output must start with the no-permission code.
    EXPECT_EQ(r.output.rfind(std::to_string(Error::fileReadNoPermission) + "|", 0), 0u) << r.output;
    const std::string dir = root + "/Network-Privacy-Repair-20250131-091500";
    // The first copy stays; nothing claims the backup is complete.
    EXPECT_EQ(test::readFileBytes(dir + "/com.apple.networkextension.plist"), "readable");
    EXPECT_FALSE(FileSystem::exists(dir + "/SHA256SUMS.txt"));
    EXPECT_FALSE(FileSystem::exists(dir + "/RECOVERY-INSTRUCTIONS.txt"));
}

}  // namespace
}  // namespace vantrel
