// The safe file deleter against a world that changes under it: folders swapped for links between
// the plan the user saw and the action, items replaced or rewritten, a thread that keeps swapping
// while a run goes on, file numbers handed to new files after the Trash was emptied, and put-backs
// whose way home was replaced by a link. Whatever happens: nothing outside a Trash is removed for
// good, nothing is moved that was not the item shown, and every item is either where it was or in
// the Trash with its record and its log entry.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <thread>

#include "core/CleanupRecovery.hpp"
#include "core/SafeFileDeleter.hpp"
#include "platform/FileSystem.hpp"
#include "platform/TrashInfo.hpp"
#include "support/DeleterFixture.hpp"

namespace vantrel {
namespace {

using Category = SafeFileDeleter::Category;
using Item = SafeFileDeleter::Item;
using Mode = SafeFileDeleter::Mode;
using Plan = SafeFileDeleter::Plan;
using PutBackError = SafeFileDeleter::PutBackError;
using Outcome = OperationLog::Outcome;
using test::DeleterFixture;

bool present(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

uint64_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void renamed(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) ADD_FAILURE() << "rename " << from << ": " << std::strerror(errno);
}

// Puts a link to `target` where the folder `folder` was; the folder itself is kept at folder.aside.
void swapForLink(const std::string& folder, const std::string& target) {
    renamed(folder, folder + ".aside");
    if (::symlink(target.c_str(), folder.c_str()) != 0) ADD_FAILURE() << "symlink " << folder << ": " << std::strerror(errno);
}

// The record beside a trashed item in a freedesktop Trash, parsed; nothing when there is none.
std::optional<TrashInfo::Parsed> recordOf(const std::string& trashedPath) {
    const std::string files = trashedPath.substr(0, trashedPath.find_last_of('/'));
    const std::string trash = files.substr(0, files.find_last_of('/'));
    const std::string record = trash + "/info/" + trashedPath.substr(trashedPath.find_last_of('/') + 1) + ".trashinfo";
    if (!present(record)) return std::nullopt;
    return TrashInfo::parse(contents(record));
}

// When is the world changed: after preview (while the user is asked), or inside execute right
// after the item's protection check, just before it is acted on.
enum class When { atTheQuestion, rightBeforeTheAction };
const char* text(When when) { return when == When::atTheQuestion ? "at the question" : "right before the action"; }

SafeFileDeleter::ExecutionResult runWithChange(DeleterFixture& f, const Plan& plan, Mode mode, When when,
                                               const Uuid& session, const std::function<void()>& change) {
    bool changed = false;
    if (when == When::atTheQuestion) {
        change();
        changed = true;
    } else {
        f.deleter.setBeforeActionHook([&](const Item&) {
            if (!changed) change();
            changed = true;
        });
    }
    auto result = f.deleter.execute(plan, mode, false, "clean", session);
    f.deleter.setBeforeActionHook({});
    EXPECT_TRUE(changed);
    return result;
}

// ---- Items that already lie in the Trash ---------------------------------------------------------

TEST(SafeFileDeleterHostile, NothingOutsideATrashIsRemovedForGoodWhenTheTrashIsSwappedForALink) {
    struct Case {
        const char* swapped;  // "files" or "Trash"
        When when;
    };
    const std::vector<Case> cases = {{"files", When::atTheQuestion},
                                     {"files", When::rightBeforeTheAction},
                                     {"Trash", When::atTheQuestion},
                                     {"Trash", When::rightBeforeTheAction}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.swapped) + " swapped " + text(c.when));
        DeleterFixture f;
        const std::string report = f.homeTree.file(".local/share/Trash/files/report.txt", "trashed report");
        const std::string folder = f.homeTree.folder(".local/share/Trash/files/report");
        f.homeTree.file(".local/share/Trash/files/report/part", "trashed part");
        // Ordinary folders holding entries of the same names, where a link can point.
        const std::string documents = f.homeTree.file("Documents/report.txt", "my report");
        f.homeTree.file("Documents/report/part", "my part");
        f.homeTree.file("Stuff/files/report.txt", "stuff report");
        f.homeTree.file("Stuff/files/report/part", "stuff part");
        const auto documentsBefore = test::snapshotTree(f.home + "/Documents");
        const auto stuffBefore = test::snapshotTree(f.home + "/Stuff");

