// What we trash must look, to the desktop's own tools, exactly like what they trash themselves:
// trash-cli and gio list every item with its original path, trash-restore puts an item back (and
// we then see it gone from the Trash), and our put-back leaves no record behind for them to show.

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "core/SafeFileDeleter.hpp"
#include "platform/FileSystem.hpp"
#include "support/DeleterFixture.hpp"
#include "support/FixtureHome.hpp"
#include "support/ScopedMount.hpp"

namespace vantrel {
namespace {

using Category = SafeFileDeleter::Category;
using Mode = SafeFileDeleter::Mode;

bool present(const std::string& path) { return FileSystem::exists(path); }

// gio shows bytes outside ASCII of an original path as \xhh.
std::string asGioShowsIt(const std::string& path) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0x0F];
        }
    }
    return out;
}

// The desktop tools' view of the fixture's user: its home and its data folder.
std::map<std::string, std::string> desktopEnvironment(const test::DeleterFixture& f) {
    return {{"HOME", f.home}, {"XDG_DATA_HOME", f.home + "/.local/share"}, {"LC_ALL", "C.UTF-8"}};
}

test::ProgramResult trashList(const test::DeleterFixture& f) {
    return test::runProgram("/usr/bin/trash-list", {}, desktopEnvironment(f));
}

// gio reaches the Trash through the desktop's file-system daemon, started on a private session bus.
test::ProgramResult gioTrashList(const test::DeleterFixture& f) {
    return test::runProgram("/usr/bin/dbus-run-session", {"--", "/usr/bin/gio", "trash", "--list"},
                            desktopEnvironment(f));
}

// trash-restore asks which of the matching items to restore; the answer is the first.
test::ProgramResult trashRestore(const test::DeleterFixture& f, const std::string& original) {
    return test::runProgram("/bin/sh", {"-c", "echo 0 | /usr/bin/trash-restore \"$1\"", "sh", original},
                            desktopEnvironment(f));
}

struct Trashed {
    std::string original;
    std::string inTrash;
    std::optional<uint64_t> fileNumber;
};

std::vector<Trashed> trashThroughTheDeleter(test::DeleterFixture& f, const std::vector<std::string>& paths) {
    const Uuid session = Uuid::random();
    const auto result = f.deleter.execute(f.deleter.preview(paths, Category::cache), Mode::trash, false, "clean", session);
    EXPECT_EQ(result.succeeded, static_cast<int>(paths.size())) << (result.errors.empty() ? "" : result.errors[0]);
    std::vector<Trashed> out;
    for (const auto& e : f.entries(session))
        if (e.trashedPath) out.push_back(Trashed{e.path, *e.trashedPath, e.trashedFileNumber});
    EXPECT_EQ(out.size(), paths.size());
    return out;
}

// Runs the shared scenario over items that lie where `base` says (the home's volume or another).
void expectTheDesktopToolsAgree(test::DeleterFixture& f, const std::string& base, bool gioSeesVolume) {
    test::TreeBuilder tree(base);
    const std::vector<std::string> paths = {tree.file("Caches/plain.db", "1"), tree.file("Caches/two words.txt", "2"),
                                            tree.file("Caches/caf\xC3\xA9 100%.log", "3"),
                                            tree.file("Other/plain.db", "4")};
    const auto trashed = trashThroughTheDeleter(f, paths);
    ASSERT_EQ(trashed.size(), paths.size());

    const auto list = trashList(f);
    ASSERT_EQ(list.status, 0) << list.err;
    for (const auto& t : trashed) EXPECT_NE(list.out.find(" " + t.original + "\n"), std::string::npos) << t.original << "\n" << list.out;

    const auto gio = gioTrashList(f);
    ASSERT_EQ(gio.status, 0) << gio.err;
    if (gioSeesVolume) {
        for (const auto& t : trashed) EXPECT_NE(gio.out.find("\t" + asGioShowsIt(t.original) + "\n"), std::string::npos) << t.original << "\n" << gio.out;
    }

    // The desktop restores the first item; for us it is then no longer in the Trash.
    const auto restored = trashRestore(f, trashed[0].original);
    ASSERT_EQ(restored.status, 0) << restored.err;
    EXPECT_TRUE(present(trashed[0].original)) << restored.out;
    EXPECT_EQ(f.deleter.putBackProblem(trashed[0].inTrash, trashed[0].original, trashed[0].fileNumber),
              SafeFileDeleter::PutBackError::noLongerInTrash);
    auto again = f.deleter.putBack(trashed[0].inTrash, trashed[0].original, trashed[0].fileNumber);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().description, "This item is no longer in the Trash.");

    // We put back the second; the desktop no longer lists it, and its record is gone.
    ASSERT_TRUE(f.deleter.putBack(trashed[1].inTrash, trashed[1].original, trashed[1].fileNumber));
    EXPECT_TRUE(present(trashed[1].original));
    const std::string files = trashed[1].inTrash.substr(0, trashed[1].inTrash.find_last_of('/'));
    const std::string info = files.substr(0, files.find_last_of('/')) + "/info";
    EXPECT_FALSE(present(info + trashed[1].inTrash.substr(trashed[1].inTrash.find_last_of('/')) + ".trashinfo"));
    const auto after = trashList(f);
    ASSERT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(after.out.find(" " + trashed[0].original + "\n"), std::string::npos) << after.out;
    EXPECT_EQ(after.out.find(" " + trashed[1].original + "\n"), std::string::npos) << after.out;
    for (size_t i = 2; i < trashed.size(); ++i)
        EXPECT_NE(after.out.find(" " + trashed[i].original + "\n"), std::string::npos) << trashed[i].original;
}

TEST(DesktopTrashTools, SeeAndRestoreWhatWeTrashedInTheHomeTrash) {
    test::DeleterFixture f("vantrel-desktop-trash");
    expectTheDesktopToolsAgree(f, f.data.root(), true);
    EXPECT_TRUE(present(f.trashFolder + "/plain 2.db")) << "two items of one name both stay in the Trash";
}

TEST(DesktopTrashTools, SeeAndRestoreWhatWeTrashedOnAnotherVolume) {
    test::DeleterFixture f("vantrel-desktop-trash-volume");
    const std::string volume = test::TreeBuilder(f.root.path()).folder("volume");
    auto mount = test::ScopedMount::tmpfs(volume);
    if (!mount.mounted()) GTEST_SKIP() << mount.error();
    // The desktop's file-system daemon leaves memory file systems out of its Trash (they count as
    // internal to the system), so gio is asked about the home Trash only; trash-cli lists both.
    expectTheDesktopToolsAgree(f, volume, false);
    EXPECT_TRUE(present(volume + "/.Trash-" + std::to_string(::geteuid()) + "/files/plain 2.db"));
    EXPECT_FALSE(present(f.trashFolder + "/plain.db")) << "items on another volume stay on it";
}

}  // namespace
}  // namespace vantrel
