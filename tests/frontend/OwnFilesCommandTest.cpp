// Where the built programs keep their own files on Linux, and what they leave behind when stopped:
// the operation log in the state folder whatever the program is called, nothing made under ~/Library,
// a log left at the older place read there and continued at the new one, and a removal stopped by
// SIGTERM or two quick interrupts that leaves every item either in place or in the Trash with its
// record.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/OperationLog.hpp"
#include "support/FixtureHome.hpp"
#include "support/OperationLogFixture.hpp"
#include "support/SpawnedProcess.hpp"
#include "support/TreeBuilder.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// A home as a Linux desktop has it: the XDG folders and the desktop's Trash, no Library.
struct LinuxHome {
    test::TemporaryFolder folder{"vantrel-linux-home"};
    std::string home = folder / "home";
    std::map<std::string, std::string> environment;

    LinuxHome() {
        test::TreeBuilder tree(home);
        for (const char* f : {".cache", ".config", ".local/share/Trash/files", ".local/share/Trash/info", "Documents",
                              "Downloads", "Desktop"})
            tree.folder(f);
        fs::create_directories(folder / "tmp");
        environment = {{"HOME", home},
                       {"TMPDIR", folder / "tmp"},
                       {"XDG_CACHE_HOME", home + "/.cache"},
                       {"XDG_CONFIG_HOME", home + "/.config"},
                       {"XDG_DATA_HOME", home + "/.local/share"},
                       {"XDG_STATE_HOME", home + "/.local/state"},
                       {"NO_COLOR", "1"}};
    }
    test::ProgramResult run(const std::string& program, const std::vector<std::string>& arguments) const {
        return test::runProgram(program, arguments, environment);
    }
    std::string logFile() const { return home + "/.local/state/vantrel/operations.log"; }
};

std::string sessionOf(const std::string& out) {
    std::smatch match;
    static const std::regex line("Session: ([0-9A-F-]{36})\n");
    return std::regex_search(out, match, line) ? match[1].str() : std::string();
}

TEST(OwnFilesProgram, ALinkedNameWritesTheSameLogAndALinuxHomeNeverGetsALibrary) {
    LinuxHome h;
    test::TreeBuilder tree(h.home);
    const std::string big = std::string(1'500'000, 'b');
    tree.file("Documents/big one.iso", big);
    tree.file("Downloads/big two.iso", big + "2");
    // Something already in the desktop's Trash for Clean's Trash section.
    tree.file(".local/share/Trash/files/old.txt", "old");
    tree.file(".local/share/Trash/info/old.txt.trashinfo", "[Trash Info]\nPath=/nowhere/old.txt\nDeletionDate=2024-01-01T00:00:00\n");
    const std::string vt = h.folder / "bin/vt";
    fs::create_directories(h.folder / "bin");
    fs::create_symlink(VANTREL_FRONTEND_PATH, vt);

    const auto moved = h.run(vt, {"large", "--min-mb", "1", "--apply", "--yes"});
    ASSERT_EQ(moved.status, 0) << moved.err;
    const std::string session = sessionOf(moved.out);
    ASSERT_FALSE(session.empty()) << moved.out;
    EXPECT_TRUE(fs::exists(h.logFile()));

    // The real name finds the session the linked name wrote, and puts it back.
    const auto listed = h.run(VANTREL_FRONTEND_PATH, {"sessions", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    ASSERT_EQ(nlohmann::json::parse(listed.out).at("sessions").size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(listed.out).at("sessions")[0].at("id"), session);
    const auto back = h.run(VANTREL_FRONTEND_PATH, {"putback", session});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(test::readFileBytes(h.home + "/Documents/big one.iso"), big);
    EXPECT_EQ(test::readFileBytes(h.home + "/Downloads/big two.iso"), big + "2");

    // More of the programs, read-only and writing.
    EXPECT_EQ(h.run(vt, {"clean", "--section", "trash", "--apply", "--yes"}).status, 0);
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"scan"}, {"policy"}, {"log", "verify"}, {"version"}})
        EXPECT_EQ(h.run(VANTREL_CLI_PATH, arguments).status, 0) << arguments[0];
    const auto verified = h.run(VANTREL_FRONTEND_PATH, {"log", "verify"});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;

    EXPECT_FALSE(fs::exists(h.home + "/Library"));
    // Nothing went to a folder of its own under the temporary folder.
    for (const auto& entry : fs::directory_iterator(h.folder / "tmp"))
        EXPECT_FALSE(entry.path().filename().string().starts_with("Vantrel-")) << entry.path();
}