        const Plan plan = f.deleter.preview({report, folder}, Category::trash);
        ASSERT_EQ(plan.items.size(), 2u);
        const Uuid session = Uuid::random();
        const auto result = runWithChange(f, plan, Mode::trash, c.when, session, [&] {
            if (std::string(c.swapped) == "files") swapForLink(f.trashFolder, f.home + "/Documents");
            else swapForLink(f.home + "/.local/share/Trash", f.home + "/Stuff");
        });

        EXPECT_EQ(test::snapshotTree(f.home + "/Documents"), documentsBefore);
        EXPECT_EQ(test::snapshotTree(f.home + "/Stuff"), stuffBefore);
        EXPECT_EQ(contents(documents), "my report");
        EXPECT_EQ(result.succeeded, 0);
        EXPECT_EQ(result.failed, 2);
        EXPECT_TRUE(result.removedIDs.empty());
        // The Trash's own items are still there, in the folder that was set aside.
        const std::string aside = std::string(c.swapped) == "files"
                                      ? f.trashFolder + ".aside"
                                      : f.home + "/.local/share/Trash.aside/files";
        EXPECT_EQ(contents(aside + "/report.txt"), "trashed report");
        EXPECT_EQ(contents(aside + "/report/part"), "trashed part");
        const auto entries = f.entries(session);
        ASSERT_EQ(entries.size(), 2u);
        for (const auto& e : entries) EXPECT_EQ(e.outcome, Outcome::failed) << e.path;
    }
}

// The swap may also come before preview looks (the listing was made from the real Trash, preview
// then follows the link), and be undone before the action. What preview found behind the link is not
// an item of the Trash: it is neither moved nor removed, and the plan never promises a removal for
// good that the run would not make.
TEST(SafeFileDeleterHostile, AnItemListedInTheTrashThatPreviewFindsBehindALinkIsLeftAlone) {
    for (const std::string swapped : {"files", "Trash"}) {
        SCOPED_TRACE(swapped + " swapped while preview looks");
        DeleterFixture f;
        const std::string report = f.homeTree.file(".local/share/Trash/files/report.txt", "trashed report");
        const std::string folder = f.homeTree.folder(".local/share/Trash/files/report");
        f.homeTree.file(".local/share/Trash/files/report/part", "trashed part");
        f.homeTree.file("Documents/report.txt", "my report");
        f.homeTree.file("Documents/report/part", "my part");
        f.homeTree.file("Stuff/files/report.txt", "stuff report");
        f.homeTree.file("Stuff/files/report/part", "stuff part");
        const auto documentsBefore = test::snapshotTree(f.home + "/Documents");
        const auto stuffBefore = test::snapshotTree(f.home + "/Stuff");

        const std::string place = swapped == "files" ? f.trashFolder : f.home + "/.local/share/Trash";
        swapForLink(place, swapped == "files" ? f.home + "/Documents" : f.home + "/Stuff");
        const Plan plan = f.deleter.preview({report, folder}, Category::trash);
        ASSERT_EQ(::unlink(place.c_str()), 0);
        renamed(place + ".aside", place);
        for (const auto& item : plan.items) EXPECT_FALSE(item.isPermanentRemoval()) << item.url;

        const Uuid session = Uuid::random();
        const auto result = f.deleter.execute(plan, Mode::trash, false, "clean", session);
        EXPECT_EQ(test::snapshotTree(f.home + "/Documents"), documentsBefore);
        EXPECT_EQ(test::snapshotTree(f.home + "/Stuff"), stuffBefore);
        EXPECT_EQ(contents(report), "trashed report");
        EXPECT_EQ(contents(folder + "/part"), "trashed part");
        EXPECT_EQ(result.succeeded, 0);
        EXPECT_EQ(result.failed, static_cast<int>(plan.items.size()));
        for (const auto& e : f.entries(session)) EXPECT_EQ(e.outcome, Outcome::failed) << e.path;
    }
}

