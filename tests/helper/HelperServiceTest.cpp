#include "helper/HelperService.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "core/SecureMove.hpp"
#include "platform/FileSystem.hpp"
#include "platform/Log.hpp"
#include "support/TreeBuilder.hpp"
#include "support/Unprivileged.hpp"

namespace vantrel {
namespace {

using PrivilegedHelperProtocol::RemovalReply;

constexpr uint32_t ann = 4242;

std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string infoPlist(const std::string& identifier) {
    return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" + identifier +
           "</string></dict></plist>";
}

std::string stringArrayPlist(const std::string& key, const std::vector<std::string>& values) {
    std::string out = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>" + key + "</key><array>";
    for (const auto& v : values) out += "<string>" + v + "</string>";
    return out + "</array></dict></plist>";
}

// Answers with fixed statuses and remembers what it was asked.
struct FakeAuthorizer : Authorizer {
    int readStatus = 0;
    int rightStatus = 0;
    bool defined = true;
    int defineStatus = 0;
    int asked = 0;
    std::vector<PeerIdentity> subjects;
    std::vector<AuthorizationAuthority::Details> details;
    std::vector<std::string> definedRights;

    int readExternalForm(const std::string&) override { return readStatus; }
    int copyRight(const std::string& right, const PeerIdentity& peer,
                  const AuthorizationAuthority::Details& shown) override {
        EXPECT_EQ(right, "com.quillmere.Vantrel.helper.remove");
        ++asked;
        subjects.push_back(peer);
        details.push_back(shown);
        return rightStatus;
    }
    bool rightExists(const std::string&) override { return defined; }
    int defineRight(const std::string& right, const std::string& description) override {
        definedRights.push_back(right + " | " + description);
        return defineStatus;
    }
};

// A fixture computer: Applications and Library roots, the user ann (uid 4242) with a home and a
// Trash of her own, managed preferences, and a runner that records the launch-item bootouts.
class HelperServiceTest : public ::testing::Test {
protected:
    HelperServiceTest() : tree(folder.path()), log(folder / "Logs/helper.log"), idle([this] { return now; }, [this] { ++exits; }) {}

    void SetUp() override {
        apps = tree.folder("Applications");
        lib = tree.folder("Library");
        home = tree.folder("Users/ann");
        trashFolder = tree.folder("Users/ann/.local/share/Trash", 0700);
        trash = trashFolder + "/files";
        for (const char* mine : {"Users/ann", "Users/ann/.local", "Users/ann/.local/share", "Users/ann/.local/share/Trash"})
            tree.chown(mine, ann, ann);
        managed = tree.folder("Managed Preferences");
        authorizer = std::make_shared<FakeAuthorizer>();
        service = std::make_unique<HelperService>(settings(), authorizer, log, idle);
    }

    HelperService::Settings settings() {
        HelperService::Settings s;
        s.applicationsRoot = apps;
        s.libraryRoot = lib;
        s.managedPreferencesRoot = managed;
        s.lookUpUser = [this](uint32_t uid) -> std::optional<UserDatabase::Account> {
            if (uid == ann) return UserDatabase::Account{ann, ann, "ann", annHome.value_or(home)};
            return std::nullopt;
        };
        s.runner = [this](const std::string& path, const std::vector<std::string>& args, double timeout) {
            std::lock_guard guard(runsLock);
            std::string call = path;
            for (const auto& a : args) call += " " + a;
            runs.push_back(call);
            // Whether the job's property list was still in its place when the job was stopped.
            inPlaceAtBootout.push_back(!args.empty() && FileSystem::exists(args.back()));
            if (duringBootout) duringBootout(args.back());
            EXPECT_EQ(timeout, 20);
            ProcessRunner::Output out;
            out.launchFailed = true;  // no service manager tool here; the result is ignored anyway
            return out;
        };
        return s;
    }

    std::string app(const std::string& relative, const std::string& identifier) {
        tree.file("Applications/" + relative + "/Contents/Info.plist", infoPlist(identifier));
        return apps + "/" + relative;
    }

