// The file-backed preference store: user values, forced values from the managed files, changes made
// by other processes, atomic writes that keep other keys, and damaged files that lose nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/AtomicFile.hpp"
#include "platform/linux/FilePreferenceStore.hpp"
#include "support/FixtureHome.hpp"
#include "support/OperationLogFixture.hpp"
#include "support/Unprivileged.hpp"

namespace vantrel {
namespace {

using plist::Value;
constexpr const char* domain = "com.example.Prefs";

// Writes `values` as an XML property list with Python's plistlib, an outside writer.
void writeWithPython(const nlohmann::json& values, const std::string& path) {
    const auto r = test::runShell(
        "python3 -c 'import json, plistlib, sys; plistlib.dump(json.loads(sys.argv[1]), open(sys.argv[2], \"wb\"))' "
        "\"$1\" \"$2\"",
        {values.dump(), path});
    ASSERT_EQ(r.status, 0) << r.output;
}

plist::Dictionary onDisk(const std::string& path) {
    auto value = plist::readFile(path);
    if (!value || !value->asDictionary()) return {};
    return *value->asDictionary();
}

TEST(FilePreferenceStore, WritesXMLAtomicallyAndKeepsOtherKeys) {
    test::FixtureHome home;
    const std::string file = home.writePreferences(domain, {{"Other", "kept"}, {"Count", 1}});
    auto store = home.store(domain);
    store->set("Vantrel.userExclusions", Value::strings({"~/Projects"}));
    store->set("Count", std::nullopt);

    auto bytes = readWholeFile(file);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->rfind("<?xml", 0), 0u);
    EXPECT_EQ(onDisk(file), (plist::Dictionary{{"Other", "kept"}, {"Vantrel.userExclusions", Value::strings({"~/Projects"})}}));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A second store of the same domain (another process, in effect) sees the values.
    EXPECT_EQ(home.store(domain)->stringList("Vantrel.userExclusions"), std::vector<std::string>{"~/Projects"});
    EXPECT_EQ(home.store(domain)->string("Other"), "kept");
    EXPECT_FALSE(home.store(domain)->value("Count"));
}

TEST(FilePreferenceStore, CreatesThePreferencesFolderWhenMissing) {
    test::TemporaryFolder folder{"vantrel-prefs"};
    FilePreferenceStore store(domain, folder / "home/Library/Preferences", folder / "managed", "someone");
    EXPECT_FALSE(store.value("Key"));
    ASSERT_TRUE(store.write("Key", Value(true)));
    EXPECT_EQ(onDisk(folder / "home/Library/Preferences/com.example.Prefs.plist"), (plist::Dictionary{{"Key", true}}));
}

TEST(FilePreferenceStore, SeesChangesByOtherWritersOnTheNextRead) {
    test::FixtureHome home;
    auto store = home.store(domain);
    EXPECT_FALSE(store->value("Mode"));
    home.writePreferences(domain, {{"Mode", "first"}});
    EXPECT_EQ(store->string("Mode"), "first");
    // Same size, written again: the new file is a new inode even within the same clock tick.
    home.writePreferences(domain, {{"Mode", "secnd"}});
    EXPECT_EQ(store->string("Mode"), "secnd");
    // A write through the store starts from the file as it is now.
    home.writePreferences(domain, {{"Mode", "third"}, {"Added", 7}});
    store->set("Mine", true);
    EXPECT_EQ(onDisk(store->filePath()), (plist::Dictionary{{"Mode", "third"}, {"Added", 7}, {"Mine", true}}));
    std::filesystem::remove(store->filePath());
    EXPECT_FALSE(store->value("Mode"));
}

TEST(FilePreferenceStore, ReadsBinaryAndOldStyleFiles) {
    test::FixtureHome home;
    auto store = home.store(domain);
    // Written by the system's own tools in binary form; the store reads it and writes XML back.
    std::string binary = "bplist00";
    binary += "\xD1\x01\x02";  // dict of one pair: key object 1, value object 2
    binary += "\x51" "A";      // "A"
    binary += "\x09";          // true
    binary += std::string("\x08\x0B\x0D", 3);
    binary += std::string(6, '\0') + "\x01\x01" + std::string(7, '\0') + "\x03" + std::string(8, '\0') +
              std::string(7, '\0') + "\x0E";
    ASSERT_TRUE(writeFileAtomically(store->filePath(), binary));
    EXPECT_EQ(store->boolean("A"), true);
    store->set("B", 2);
    EXPECT_EQ(onDisk(store->filePath()), (plist::Dictionary{{"A", true}, {"B", 2}}));

    ASSERT_TRUE(writeFileAtomically(store->filePath(), "{ Name = \"Old style\"; }"));
    EXPECT_EQ(store->string("Name"), "Old style");
}

TEST(FilePreferenceStore, ForcedValuesWinAndTheUsersManagedFileWinsOverTheComputerWideOne) {
    test::FixtureHome home;
    home.writePreferences(domain, {{"DisabledFeatures", Value::strings({"mine"})}, {"UserOnly", 1}});
    home.writeManagedPreferences(domain, {{"DisabledFeatures", Value::strings({"clean"})}, {"Both", "computer"}});
    home.writeManagedPreferences(domain, {{"Both", "user"}, {"UserManaged", true}}, "ana");
    auto store = home.store(domain, "ana");

    EXPECT_TRUE(store->isForced("DisabledFeatures"));
    EXPECT_EQ(store->stringList("DisabledFeatures"), std::vector<std::string>{"clean"});
    EXPECT_EQ(store->string("Both"), "user");
    EXPECT_TRUE(store->isForced("UserManaged"));
    EXPECT_FALSE(store->isForced("UserOnly"));
    EXPECT_EQ(store->integer("UserOnly"), 1);

    // Another user's managed file does not apply; a name that could leave the folder is not used.
    EXPECT_FALSE(home.store(domain, "bob")->isForced("UserManaged"));
    EXPECT_EQ(home.store(domain, "bob")->string("Both"), "computer");
    home.writeManagedPreferences(domain, {{"Escaped", true}}, "..");
    EXPECT_FALSE(home.store(domain, "..")->isForced("Escaped"));
    EXPECT_FALSE(home.store(domain, "a/b")->isForced("UserManaged"));

    // Writing a forced key changes the user's value only; the forced one still wins.
    store->set("DisabledFeatures", Value::strings({"other"}));
    EXPECT_EQ(store->stringList("DisabledFeatures"), std::vector<std::string>{"clean"});
    EXPECT_EQ(onDisk(store->filePath())["DisabledFeatures"], Value::strings({"other"}));

    // A policy pushed while the process runs is seen by the next read.
    home.writeManagedPreferences(domain, {{"Both", "computer"}, {"ForceOperationLog", true}});
    EXPECT_TRUE(store->isForced("ForceOperationLog"));
    EXPECT_FALSE(store->isForced("DisabledFeatures"));
    EXPECT_EQ(store->stringList("DisabledFeatures"), std::vector<std::string>{"other"});
}

TEST(FilePreferenceStore, ADamagedFileReadsAsEmptyAndIsKeptBeforeAWriteReplacesIt) {
    test::FixtureHome home;
    auto store = home.store(domain);
    const std::string file = store->filePath();
    const std::vector<std::string> damaged = {
        "<?xml version=\"1.0\"?><plist><dict><key>A</key>",  // truncated XML
        "(not, a, dictionary)",                              // readable, but not a dictionary
        "bplist00garbage",
    };
    for (size_t i = 0; i < damaged.size(); ++i) {
        ASSERT_TRUE(writeFileAtomically(file, damaged[i]));
        EXPECT_FALSE(store->value("A"));
        store->set("Fresh", static_cast<int64_t>(i));
        EXPECT_EQ(onDisk(file), (plist::Dictionary{{"Fresh", static_cast<int64_t>(i)}}));
        // The first damaged file is kept as .corrupt; later ones never overwrite it.
        const std::string kept = i == 0 ? file + ".corrupt" : file + ".corrupt." + std::to_string(i + 1);
        EXPECT_EQ(readWholeFile(kept).valueOr(std::string()), damaged[i]) << kept;
    }
    // Removing a key that is not there writes nothing.
    ASSERT_TRUE(writeFileAtomically(file, "garbage ("));
    store->set("Absent", std::nullopt);
    EXPECT_EQ(readWholeFile(file).valueOr(std::string()), "garbage (");
}

TEST(FilePreferenceStore, AnUnreadableFileReadsAsEmptyAndIsKeptBeforeAWrite) {
    test::FixtureHome home;
    auto store = home.store(domain);
    home.writePreferences(domain, {{"Secret", "value"}});
    // Owned by root and private; the home's preferences folder is writable by the unprivileged user.
    ::chmod(store->filePath().c_str(), 0600);
    home.tree().chmod(".config/vantrel", 0777);
    auto r = test::runUnprivileged([&] {
        FilePreferenceStore asUser(domain, home.preferencesFolder(), home.managedRoot(), std::nullopt);
        std::string seen = asUser.value("Secret") ? "seen" : "empty";
        auto written = asUser.write("New", Value(1));
        return seen + " " + (written ? "written" : written.error().description);
    });
    ASSERT_TRUE(r.completed) << r.output;
    EXPECT_EQ(r.output, "empty written");
    EXPECT_EQ(onDisk(store->filePath() + ".corrupt"), (plist::Dictionary{{"Secret", "value"}}));
    EXPECT_EQ(onDisk(store->filePath()), (plist::Dictionary{{"New", 1}}));
}

TEST(FilePreferenceStore, ConcurrentWritersOfDifferentKeysAllSurvive) {
    test::FixtureHome home;
    auto store = home.store(domain);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                store->set("key" + std::to_string(t) + "-" + std::to_string(i), i);
                (void)store->value("key0-0");
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(onDisk(store->filePath()).size(), 100u);
}

TEST(FilePreferenceStore, SuitesNeedADomainThatNamesAFile) {
    for (const char* bad : {"", ".", "..", "a/b", "../escape"}) EXPECT_EQ(PreferenceStore::suite(bad), nullptr) << bad;
    EXPECT_NE(PreferenceStore::suite("com.quillmere.Vantrel"), nullptr);
    EXPECT_NE(PreferenceStore::standard(), nullptr);
}

TEST(PreferenceStoreGetters, GiveAValueOnlyForItsOwnType) {
    InMemoryPreferenceStore store;
    const auto date = plist::Date(std::chrono::seconds(1700000000));
    store.set("list", Value::strings({"a", "b"}));
    store.set("mixed", Value(plist::Array{Value("a"), Value(1)}));
    store.set("int", 5);
    store.set("bool", true);
    store.set("date", date);
    store.set("text", "hello");
    EXPECT_EQ(store.stringList("list"), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(store.stringList("mixed"));
    EXPECT_FALSE(store.stringList("text"));
    EXPECT_EQ(store.integer("int"), 5);
    EXPECT_FALSE(store.integer("bool"));
    EXPECT_EQ(store.boolean("bool"), true);
    EXPECT_FALSE(store.boolean("int"));
    EXPECT_EQ(store.date("date"), date);
    EXPECT_EQ(store.string("text"), "hello");
    EXPECT_FALSE(store.string("missing"));

    store.force("text", Value("forced"));
    EXPECT_TRUE(store.isForced("text"));
    EXPECT_EQ(store.string("text"), "forced");
    store.force("text", std::nullopt);
    EXPECT_EQ(store.string("text"), "hello");
}

TEST(FilePreferenceStore, AFileAtTheOlderPlaceIsReadUntilTheFirstWriteMovesIt) {
    test::TemporaryFolder folder{"prefs-legacy"};
    const std::string current = folder / "config/vantrel";
    const std::string older = folder / "home/Library/Preferences";
    test::TreeBuilder tree(folder.path());
    tree.folder("home/Library/Preferences");
    // Written by an outside tool, as an earlier version or the user would have left it.
    writeWithPython(nlohmann::json{{"Kept", "as it was"}, {"Count", 3}}, older + "/" + domain + ".plist");
    const auto olderBytes = readWholeFile(older + "/" + std::string(domain) + ".plist").valueOr(std::string());
    ASSERT_FALSE(olderBytes.empty());

    FilePreferenceStore store(domain, current, older, {folder / "managed"}, std::nullopt);
    EXPECT_EQ(store.string("Kept"), "as it was");
    EXPECT_EQ(store.integer("Count"), 3);
    // Reading moves nothing and makes nothing.
    EXPECT_FALSE(std::filesystem::exists(folder / "config"));
    EXPECT_EQ(readWholeFile(older + "/" + std::string(domain) + ".plist").valueOr(std::string()), olderBytes);

    ASSERT_TRUE(store.write("Count", Value(4)));
    EXPECT_FALSE(std::filesystem::exists(older + "/" + std::string(domain) + ".plist"));
    EXPECT_EQ(onDisk(store.filePath()), (plist::Dictionary{{"Kept", "as it was"}, {"Count", 4}}));
    EXPECT_EQ(store.filePath(), current + "/" + std::string(domain) + ".plist");
    struct stat info {};
    ASSERT_EQ(::stat(current.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Once the new file exists, a file that reappears at the older place is not looked at.
    writeWithPython(nlohmann::json{{"Kept", "stale"}}, older + "/" + domain + ".plist");
    FilePreferenceStore again(domain, current, older, {folder / "managed"}, std::nullopt);
    EXPECT_EQ(again.string("Kept"), "as it was");
}

TEST(FilePreferenceStore, ForcedValuesComeFromTheNewManagedFolderFirstAndTheOlderOneStillCounts) {
    test::TemporaryFolder folder{"prefs-managed"};
    const std::string current = folder / "etc-vantrel";
    const std::string older = folder / "Managed Preferences";
    const auto put = [&](const std::string& file, const nlohmann::json& values) {
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        writeWithPython(values, file);
    };
    const std::string name = std::string(domain) + ".plist";
    put(older + "/" + name, {{"OnlyOlder", "older computer"}, {"Both", "older computer"}, {"Mine", "older computer"}});
    put(current + "/" + name, {{"Both", "new computer"}, {"Mine", "new computer"}});
    put(older + "/ana/" + name, {{"Mine", "older ana"}, {"OlderAna", "older ana"}});
    put(current + "/ana/" + name, {{"NewAna", "new ana"}});

    FilePreferenceStore store(domain, folder / "prefs", std::nullopt, {current, older}, "ana");
    const struct {
        const char* key;
        std::optional<std::string> value;
    } cases[] = {
        {"OnlyOlder", "older computer"},  // the older folder is still read
        {"Both", "new computer"},         // the new folder wins for the same level
        {"Mine", "older ana"},            // a user's own file of either folder wins over both computer-wide ones
        {"NewAna", "new ana"},
        {"OlderAna", "older ana"},
        {"Nobody", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(store.string(c.key), c.value) << c.key;
        EXPECT_EQ(store.isForced(c.key), c.value.has_value()) << c.key;
    }
}

}  // namespace
}  // namespace vantrel