// ---- Items outside the Trash ---------------------------------------------------------------------

TEST(SafeFileDeleterHostile, AParentSwappedForALinkNeverGetsAnotherItemMoved) {
    for (When when : {When::atTheQuestion, When::rightBeforeTheAction}) {
        SCOPED_TRACE(text(when));
        DeleterFixture f;
        const std::string listed = f.data.file("listed/report.txt", "listed");
        const std::string outside = f.data.file("outside/report.txt", "outside");
        const uint64_t outsideInode = inodeOf(outside);
        const Plan plan = f.deleter.preview({listed}, Category::largeFile);
        ASSERT_EQ(plan.items.size(), 1u);

        const Uuid session = Uuid::random();
        const auto result = runWithChange(f, plan, Mode::trash, when, session,
                                          [&] { swapForLink(f.data.path("listed"), f.data.path("outside")); });

        EXPECT_EQ(result.succeeded, 0);
        EXPECT_EQ(result.failed, 1);
        EXPECT_EQ(inodeOf(outside), outsideInode) << "the file behind the link stays";
        EXPECT_EQ(contents(outside), "outside");
        EXPECT_EQ(contents(f.data.path("listed.aside/report.txt")), "listed") << "the listed file stays";
        EXPECT_TRUE(test::snapshotTree(f.trashFolder).empty()) << "nothing went to the Trash";
        const auto entries = f.entries(session);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].outcome, Outcome::failed);
        EXPECT_FALSE(entries[0].trashedPath);
    }
}