    RemovalReply remove(const std::vector<std::string>& paths, std::string authorization = std::string(32, 'a'),
                        uint32_t uid = ann) {
        PeerIdentity peer{uid, uid, 777, 12345};
        return service->removeItems(uid, peer, paths, authorization);
    }

    std::vector<bool> inPlaceAtBootout;
    std::function<void(const std::string&)> duringBootout;

    std::string logText() {
        std::ifstream in(log.path());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    test::TemporaryFolder folder{"vantrel-helper-service"};
    test::TreeBuilder tree;
    HelperLog log;
    IdleMonitor::Clock::time_point now = IdleMonitor::Clock::now();
    int exits = 0;
    IdleMonitor idle;
    // The Trash folder, and its files/ where moved items lie.
    std::string apps, lib, home, trashFolder, trash, managed;
    std::optional<std::string> annHome;
    std::shared_ptr<FakeAuthorizer> authorizer;
    std::unique_ptr<HelperService> service;
    std::mutex runsLock;
    std::vector<std::string> runs;
};

TEST_F(HelperServiceTest, AuthorizationOfTheWrongSizeRefusesEveryPathWithoutAsking) {
    const std::string foo = app("Foo.app", "com.example.foo");
    for (size_t size : {0u, 31u, 33u}) {
        auto reply = remove({foo, "/elsewhere"}, std::string(size, 'x'));
        EXPECT_TRUE(reply.removed.empty());
        EXPECT_EQ(reply.failed, (std::map<std::string, std::string>{{foo, "An administrator didn't approve this."},
                                                                    {"/elsewhere", "An administrator didn't approve this."}}));
        EXPECT_NE(logText().find("authorization blob has the wrong size: " + std::to_string(size)), std::string::npos);
    }
    EXPECT_EQ(authorizer->asked, 0);
    EXPECT_NE(logText().find("request from uid 4242 refused: no administrator authorization"), std::string::npos);
    EXPECT_TRUE(FileSystem::exists(foo));
}

TEST_F(HelperServiceTest, RefusedAuthorizationIsNotedWithItsStatus) {
    const std::string foo = app("Foo.app", "com.example.foo");
    authorizer->readStatus = -60008;
    auto reply = remove({foo});
    EXPECT_EQ(reply.failed.at(foo), "An administrator didn't approve this.");
    EXPECT_NE(logText().find("could not read the app's authorization: -60008"), std::string::npos);
    EXPECT_EQ(authorizer->asked, 0);

    authorizer->readStatus = 0;
    authorizer->rightStatus = 2;
    reply = remove({foo});
    EXPECT_EQ(reply.failed.at(foo), "An administrator didn't approve this.");
    EXPECT_NE(logText().find("authorization not granted: 2"), std::string::npos);
    // The subject is the connection's process as the kernel reported it.
    ASSERT_EQ(authorizer->subjects.size(), 1u);
    EXPECT_EQ(authorizer->subjects[0].processID, 777);
    EXPECT_EQ(authorizer->subjects[0].startTime, 12345u);
    EXPECT_EQ(authorizer->subjects[0].userID, ann);
    EXPECT_TRUE(FileSystem::exists(foo));
}

TEST_F(HelperServiceTest, AtMostFiveHundredItemsPerRequest) {
    std::vector<std::string> paths;
    for (int i = 0; i < 501; ++i) paths.push_back(apps + "/App" + std::to_string(i) + ".app");
    auto reply = remove(paths);
    EXPECT_EQ(reply.failed.size(), 501u);
    for (const auto& [path, reason] : reply.failed) EXPECT_EQ(reason, "Too many items in one request.") << path;

    paths.pop_back();
    reply = remove(paths);
    EXPECT_EQ(reply.failed.size(), 500u);
    for (const auto& [path, reason] : reply.failed) EXPECT_EQ(reason, "No longer exists.") << path;
}

TEST_F(HelperServiceTest, MovesApplicationsIntoTheUsersTrashWithNumberedNames) {
    const std::string first = app("Foo.app", "com.example.foo");
    const std::string second = app("Utilities/Foo.app", "com.example.foo.utility");
    const auto firstID = SecureMove::identity(first);
    const auto secondID = SecureMove::identity(second);
    auto reply = remove({first, second});
    EXPECT_TRUE(reply.failed.empty()) << (reply.failed.empty() ? "" : reply.failed.begin()->second);
    EXPECT_EQ(reply.removed, (std::map<std::string, std::string>{{first, trash + "/Foo.app"}, {second, trash + "/Foo 2.app"}}));
    EXPECT_FALSE(FileSystem::exists(first));
    EXPECT_FALSE(FileSystem::exists(second));
    EXPECT_EQ(SecureMove::identity(trash + "/Foo.app"), firstID);
    EXPECT_EQ(SecureMove::identity(trash + "/Foo 2.app"), secondID);
    EXPECT_NE(logText().find("moved " + first + " to the Trash of uid 4242"), std::string::npos);
    EXPECT_NE(logText().find("request from uid 4242 for 2 item(s)"), std::string::npos);

    // A third one takes the next free number.
    const std::string third = app("Foo.app", "com.example.foo.again");
    EXPECT_EQ(remove({third}).removed.at(third), trash + "/Foo 3.app");
}

TEST_F(HelperServiceTest, MovedItemsGetARecordOfTheUsersOwnInHerTrash) {
    const std::string foo = app("Foo.app", "com.example.foo");
    auto reply = remove({foo});
    ASSERT_EQ(reply.removed.at(foo), trash + "/Foo.app");
    const std::string record = trashFolder + "/info/Foo.app.trashinfo";
    auto info = FileSystem::status(record);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->ownerID, ann);
    EXPECT_EQ(info->mode, 0600u);
    for (const char* part : {"/files", "/info"}) EXPECT_EQ(FileSystem::status(trashFolder + part)->ownerID, ann) << part;
    auto text = contentsOf(record);
    EXPECT_EQ(text.rfind("[Trash Info]\nPath=" + foo + "\nDeletionDate=", 0), 0u) << text;
}

TEST_F(HelperServiceTest, LaunchItemsAreBootedOutOfTheirDomainFirst) {
    const std::string daemon = tree.file("Library/LaunchDaemons/com.example.agent.plist", "<plist/>");
    const std::string agent = tree.file("Library/LaunchAgents/com.example.agent.plist", "<plist/>");
    const std::string tool = tree.file("Library/PrivilegedHelperTools/com.example.helper", "#!");
    auto reply = remove({daemon, agent, tool});
    EXPECT_TRUE(reply.failed.empty());
    EXPECT_EQ(reply.removed.at(daemon), trash + "/com.example.agent.plist");
    EXPECT_EQ(reply.removed.at(agent), trash + "/com.example.agent 2.plist");
    EXPECT_EQ(reply.removed.at(tool), trash + "/com.example.helper");
    EXPECT_EQ(runs, (std::vector<std::string>{"/bin/launchctl bootout system " + daemon,
                                              "/bin/launchctl bootout gui/4242 " + agent}));
    // Each job was stopped while its property list was still in place, that is before the move.
    EXPECT_EQ(inPlaceAtBootout, (std::vector<bool>{true, true}));
}

TEST_F(HelperServiceTest, AMoveFailingInTheMiddleOfARequestFailsThatItemAlone) {
    const std::string first = app("First.app", "com.example.first");
    const std::string agent = tree.file("Library/LaunchAgents/com.example.agent.plist", "<plist/>");
    const std::string last = app("Last.app", "com.example.last");
    // While the job is stopped, its property list is replaced by another file of the same name:
    // the move refuses an item that is not the one that was checked.
    // (The original is kept aside, so that the new file cannot reuse its inode number.)
    duringBootout = [&](const std::string& path) {
        ASSERT_EQ(::rename(path.c_str(), (lib + "/original.plist").c_str()), 0);
        tree.file("Library/LaunchAgents/com.example.agent.plist", "<plist>swapped</plist>");
    };
    auto reply = remove({first, agent, last});
    EXPECT_EQ(reply.removed, (std::map<std::string, std::string>{{first, trash + "/First.app"}, {last, trash + "/Last.app"}}));
    EXPECT_EQ(reply.failed, (std::map<std::string, std::string>{{agent, "The item changed after it was checked."}}));
    EXPECT_TRUE(FileSystem::exists(agent));
    EXPECT_FALSE(FileSystem::exists(trash + "/com.example.agent.plist"));
    const std::string text = logText();
    EXPECT_NE(text.find(" failed " + agent + ": The item changed after it was checked.\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" moved " + last + " to the Trash of uid 4242\n"), std::string::npos) << text;
}

TEST_F(HelperServiceTest, TrashThatIsNotTheUsersOwnRefusesEveryPath) {
    const std::string foo = app("Foo.app", "com.example.foo");
    auto expectRefused = [&](const std::string& what) {
        auto reply = remove({foo, "relative"});
        EXPECT_TRUE(reply.removed.empty()) << what;
        EXPECT_EQ(reply.failed.at(foo), "Couldn't find your Trash.") << what;
        EXPECT_EQ(reply.failed.at("relative"), "Couldn't find your Trash.") << what;
        EXPECT_TRUE(FileSystem::exists(foo)) << what;
    };
    // A Trash that belongs to someone else.
    tree.chown("Users/ann/.local/share/Trash", 0, 0);
    expectRefused("owned by root");
    // A symbolic link to a folder she owns.
    test::removeFixtureTree(trashFolder);
    tree.folder("Users/ann/elsewhere");
    tree.chown("Users/ann/elsewhere", ann, ann);
    tree.symlink("Users/ann/.local/share/Trash", home + "/elsewhere");
    expectRefused("a symbolic link");
    EXPECT_TRUE(FileSystem::listDirectory(home + "/elsewhere")->empty()) << "nothing is made through the link";
    // No Trash at all, and a home that is not absolute.
    ASSERT_EQ(::unlink(trashFolder.c_str()), 0);
    expectRefused("missing");
    annHome = "Users/ann";
    expectRefused("relative home");
    // A user the database does not know.
    auto reply = remove({foo}, std::string(32, 'a'), 5555);
    EXPECT_EQ(reply.failed.at(foo), "Couldn't find your Trash.");
}

TEST_F(HelperServiceTest, EveryPathEndsInExactlyOneMapWithItsReason) {
    const std::string good = app("Good.app", "com.example.good");
    const std::string finder = app("Finder.app", "com.apple.finder");
    const std::string guarded = app("Guarded.app", "com.example.guarded");
    const std::string prefixed = app("Prefixed.app", "org.acme.agent");
    tree.folder("Library/Preferences");
    tree.file("Managed Preferences/com.quillmere.Vantrel.plist", stringArrayPlist("ProtectedPaths", {guarded}));
    tree.file("Managed Preferences/ann/com.quillmere.Vantrel.plist",
              stringArrayPlist("ProtectedBundlePrefixes", {"org.acme."}));
    const std::string withNul = std::string("/Applications/A") + '\0' + "B.app";
    const std::vector<std::string> paths = {good,
                                            finder,
                                            guarded,
                                            prefixed,
                                            apps + "/../Applications/Good.app",
                                            apps + "/Gone.app",
                                            "relative/Foo.app",
                                            withNul,
                                            lib + "/Preferences"};
    auto reply = remove(paths);
    EXPECT_EQ(reply.removed, (std::map<std::string, std::string>{{good, trash + "/Good.app"}}));
    EXPECT_EQ(reply.failed, (std::map<std::string, std::string>{
                                {finder, "Part of macOS."},
                                {guarded, "Protected path."},
                                {prefixed, "Security or device-management software."},
                                {apps + "/../Applications/Good.app", "Path is not in canonical form."},
                                {apps + "/Gone.app", "No longer exists."},
                                {"relative/Foo.app", "Not an absolute path."},
                                {withNul, "Not an absolute path."},
                                {lib + "/Preferences", "Outside the locations the helper may modify."},
                            }));
    const std::string text = logText();
    EXPECT_NE(text.find("refused " + guarded + ": Protected path."), std::string::npos);
    EXPECT_NE(text.find("refused relative/Foo.app: Not an absolute path."), std::string::npos);
    // The NUL of the path is written as an escape, never raw.
    EXPECT_NE(text.find("refused /Applications/A\\x00B.app: Not an absolute path."), std::string::npos);
}

TEST_F(HelperServiceTest, ALinePerNoteAndNoForgedLines) {
    ScopedLogCapture capture;
    remove({"/Applications/X.app\n2030-01-01T00:00:00Z moved /Applications/Y.app to the Trash of uid 0"},
           std::string(31, 'a'));
    const std::string text = logText();
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_THAT(line, ::testing::ContainsRegex("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z "));
        EXPECT_EQ(line.find("2030-01-01T00:00:00Z moved"), std::string::npos) << "a forged line: " << line;
    }
    EXPECT_EQ(count, 3);  // request, wrong size, refused
    // The same notes reach the helper's log channel.
    auto records = capture.sink().matching("helper", "authorization blob has the wrong size: 31");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].subsystem, "com.quillmere.Vantrel.helper");
}

TEST_F(HelperServiceTest, ThePromptIsToldHowManyItemsAndTheFirstPaths) {
    using Details = AuthorizationAuthority::Details;
    // Paths are the client's text: one that would break the list into lines or turn it around is
    // shown escaped; a very long one is cut.
    const std::string tricky = "/Applications/A.app\n/Applications/Safari.app\u202e\u2028";
    const std::string longPath = "/Applications/" + std::string(400, 'x') + ".app";
    struct Case {
        std::vector<std::string> paths;
        Details expected;
    } cases[] = {
        {{"/Applications/One.app"}, {{"vantrel.item-count", "1"}, {"vantrel.paths", "/Applications/One.app"}}},
        {{tricky, longPath},
         {{"vantrel.item-count", "2"},
          {"vantrel.paths", "/Applications/A.app\\n/Applications/Safari.app\\u202e\\u2028\n" +
                                longPath.substr(0, 200) + "\u2026"}}},
        {{"/a1", "/a2", "/a3", "/a4", "/a5", "/a6", "/a7"},
         {{"vantrel.item-count", "7"}, {"vantrel.paths", "/a1\n/a2\n/a3\n/a4\n/a5\n(and 2 more)"}}},
    };
    for (const auto& c : cases) {
        authorizer->details.clear();
        remove(c.paths);
        ASSERT_EQ(authorizer->details.size(), 1u);
        EXPECT_EQ(authorizer->details[0], c.expected);
    }
    // The system's authority receives them as separate arguments of its check tool.
    auto command = AuthorizationAuthority::checkCommand("r", PeerIdentity{7, 8, 9, 10}, true,
                                                        {{"vantrel.item-count", "1"}, {"vantrel.paths", "-x"}});
    EXPECT_EQ(command.arguments, (std::vector<std::string>{"--action-id", "r", "--process", "9,10,7",
                                                            "--allow-user-interaction", "--detail", "vantrel.item-count",
                                                            "1", "--detail", "vantrel.paths", "-x"}));
}

TEST(HelperLog, EscapesWhatCouldEndALineOrReorderIt) {
    struct Case {
        std::string message;
        std::string written;
    } cases[] = {
        {"plain /Applications/Ä.app", "plain /Applications/Ä.app"},
        {"a\nb\rc\td\\e", "a\\nb\\rc\\td\\\\e"},
        {std::string("nul\0\x1b[2J\x7f", 9), "nul\\x00\\x1b[2J\\x7f"},
        {"next\u0085line", "next\\u0085line"},
        {"c1 \u0080 \u009f", "c1 \\u0080 \\u009f"},
        {"line\u2028para\u2029", "line\\u2028para\\u2029"},
        {"marks \u200e\u200f\u061c", "marks \\u200e\\u200f\\u061c"},
        {"embed \u202a\u202b\u202c\u202d\u202e", "embed \\u202a\\u202b\\u202c\\u202d\\u202e"},
        {"isolate \u2066\u2067\u2068\u2069", "isolate \\u2066\\u2067\\u2068\\u2069"},
        // Their neighbours are ordinary text and stay as they are.
        {"\u00a0\u2027\u202f\u2065\u206a\u2010", "\u00a0\u2027\u202f\u2065\u206a\u2010"},
        // A sequence cut short at the end is never read past; its bytes are shown by value, as is a
        // lone byte that an 8-bit terminal would take for a control (0x9B starts a sequence there).
        {"cut \xe2\x80", "cut \\xe2\\x80"},
        {"lone \x9b" "2J", "lone \\x9b2J"},
    };
    for (const auto& c : cases) EXPECT_EQ(HelperLog::escaped(c.message), c.written) << c.message;
}

TEST(HelperLog, TheFileIsReadableByRootOnly) {
    test::TemporaryFolder folder("vantrel-helper-log");
    const std::string fresh = folder / "Logs/helper.log";
    HelperLog(fresh).note("first");
    auto st = FileSystem::status(fresh);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->mode & 0777, 0600u);
    // A file that an earlier version left readable by everyone is narrowed on the next note.
    const std::string old = test::TreeBuilder(folder.path()).file("old.log", "2020-01-01T00:00:00Z kept\n");
    ASSERT_EQ(::chmod(old.c_str(), 0644), 0);
    HelperLog(old).note("second");
    st = FileSystem::status(old);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->mode & 0777, 0600u);
    std::ifstream in(old);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().rfind("2020-01-01T00:00:00Z kept\n", 0), 0u);
    EXPECT_NE(text.str().find(" second\n"), std::string::npos);
    // Nobody else can read what it holds.
    auto reader = test::runUnprivileged([&] { return std::string(std::ifstream(fresh) ? "read" : "refused"); });
    ASSERT_TRUE(reader.completed) << reader.output;
    if (test::runningAsRoot()) {
        EXPECT_EQ(reader.output, "refused");
    }
}

