// The process table: entry names and name files parsed from text, a table read from a folder laid
// out like the system's, and the live table of this machine.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "platform/ProcessList.hpp"
#include "support/TreeBuilder.hpp"

namespace vantrel {
namespace {

// Only canonical decimals that fit an int are ids. A leading zero, a sign, a space, zero itself,
// or anything above 2147483647 is rejected.
TEST(ProcessListParsing, OnlyPositiveDecimalEntryNamesAreProcesses) {
    struct Case {
        std::string name;
        std::optional<int> pid;
    };
    const Case cases[] = {
        {"1", 1},         {"4242", 4242},   {"2147483647", 2147483647},
        {"0", {}},        {"007", {}},      {"", {}},
        {"self", {}},     {"12a", {}},      {"-5", {}},
        {"+5", {}},       {" 5", {}},       {"2147483648", {}},
        {"99999999999", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ProcessList::parseProcessID(c.name), c.pid) << "'" << c.name << "'";
}

// Exactly one trailing newline is removed. Each invalid byte is then replaced by its own
// replacement sequence, and a name left empty yields nothing.
TEST(ProcessListParsing, NameFileTextLosesItsNewlineAndKeepsValidUTF8) {
    struct Case {
        std::string text;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"clang\n", "clang"},
        {"make", "make"},
        {"swift-frontend\n", "swift-frontend"},
        {"with space\n", "with space"},
        {"\n", {}},
        {"", {}},
        // Only one newline belongs to the file format; a name could end in one itself.
        {"odd\n\n", "odd\n"},
        // Invalid bytes are replaced, valid multi-byte characters kept.
        {"caf\xC3\xA9\n", "caf\xC3\xA9"},
        {"a\xFF" "b\n", "a\xEF\xBF\xBD" "b"},
        {"\xC3\n", "\xEF\xBF\xBD"},
        {"\xED\xA0\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},  // an encoded surrogate is not UTF-8
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProcessList::parseProcessName(c.text), c.name) << ::testing::PrintToString(c.text);

    // Names are cut at 256 bytes.
    const std::string longName(300, 'n');
    // The 300-byte name loses its newline and is then cut to 256 bytes.
    EXPECT_EQ(ProcessList::parseProcessName(longName + "\n"), std::string(256, 'n'));
}

TEST(ProcessListTable, ReadsProcessFoldersAndTheirNamesFromARoot) {
    test::TemporaryFolder folder("process-table");
    test::TreeBuilder table(folder.path());
    table.file("1/comm", "init\n");
    table.file("42/comm", "clang\n");
    table.file("77/comm", "python3\n");
    table.folder("88");  // a process that ended while the table was read: no name file any more
    table.folder("self");
    table.folder("sys");
    table.file("uptime", "1.0 2.0\n");

    // Every numeric entry is listed even when it has no name file, while self, sys and uptime are
    // skipped because they are not numbers.
    auto ids = ProcessList::processIDs(folder.path());
    ASSERT_TRUE(ids.has_value());
    std::sort(ids->begin(), ids->end());
    EXPECT_EQ(*ids, (std::vector<int>{1, 42, 77, 88}));

    EXPECT_EQ(ProcessList::processName(folder.path(), 42), "clang");
    EXPECT_EQ(ProcessList::processName(folder.path(), 77), "python3");
    // An id whose folder lacks a name file, an absent id, zero and a negative id all give no name.
    EXPECT_EQ(ProcessList::processName(folder.path(), 88), std::nullopt);
    EXPECT_EQ(ProcessList::processName(folder.path(), 5), std::nullopt);
    EXPECT_EQ(ProcessList::processName(folder.path(), 0), std::nullopt);
    EXPECT_EQ(ProcessList::processName(folder.path(), -1), std::nullopt);
}

TEST(ProcessListTable, AnUnreadableOrEmptyTableIsNoReading) {
    test::TemporaryFolder folder("process-table");
    test::TreeBuilder table(folder.path());
    table.folder("empty");
    table.folder("only-other-things/self");
    EXPECT_EQ(ProcessList::processIDs(folder / "missing"), std::nullopt);
    // A table with no numeric entries gives nullopt rather than an empty list, just as a missing
    // path or a plain file does.
    EXPECT_EQ(ProcessList::processIDs(folder / "empty"), std::nullopt);
    EXPECT_EQ(ProcessList::processIDs(folder / "only-other-things"), std::nullopt);
    table.file("not-a-folder", "x");
    EXPECT_EQ(ProcessList::processIDs(folder / "not-a-folder"), std::nullopt);
}

TEST(ProcessListLive, ListsThisProcessUnderItsOwnName) {
    const auto ids = ProcessList::processIDs();
    ASSERT_TRUE(ids.has_value());
    EXPECT_NE(std::find(ids->begin(), ids->end(), static_cast<int>(getpid())), ids->end());
    const auto name = ProcessList::processName(static_cast<int>(getpid()));
    ASSERT_TRUE(name.has_value());
    // The system keeps the first 15 bytes of the program's file name.
    EXPECT_EQ(*name, std::string("vantrel_platform_tests").substr(0, 15));
}

TEST(ProcessListLive, NoApplicationCarriesABundleIdentifierHere) {
    // On this platform no running application reports a bundle identifier, so the list is empty.
    EXPECT_TRUE(ProcessList::runningApplicationBundleIDs().empty());
}

TEST(ProcessListFlatpak, SandboxDescriptionsGiveTheApplicationID) {
    const struct {
        const char* text;
        std::optional<std::string> id;
    } cases[] = {
        {"[Application]\nname=org.mozilla.firefox\nruntime=runtime/org.freedesktop.Platform/x86_64/23.08\n",
         "org.mozilla.firefox"},
        {"[Instance]\ninstance-id=12\n\n[Application]\nruntime=x\nname = com.slack.Slack \r\n", "com.slack.Slack"},
        {"# comment\n[Application]\nname=com.discordapp.Discord", "com.discordapp.Discord"},
        // A runtime sandbox names no application; a name outside the group is not the application's.
        {"[Runtime]\nname=org.freedesktop.Platform\n", std::nullopt},
        {"name=org.mozilla.firefox\n[Application]\nruntime=x\n", std::nullopt},
        {"[Application]\nname=firefox\n", std::nullopt},
        {"[Application]\nname=org..firefox\n", std::nullopt},
        {"[Application]\nname=org.mozilla.firefox/../../x\n", std::nullopt},
        {"[Application]\nname=1org.example.App\n", std::nullopt},
        {"[Application]\nname=\n", std::nullopt},
        {"", std::nullopt},
        {"[Application", std::nullopt},
    };
    // Only the name key inside [Application] counts, with spaces and a trailing CR trimmed. A name
    // without a dot, with an empty part, with path characters, starting with a digit, or empty is
    // rejected, and so is an unclosed group header.
    for (const auto& c : cases) EXPECT_EQ(ProcessList::parseFlatpakInfoName(c.text), c.id) << c.text;
}

TEST(ProcessListFlatpak, ControlGroupScopesGiveTheApplicationID) {
    const struct {
        const char* text;
        std::optional<std::string> id;
    } cases[] = {
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-flatpak-org.mozilla.firefox-2381.scope\n",
         "org.mozilla.firefox"},
        {"12:pids:/x\n0::/user.slice/app-flatpak-com.spotify.Client-77.scope\n", "com.spotify.Client"},
        {"0::/user.slice/app-gnome-firefox-2381.scope\n", std::nullopt},
        {"0::/user.slice/app-flatpak-org.mozilla.firefox.scope\n", std::nullopt},
        {"0::/user.slice/app-flatpak-org.mozilla.firefox-12ab.scope\n", std::nullopt},
        {"0::/user.slice/app-flatpak--12.scope\n", std::nullopt},
        {"0::/init.scope\n", std::nullopt},
        {"", std::nullopt},
    };
    // Only the scope segment app-flatpak-<id>-<decimal>.scope gives an id, and it may sit on any
    // line of the file. A missing or non-decimal suffix, an empty id, and other scope names all
    // give nothing.
    for (const auto& c : cases) EXPECT_EQ(ProcessList::parseFlatpakControlGroup(c.text), c.id) << c.text;
}

TEST(ProcessListFlatpak, RunningApplicationsAreProcessNamesAndSandboxIDs) {
    test::TemporaryFolder folder("process-table");
    test::TreeBuilder table(folder.path());
    table.file("1/comm", "systemd\n");
    table.file("1/cgroup", "0::/init.scope\n");
    table.file("300/comm", "firefox\n");
    table.file("300/root/.flatpak-info", "[Application]\nname=org.mozilla.firefox\n");
    // Another user's sandbox whose root cannot be entered: its scope still names it.
    table.file("400/comm", "Discord\n");
    table.file("400/cgroup", "0::/user.slice/app-flatpak-com.discordapp.Discord-5.scope\n");
    table.file("500/comm", "slack\n");
    table.folder("600");  // ended meanwhile
    // Either source alone is enough: process 300 has only the sandbox's info file, and process 400
    // has only its control-group line.
    EXPECT_EQ(ProcessList::flatpakApplicationID(folder.path(), 300), "org.mozilla.firefox");
    EXPECT_EQ(ProcessList::flatpakApplicationID(folder.path(), 400), "com.discordapp.Discord");
    EXPECT_EQ(ProcessList::flatpakApplicationID(folder.path(), 500), std::nullopt);
    EXPECT_EQ(ProcessList::flatpakApplicationID(folder.path(), 600), std::nullopt);
    // The result merges every process name with every sandbox id found in the table, in one set.
    EXPECT_EQ(ProcessList::runningApplicationIdentities(folder.path()),
              (std::set<std::string>{"systemd", "firefox", "org.mozilla.firefox", "Discord", "com.discordapp.Discord",
                                     "slack"}));
    // A missing table gives an empty set rather than an error.
    EXPECT_TRUE(ProcessList::runningApplicationIdentities(folder / "missing").empty());
}

TEST(ProcessListLive, RunningApplicationsIncludeThisProcess) {
    // The result is a set, so this process's truncated name appears exactly once however many
    // processes share it.
    EXPECT_EQ(ProcessList::runningApplicationIdentities().count(std::string("vantrel_platform_tests").substr(0, 15)), 1u);
}

}  // namespace
}  // namespace vantrel