TEST(SafeFileDeleterHostile, AnItemReplacedOrRewrittenSincePreviewIsNotTheItemShown) {
    struct Case {
        const char* name;
        Category category;
        // Changes the file at `path` after preview.
        std::function<void(const std::string& path)> change;
        bool goes;
    };
    const auto sameSizeSameModificationTime = [](const std::string& path) {
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << "OTHER CONTENT";  // as long as the first
        const struct timeval times[2] = {{st.st_atim.tv_sec, st.st_atim.tv_nsec / 1000},
                                         {st.st_mtim.tv_sec, st.st_mtim.tv_nsec / 1000}};
        ASSERT_EQ(::utimes(path.c_str(), times), 0);
    };
    const auto replacedByNewFile = [](const std::string& path) {
        ASSERT_EQ(::unlink(path.c_str()), 0);
        std::ofstream(path, std::ios::binary) << "a newer file!";
    };
    const std::vector<Case> cases = {
        {"a duplicate rewritten in place, size and modification time kept", Category::duplicate,
         sameSizeSameModificationTime, false},
        {"a duplicate replaced by a new file of the same name", Category::duplicate, replacedByNewFile, false},
        {"a cache file replaced by a new file of the same name", Category::cache, replacedByNewFile, false},
        // A cache is removed for where it is, not for what it holds: written to meanwhile, it still goes.
        {"a cache file rewritten in place", Category::cache, sameSizeSameModificationTime, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeleterFixture f;
        const std::string path = f.data.file("photos/copy.jpg", "FIRST CONTENT");
        const Plan plan = f.deleter.preview({path}, c.category);
        ASSERT_EQ(plan.items.size(), 1u);
        c.change(path);
        const std::string now = contents(path);
        const uint64_t inode = inodeOf(path);

        const Uuid session = Uuid::random();
        const auto result = f.deleter.execute(plan, Mode::trash, false, "duplicates", session);
        const auto entries = f.entries(session);
        ASSERT_EQ(entries.size(), 1u);
        if (c.goes) {
            EXPECT_EQ(result.succeeded, 1);
            EXPECT_EQ(inodeOf(f.trashFolder + "/copy.jpg"), inode);
        } else {
            EXPECT_EQ(result.failed, 1);
            ASSERT_EQ(result.failures.size(), 1u);
            EXPECT_EQ(result.failures[0].reason, "The item changed after it was checked.");
            EXPECT_EQ(contents(path), now) << "the changed file stays where it is";
            EXPECT_EQ(inodeOf(path), inode);
            EXPECT_EQ(entries[0].outcome, Outcome::failed);
            EXPECT_TRUE(test::snapshotTree(f.trashFolder).empty());
        }
    }
}

// A thread swaps the listed items' folder for a link to a folder of same-named decoys, again and
// again, while one run trashes the items. However the two interleave, no decoy moves, and every
// listed item is either still in its folder or in the Trash with its record and its log entry.
TEST(SafeFileDeleterHostile, ASwappingThreadNeverGetsADecoyMovedOrAnItemLost) {
    DeleterFixture f;
    constexpr int count = 300;
    std::vector<std::string> listed;
    for (int i = 0; i < count; ++i) {
        const std::string name = "item-" + std::to_string(i);
        listed.push_back(f.data.file("listed/" + name, "listed " + std::to_string(i)));
        f.data.file("decoys/" + name, "decoy " + std::to_string(i));
    }
    const auto decoysBefore = test::snapshotTree(f.data.path("decoys"));
    const Plan plan = f.deleter.preview(listed, Category::cache);
    ASSERT_EQ(plan.items.size(), static_cast<size_t>(count));

    const std::string folder = f.data.path("listed");
    const std::string aside = f.data.path("listed.aside");
    // One swap of the folder for the link and back each time the run starts on an item: the two
    // race within that item, and the bound is one swap per item.
    std::atomic<int> started{0};
    std::atomic<bool> done{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        int handled = 0;
        while (!done.load()) {
            if (started.load() <= handled) {
                std::this_thread::yield();
                continue;
            }
            handled = started.load();
            if (::rename(folder.c_str(), aside.c_str()) != 0) continue;
            (void)::symlink(f.data.path("decoys").c_str(), folder.c_str());
            (void)::unlink(folder.c_str());
            (void)::rename(aside.c_str(), folder.c_str());
            swaps.fetch_add(1);
        }
    });
    const Uuid session = Uuid::random();
    const auto result = f.deleter.execute(plan, Mode::trash, false, "clean", session,
                                          [&](const SafeFileDeleter::Progress&) { started.fetch_add(1); });
    done.store(true);
    swapper.join();
    ASSERT_TRUE(present(folder) && !FileSystem::status(folder)->isSymbolicLink());

    EXPECT_EQ(test::snapshotTree(f.data.path("decoys")), decoysBefore) << "no decoy moved";
    EXPECT_EQ(result.succeeded + result.failed, count);
    const auto entries = f.entries(session);
    ASSERT_EQ(entries.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto& e = entries[static_cast<size_t>(i)];
        const std::string expected = "listed " + std::to_string(i);
        EXPECT_EQ(e.path, listed[static_cast<size_t>(i)]);
        if (e.outcome == Outcome::success) {
            ASSERT_TRUE(e.trashedPath) << e.path;
            EXPECT_EQ(contents(*e.trashedPath), expected) << "the item shown went, nothing else";
            const auto record = recordOf(*e.trashedPath);
            ASSERT_TRUE(record) << *e.trashedPath;
            EXPECT_EQ(record->path, e.path);
            EXPECT_FALSE(present(listed[static_cast<size_t>(i)]));
        } else {
            EXPECT_EQ(e.outcome, Outcome::failed);
            EXPECT_EQ(contents(listed[static_cast<size_t>(i)]), expected) << "an item that did not go is in place";
        }
    }
    std::cout << "swaps during the run: " << swaps.load() << ", moved " << result.succeeded << ", refused "
              << result.failed << "\n";
}