TEST_F(HelperServiceTest, DefinesTheRightOnlyWhenMissing) {
    service->defineAuthorizationRight();
    EXPECT_TRUE(authorizer->definedRights.empty());
    authorizer->defined = false;
    service->defineAuthorizationRight();
    ASSERT_EQ(authorizer->definedRights.size(), 1u);
    EXPECT_EQ(authorizer->definedRights[0],
              "com.quillmere.Vantrel.helper.remove | Vantrel wants to remove software that was installed for all users.");
    EXPECT_NE(logText().find("defined authorization right"), std::string::npos);
    authorizer->defineStatus = 13;
    service->defineAuthorizationRight();
    EXPECT_NE(logText().find("could not define authorization right: 13"), std::string::npos);
}

TEST_F(HelperServiceTest, EveryRequestCountsAsActivityForTheIdleMonitor) {
    now += std::chrono::seconds(50);
    remove({"/x"}, "short");
    EXPECT_EQ(idle.active(), 0);
    now += std::chrono::seconds(60);
    EXPECT_FALSE(idle.check());  // exactly 60 s since the reply: not more than 60
    now += std::chrono::seconds(1);
    EXPECT_TRUE(idle.check());
    EXPECT_EQ(exits, 1);
}

TEST(IdleMonitor, ExitsOnlyAfterMoreThanAMinuteWithNothingRunning) {
    auto now = IdleMonitor::Clock::now();
    int exits = 0;
    IdleMonitor idle([&] { return now; }, [&] { ++exits; });
    now += std::chrono::seconds(30);
    EXPECT_FALSE(idle.check());
    now += std::chrono::seconds(31);
    idle.requestStarted();
    // A request that runs for minutes keeps the helper alive through every firing.
    for (int firing = 0; firing < 10; ++firing) {
        now += std::chrono::seconds(30);
        EXPECT_FALSE(idle.check());
    }
    idle.requestFinished();
    now += std::chrono::seconds(30);
    EXPECT_FALSE(idle.check());
    now += std::chrono::seconds(30);
    EXPECT_FALSE(idle.check());
    EXPECT_EQ(exits, 0);
    now += std::chrono::seconds(30);
    EXPECT_TRUE(idle.check());
    EXPECT_EQ(exits, 1);
}

}  // namespace
}  // namespace vantrel
