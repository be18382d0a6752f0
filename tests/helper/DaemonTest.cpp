// The real daemon binary, started with --socket in a temporary folder and spoken to over its socket.
// Authorization goes to the system's real authority here; on a machine without a running
// authorization daemon (CI runs as root with none) every removal must therefore be refused.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "core/PrivilegedHelperConstants.hpp"
#include "core/PrivilegedHelperProtocol.hpp"
#include "platform/AuthorizationAuthority.hpp"
#include "platform/FileSystem.hpp"
#include "platform/HelperTransport.hpp"
#include "support/SpawnedProcess.hpp"
#include "support/TreeBuilder.hpp"

extern char** environ;

namespace vantrel {
namespace {

namespace Protocol = PrivilegedHelperProtocol;
using Clock = std::chrono::steady_clock;

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string selfPath() { return std::filesystem::canonical(program_invocation_name).string(); }

// One daemon process. The destructor stops it if it is still running.
class Daemon {
public:
    // `launcher` (a program and its arguments) starts the daemon in its place, as the service
    // manager's sandbox would.
    explicit Daemon(std::vector<std::string> arguments, int inheritedSocket = -1, bool socketActivated = false,
                    std::vector<std::string> launcher = {}) {
        std::vector<std::string> argv = launcher;
        if (socketActivated) {
            // The service manager's hand-over: the socket on descriptor 3 and LISTEN_PID naming the
            // daemon itself, which a shell knows just before it becomes the daemon.
            argv = {"/bin/sh", "-c", "LISTEN_PID=$$ LISTEN_FDS=1 exec \"$0\" \"$@\"", VANTREL_HELPER_PATH};
        } else {
            argv.push_back(VANTREL_HELPER_PATH);
        }
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> raw;
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (inheritedSocket >= 0) posix_spawn_file_actions_adddup2(&actions, inheritedSocket, 3);
        int rc = posix_spawn(&pid_, raw[0], &actions, nullptr, raw.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) pid_ = -1;
    }
    ~Daemon() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