// The same with the Trash's items folder swapped for a link to a folder of same-named documents
// while the items already in the Trash are removed for good.
TEST(SafeFileDeleterHostile, ASwappingThreadNeverGetsADocumentRemovedForGood) {
    DeleterFixture f;
    constexpr int count = 300;
    std::vector<std::string> trashed;
    for (int i = 0; i < count; ++i) {
        const std::string name = "old-" + std::to_string(i);
        trashed.push_back(f.homeTree.file(".local/share/Trash/files/" + name, "trashed"));
        f.homeTree.file("Documents/" + name, "document " + std::to_string(i));
    }
    const auto documentsBefore = test::snapshotTree(f.home + "/Documents");
    const Plan plan = f.deleter.preview(trashed, Category::trash);
    ASSERT_EQ(plan.items.size(), static_cast<size_t>(count));

    const std::string folder = f.trashFolder;
    const std::string aside = f.trashFolder + ".aside";
    std::atomic<int> started{0};
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        int handled = 0;
        while (!done.load()) {
            if (started.load() <= handled) {
                std::this_thread::yield();
                continue;
            }
            handled = started.load();
            if (::rename(folder.c_str(), aside.c_str()) != 0) continue;
            (void)::symlink((f.home + "/Documents").c_str(), folder.c_str());
            (void)::unlink(folder.c_str());
            (void)::rename(aside.c_str(), folder.c_str());
        }
    });
    const auto result = f.deleter.execute(plan, Mode::trash, false, "clean", Uuid::random(),
                                          [&](const SafeFileDeleter::Progress&) { started.fetch_add(1); });
    done.store(true);
    swapper.join();

    EXPECT_EQ(test::snapshotTree(f.home + "/Documents"), documentsBefore) << "no document was removed";
    EXPECT_EQ(result.succeeded + result.failed, count);
    int left = 0;
    for (const auto& path : trashed) left += present(path) ? 1 : 0;
    EXPECT_EQ(left, result.failed) << "what was not removed is still in the Trash";
}

// ---- Paths as given ------------------------------------------------------------------------------

TEST(SafeFileDeleterHostile, APathThroughALinkAndUpActsOnTheItemTheKernelReaches) {
    DeleterFixture f;
    f.data.folder("p/real/sub");
    f.data.symlink("p/lnk", f.data.path("p/real/sub"));
    const std::string textual = f.data.file("p/f", "nobody named me");
    const std::string reached = f.data.file("p/real/f", "named through the link");
    const std::string given = f.data.path("p/lnk/../f");

    const Plan plan = f.deleter.preview({given}, Category::cache);
    ASSERT_EQ(plan.items.size(), 1u);
    EXPECT_EQ(plan.items[0].id, given) << "the item keeps the path it was given";
    EXPECT_EQ(plan.items[0].url, given);

    const Uuid session = Uuid::random();
    const auto result = f.deleter.execute(plan, Mode::trash, false, "clean", session);
    EXPECT_EQ(result.succeeded, 1);
    EXPECT_EQ(result.removedIDs, (std::set<std::string>{given}));
    EXPECT_EQ(contents(textual), "nobody named me");
    EXPECT_FALSE(present(reached));
    EXPECT_EQ(contents(f.trashFolder + "/f"), "named through the link");
    const auto record = recordOf(f.trashFolder + "/f");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->path, reached) << "the record names the place the item really left";

    // Put back, it returns to that place, not to p/f.
    const auto entries = f.entries(session);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, given);
    const auto items = CleanupRecovery::preview(CleanupSession{session, entries}, f.deleter);
    ASSERT_EQ(items.size(), 1u);
    ASSERT_TRUE(items[0].isAvailable()) << *items[0].unavailableReason;
    const auto results = CleanupRecovery::restore(items, f.deleter).get();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].restored) << results[0].message;
    EXPECT_EQ(contents(reached), "named through the link");
    EXPECT_EQ(contents(textual), "nobody named me");
}

