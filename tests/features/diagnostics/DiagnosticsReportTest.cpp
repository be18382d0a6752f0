/*
 * Tests that DiagnosticsReport::generate turns a Sources bundle of injected readings into a fixed
 * plain-text report, and tests the SystemInfo helpers behind those readings. The fixture makes a
 * temporary home holding an operation log and an in-memory preference store. Its sources() pins
 * every reading, so the report can be compared byte for byte with head() followed by the policy
 * and log sections. Tests change the log file or the store before calling generate, which drives
 * the integrity and policy rows. Other tests compare systemSources' startup volume with
 * DiskScanner's own readings, and check version parsing, administrator groups and os-release
 * parsing against sh.
 */
#include "features/diagnostics/DiagnosticsReport.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/OperationLog.hpp"
#include "platform/SystemInfo.hpp"
#include "support/OperationLogFixture.hpp"
#include "support/Unprivileged.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using plist::Value;

class DiagnosticsReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so after the call pattern holds the name of the
        // folder it created.
        char pattern[] = "/tmp/vantrel-diagnostics-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        logPath = root + "/Library/Logs/Vantrel/operations.log";
        // The log's folder must exist before OperationLog is built on logPath.
        fs::create_directories(root + "/Library/Logs/Vantrel");
        log = std::make_unique<OperationLog>(logPath, true);
        store = std::make_shared<InMemoryPreferenceStore>();
    }
    void TearDown() override { fs::remove_all(root); }

    DiagnosticsReport::Sources sources() {
        DiagnosticsReport::Sources s;
        // This instant is the one the "Generated:" line in head() expects, so the timestamp row is
        // fixed.
        s.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1738314900)); };
        // The policy reads the same store the tests fill. Keys set with store->force appear under
        // "Administrator policy", while keys set with store->set appear only in the Settings rows.
        s.policy = [this] { return ManagedPolicy(store, true); };
        // The lambda returns a reference to the fixture's log, so the report reads whatever the
        // test has appended or rewritten on disk.
        s.log = [this]() -> OperationLog& { return *log; };
        s.systemVersion = [] { return std::string("6.1.0"); };
        s.hardwareModel = [] { return std::string("unknown"); };
        s.processorCount = [] { return int64_t{8}; };
        // 17,179,869,184 bytes is shown in decimal gigabytes to two places, 17.18 GB.
        s.physicalMemory = [] { return int64_t{17'179'869'184}; };
        s.isAdministrator = [] { return true; };
        s.launchAtLogin = [] { return false; };
        s.fullDiskAccess = [] { return true; };
        s.deniedFolders = [] { return std::vector<std::string>{}; };
        s.startupVolume = [] {
            // The fields are name, total and free bytes; the report rounds them to "250 GB free of
            // 1 TB" in decimal units.
            return std::optional<DiskScanner::VolumeInfo>({"Data", 1'000'000'000'000, 250'000'000'000});
        };
        s.exclusionCount = [] { return int64_t{2}; };
        // The report wants the PreferenceStore base, so the in-memory store is upcast while still
        // being shared with the test.
        s.store = [this] { return std::static_pointer_cast<PreferenceStore>(store); };
        return s;
    }

    // Flushing leaves three lines on disk before any test reads the file back, which the tests
    // that rewrite it assert.
    void appendThree() {
        for (int n = 1; n <= 3; ++n) log->append(test::sampleLogEntry(n));
        log->flush();
    }

    // Holds the sections up to Settings, which every fixture test shares. Tests append the policy
    // and log sections, or patch single rows with replace.
    std::string head() const {
        return "Vantrel diagnostics\n"
               "Generated: 2025-01-31T09:15:00Z\n"
               "\n== App ==\n"
               "Version: 2.4.1 (241)\n"
               "macOS: 6.1.0\n"
               "Hardware: unknown\n"
               "Processors: 8\n"
               "Memory: 17.18 GB\n"
               "Administrator account: yes\n"
               "Launch at login: off\n"
               "\n== Access ==\n"
               "Full Disk Access: granted\n"
               "Folders the system is blocking: none\n"
               "\n== Storage ==\n"
               "Startup disk: 250 GB free of 1 TB\n"
               "\n== Settings ==\n"
               "Operation log: on\n"
               "Operation log file: " + logPath + "\n"
               "User exclusions: 2\n"
               "Developer tools: off\n"
               "Background scan (hours): 0\n";
    }

    std::string root;
    std::string logPath;
    std::unique_ptr<OperationLog> log;
    // Shared, because sources() hands it to both the policy and the store readings.
    std::shared_ptr<InMemoryPreferenceStore> store;
};

TEST_F(DiagnosticsReportTest, AnUnmanagedMachineWithAnIntactLog) {
    appendThree();
    EXPECT_EQ(DiagnosticsReport::generate("2.4.1", "241", sources()),
              head() +
                  "\n== Administrator policy ==\n"
                  "Managed: no\n"
                  "\n== Operation log ==\n"
                  "Operations recorded: 3\n"
                  "Moved to Trash: 1 KB\n"
                  "Permanently removed: 0 KB\n"
                  "Integrity: intact (2 verified, 1 unchained)\n"
                  "Last 500 entries: success 3, failed 0, skipped 0, dryRun 0\n");
}

// The forced DisabledFeatures are listed in the report sorted, as "clean, uninstall", not in the
// order they were stored.
TEST_F(DiagnosticsReportTest, AManagedPolicyAndALogWithItsLastLineRemoved) {
    store->force("DisabledFeatures", Value(plist::Array{Value("uninstall"), Value("clean")}));
    store->force("ForceOperationLog", Value(true));
    store->force("ProtectedPaths", Value(plist::Array{Value("/srv/data")}));
    store->set("Vantrel.developerToolsEnabled", Value(true));
    store->set("Vantrel.scheduledScanIntervalHours", Value(int64_t{12}));
    appendThree();
    // Remove the last line by hand: the totals file still names it.
    auto lines = test::splitLines(test::readFileBytes(logPath));
    ASSERT_EQ(lines.size(), 3u);
    // Dropping the third line leaves the totals at 3 operations, while the last-500 count reads
    // only the 2 lines left. The integrity row reports entries missing at an end.
    test::writeFileBytes(logPath, lines[0] + "\n" + lines[1] + "\n");

    auto expected = head();
    // 20 is the length of "Developer tools: off"; likewise 26 on the next line is the length of
    // "Background scan (hours): 0".
    expected.replace(expected.find("Developer tools: off"), 20, "Developer tools: on");
    expected.replace(expected.find("Background scan (hours): 0"), 26, "Background scan (hours): 12");
    EXPECT_EQ(DiagnosticsReport::generate("2.4.1", "241", sources()),
              expected +
                  "\n== Administrator policy ==\n"
                  "Managed: yes\n"
                  "Disabled features: clean, uninstall\n"
                  "Protected paths: 1\n"
                  "Protected bundle prefixes: 0\n"
                  "Force operation log: yes\n"
                  "Automatic updates disabled: no\n"
                  "Privileged tools disabled: no\n"
                  "Network lookups disabled: no\n"
                  "Scheduled scan (hours): not set\n"
                  "Launch at login: not set\n"
                  "Organisation: not set\n"
                  "Support contact: not set\n"
                  "\n== Operation log ==\n"
                  "Operations recorded: 3\n"
                  "Moved to Trash: 1 KB\n"
                  "Permanently removed: 0 KB\n"
                  "Integrity: entries missing from the start or end\n"
                  "Last 500 entries: success 2, failed 0, skipped 0, dryRun 0\n");
}

TEST_F(DiagnosticsReportTest, ABrokenChainAndAMissingStartupVolume) {
    store->force("ScheduledScanIntervalHours", Value(int64_t{24}));
    store->force("LaunchAtLogin", Value(false));
    store->force("OrganisationName", Value("Quillmere Ltd"));
    store->force("SupportContact", Value("it@example.org"));
    appendThree();
    auto lines = test::splitLines(test::readFileBytes(logPath));
    ASSERT_EQ(lines.size(), 3u);
    const auto at = lines[1].find("item-2");
    ASSERT_NE(at, std::string::npos);
    // The swap keeps the line's length but changes the second entry's content. The report is then
    // expected to name entry 3, the one after it, as broken.
    lines[1].replace(at, 6, "item-9");
    test::writeFileBytes(logPath, lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n");

    auto s = sources();
    // With no startup volume, the Storage heading is followed directly by Settings (checked
    // below).
    s.startupVolume = [] { return std::optional<DiskScanner::VolumeInfo>(); };
    s.deniedFolders = [] { return std::vector<std::string>{"Desktop", "Documents"}; };
    s.fullDiskAccess = [] { return false; };
    const auto report = DiagnosticsReport::generate("2.4.1", "241", s);
    EXPECT_NE(report.find("\n== Storage ==\n\n== Settings ==\n"), std::string::npos) << "no startup disk row";
    EXPECT_NE(report.find("Full Disk Access: not granted\nFolders the system is blocking: Desktop, Documents\n"),
              std::string::npos);
    EXPECT_NE(report.find("Scheduled scan (hours): 24\nLaunch at login: forced off\nOrganisation: Quillmere Ltd\n"
                          "Support contact: it@example.org\n"),
              std::string::npos);
    // On failure, the whole report is printed to show which integrity row came out.
    EXPECT_NE(report.find("Integrity: BROKEN at entry 3\n"), std::string::npos) << report;
}

// The machine's report shows the startup volume exactly as the disk scanner's storage overview
// does; a second reading of the root file system would drift from it (name, free-space rule). The
// free space moves whenever something else writes, and may move away and back between two
// readings, so the free space is compared only in a round where all three readings agree; a
// report that counted free space by another rule never agrees, and fails after 1000 rounds.
TEST(DiagnosticsReportSources, TheStartupDiskIsTheDiskScannersReading) {
    const auto sources = DiagnosticsReport::systemSources();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto before = DiskScanner::startupVolumeInfo();
        const auto reported = sources.startupVolume();
        const auto after = DiskScanner::startupVolumeInfo();
        // Both sides must agree on whether any startup volume exists before their fields can be
        // compared.
        ASSERT_EQ(reported.has_value(), before.has_value());
        if (!before) return;  // no startup volume to show: both say so
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(reported->name, before->name);
        EXPECT_EQ(reported->totalBytes, before->totalBytes);
        // This round is accepted only when free space held still across the two scanner readings
        // and the report matched them. Otherwise the loop tries again.
        if (before->freeBytes == after->freeBytes && reported->freeBytes == before->freeBytes) return;
    }
    FAIL() << "the reported free space never agreed with the disk scanner's readings around it in 1000 rounds";
}

// The superuser administers the machine whatever its groups; an account outside the administrator
// groups (nobody, with no supplementary groups) does not.
TEST(SystemInfo, TheSuperuserIsAnAdministratorAndNobodyIsNot) {
    if (test::runningAsRoot()) { EXPECT_TRUE(SystemInfo::isAdministrator()); }
    // The check runs in a child under an unprivileged account, and comes back as "yes" or "no"
    // text.
    const auto r = test::runUnprivileged([] { return std::string(SystemInfo::isAdministrator() ? "yes" : "no"); });
    ASSERT_TRUE(r.completed) << r.output;
    if (test::runningAsRoot()) { EXPECT_EQ(r.output, "no"); }
}

TEST(SystemInfo, VersionNumbersAndAdministratorGroups) {
    // Anything after the third number, such as "-18-amd64", is ignored. A two-part version leaves
    // patch at 0, and unparsable text gives 0.
    const auto v = SystemInfo::parseVersion("6.1.0-18-amd64");
    EXPECT_EQ(v.major, 6);
    EXPECT_EQ(v.minor, 1);
    EXPECT_EQ(v.patch, 0);
    const auto two = SystemInfo::parseVersion("5.15");
    EXPECT_EQ(two.minor, 15);
    EXPECT_EQ(two.patch, 0);
    EXPECT_EQ(SystemInfo::parseVersion("garbage").major, 0);
    // Membership in sudo or wheel is enough, but adm is not, and an empty group list is never an
    // administrator.
    EXPECT_TRUE(SystemInfo::isAdministrator({"users", "sudo"}));
    EXPECT_TRUE(SystemInfo::isAdministrator({"wheel"}));
    EXPECT_FALSE(SystemInfo::isAdministrator({"users", "adm"}));
    EXPECT_FALSE(SystemInfo::isAdministrator({}));
}

TEST_F(DiagnosticsReportTest, ALinuxMachineNamesItsDistributionAndTheMissingPrivacyRecords) {
    appendThree();
    auto s = sources();
    // Naming a distribution puts it before the kernel version on the "macOS:" row. A system that
    // keeps no local network records gets an extra row under Access.
    s.distribution = [] { return std::optional<std::string>("Debian GNU/Linux 12 (bookworm)"); };
    s.keepsLocalNetworkRecords = [] { return false; };
    auto expected = head();
    // 12 is the length of "macOS: 6.1.0".
    expected.replace(expected.find("macOS: 6.1.0"), 12, "macOS: Debian GNU/Linux 12 (bookworm), kernel 6.1.0");
    // 37 is the length of "Folders the system is blocking: none\n", newline included.
    expected.replace(expected.find("Folders the system is blocking: none\n"), 37,
                     "Folders the system is blocking: none\nLocal Network privacy: a macOS feature; this system keeps no records\n");
    const auto report = DiagnosticsReport::generate("2.4.1", "241", s);
    // Only the prefix is compared, since the policy and log sections follow it.
    EXPECT_EQ(report.substr(0, expected.size()), expected);
    // Without a distribution the row stays the version alone.
    s.distribution = [] { return std::optional<std::string>(); };
    EXPECT_NE(DiagnosticsReport::generate("2.4.1", "241", s).find("\nmacOS: 6.1.0\n"), std::string::npos);
}

TEST(SystemInfo, DistributionNameFromOsRelease) {
    struct Row {
        const char* what;
        const char* text;
        std::optional<std::string> name;
    };
    // The cases show the order used: PRETTY_NAME first, else NAME with VERSION, else NAME with
    // VERSION_ID. Single or double quotes are stripped, escapes apply inside double quotes, and
    // control characters are dropped. An empty PRETTY_NAME with no NAME gives no name.
    const std::vector<Row> rows = {
        {"pretty name", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"name and version", "NAME=Fedora\nVERSION=\"39 (Workstation Edition)\"\n", "Fedora 39 (Workstation Edition)"},
        {"name and version id", "# comment\nNAME='Arch Linux'\nVERSION_ID=rolling\n", "Arch Linux rolling"},
        {"name only", "NAME=Gentoo\n", "Gentoo"},
        {"escapes in double quotes", "PRETTY_NAME=\"My \\\"Linux\\\" \\$1\"\n", "My \"Linux\" $1"},
        {"control characters dropped", "PRETTY_NAME=\"A\tB\x1b[31m\"\n", "AB[31m"},
        {"nothing usable", "ID=debian\nPRETTY_NAME=\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(SystemInfo::distributionName(row.text), row.name) << row.what;

    char pattern[] = "/tmp/vantrel-os-release-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string file = std::string(pattern) + "/os-release";
    test::writeFileBytes(file, "PRETTY_NAME=\"Fixture OS 1\"\n");
    EXPECT_EQ(SystemInfo::distribution(file), "Fixture OS 1");
    // A file that does not exist gives no name rather than an error.
    EXPECT_EQ(SystemInfo::distribution(std::string(pattern) + "/missing"), std::nullopt);
    fs::remove_all(pattern);
    // This machine's own file, as `sh` reads it.
    if (fs::exists("/etc/os-release")) {
        // sh sources the file and prints PRETTY_NAME, giving a reading that does not depend on the
        // parser under test.
        FILE* pipe = ::popen(". /etc/os-release && printf %s \"$PRETTY_NAME\"", "r");
        ASSERT_NE(pipe, nullptr);
        char buffer[512] = {};
        // Reading at most sizeof buffer - 1 bytes leaves the zeroed last byte in place, and n
        // gives the exact length for the comparison.
        const size_t n = std::fread(buffer, 1, sizeof buffer - 1, pipe);
        ::pclose(pipe);
        ASSERT_GT(n, 0u);
        EXPECT_EQ(SystemInfo::distribution(), std::string(buffer, n));
    }
}

}  // namespace
}  // namespace vantrel