TEST(OwnFilesProgram, ALogAtTheOlderPlaceIsReadThereAndContinuedAtTheNewOneWithItsChainIntact) {
    LinuxHome h;
    const std::string olderFolder = h.home + "/Library/Logs/Vantrel";
    fs::create_directories(olderFolder);
    const auto written = test::writeChainWithStandardTools(olderFolder + "/operations.log",
                                                           olderFolder + "/operations.totals.json", 5);
    ASSERT_EQ(written.status, 0) << written.output;
    const std::string before = test::readFileBytes(olderFolder + "/operations.log");

    // Read-only commands read the older log where it is and move nothing.
    const auto read = h.run(VANTREL_CLI_PATH, {"log", "verify"});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "OK \u2014 4 entries verified, 1 not chained.\n");
    EXPECT_EQ(h.run(VANTREL_FRONTEND_PATH, {"sessions"}).status, 0);
    EXPECT_EQ(test::readFileBytes(olderFolder + "/operations.log"), before);
    EXPECT_FALSE(fs::exists(h.home + "/.local/state"));

    // The first write takes the log over and continues its chain.
    test::TreeBuilder(h.home).file("Documents/big.iso", std::string(1'200'000, 'x'));
    const auto moved = h.run(VANTREL_FRONTEND_PATH, {"large", "--min-mb", "1", "--apply", "--yes"});
    ASSERT_EQ(moved.status, 0) << moved.err;
    EXPECT_FALSE(fs::exists(olderFolder));
    const auto lines = test::splitLines(test::readFileBytes(h.logFile()));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0] + "\n", before.substr(0, lines[0].size() + 1));
    const auto checked = test::checkChainWithStandardTools(h.logFile());
    EXPECT_EQ(checked.output.substr(0, checked.output.find(" last=")), "lines=6 mismatches=0");
    const auto verified = h.run(VANTREL_CLI_PATH, {"log", "verify"});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.out, "OK \u2014 5 entries verified, 1 not chained.\n");
    EXPECT_FALSE(fs::exists(h.home + "/Library/Logs/Vantrel"));
}