TEST(SafeFileDeleterHostile, RepeatsAreOnlyTheSamePathWithOrWithoutATrailingSlash) {
    DeleterFixture f;
    const std::string caches = f.home + "/Library/Caches";
    f.homeTree.file("Library/Caches/app1/blob", "b");
    const std::string app = caches + "/app1";
    const std::string upAndBack = caches + "/app1/../../Caches";
    const Plan plan = f.deleter.preview({app, app + "/", caches, upAndBack}, Category::cache);
    ASSERT_EQ(plan.items.size(), 1u);
    EXPECT_EQ(plan.items[0].id, app);
    std::vector<std::string> refused;
    for (const auto& item : plan.protectedItems) refused.push_back(item.id);
    EXPECT_EQ(refused, (std::vector<std::string>{caches, upAndBack}))
        << "another spelling of a place is another item, judged on its own";

    // Merging plans folds the same two spellings only.
    const Plan merged = Plan::merged({Plan({Item("/d/x/", 5, Category::cache, false)}, {}, {}),
                                      Plan({Item("/d/x", 7, Category::cache, false),
                                            Item("/d/y/../x", 9, Category::cache, false)},
                                           {}, {})});
    ASSERT_EQ(merged.items.size(), 2u);
    EXPECT_EQ(merged.items[0].id, "/d/x/");
    EXPECT_EQ(merged.items[1].id, "/d/y/../x");
}

// ---- The Trash's own folders ---------------------------------------------------------------------

TEST(SafeFileDeleterHostile, TheFoldersATrashIsMadeOfAreNeverMovedOrRemoved) {
    DeleterFixture f;
    const std::string uid = std::to_string(::geteuid());
    const std::string trash = f.home + "/.local/share/Trash";
    f.homeTree.file(".local/share/Trash/files/kept.txt", "kept");
    f.homeTree.file(".local/share/Trash/info/kept.txt.trashinfo", "[Trash Info]\nPath=/x/kept.txt\n");
    f.homeTree.folder(".Trash");
    const std::string volumeTrash = f.data.folder("volume/.Trash-" + uid);
    f.data.folder("volume/.Trash-" + uid + "/files");
    f.data.folder("volume/.Trash-" + uid + "/info");
    f.data.folder("volume/.Trash/" + uid + "/files");
    f.data.folder("volume/.Trashes/" + uid);
    const std::vector<std::string> containers = {
        trash, trash + "/files", trash + "/info", f.home + "/.Trash",
        volumeTrash, volumeTrash + "/files", volumeTrash + "/info",
        f.data.path("volume/.Trash"), f.data.path("volume/.Trash/" + uid), f.data.path("volume/.Trash/" + uid + "/files"),
        f.data.path("volume/.Trashes"), f.data.path("volume/.Trashes/" + uid),
    };
    const auto before = test::snapshotTree(f.home + "/.local/share");
    const auto volumeBefore = test::snapshotTree(f.data.path("volume"));

    const Plan plan = f.deleter.preview(containers, Category::trash);
    EXPECT_TRUE(plan.items.empty());
    EXPECT_EQ(plan.protectedItems.size(), containers.size());

    // A plan made by hand that names them anyway: each is skipped as protected, in either mode.
    std::vector<Item> named;
    for (const auto& path : containers) named.emplace_back(path, 1, Category::trash, false);
    for (Mode mode : {Mode::trash, Mode::permanent}) {
        const auto result = f.deleter.execute(Plan(named, {}, {}), mode, false, "clean", Uuid::random());
        EXPECT_EQ(result.skipped, static_cast<int>(containers.size()));
        EXPECT_EQ(result.succeeded, 0);
    }
    EXPECT_EQ(test::snapshotTree(f.home + "/.local/share"), before);
    EXPECT_EQ(test::snapshotTree(f.data.path("volume")), volumeBefore);

    // A trashed folder that merely has such names inside is an item like any other.
    const std::string backup = f.homeTree.folder(".local/share/Trash/files/Backup/Trash/files");
    const auto inside = f.deleter.preview({backup}, Category::trash);
    EXPECT_EQ(inside.items.size(), 1u);
}

TEST(SafeFileDeleterHostile, AnOlderTrashThatIsALinkIsNoTrash) {
    DeleterFixture f;
    const std::string big = f.homeTree.file("Stuff/big.iso", "iso image");
    const uint64_t inode = inodeOf(big);
    f.homeTree.symlink(".Trash", f.home + "/Stuff");

    const Uuid session = Uuid::random();
    const auto result = f.deleter.execute(f.deleter.preview({big}, Category::largeFile), Mode::trash, false,
                                          "largeFiles", session);
    EXPECT_EQ(result.succeeded, 1);
    EXPECT_EQ(result.recoverable, 1);
    EXPECT_FALSE(present(big)) << "it really moved";
    EXPECT_EQ(inodeOf(f.trashFolder + "/big.iso"), inode);
    const auto entries = f.entries(session);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].trashedPath, f.trashFolder + "/big.iso");
    const auto record = recordOf(f.trashFolder + "/big.iso");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->path, big);
}