    // The exit status once the process has ended within `limit`; none when it is still running.
    std::optional<int> waitForExit(std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

class DaemonTest : public ::testing::Test {
protected:
    DaemonTest() : tree(folder.path()) {}

    std::vector<std::string> options(const std::string& allowed) {
        return {"--socket", socket(), "--log-file", logFile(), "--polkit-actions", folder / "actions",
                "--allow-client", allowed, "--applications-root", folder / "Applications",
                "--library-root", folder / "Library"};
    }
    std::string socket() { return folder / "run/helper.sock"; }
    std::string logFile() { return folder / "Logs/Vantrel/helper.log"; }

    std::unique_ptr<HelperConnection> connectWhenReady() {
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < deadline) {
            auto c = HelperConnection::connect(socket());
            if (c) return std::move(*c);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "the daemon never listened on " << socket();
        return nullptr;
    }

    // Waits until the helper's log holds `text`; false when it never did within `limit`.
    bool waitForLogLine(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            if (readText(logFile()).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::pair<HelperConnection::ReadStatus, std::string> ask(HelperConnection& c, const std::string& body) {
        EXPECT_TRUE(c.writeFrame(body));
        std::string reply;
        auto status = c.readFrame(reply, PrivilegedHelperConstants::maxFrameBytes, 10, 60);
        return {status, reply};
    }

    test::TemporaryFolder folder{"vantrel-daemon"};
    test::TreeBuilder tree;
};

TEST_F(DaemonTest, StartsDefinesItsRightAndAnswersItsVersion) {
    tree.folder("run");
    Daemon daemon(options(selfPath()));
    auto c = connectWhenReady();
    ASSERT_TRUE(c);
    auto [status, reply] = ask(*c, R"({"op":"helperVersion"})");
    ASSERT_EQ(status, HelperConnection::ReadStatus::frame);
    EXPECT_EQ(Protocol::decodeVersionReply(reply).valueOr(0), 1);

    const std::string log = readText(logFile());
    EXPECT_NE(log.find("defined authorization right\n"), std::string::npos) << log;
    EXPECT_NE(log.find("helper started (protocol 1)\n"), std::string::npos) << log;
    EXPECT_LT(log.find("defined authorization right"), log.find("helper started"));
    // The right it defined is the one the package installs.
    const std::string defined = readText(folder / "actions/com.quillmere.Vantrel.helper.remove.policy");
    EXPECT_EQ(defined, readText(std::string(VANTREL_SOURCE_DIR) + "/packaging/com.quillmere.Vantrel.helper.remove.policy"));
    EXPECT_NE(defined.find("<allow_active>auth_admin</allow_active>"), std::string::npos);
}

TEST_F(DaemonTest, WithoutAnAdministratorsApprovalNothingMoves) {
    tree.folder("run");
    const std::string app = tree.file("Applications/Foo.app/Contents/Info.plist",
                                      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                                      "<string>com.example.foo</string></dict></plist>");
    const std::string bundle = folder / "Applications/Foo.app";
    const std::string daemonPlist = tree.file("Library/LaunchDaemons/com.example.agent.plist", "<plist/>");
    Daemon daemon(options(selfPath()));
    auto c = connectWhenReady();
    ASSERT_TRUE(c);

    // The real authority: the check tool finds no authorization daemon to approve anything.
    const std::vector<std::string> paths = {bundle, daemonPlist, "relative/Foo.app"};
    auto [status, reply] = ask(*c, Protocol::encodeRequest(Protocol::RemoveItemsRequest{paths, std::string(32, '\x01')}));
    ASSERT_EQ(status, HelperConnection::ReadStatus::frame);
    auto decoded = Protocol::decodeRemovalReply(reply);
    ASSERT_TRUE(decoded) << reply;
    EXPECT_TRUE(decoded->removed.empty());
    ASSERT_EQ(decoded->failed.size(), 3u);
    for (const auto& [path, reason] : decoded->failed) EXPECT_EQ(reason, "An administrator didn't approve this.") << path;

    // A 31-byte authorization never gets as far as asking.
    auto [shortStatus, shortReply] = ask(*c, Protocol::encodeRequest(Protocol::RemoveItemsRequest{{bundle}, std::string(31, 'x')}));
    ASSERT_EQ(shortStatus, HelperConnection::ReadStatus::frame);
    EXPECT_EQ(Protocol::decodeRemovalReply(shortReply)->failed.at(bundle), "An administrator didn't approve this.");

    EXPECT_TRUE(FileSystem::exists(bundle));
    EXPECT_TRUE(FileSystem::exists(daemonPlist));
    const std::string log = readText(logFile());
    EXPECT_NE(log.find("request from uid 0 for 3 item(s)\n"), std::string::npos) << log;
    // The check tool's own failure status, never 0 (which would mean granted).
    std::smatch notGranted;
    ASSERT_TRUE(std::regex_search(log, notGranted, std::regex("authorization not granted: (-?[0-9]+)\n"))) << log;
    EXPECT_NE(std::stoi(notGranted[1].str()), 0) << log;
    EXPECT_NE(log.find("authorization blob has the wrong size: 31\n"), std::string::npos) << log;
    EXPECT_NE(log.find("request from uid 0 refused: no administrator authorization\n"), std::string::npos) << log;
}

TEST_F(DaemonTest, BrokenAndStalledClientsDoNotStopTheService) {
    tree.folder("run");
    Daemon daemon(options(selfPath()));
    auto staller = connectWhenReady();
    ASSERT_TRUE(staller);
    ASSERT_TRUE(staller->writeRaw(std::string("\x00\x00\x00", 3)));  // half a header, then nothing

    auto oversize = connectWhenReady();
    ASSERT_TRUE(oversize->writeRaw(Protocol::frameHeader(PrivilegedHelperConstants::maxFrameBytes + 1)));
    std::string body;
    EXPECT_EQ(oversize->readFrame(body, PrivilegedHelperConstants::maxFrameBytes, 10, 20), HelperConnection::ReadStatus::closed);

    auto garbage = connectWhenReady();
    ASSERT_TRUE(garbage->writeFrame("{\"op\":\"removeItems\",\"paths\":[\"/\"],\"authorization\":7}"));
    EXPECT_EQ(garbage->readFrame(body, PrivilegedHelperConstants::maxFrameBytes, 10, 20), HelperConnection::ReadStatus::closed);

    auto fine = connectWhenReady();
    auto [status, reply] = ask(*fine, R"({"op":"helperVersion"})");
    EXPECT_EQ(status, HelperConnection::ReadStatus::frame);
    EXPECT_EQ(reply, R"({"version":1})");
    const std::string log = readText(logFile());
    EXPECT_NE(log.find("frame length out of range"), std::string::npos) << log;
    EXPECT_NE(log.find("malformed request: authorization is not text"), std::string::npos) << log;
}

TEST_F(DaemonTest, APeerNotOnTheAllowListIsTurnedAway) {
    tree.folder("run");
    Daemon daemon(options("/bin/true"));
    auto c = connectWhenReady();
    ASSERT_TRUE(c);
    // The helper judges the peer as soon as it connects and may close before the first frame has
    // been written: the write may fail then, and the connection ends either way without a reply.
    (void)c->writeFrame(R"({"op":"helperVersion"})");
    std::string body;
    EXPECT_EQ(c->readFrame(body, PrivilegedHelperConstants::maxFrameBytes, 10, 20), HelperConnection::ReadStatus::closed);
    EXPECT_TRUE(waitForLogLine("the peer's executable is not on the allow-list")) << readText(logFile());
}

TEST_F(DaemonTest, TakesOverTheServiceManagersSocket) {
    tree.folder("run");
    int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);  // inheritable on purpose
    ASSERT_GE(listening, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 8), 0);
    std::vector<std::string> arguments = options(selfPath());
    arguments.erase(arguments.begin(), arguments.begin() + 2);  // no --socket: the inherited one
    Daemon daemon(arguments, listening, /*socketActivated=*/true);
    ::close(listening);
    auto c = connectWhenReady();
    ASSERT_TRUE(c);
    auto [status, reply] = ask(*c, R"({"op":"helperVersion"})");
    EXPECT_EQ(status, HelperConnection::ReadStatus::frame);
    EXPECT_EQ(reply, R"({"version":1})");
}

// A local user's program with `connections` connections to the helper: it reports "ready" once all
// are open, waits for a line, then sends on each one frame of the largest size — a removal of more
// short paths than the helper takes, or (every fourth) the most paths of the longest kind it takes —
// and reports how many connections were answered and how many closed without an answer.
const char* const largeFramesScript = R"(
import socket, struct, sys
path, count = sys.argv[1], int(sys.argv[2])
limit = 1024 * 1024
head = b'{"op":"removeItems","authorization":"' + b'A' * 44 + b'","paths":['
flood = head + b'"/a",' * ((limit - len(head) - 10) // 5) + b'"/a"]}'
long_paths = head + b','.join(b'"/Applications/' + b'a' * 1500 + str(i).encode() + b'.app"' for i in range(500)) + b']}'
conns = []
for _ in range(count):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    conns.append(s)
print('ready', flush=True)
sys.stdin.readline()
for i, s in enumerate(conns):
    body = long_paths if i % 4 == 3 else flood
    assert len(body) <= limit
    try:
        s.sendall(struct.pack('>I', len(body)) + body)
    except OSError:
        pass
answered = closed = 0
for s in conns:
    s.settimeout(120)
    data = b''
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
            if len(data) >= 4 and len(data) >= 4 + struct.unpack('>I', data[:4])[0]:
                break
    except OSError:
        pass
    if len(data) >= 4:
        answered += 1
    else:
        closed += 1
print('answered %d closed %d' % (answered, closed), flush=True)
)";

std::optional<long> peakMemoryKiB(pid_t pid) {
    std::istringstream status(readText("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return std::nullopt;
}

// Sixty-four connections of eight users each send a frame of the largest size at once. The helper
// reads no more than each frame and what it needs to answer it, so its peak memory stays near
// connections x frame limit, far below what decoding every path of every frame would take.
TEST_F(DaemonTest, PeakMemoryUnderSixtyFourParallelFramesOfTheLargestSize) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as eight users needs root";
    tree.folder("run");
    const std::string python = std::filesystem::canonical("/usr/bin/python3").string();
    Daemon daemon(options(python));
    // The helper notes its start once its socket listens; connections made from then on wait in the
    // socket's queue until it accepts them. No probe connection: the users take every place there is.
    ASSERT_TRUE(waitForLogLine("helper started")) << readText(logFile());
    const int users = 8, perUser = 8;
    std::vector<std::unique_ptr<test::SpawnedProcess>> senders;
    for (int u = 0; u < users; ++u) {
        const uint32_t uid = 60001 + static_cast<uint32_t>(u);
        senders.push_back(std::make_unique<test::SpawnedProcess>(test::asUser(
            uid, uid, {"/usr/bin/python3", "-c", largeFramesScript, socket(), std::to_string(perUser)})));
        ASSERT_TRUE(senders.back()->started());
    }
    for (auto& s : senders) {
        auto ready = s->readLine(std::chrono::seconds(30));
        ASSERT_EQ(ready.value_or("nothing"), "ready");
    }
    for (auto& s : senders) ASSERT_TRUE(s->writeLine("go"));
    int answered = 0, closed = 0;
    for (auto& s : senders) {
        auto outcome = s->readLine(std::chrono::seconds(150));
        ASSERT_TRUE(outcome) << "a sender did not finish";
        int a = 0, c = 0;
        ASSERT_EQ(std::sscanf(outcome->c_str(), "answered %d closed %d", &a, &c), 2) << *outcome;
        answered += a;
        closed += c;
    }
    // The long-path removals get their (refused) answer; the floods are closed unanswered.
    EXPECT_EQ(answered, users * perUser / 4);
    EXPECT_EQ(closed, users * perUser * 3 / 4);
    auto peak = peakMemoryKiB(daemon.pid());
    ASSERT_TRUE(peak);
    RecordProperty("helperPeakMemoryKiB", std::to_string(*peak));
    std::printf("helper peak memory under %d parallel 1 MiB frames: %.1f MiB\n", users * perUser, *peak / 1024.0);
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer's shadow memory and quarantine dwarf what the helper itself holds; the
    // bound is checked in the normal build only.
#else
    EXPECT_LT(*peak, 200L * 1024);
#endif
    const std::string log = readText(logFile());
    EXPECT_NE(log.find("request refused: more than 500 paths"), std::string::npos);
    EXPECT_EQ(log.find("too many connections"), std::string::npos) << log;
}

// An allowed program made to run code of someone else's choosing when it starts is turned away; the
// same program started plainly is served.
TEST_F(DaemonTest, AnAllowedProgramStartedWithAnInjectedLibraryIsTurnedAway) {
    tree.folder("run");
    const std::string python = std::filesystem::canonical("/usr/bin/python3").string();
    Daemon daemon(options(python));
    ASSERT_TRUE(connectWhenReady());
    const char* script = R"(
import socket, struct, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
body = b'{"op":"helperVersion"}'
s.settimeout(20)
try:
    s.sendall(struct.pack('>I', len(body)) + body)
    reply = s.recv(64)
except OSError:
    reply = b''
print('answered' if len(reply) >= 4 else 'closed', flush=True)
)";
    struct Case {
        std::vector<std::string> environment;
        const char* outcome;
        const char* noted;  // in the helper's log
    } cases[] = {
        {{"LD_PRELOAD=", "LD_LIBRARY_PATH="}, "answered", nullptr},
        // The library is harmless here; what matters is that the loader was told to inject one.
        {{"LD_PRELOAD=libm.so.6"}, "closed", "the peer was started with LD_PRELOAD"},
        {{"LD_LIBRARY_PATH=" + folder.path()}, "closed", "the peer was started with LD_LIBRARY_PATH"},
    };
    for (const auto& c : cases) {
        test::SpawnedProcess peer({python, "-c", script, socket()}, c.environment);
        ASSERT_TRUE(peer.started());
        EXPECT_EQ(peer.readLine(std::chrono::seconds(30)).value_or("nothing"), c.outcome) << c.environment[0];
        EXPECT_EQ(peer.wait(), 0);
        if (c.noted) {
            EXPECT_NE(readText(logFile()).find(c.noted), std::string::npos) << c.noted;
        }
    }
}

// The capabilities the installed unit leaves the helper are enough for its work with a client of
// another user: the peer check reads that user's process, and a removal reaches the authorization.
TEST_F(DaemonTest, WorksWithOnlyTheCapabilitiesOfItsUnit) {
    if (::geteuid() != 0) GTEST_SKIP() << "the unit runs the helper as root";
    const std::string unit = readText(std::string(VANTREL_SOURCE_DIR) + "/packaging/com.quillmere.Vantrel.helper.service.in");
    const size_t line = unit.find("\nCapabilityBoundingSet=");
    ASSERT_NE(line, std::string::npos);
    std::istringstream names(unit.substr(line + 23, unit.find('\n', line + 1) - line - 23));
    std::string boundingSet = "-all";
    for (std::string name; names >> name;) {
        ASSERT_EQ(name.rfind("CAP_", 0), 0u) << name;
        std::string lower = name.substr(4);
        for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        boundingSet += ",+" + lower;
    }
    ASSERT_NE(unit.find("\nNoNewPrivileges=yes\n"), std::string::npos);
    tree.folder("run");
    const std::string python = std::filesystem::canonical("/usr/bin/python3").string();
    Daemon daemon(options(python), -1, false,
                  {"/usr/bin/setpriv", "--bounding-set=" + boundingSet, "--inh-caps=-all", "--no-new-privs", "--"});
    ASSERT_TRUE(connectWhenReady());
    const char* script = R"(
import socket, struct, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
s.settimeout(60)
for body in sys.argv[2:]:
    s.sendall(struct.pack('>I', len(body)) + body.encode())
    data = b''
    while len(data) < 4 or len(data) < 4 + struct.unpack('>I', data[:4])[0]:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    print(data[4:].decode() if len(data) >= 4 else 'closed', flush=True)
)";
    const std::string bundle = folder / "Applications/Foo.app";
    const std::string removal = Protocol::encodeRequest(Protocol::RemoveItemsRequest{{bundle}, std::string(32, '\x01')});
    const uint32_t user = 60011;
    test::SpawnedProcess client(test::asUser(user, user, {python, "-c", script, socket(), R"({"op":"helperVersion"})", removal}));
    ASSERT_TRUE(client.started());
    EXPECT_EQ(client.readLine(std::chrono::seconds(60)).value_or("nothing"), R"({"version":1})");
    auto reply = Protocol::decodeRemovalReply(client.readLine(std::chrono::seconds(120)).value_or(""));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->failed.at(bundle), "An administrator didn't approve this.");
    EXPECT_EQ(client.wait(), 0);
    const std::string log = readText(logFile());
    EXPECT_NE(log.find("request from uid 60011 for 1 item(s)\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("refused a connection from uid 60011"), std::string::npos) << log;
}

TEST_F(DaemonTest, RefusesABadCommandLine) {
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"--socket"}, {"--socket", "relative.sock"}, {"--uid", "0"}, {"--log-file", ""}}) {
        Daemon daemon(arguments);
        EXPECT_EQ(daemon.waitForExit(std::chrono::seconds(20)), 64);
    }
}

// Slow by nature: the daemon must stay a full minute and leave by itself before the third firing.
TEST_F(DaemonTest, ExitsByItselfAfterAMinuteWithoutRequests) {
    tree.folder("run");
    const auto start = Clock::now();
    Daemon daemon(options(selfPath()));
    {
        auto c = connectWhenReady();
        ASSERT_TRUE(c);
        auto [status, reply] = ask(*c, R"({"op":"helperVersion"})");
        EXPECT_EQ(status, HelperConnection::ReadStatus::frame);
    }
    EXPECT_FALSE(daemon.waitForExit(std::chrono::seconds(50))) << "left before a minute had passed";
    auto exitStatus = daemon.waitForExit(std::chrono::seconds(60));
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_TRUE(exitStatus) << "still running after " << elapsed << " s";
    EXPECT_EQ(*exitStatus, 0);
    EXPECT_GE(elapsed, 59.0);
    EXPECT_LE(elapsed, 100.0);
}

}  // namespace
}  // namespace vantrel