// Put-back of a session that also holds items it never removed (skipped as protected): what was
// removed comes back, the others are mentioned once, and the run succeeds. Names that are not UTF-8
// or hold control characters: JSON names them exactly in the log's lossless form, text escapes them.
TEST(OwnFilesProgram, PutBackOfASessionWithSkippedItemsAndNamesThatAreNotPlainText) {
    LinuxHome h;
    const std::string content(1'100'000, 'n');
    const std::string odd = h.home + "/Documents/bad\xff name.iso";
    const std::string escaping = h.home + "/Documents/esc\x1b[2Jhide\rname.iso";
    test::TreeBuilder(h.home).file("Documents/bad\xff name.iso", content);
    test::TreeBuilder(h.home).file("Documents/esc\x1b[2Jhide\rname.iso", content + "e");
    const auto moved = h.run(VANTREL_FRONTEND_PATH, {"large", "--min-mb", "1", "--apply", "--yes"});
    ASSERT_EQ(moved.status, 0) << moved.err;
    const std::string session = sessionOf(moved.out);
    ASSERT_FALSE(session.empty()) << moved.out;
    {
        // An item the session left alone because it was protected, as the deleter records it.
        OperationLog log(h.logFile(), true);
        OperationLog::Entry skipped;
        skipped.sessionID = Uuid::parse(session);
        skipped.timestamp = std::chrono::system_clock::now();
        skipped.action = "large";
        skipped.path = h.home + "/Documents/protected.iso";
        skipped.outcome = OperationLog::Outcome::skipped;
        skipped.detail = "Protected path";
        log.append(skipped);
    }

    const auto listed = h.run(VANTREL_FRONTEND_PATH, {"sessions", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const auto items = nlohmann::json::parse(listed.out).at("sessions")[0].at("items");
    ASSERT_EQ(items.size(), 3u);
    std::set<std::string> exact;
    for (const auto& item : items)
        exact.insert(item.at("entry").value("pathBytes", item.at("entry").at("path").get<std::string>()));
    EXPECT_EQ(exact.count(h.home + "/Documents/bad%FF name.iso"), 1u) << listed.out;
    EXPECT_EQ(exact.count(escaping), 1u) << "JSON keeps the control characters as they are";

    const auto text = h.run(VANTREL_FRONTEND_PATH, {"sessions", session});
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.out.find('\r'), std::string::npos);
    EXPECT_NE(text.out.find("esc\\x1b[2Jhide\\rname.iso"), std::string::npos) << text.out;

    const auto back = h.run(VANTREL_FRONTEND_PATH, {"putback", session});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_NE(back.out.find("Put back 2 of 2 items.\n"), std::string::npos) << back.out;
    EXPECT_EQ(back.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(back.err, "1 items of this session were never removed (skipped, protected or not movable); they are "
                        "where they were.\n");
    EXPECT_EQ(test::readFileBytes(odd), content);
    EXPECT_EQ(test::readFileBytes(escaping), content + "e");
}

// A large removal stopped from outside. After the program ends, every item is either where it was,
// or in the Trash with its .trashinfo record and a log record that names where it lies; nothing lies
// in the Trash without a record, and the log's chain is intact.
TEST(OwnFilesProgram, SigtermOrTwoQuickInterruptsNeverLeaveAnItemInTheTrashWithoutItsRecord) {
    const struct {
        const char* name;
        std::vector<int> signals;
    } cases[] = {
        {"SIGTERM", {SIGTERM}},
        {"two SIGINTs", {SIGINT, SIGINT}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FixtureHome home{"vantrel-signal-home"};
        // Enough items that the run cannot end before the signals reach it, however slowly this test
        // is scheduled after seeing the recorded point.
        constexpr int itemCount = 10000;
        std::vector<std::string> items;
        for (int n = 0; n < itemCount; ++n)
            items.push_back(home.tree().file("Library/Caches/com.example.cache-" + std::to_string(n) + "/data", "x"));
        const std::string logFile = home / ".local/state/vantrel/operations.log";
        std::vector<std::string> environment = {"HOME=" + home.path(),
                                                "XDG_CACHE_HOME=" + home / ".cache",
                                                "XDG_CONFIG_HOME=" + home / ".config",
                                                "XDG_DATA_HOME=" + home / ".local/share",
                                                "XDG_STATE_HOME=" + home / ".local/state"};
        test::SpawnedProcess program({VANTREL_FRONTEND_PATH, "clean", "--section", "userAppCache", "--apply", "--yes"},
                                     environment);
        ASSERT_TRUE(program.started());
        // The recorded point: the removal is under way once its first records reach the log. The
        // listing the program prints meanwhile is taken in, or it would wait on a full pipe.
        bool underWay = false;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!underWay && std::chrono::steady_clock::now() < giveUp) {
            program.collectOutput();
            std::ifstream in(logFile, std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            underWay = std::count(text.begin(), text.end(), '\n') >= 20;
            if (!underWay) std::this_thread::yield();
        }
        ASSERT_TRUE(underWay) << "the removal never started";
        for (int signal : c.signals) ASSERT_EQ(::kill(program.pid(), signal), 0);
        program.release();
        EXPECT_EQ(program.wait(std::chrono::seconds(60)), 130);

        OperationLog log(logFile, false);
        std::map<std::string, std::string> trashedPathOf;
        for (const auto& session : log.cleanupSessions(10))
            for (const auto& entry : session.entries)
                if (entry.outcome == OperationLog::Outcome::success && entry.trashedPath)
                    trashedPathOf[entry.path] = *entry.trashedPath;
        const std::string trashFiles = home / ".local/share/Trash/files";
        int inPlace = 0;
        for (const auto& item : items) {
            const std::string folder = fs::path(item).parent_path().string();
            if (fs::exists(item)) {
                ++inPlace;
                EXPECT_EQ(trashedPathOf.count(folder), 0u) << folder;
                continue;
            }
            const auto recorded = trashedPathOf.find(folder);
            ASSERT_NE(recorded, trashedPathOf.end()) << folder << " left without a record";
            EXPECT_TRUE(fs::exists(recorded->second + "/data")) << recorded->second;
            EXPECT_TRUE(fs::exists(home / ".local/share/Trash/info/" + fs::path(recorded->second).filename().string() +
                                   ".trashinfo"));
        }
        EXPECT_GT(inPlace, 0) << "the run ended before the signal: nothing was stopped";
        size_t inTrash = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(trashFiles)) ++inTrash;
        EXPECT_EQ(inTrash, trashedPathOf.size()) << "items in the Trash without a record";
        EXPECT_TRUE(log.verifyChain().isIntact());
    }
}

}  // namespace
}  // namespace vantrel