// ---- Put-back ------------------------------------------------------------------------------------

// Trashes the file at `path` through the deleter and answers its log entry.
OperationLog::Entry trashed(DeleterFixture& f, const std::string& path) {
    const Uuid session = Uuid::random();
    const auto result = f.deleter.execute(f.deleter.preview({path}, Category::cache), Mode::trash, false, "clean", session);
    EXPECT_EQ(result.succeeded, 1);
    const auto entries = f.entries(session);
    return entries.empty() ? OperationLog::Entry{} : entries.front();
}

TEST(SafeFileDeleterHostile, AFileNumberReusedAfterTheTrashWasEmptiedRestoresNothing) {
    DeleterFixture f;
    const std::string original = f.data.file("docs/note.txt", "old");
    const auto first = trashed(f, original);
    ASSERT_TRUE(first.trashedPath && first.trashedFileNumber && first.trashedIdentity);

    // The Trash is emptied, and a new file of the same name is trashed from the same place.
    const auto emptied = f.deleter.execute(f.deleter.preview({*first.trashedPath}, Category::trash), Mode::trash, false,
                                           "clean", Uuid::random());
    ASSERT_EQ(emptied.succeeded, 1);
    f.data.file("docs/note.txt", "new");
    const auto second = trashed(f, original);
    ASSERT_EQ(second.trashedPath, first.trashedPath) << "the name in the Trash was free again";
    const bool reused = second.trashedFileNumber == first.trashedFileNumber;
    std::cout << (reused ? "the file number was reused\n" : "the file number was not reused\n");

    // The old session cannot put the new file back, whether or not its file number came back; and
    // with the number forced to match (what reuse gives), it still cannot.
    OperationLog::Entry forced = first;
    forced.trashedFileNumber = second.trashedFileNumber;
    for (const auto& entry : {first, forced}) {
        const auto items = CleanupRecovery::preview(CleanupSession{*entry.sessionID, {entry}}, f.deleter);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].unavailableReason, std::string("This item is no longer in the Trash."));
        auto refused = f.deleter.putBack(*entry.trashedPath, entry.path, entry.trashedFileNumber, entry.sessionID,
                                         SafeFileDeleter::TrashedIdentity::parse(*entry.trashedIdentity));
        ASSERT_FALSE(refused);
        EXPECT_EQ(SafeFileDeleter::putBackError(refused.error()), PutBackError::noLongerInTrash);
    }
    EXPECT_FALSE(present(original));
    EXPECT_EQ(contents(*second.trashedPath), "new") << "the new file stays in the Trash";

    // Its own session puts it back.
    const auto items = CleanupRecovery::preview(CleanupSession{*second.sessionID, {second}}, f.deleter);
    ASSERT_TRUE(items.at(0).isAvailable()) << *items[0].unavailableReason;
    ASSERT_TRUE(f.deleter.putBack(*second.trashedPath, second.path, second.trashedFileNumber, second.sessionID,
                                  SafeFileDeleter::TrashedIdentity::parse(*second.trashedIdentity)));
    EXPECT_EQ(contents(original), "new");
}

