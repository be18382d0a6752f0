// Desktop entries come from packages, users and other programs: what parses, what is refused and
// why, and how Exec is split into the program and its arguments.
#include <gtest/gtest.h>

#include "platform/DesktopEntryFile.hpp"

namespace vantrel {
namespace {

// parse is strict: any malformed line refuses the whole file.
TEST(DesktopEntryFile, RefusesWhatIsNotAWellFormedEntry) {
    struct Row {
        const char* what;
        std::string text;
        bool parses;
    };
    // The NUL row is built with an explicit length of 25 because a literal passed as char pointer
    // would end at the embedded NUL and lose the rest.
    const std::vector<Row> rows = {
        {"plain entry", "[Desktop Entry]\nType=Application\nName=Sync\nExec=sync\n", true},
        {"comments, blank lines, CRLF, BOM", "\xEF\xBB\xBF# c\r\n\r\n[Desktop Entry]\r\nName=A\r\n", true},
        {"locale keys and a second group", "[Desktop Entry]\nName=A\nName[sr_RS@latin]=B\n[Desktop Action New]\nName=C\n", true},
        {"spaces around =", "[Desktop Entry]\nName = A\n", true},
        {"no final line feed", "[Desktop Entry]\nName=A", true},
        {"empty file", "", false},
        {"only comments", "# nothing\n", false},
        {"first group is another", "[Desktop Action x]\nName=A\n[Desktop Entry]\nName=B\n", false},
        {"key before any group", "Name=A\n[Desktop Entry]\n", false},
        {"line without =", "[Desktop Entry]\nName A\n", false},
        {"unclosed group", "[Desktop Entry\nName=A\n", false},
        {"key with underscore", "[Desktop Entry]\nX_Bad=1\n", false},
        {"empty key", "[Desktop Entry]\n=1\n", false},
        {"duplicate key", "[Desktop Entry]\nName=A\nName=B\n", false},
        {"duplicate group", "[Desktop Entry]\nName=A\n[Desktop Entry]\nName=B\n", false},
        {"invalid UTF-8", "[Desktop Entry]\nName=\xC3\x28\n", false},
        {"overlong UTF-8", "[Desktop Entry]\nName=\xC0\xAF\n", false},
        {"truncated UTF-8 at the end", "[Desktop Entry]\nName=\xE2\x82", false},
        {"NUL byte", std::string("[Desktop Entry]\nName=A\0B\n", 25), false},
        {"binary junk", "\x89PNG\r\n\x1a\n\x00\x00", false},
    };
    for (const auto& row : rows) {
        const auto parsed = DesktopEntryFile::parse(row.text);
        EXPECT_EQ(parsed.hasValue(), row.parses) << row.what;
        if (!parsed) {
            // Every refusal carries a description.
            EXPECT_FALSE(parsed.error().description.empty()) << row.what;
        }
    }
}

TEST(DesktopEntryFile, ReadsStringsBooleansAndLists) {
    const auto entry = DesktopEntryFile::parse(
        "[Desktop Entry]\nName=Two\\sWords\\\\x\nHidden=true\nTerminal=yes\nOnlyShowIn=GNOME;KDE;;X\\;Y;\n"
        "[Desktop Action New]\nName=Other\n");
    ASSERT_TRUE(entry.hasValue()) << entry.error().description;
    EXPECT_EQ(entry->string("Name"), "Two Words\\x");
    EXPECT_EQ(entry->raw("Name"), "Two\\sWords\\\\x");
    // The second argument names another group.
    EXPECT_EQ(entry->string("Name", "Desktop Action New"), "Other");
    EXPECT_EQ(entry->boolean("Hidden"), true);
    EXPECT_EQ(entry->boolean("Terminal"), std::nullopt);  // "yes" is not a boolean of the format
    EXPECT_EQ(entry->boolean("Missing"), std::nullopt);
    // The empty item is dropped and \; becomes a semicolon inside X;Y.
    EXPECT_EQ(entry->list("OnlyShowIn"), (std::vector<std::string>{"GNOME", "KDE", "X;Y"}));
    EXPECT_TRUE(entry->list("NotShowIn").empty());
    // Groups come back in file order.
    EXPECT_EQ(entry->groups(), (std::vector<std::string>{"Desktop Entry", "Desktop Action New"}));
}

// Field codes standing alone are dropped, one inside an argument leaves the rest ("--file="), and
// %% becomes %.
TEST(DesktopEntryFile, SplitsExecIntoArguments) {
    struct Row {
        const char* exec;
        std::optional<std::vector<std::string>> arguments;
    };
    const std::vector<Row> rows = {
        {"/usr/bin/sync --quiet", std::vector<std::string>{"/usr/bin/sync", "--quiet"}},
        {"sync %U", std::vector<std::string>{"sync"}},
        {"sync --file=%f --x", std::vector<std::string>{"sync", "--file=", "--x"}},
        {"\"/opt/My App/run\" --name \"a \\\"b\\\" \\$c\"", std::vector<std::string>{"/opt/My App/run", "--name", "a \"b\" $c"}},
        {"printf 100%%", std::vector<std::string>{"printf", "100%"}},
        {"  spaced\\s  out ", std::vector<std::string>{"spaced", "out"}},
        {"\"unclosed", std::nullopt},
        {"%F", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        const auto entry = DesktopEntryFile::parse(std::string("[Desktop Entry]\nExec=") + row.exec + "\n");
        ASSERT_TRUE(entry.hasValue()) << row.exec;
        // A lone field code or an empty Exec yields nullopt, since no program remains.
        EXPECT_EQ(entry->execArguments(), row.arguments) << row.exec;
        // program() is the first argument, nullopt whenever the split is.
        EXPECT_EQ(entry->program(), row.arguments ? std::optional<std::string>(row.arguments->front()) : std::nullopt) << row.exec;
    }
    // Without an Exec key there is no program.
    EXPECT_EQ(DesktopEntryFile::parse("[Desktop Entry]\nName=A\n")->program(), std::nullopt);
}

}  // namespace
}  // namespace vantrel
