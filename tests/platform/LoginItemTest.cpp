/*
 * Tests the autostart login item, which registers by writing a desktop entry and unregisters by
 * adding Hidden=true rather than deleting the file. Its status comes from reading whatever entry
 * sits at its path, including entries written by other programs. atLocation points an item at an
 * explicit path and command, while application() derives the path from XDG_CONFIG_HOME. Each test
 * checks status() after every step and the file text through contents().
 */
#include "platform/LoginItem.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/AtomicFile.hpp"
#include "platform/FileSystem.hpp"
#include "support/TreeBuilder.hpp"

namespace vantrel {
namespace {

using test::TemporaryFolder;
using test::TreeBuilder;

// Returns the file's whole text in one string so that tests can search it for exact lines.
std::string contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(AutostartLoginItem, RegistersWritesAnEntryAndUnregistersByHidingIt) {
    TemporaryFolder tmp;
    const std::string entry = tmp / "config/autostart/com.quillmere.Vantrel.desktop";
    auto item = LoginItem::atLocation(entry, "/opt/vantrel/bin/vantrel");
    EXPECT_EQ(item->status(), LoginItem::Status::notRegistered);
    // Unregistering when no entry exists succeeds and creates no file.
    EXPECT_TRUE(item->unregisterItem().hasValue());  // nothing registered: nothing written
    EXPECT_FALSE(FileSystem::exists(entry));

    ASSERT_TRUE(item->registerItem().hasValue());
    EXPECT_EQ(item->status(), LoginItem::Status::enabled);
    const std::string text = contents(entry);
    // Calling rfind with position 0 only matches at the start, so this checks that the text opens
    // with the group header.
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=/opt/vantrel/bin/vantrel\n"), std::string::npos);

    ASSERT_TRUE(item->unregisterItem().hasValue());
    EXPECT_EQ(item->status(), LoginItem::Status::notRegistered);
    // The entry file stays in place, and registering again turns the same file back to enabled.
    EXPECT_TRUE(FileSystem::exists(entry));  // hidden, never deleted
    EXPECT_NE(contents(entry).find("\nHidden=true\n"), std::string::npos);
    ASSERT_TRUE(item->registerItem().hasValue());
    EXPECT_EQ(item->status(), LoginItem::Status::enabled);
}

TEST(AutostartLoginItem, ReadsEntriesWrittenByOthers) {
    TemporaryFolder tmp;
    struct Case {
        const char* name;
        const char* text;
        LoginItem::Status status;
    };
    // Only keys inside the [Desktop Entry] group count. Hidden=true or
    // X-GNOME-Autostart-enabled=false there means not registered, while the same key in another
    // group is ignored. CRLF line ends and spaces around '=' are tolerated, and empty or foreign
    // text reads as not registered.
    const Case cases[] = {
        {"plain", "[Desktop Entry]\nType=Application\nExec=vantrel\n", LoginItem::Status::enabled},
        {"crlf and spaces", "[Desktop Entry]\r\nHidden = false\r\n", LoginItem::Status::enabled},
        {"hidden", "[Desktop Entry]\nHidden=true\n", LoginItem::Status::notRegistered},
        {"switched off", "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", LoginItem::Status::notRegistered},
        {"hidden in another group", "[Desktop Entry]\nExec=x\n[Desktop Action x]\nHidden=true\n",
         LoginItem::Status::enabled},
        {"not a desktop entry", "garbage\n\x01\x02", LoginItem::Status::notRegistered},
        {"empty", "", LoginItem::Status::notRegistered},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string path = tmp / ("entry" + std::to_string(n++) + ".desktop");
        ASSERT_TRUE(writeFileAtomically(path, c.text).hasValue());
        // The item is made with only a path, since reading status needs no command.
        EXPECT_EQ(LoginItem::atLocation(path)->status(), c.status) << c.name;
    }
    // A folder where the entry should be is no entry.
    TreeBuilder(tmp.path()).folder("folder.desktop");
    // A folder at the entry's path cannot be read as an entry, so it counts as not registered.
    EXPECT_EQ(LoginItem::atLocation(tmp / "folder.desktop")->status(), LoginItem::Status::notRegistered);
}

TEST(AutostartLoginItem, ReportsWhyAnEntryCannotBeWritten) {
    TemporaryFolder tmp;
    // A plain file named config blocks creation of the config/autostart folder, so registering
    // must fail with a description.
    TreeBuilder(tmp.path()).file("config");  // a file where the folder should be
    auto item = LoginItem::atLocation(tmp / "config/autostart/com.quillmere.Vantrel.desktop");
    auto result = item->registerItem();
    ASSERT_FALSE(result.hasValue());
    EXPECT_FALSE(result.error().description.empty());
    EXPECT_EQ(item->status(), LoginItem::Status::notRegistered);
}

TEST(AutostartLoginItem, TheApplicationEntryLivesInTheUsersAutostartFolder) {
    TemporaryFolder tmp;
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string savedCopy = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", (tmp / "xdg/").c_str(), 1);
    auto item = LoginItem::application();
    // The variable is restored before registerItem runs, yet the entry still lands under tmp/xdg.
    // So application() fixes its path when the item is created, not when it writes.
    if (saved) ::setenv("XDG_CONFIG_HOME", savedCopy.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(item->registerItem().hasValue());
    EXPECT_TRUE(FileSystem::exists(tmp / "xdg/autostart/com.quillmere.Vantrel.desktop"));
    // The application's entry runs the bare program name rather than an absolute path.
    EXPECT_NE(contents(tmp / "xdg/autostart/com.quillmere.Vantrel.desktop").find("\nExec=vantrel\n"), std::string::npos);
    EXPECT_EQ(item->status(), LoginItem::Status::enabled);
}

}  // namespace
}  // namespace vantrel