TEST(SafeFileDeleterHostile, EveryPartOfTheRecordedIdentityMustStillHold) {
    DeleterFixture f;
    const std::string original = f.data.file("docs/sheet.csv", "a,b,c");
    const auto entry = trashed(f, original);
    ASSERT_TRUE(entry.trashedIdentity);
    const auto recorded = SafeFileDeleter::TrashedIdentity::parse(*entry.trashedIdentity);
    ASSERT_TRUE(recorded);
    struct stat st {};
    ASSERT_EQ(::lstat(entry.trashedPath->c_str(), &st), 0);
    EXPECT_EQ(recorded->device, static_cast<uint64_t>(st.st_dev));
    EXPECT_EQ(recorded->kind, FileSystem::EntryKind::regular);
    EXPECT_EQ(recorded->size, 5);
    EXPECT_EQ(recorded->deletionDate, recordOf(*entry.trashedPath)->deletionDate);

    struct Case {
        const char* name;
        std::function<void(SafeFileDeleter::TrashedIdentity&)> alter;
        bool available;
    };
    const std::vector<Case> cases = {
        {"as recorded", [](auto&) {}, true},
        {"another device", [](auto& i) { i.device += 1; }, false},
        {"another type", [](auto& i) { i.kind = FileSystem::EntryKind::directory; }, false},
        {"another size", [](auto& i) { i.size += 1; }, false},
        {"another deletion date", [](auto& i) { i.deletionDate = "1999-12-31T23:59:59"; }, false},
        {"another birth time", [](auto& i) { i.birthTime = "1.000000001"; }, false},
        {"no birth time recorded", [](auto& i) { i.birthTime.reset(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto identity = *recorded;
        c.alter(identity);
        // The text form carries it into the log and back.
        EXPECT_EQ(SafeFileDeleter::TrashedIdentity::parse(identity.text()), identity);
        const auto problem =
            f.deleter.putBackProblem(*entry.trashedPath, entry.path, entry.trashedFileNumber, identity);
        if (c.available) EXPECT_FALSE(problem);
        else EXPECT_EQ(problem, PutBackError::noLongerInTrash);
    }

    // A recorded identity that does not read vouches for nothing.
    for (const char* bad : {"", "device=1", "device=x type=regular size=1", "device=1 type=blob size=1",
                            "device=1 type=regular size=-1", "device=1 device=2 type=regular size=1"}) {
        EXPECT_FALSE(SafeFileDeleter::TrashedIdentity::parse(bad)) << bad;
        OperationLog::Entry broken = entry;
        broken.trashedIdentity = bad;
        const auto items = CleanupRecovery::preview(CleanupSession{*entry.sessionID, {broken}}, f.deleter);
        EXPECT_EQ(items.at(0).unavailableReason, std::string("This item is no longer in the Trash.")) << bad;
    }
}

TEST(SafeFileDeleterHostile, APutBackWhoseWayHomeBecameALinkLeavesTheItemInTheTrash) {
    DeleterFixture f;
    const std::string original = f.data.file("Projects/a/report.txt", "report");
    const std::string elsewhere = f.data.folder("elsewhere");
    const auto entry = trashed(f, original);
    ASSERT_TRUE(entry.trashedPath);
    swapForLink(f.data.path("Projects/a"), elsewhere);

    const auto items = CleanupRecovery::preview(CleanupSession{*entry.sessionID, {entry}}, f.deleter);
    const auto results = CleanupRecovery::restore(items, f.deleter).get();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].restored);
    EXPECT_TRUE(test::snapshotTree(elsewhere).empty()) << "nothing lands in the link's target";
    EXPECT_EQ(contents(*entry.trashedPath), "report");
    EXPECT_TRUE(recordOf(*entry.trashedPath)) << "the item keeps its record";

    // A link that was already there when the item was trashed is the way the item went: its record
    // names the real place, and the item goes back there.
    const std::string disk = f.data.folder("disk2/Documents");
    f.data.symlink("Documents", disk);
    const std::string viaLink = f.data.file("Documents/big.iso", "iso");
    const auto linked = trashed(f, viaLink);
    EXPECT_EQ(linked.path, viaLink);
    ASSERT_TRUE(linked.trashedPath);
    EXPECT_EQ(recordOf(*linked.trashedPath)->path, disk + "/big.iso");
    const auto back = CleanupRecovery::restore(
                          CleanupRecovery::preview(CleanupSession{*linked.sessionID, {linked}}, f.deleter), f.deleter)
                          .get();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_TRUE(back[0].restored) << back[0].message;
    EXPECT_EQ(contents(disk + "/big.iso"), "iso");
}

}  // namespace
}  // namespace vantrel
