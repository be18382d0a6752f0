// Desktop entries as a desktop reads them: the one group that counts, escapes, the booleans that keep
// an entry out of the menu, and the program an Exec line starts.
#include <gtest/gtest.h>

#include "platform/DesktopEntry.hpp"

namespace vantrel {
namespace {

// This parser is lenient: spaces around = are trimmed, a repeated key keeps its first value, lines
// without = are skipped, and the action group is not read.
TEST(DesktopEntry, ReadsTheDesktopEntryGroupOnly) {
    const auto entry = DesktopEntry::parse(
        "# a comment\n"
        "[Desktop Entry]\n"
        "Type = Application\n"
        "Name=Text Editor\n"
        "Name[de]=Texteditor\n"
        "Exec=editor --new-window %U\n"
        "Icon=accessories-text-editor\n"
        "NoDisplay=false\n"
        "Name=Second Name\n"
        "not a key line\n"
        "\n"
        "[Desktop Action new]\n"
        "Name=New Window\n"
        "Exec=editor --other\n");
    ASSERT_TRUE(entry) << entry.error().description;
    EXPECT_EQ(entry->type, "Application");
    EXPECT_EQ(entry->name, "Text Editor");  // the first of two, never the translation or the action's
    EXPECT_EQ(entry->exec, "editor --new-window %U");
    EXPECT_EQ(entry->icon, "accessories-text-editor");
    EXPECT_FALSE(entry->noDisplay);
    EXPECT_FALSE(entry->hidden);
    // Localized keys are not stored.
    EXPECT_FALSE(entry->keys.count("Name[de]"));
}

// Refused: no group, another group first, Name or Type missing, an unclosed header.
TEST(DesktopEntry, RefusesDocumentsThatAreNoEntry) {
    const char* cases[] = {
        "",
        "Type=Application\nName=No group\n",
        "[Desktop Action x]\nType=Application\nName=Wrong group\n",
        "[Desktop Entry]\nName=No type\n",
        "[Desktop Entry]\nType=Application\n",
        "[Desktop Entry\nType=Application\nName=Unclosed header\n",
    };
    for (const char* text : cases) EXPECT_FALSE(DesktopEntry::parse(text)) << text;
    // One byte over maximumBytes is refused whatever the content.
    EXPECT_FALSE(DesktopEntry::parse(std::string(DesktopEntry::maximumBytes + 1, 'x')));
}

TEST(DesktopEntry, BooleansAndEscapes) {
    const auto entry = DesktopEntry::parse(
        "[Desktop Entry]\nType=Application\nName=A\\sB\\\\C\\tD\nHidden=true\nNoDisplay=True\nComment=x\\;y\n");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "A B\\C\tD");
    EXPECT_TRUE(entry->hidden);
    EXPECT_FALSE(entry->noDisplay);  // only the exact word "true" is true
    // value() leaves \; as written.
    EXPECT_EQ(entry->value("Comment"), "x\\;y");
}

// Unlike the strict parser, an empty Exec here gives an empty vector, not nullopt.
TEST(DesktopEntry, ExecArgumentsFollowTheQuotingRules) {
    struct Case {
        const char* exec;
        std::optional<std::vector<std::string>> arguments;
    };
    const Case cases[] = {
        {"editor %U", std::vector<std::string>{"editor"}},
        {"editor --new %f --x", std::vector<std::string>{"editor", "--new", "--x"}},
        {"\"/opt/My App/run\" --flag", std::vector<std::string>{"/opt/My App/run", "--flag"}},
        {"sh -c \"echo \\\"hi\\\" \\$HOME\"", std::vector<std::string>{"sh", "-c", "echo \"hi\" $HOME"}},
        {"app 100%%", std::vector<std::string>{"app", "100%"}},
        {"app --file=%f", std::vector<std::string>{"app", "--file="}},
        {"  spaced   out  ", std::vector<std::string>{"spaced", "out"}},
        {"\"unclosed", std::nullopt},
        {"", std::vector<std::string>{}},
    };
    for (const auto& c : cases) EXPECT_EQ(DesktopEntry::execArguments(c.exec), c.arguments) << c.exec;
}

// env is skipped with its NAME=VALUE settings and its options, -u taking the next word; nothing
// after them, a lone field code or an empty first word gives no program.
TEST(DesktopEntry, ProgramSkipsEnvAndItsSettings) {
    struct Case {
        const char* exec;
        std::optional<std::string> program;
    };
    const Case cases[] = {
        {"bleachbit %U", "bleachbit"},
        {"env GDK_BACKEND=x11 LANG=C /home/u/Apps/Obsidian.AppImage --no-sandbox %U", "/home/u/Apps/Obsidian.AppImage"},
        {"/usr/bin/env -u FOO prog", "prog"},
        {"env A=1", std::nullopt},
        {"%U", std::nullopt},
        {"\"\" x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(DesktopEntry::program(c.exec), c.program) << c.exec;
}

TEST(DesktopEntry, FileIDReplacesSlashes) {
    // Each slash becomes a dash; the .desktop suffix stays.
    EXPECT_EQ(DesktopEntry::fileID("kde4/konsole.desktop"), "kde4-konsole.desktop");
    EXPECT_EQ(DesktopEntry::fileID("org.gnome.Maps.desktop"), "org.gnome.Maps.desktop");
}

}  // namespace
}  // namespace vantrel
