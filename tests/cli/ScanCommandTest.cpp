// The scan command: the report built from plans, its text and JSON forms, the administrator's
// switch, and the built program scanning fixture homes end to end without changing anything.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "cli/CliHarness.hpp"
#include "cli/ScanCommand.hpp"
#include "core/ByteSizeFormatter.hpp"
#include "platform/Paths.hpp"
#include "support/FileDates.hpp"
#include "support/FixtureHome.hpp"
#include "support/TreeBuilder.hpp"

namespace vantrel {
namespace {

using Section = CleanScanner::Section;
using Plan = SafeFileDeleter::Plan;
using Item = SafeFileDeleter::Item;
using Clock = std::chrono::system_clock;

// Checks the scan command's report at two levels. cli::ScanReport::make turns a map from sections
// to SafeFileDeleter plans into totals and per-section rows, which text() and json() render;
// planOf builds such plans from plain sizes. End-to-end tests fill a FixtureHome and a TMPDIR
// folder with files in known sections and predict each section's bytes from allocated sizes. They
// then run the built program and compare its output exactly. treeState snapshots both trees before
// and after the run to show the scan changed nothing. accessNote closes the text when full-disk
// access is reported as missing.
const std::string accessNote =
    "Note: this terminal doesn't have Full Disk Access, so some locations were not readable.\n";

// Only the listed sizes count as reclaimable items, numbered from 1. Protected entries have size 0
// and the protected flag set; missing entries have size 0 and the flag clear.
Plan planOf(std::vector<int64_t> sizes, int protectedCount = 0, int missingCount = 0) {
    std::vector<Item> items, protectedItems, missing;
    int n = 0;
    for (const int64_t size : sizes)
        items.emplace_back("/fixture/item" + std::to_string(++n), size, SafeFileDeleter::Category::cache, false);
    for (int i = 0; i < protectedCount; ++i)
        protectedItems.emplace_back("/fixture/protected" + std::to_string(i), 0, SafeFileDeleter::Category::cache, true);
    for (int i = 0; i < missingCount; ++i)
        missing.emplace_back("/fixture/missing" + std::to_string(i), 0, SafeFileDeleter::Category::cache, false);
    return Plan(items, protectedItems, missing);
}

TEST(ScanText, NameColumnIsTwentySixCharacters) {
    const struct {
        std::string name;
        std::string column;
    } cases[] = {
        {"Trash", "Trash" + std::string(21, ' ')},
        {"Logs & Temporary Files", "Logs & Temporary Files    "},
        {"", std::string(26, ' ')},
        {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvwxyz"},
        {"abcdefghijklmnopqrstuvwxyz and more", "abcdefghijklmnopqrstuvwxyz"},
        // Characters, not bytes: "é" is one character of two bytes.
        {"Caf\xC3\xA9", "Caf\xC3\xA9" + std::string(22, ' ')},
        {std::string(25, 'x') + "\xC3\xA9\xC3\xA9", std::string(25, 'x') + "\xC3\xA9"},
    };
    // Names are padded or cut to 26 UTF-8 characters, not bytes. For example, 25 "x" followed by
    // two "é" is 27 characters, so it is cut to 25 "x" and one "é", which is 27 bytes.
    for (const auto& c : cases) EXPECT_EQ(cli::sectionNameColumn(c.name), c.column) << c.name;
    // Every display name must fit in 26 bytes, which is stricter than 26 characters, so none is
    // cut.
    for (const Section s : CleanScanner::allSections)
        EXPECT_LE(std::string(CleanScanner::displayName(s)).size(), 26u) << CleanScanner::id(s);
}

TEST(ScanReportForm, TextListsSectionsWithItemsAndEndsWithTheAccessNote) {
    const std::map<Section, Plan> plans = {
        {Section::userAppCache, planOf({12'288, 4'096}, 0, 3)},
        {Section::browserCache, planOf({})},
        {Section::devTools, planOf({}, 2)},  // only protected items: not a line of its own
        {Section::systemLogs, planOf({8'192}, 1)},
        {Section::trash, planOf({1'500'000})},
        // appSpecificCache and recentItems missing: the scan stopped before them
    };
    const auto generated = Clock::time_point(std::chrono::seconds(1'740'821'400));  // 2025-03-01T09:30:00Z
    const auto report = cli::ScanReport::make(plans, generated, "studio", false);

    // Only reclaimable items count: 2 in userAppCache, 1 in systemLogs and 1 in trash. Protected
    // and missing entries are left out.
    EXPECT_EQ(report.totalItems, 4);
    EXPECT_EQ(report.totalBytes, 12'288 + 4'096 + 8'192 + 1'500'000);
    // All seven sections are present, including the two with no plan at all.
    ASSERT_EQ(report.sections.size(), 7u);
    // Only sections with items get a line. User App Cache sums 12,288 and 4,096 bytes to 16,384,
    // printed as "16 KB". Counts keep "items" even for one.
    EXPECT_EQ(report.text(), "Reclaimable: " + ByteSizeFormatter::format(report.totalBytes) + " in 4 items\n" +
                                 "  User App Cache             16 KB  (2 items)\n"
                                 "  Logs & Temporary Files     8 KB  (1 items)\n"
                                 "  Trash                      " + ByteSizeFormatter::format(1'500'000) +
                                 "  (1 items)\n" + accessNote);

    const auto json = report.json();
    // JSON lists every section in a fixed order and reports protected items, but has no count of
    // missing entries.
    const nlohmann::json expected = {
        {"fullDiskAccess", false},
        {"generatedAt", "2025-03-01T09:30:00Z"},
        {"host", "studio"},
        {"totalBytes", 1'524'576},
        {"totalItems", 4},
        {"sections",
         {
             {{"id", "userAppCache"}, {"name", "User App Cache"}, {"items", 2}, {"protectedItems", 0}, {"bytes", 16'384}},
             {{"id", "browserCache"}, {"name", "Browser Cache"}, {"items", 0}, {"protectedItems", 0}, {"bytes", 0}},
             {{"id", "devTools"}, {"name", "Developer Tools"}, {"items", 0}, {"protectedItems", 2}, {"bytes", 0}},
             {{"id", "systemLogs"}, {"name", "Logs & Temporary Files"}, {"items", 1}, {"protectedItems", 1}, {"bytes", 8'192}},
             {{"id", "appSpecificCache"}, {"name", "App-Specific Cache"}, {"items", 0}, {"protectedItems", 0}, {"bytes", 0}},
             {{"id", "trash"}, {"name", "Trash"}, {"items", 1}, {"protectedItems", 0}, {"bytes", 1'500'000}},
             {{"id", "recentItems"}, {"name", "Recent Items"}, {"items", 0}, {"protectedItems", 0}, {"bytes", 0}},
         }},
    };
    EXPECT_EQ(json, expected) << json.dump(2);

    // With full-disk access there is no note; with nothing at all there is the zero line alone.
    const auto granted = cli::ScanReport::make({}, generated, "studio", true);
    EXPECT_EQ(granted.text(), "Reclaimable: 0 KB in 0 items\n");
    EXPECT_EQ(cli::ScanReport::make({}, generated, "studio", false).text(), "Reclaimable: 0 KB in 0 items\n" + accessNote);
}

TEST(ScanReportForm, HostIsNeverEmpty) {
    const std::string host = cli::scanHostName();
    EXPECT_FALSE(host.empty());
    // What the machine says of itself, read here without the code under test: the pretty name an
    // administrator set, else the kernel's node name.
    std::string expected;
    std::ifstream machineInfo("/etc/machine-info");
    for (std::string line; std::getline(machineInfo, line);) {
        // Only lines starting with PRETTY_HOSTNAME= are read. The 16 characters of that prefix are
        // dropped, and a later matching line overrides an earlier one.
        if (line.rfind("PRETTY_HOSTNAME=", 0) != 0) continue;
        expected = line.substr(16);
        // A value wrapped in a pair of matching single or double quotes loses them.
        if (expected.size() >= 2 && (expected.front() == '"' || expected.front() == '\'') && expected.back() == expected.front()) {
            expected = expected.substr(1, expected.size() - 2);
        }
    }
    if (!expected.empty() && expected.find('\\') != std::string::npos) GTEST_SKIP() << "a pretty name with escapes";
    // Without a pretty name the expectation is the node name, or "localhost" when that is empty.
    if (expected.empty()) {
        utsname node{};
        ASSERT_EQ(::uname(&node), 0);
        expected = node.nodename[0] != '\0' ? node.nodename : "localhost";
    }
    EXPECT_EQ(host, expected);
}

TEST(ScanCommand, DisabledByTheAdministratorForTextAndJSON) {
    // Every spelling of "clean" disables the scan, even listed after another feature, in both
    // output forms. Each time the status is 3, stdout is empty and the message is on stderr.
    for (const auto& feature : {"Clean", "CLEAN", "clean"}) {
        for (const bool json : {false, true}) {
            auto store = std::make_shared<InMemoryPreferenceStore>();
            store->force("DisabledFeatures", plist::Value::strings({"duplicates", feature}));
            std::vector<std::string> arguments = {"scan"};
            if (json) arguments.push_back("--json");
            const auto r = test::runCli(arguments, store);
            EXPECT_EQ(r.status, 3) << feature << json;
            EXPECT_EQ(r.out, "") << feature << json;
            EXPECT_EQ(r.err, "Clean is disabled by your organisation.\n") << feature << json;
        }
    }
}

// Everything about the items of a tree that a write could change.
std::map<std::string, std::string> treeState(const std::string& root) {
    namespace fs = std::filesystem;
    // Maps each path under root to its file type and permission bits, plus the size and
    // modification time of regular files and the modification time of folders. Comparing two maps
    // therefore shows any entry added, removed or changed. symlink_status reports a link itself
    // rather than its target.
    std::map<std::string, std::string> state;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none);
         it != fs::recursive_directory_iterator(); ++it) {
        const auto status = it->symlink_status();
        std::string line = std::to_string(static_cast<int>(status.type())) + " " +
                           std::to_string(static_cast<unsigned>(status.permissions()));
        if (status.type() == fs::file_type::regular)
            line += " " + std::to_string(it->file_size()) + " " +
                    std::to_string(fs::last_write_time(it->path()).time_since_epoch().count());
        if (status.type() == fs::file_type::directory)
            line += " " + std::to_string(fs::last_write_time(it->path()).time_since_epoch().count());
        state[it->path().string()] = line;
    }
    return state;
}

// A user's home with something in most sections, plus the temporary folder the program is given.
// Nothing in the developer section: live detection would see the build that runs these tests.
struct ScannedHome {
    test::FixtureHome home;
    test::TemporaryFolder temporary{"scan-tmpdir"};
    std::map<std::string, std::string> environment;

    ScannedHome() {
        auto& t = home.tree();
        t.fileOfSize("Library/Caches/com.example.editor/cache.db", 40'000);
        t.fileOfSize("Library/Caches/org.example.viewer/thumbs/1", 10'000);
        t.fileOfSize("Library/Caches/com.apple.Music/x", 20'000);  // the system's own: not offered
        t.fileOfSize("Library/Caches/Google/Chrome/Default/Cache/data_0", 1'200'000);
        t.fileOfSize("Library/Logs/com.example.app/app.log", 3'000);
        t.fileOfSize("Library/Logs/Vantrel/operations.log", 9'000);  // our own: not offered
        t.fileOfSize("Library/Application Support/discord/Cache/f_000001", 25'000);
        t.fileOfSize(".Trash/thrown away.txt", 5'000);
        t.file(".Trash/.DS_Store", "x");
        test::TreeBuilder tmp(temporary.path());
        tmp.fileOfSize("stale/blob", 6'000);
        tmp.fileOfSize("fresh.part", 6'000);
        // The stale folder and its file are both set five days old. fresh.part keeps the current
        // time, and the expected log bytes below include only the stale folder.
        const auto old = Clock::now() - std::chrono::hours(24 * 5);
        test::setModificationTime(temporary / "stale/blob", old);
        test::setModificationTime(temporary / "stale", old);
        environment = {{"TMPDIR", temporary.path()}};
    }

    // Sums allocated bytes rather than the sizes written, so predictions match what the scan
    // measures on this file system.
    int64_t allocated(const std::string& path) const { return test::findAllocatedBytesOfRegularFiles(path); }
};

TEST(ScanCommandProgram, PrintsTheReportOfTheUsersHome) {
    ScannedHome fixture;
    const auto& home = fixture.home;
    // Expected bytes per section. The system's own cache, the app's own log and the Trash's
    // .DS_Store are not included, and the items add up to 2 + 1 + 2 + 1 + 1 = 7.
    const int64_t userApp = fixture.allocated(home / "Library/Caches/com.example.editor") +
                            fixture.allocated(home / "Library/Caches/org.example.viewer");
    const int64_t browser = fixture.allocated(home / "Library/Caches/Google/Chrome");
    const int64_t logs = fixture.allocated(home / "Library/Logs/com.example.app") +
                         fixture.allocated(fixture.temporary / "stale");
    const int64_t app = fixture.allocated(home / "Library/Application Support/discord/Cache");
    const int64_t trash = fixture.allocated(home / ".Trash/thrown away.txt");
    const int64_t total = userApp + browser + logs + app + trash;
    ASSERT_GT(userApp, 0);
    ASSERT_GT(trash, 0);
    // Snapshots are taken before either run, so the final comparison covers both the text and the
    // JSON scans.
    const auto before = treeState(fixture.home.path());
    const auto temporaryBefore = treeState(fixture.temporary.path());

    const auto text = home.run(VANTREL_CLI_PATH, {"scan"}, fixture.environment);
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.err, "");
    using ByteSizeFormatter::format;
    EXPECT_EQ(text.out, "Reclaimable: " + format(total) + " in 7 items\n" +
                            "  User App Cache             " + format(userApp) + "  (2 items)\n" +
                            "  Browser Cache              " + format(browser) + "  (1 items)\n" +
                            "  Logs & Temporary Files     " + format(logs) + "  (2 items)\n" +
                            "  App-Specific Cache         " + format(app) + "  (1 items)\n" +
                            "  Trash                      " + format(trash) + "  (1 items)\n");

    // Floored to whole seconds so that a report generated in the same second as the start does not
    // compare as earlier.
    const auto started = std::chrono::floor<std::chrono::seconds>(Clock::now());
    const auto json = home.run(VANTREL_CLI_PATH, {"scan", "--json"}, fixture.environment);
    const auto finished = Clock::now();
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.err, "");
    const auto parsed = nlohmann::json::parse(json.out);
    const std::string generatedAt = parsed.at("generatedAt");
    // 2025-03-01T09:30:00Z: whole seconds in UTC.
    ASSERT_THAT(generatedAt, ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"));
    // The fixed-width timestamp format lets plain string comparison order times correctly.
    EXPECT_GE(generatedAt, cli::isoDate(started));
    EXPECT_LE(generatedAt, cli::isoDate(finished));
    // Keys are in sorted order, with no protected items, since the fixture home has none.
    auto section = [](const char* id, const char* name, int items, int64_t bytes) {
        return nlohmann::json{{"bytes", bytes}, {"id", id}, {"items", items}, {"name", name}, {"protectedItems", 0}};
    };
    const nlohmann::json expected = {
        {"fullDiskAccess", true},
        {"generatedAt", generatedAt},
        {"host", cli::scanHostName()},
        {"sections",
         {section("userAppCache", "User App Cache", 2, userApp), section("browserCache", "Browser Cache", 1, browser),
          section("devTools", "Developer Tools", 0, 0), section("systemLogs", "Logs & Temporary Files", 2, logs),
          section("appSpecificCache", "App-Specific Cache", 1, app), section("trash", "Trash", 1, trash),
          section("recentItems", "Recent Items", 0, 0)}},
        {"totalBytes", total},
        {"totalItems", 7},
    };
    // Byte for byte: sorted keys, the emitter's layout, one newline at the end.
    EXPECT_EQ(json.out, expected.dump(2) + "\n");

    // Scanning wrote nothing: not in the home, not in the temporary folder.
    EXPECT_EQ(treeState(fixture.home.path()), before);
    EXPECT_EQ(treeState(fixture.temporary.path()), temporaryBefore);
}

TEST(ScanCommandProgram, NothingReclaimableIsAZeroLine) {
    // An empty fixture home, with an empty temporary folder as TMPDIR.
    test::FixtureHome home;
    test::TemporaryFolder temporary("scan-tmpdir");
    const std::map<std::string, std::string> environment = {{"TMPDIR", temporary.path()}};
    const auto before = treeState(home.path());

    const auto text = home.run(VANTREL_CLI_PATH, {"scan"}, environment);
    EXPECT_EQ(text.status, 0) << text.err;
    // No full-disk-access gate on this system: no note about it.
    EXPECT_EQ(text.out, "Reclaimable: 0 KB in 0 items\n");
    EXPECT_EQ(text.err, "");

    const auto json = home.run(VANTREL_CLI_PATH, {"scan", "--json"}, environment);
    EXPECT_EQ(json.status, 0) << json.err;
    const auto parsed = nlohmann::json::parse(json.out);
    EXPECT_EQ(parsed.at("totalBytes"), 0);
    EXPECT_EQ(parsed.at("totalItems"), 0);
    EXPECT_EQ(parsed.at("fullDiskAccess"), true);
    // All seven sections are listed in the fixed order, each with zero items, zero bytes and zero
    // protected items.
    ASSERT_EQ(parsed.at("sections").size(), 7u);
    std::vector<std::string> ids;
    for (const auto& s : parsed.at("sections")) {
        ids.push_back(s.at("id"));
        EXPECT_EQ(s.at("items"), 0);
        EXPECT_EQ(s.at("bytes"), 0);
        EXPECT_EQ(s.at("protectedItems"), 0);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"userAppCache", "browserCache", "devTools", "systemLogs",
                                             "appSpecificCache", "trash", "recentItems"}));
    // The empty home is unchanged after both runs.
    EXPECT_EQ(treeState(home.path()), before);

}

}  // namespace
}  // namespace vantrel
