/*
 * Runs the privileged helper's listener, connection handling and service inside the test process,
 * on a Unix socket in a temporary folder, and drives them with real client connections. The
 * fixture builds a HelperService from folder-local settings and an authorizer that grants
 * everything. It wraps the service in a ListenerDelegate whose peer check the test can switch to
 * refusing, binds a HelperListener, and runs the delegate's accept loop on its own thread.
 * TearDown shuts the listener so that thread returns before the delegate goes away. Tests send raw
 * frames, read replies under time limits, and search the helper's log for the reasons it closed or
 * refused connections.
 */
#include "helper/Listener.hpp"

#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <errno.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "core/PrivilegedHelperConstants.hpp"
#include "core/PrivilegedHelperProtocol.hpp"
#include "platform/FileSystem.hpp"
#include "platform/PeerVerifier.hpp"
#include "support/SpawnedProcess.hpp"
#include "support/TreeBuilder.hpp"
#include "support/Unprivileged.hpp"

namespace vantrel {
namespace {

namespace Protocol = PrivilegedHelperProtocol;

struct AllowingAuthorizer : Authorizer {
    std::atomic<int> asked{0};
    std::atomic<uint32_t> lastUserID{0};
    int readExternalForm(const std::string&) override { return 0; }
    int copyRight(const std::string&, const PeerIdentity& peer, const AuthorizationAuthority::Details&) override {
        ++asked;
        lastUserID = peer.userID;
        return 0;
    }
    bool rightExists(const std::string&) override { return true; }
    int defineRight(const std::string&, const std::string&) override { return 0; }
};

// Returns the encoded removeItems body, not yet framed, so callers wrap it in Protocol::frame. The
// authorization is 32 'k' bytes; AllowingAuthorizer accepts any value, so only the request's shape
// matters.
std::string validRemoval(const std::vector<std::string>& paths) {
    return Protocol::encodeRequest(Protocol::Request{Protocol::RemoveItemsRequest{paths, std::string(32, 'k')}});
}

// The daemon's listener and connection handling in this process, on a socket in a temporary folder,
// with an authorizer that always agrees and a peer check the test controls.
class ListenerTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so `folder` already exists when the log path inside
    // it is formed. The idle monitor gets the real clock and an empty callback.
    ListenerTest()
        : log(folder / "helper.log"),
          idle([] { return IdleMonitor::Clock::now(); }, [] {}),
          authorizer(std::make_shared<AllowingAuthorizer>()) {}

    // The service's roots all lie under the temporary folder.
    void SetUp() override {
        HelperService::Settings settings;
        settings.applicationsRoot = folder / "Applications";
        settings.libraryRoot = folder / "Library";
        settings.managedPreferencesRoot = folder / "Managed";
        // Nobody has a Trash here: authorised removals end at that check, which is enough to see
        // which user the request was served for.
        settings.lookUpUser = [](uint32_t) { return std::optional<UserDatabase::Account>(); };
        // The service is created here rather than in the constructor because it needs the settings
        // above and shares the fixture's authorizer, log and idle monitor.
        service = std::make_unique<HelperService>(settings, authorizer, log, idle);
        // Peer check used for every connection and recheck. Each call increments peerChecks. With
        // refuseAfter = n ≥ 0, the first n checks pass and later ones refuse: with n = 1, the
        // check at connect passes and the next one refuses. The default of -1 never refuses.
        delegate = std::make_unique<ListenerDelegate>(*service, [this](const HelperConnection& c) -> std::optional<std::string> {
            ++peerChecks;
            if (refuseAfter >= 0 && peerChecks > refuseAfter) return std::string("not this one");
            (void)c;
            return std::nullopt;
        });
        // The socket is bound before the acceptor thread starts, so connect() in a test body
        // always finds a listening socket.
        auto bound = HelperListener::listenAt(socketPath());
        ASSERT_TRUE(bound) << bound.error().description;
        listener = std::move(*bound);
        // The accept loop runs on its own thread for the whole test, so the test thread can act as
        // one or more clients at once.
        acceptor = std::thread([this] { delegate->run(*listener); });
    }

    // Order matters: shutdown makes run() return, join waits for that, and only then may the
    // delegate the thread was using be destroyed.
    void TearDown() override {
        listener->shutdown();
        acceptor.join();
        delegate.reset();
    }

    std::string socketPath() { return folder / "helper.sock"; }

    // On failure this records a non-fatal failure and returns null, so callers still ASSERT_TRUE
    // on the pointer before using it.
    std::unique_ptr<HelperConnection> connect() {
        auto c = HelperConnection::connect(socketPath());
        EXPECT_TRUE(c) << (c ? "" : c.error().description);
        return c ? std::move(*c) : nullptr;
    }

    // The reply to one frame body, or the status that ended the wait (never hangs the test).
    std::pair<HelperConnection::ReadStatus, std::string> ask(HelperConnection& c, const std::string& rawFrame) {
        EXPECT_TRUE(c.writeRaw(rawFrame));
        std::string body;
        auto status = c.readFrame(body, PrivilegedHelperConstants::maxFrameBytes, 10, 20);
        return {status, body};
    }

    // Reads everything the helper has logged so far. Tests search it for substrings, not whole
    // lines.
    std::string logText() {
        std::ifstream in(log.path());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Declared first so it is constructed before `log`, which builds its path from it, and
    // destroyed after everything that writes inside it.
    test::TemporaryFolder folder{"vantrel-listener"};
    HelperLog log;
    IdleMonitor idle;
    std::shared_ptr<AllowingAuthorizer> authorizer;
    std::unique_ptr<HelperService> service;
    std::unique_ptr<ListenerDelegate> delegate;
    std::unique_ptr<HelperListener> listener;
    std::thread acceptor;
    // Both are atomic: the peer check reads them on the listener side while the test thread sets
    // refuseAfter.
    std::atomic<int> peerChecks{0};
    std::atomic<int> refuseAfter{-1};
};

// A complete length-prefixed helperVersion request, reused by many tests. The served reply is
// always {"version":1}.
const std::string versionFrame = Protocol::frame(R"({"op":"helperVersion"})");

// One connection stays open across requests. The removal shows a request was authorized and served
// for this peer: with no user account found, it stops at the Trash lookup for every path.
TEST_F(ListenerTest, AnswersSeveralRequestsOnOneConnection) {
    auto c = connect();
    ASSERT_TRUE(c);
    for (int i = 0; i < 3; ++i) {
        auto [status, body] = ask(*c, versionFrame);
        ASSERT_EQ(status, HelperConnection::ReadStatus::frame);
        EXPECT_EQ(body, R"({"version":1})");
    }
    // Two paths give two entries in `failed` and none in `removed`.
    auto [status, body] = ask(*c, Protocol::frame(validRemoval({"/x", "/y"})));
    ASSERT_EQ(status, HelperConnection::ReadStatus::frame);
    auto reply = Protocol::decodeRemovalReply(body);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->removed.empty());
    EXPECT_EQ(reply->failed, (std::map<std::string, std::string>{{"/x", "Couldn't find your Trash."},
                                                                 {"/y", "Couldn't find your Trash."}}));
}

// For every malformed input, the connection that sent it is closed with no reply. A second
// connection opened just before it is still answered, and no case gets as far as the authorizer.
TEST_F(ListenerTest, ABadFrameClosesOnlyItsOwnConnectionWithoutAReply) {
    // 100000 nested empty arrays, valid JSON apart from its depth.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    struct Case {
        const char* name;
        std::string raw;
    } cases[] = {
        {"zero length", Protocol::frameHeader(0)},
        {"one byte over the limit", Protocol::frameHeader(PrivilegedHelperConstants::maxFrameBytes + 1) + "{}"},
        {"largest length", Protocol::frameHeader(0xFFFFFFFFu)},
        {"not JSON", Protocol::frame("hello")},
        {"JSON array", Protocol::frame("[1,2]")},
        {"JSON string", Protocol::frame("\"helperVersion\"")},
        {"empty object", Protocol::frame("{}")},
        {"operation not text", Protocol::frame(R"({"op":5})")},
        {"unknown operation", Protocol::frame(R"({"op":"deleteEverything","paths":["/"]})")},
        {"extra key", Protocol::frame(R"({"op":"helperVersion","uid":0})")},
        {"paths not a list", Protocol::frame(R"({"op":"removeItems","paths":"/x","authorization":""})")},
        {"a path not text", Protocol::frame(R"({"op":"removeItems","paths":[1],"authorization":""})")},
        {"authorization missing", Protocol::frame(R"({"op":"removeItems","paths":["/x"]})")},
        {"authorization not base64", Protocol::frame(R"({"op":"removeItems","paths":["/x"],"authorization":"!!!!"})")},
        {"user id smuggled in", Protocol::frame(R"({"op":"removeItems","paths":["/x"],"authorization":"","uid":0})")},
        {"invalid UTF-8", Protocol::frame("{\"op\":\"helperVersion\xff\"}")},
        {"deep nesting", Protocol::frame(deep)},
        {"trailing garbage", Protocol::frame(R"({"op":"helperVersion"} x)")},
        {"cut short", Protocol::frameHeader(100) + "{\"op\":"},
        {"a key twice", Protocol::frame(R"({"op":"removeItems","paths":["/x"],"paths":["/y"],"authorization":""})")},
        {"more than 500 paths", Protocol::frame([] {
             // Builds a request with as many "/a" paths as fit. Each entry adds 5 bytes, and the
             // loop stops once size + 10 reaches maxFrameBytes. The closing "\"/a\"]}" adds 6, so
             // the body ends at most at the limit and the refusal must come from the path count,
             // not the frame length.
             std::string flood = R"({"op":"removeItems","authorization":"","paths":[)";
             while (flood.size() + 10 < PrivilegedHelperConstants::maxFrameBytes) flood += "\"/a\",";
             return flood + "\"/a\"]}";
         }())},
    };
    // Each case gets a fresh bystander and victim, so a connection closed in one case cannot
    // affect the next.
    for (const auto& c : cases) {
        auto bystander = connect();
        auto victim = connect();
        ASSERT_TRUE(bystander && victim);
        ASSERT_TRUE(victim->writeRaw(c.raw));
        // The header promises 100 bytes but only 6 follow. Closing the write side makes the daemon
        // meet end of input mid-frame, which it logs as "incomplete frame".
        if (std::string(c.name) == "cut short") victim->finishSending();  // the peer gives up mid-frame
        std::string body;
        // closed means the daemon ended the connection without writing any frame back.
        auto status = victim->readFrame(body, PrivilegedHelperConstants::maxFrameBytes, 10, 20);
        EXPECT_EQ(status, HelperConnection::ReadStatus::closed) << c.name << " got a reply: " << body;
        // Everyone else is still served.
        auto [bystanderStatus, reply] = ask(*bystander, versionFrame);
        EXPECT_EQ(bystanderStatus, HelperConnection::ReadStatus::frame) << c.name;
        EXPECT_EQ(reply, R"({"version":1})") << c.name;
    }
    // Every case was refused while its request was being read, before authorization.
    EXPECT_EQ(authorizer->asked, 0);
    const std::string text = logText();
    // The log names the peer by uid. Here that is this process's uid, which the expectation takes
    // to be 0.
    EXPECT_NE(text.find("closed the connection of uid 0"), std::string::npos);
    EXPECT_NE(text.find("frame length out of range"), std::string::npos);
    EXPECT_NE(text.find("malformed request: unknown operation"), std::string::npos);
    EXPECT_NE(text.find("incomplete frame"), std::string::npos);
    EXPECT_NE(text.find("malformed request: a key appears twice"), std::string::npos);
    // Refused while reading, before any authorization was asked for and without one line per path.
    EXPECT_NE(text.find("request refused: more than 500 paths"), std::string::npos);
    // The paths of the flood request must not be echoed into the log.
    EXPECT_EQ(text.find("/a"), std::string::npos);
}

// Padding with spaces keeps the JSON valid while bringing the body to exactly maxFrameBytes.
// Together with the limit + 1 case above, this pins the boundary: the limit is served, one byte
// more is refused.
TEST_F(ListenerTest, AFrameOfExactlyTheLimitIsServed) {
    std::string body = R"({"op":"helperVersion"})";
    body += std::string(PrivilegedHelperConstants::maxFrameBytes - body.size(), ' ');
    auto c = connect();
    ASSERT_TRUE(c);
    auto [status, reply] = ask(*c, Protocol::frame(body));
    ASSERT_EQ(status, HelperConnection::ReadStatus::frame);
    EXPECT_EQ(reply, R"({"version":1})");
}

// A client that sends half of a 4-byte length header, and another that sends nothing, must not
// block the connections that come after them.
TEST_F(ListenerTest, AStalledHalfFrameDoesNotHoldUpAnyoneElse) {
    auto staller = connect();
    ASSERT_TRUE(staller);
    // Two bytes of the header and then silence, so the daemon is left waiting mid-read on this
    // connection.
    ASSERT_TRUE(staller->writeRaw(std::string("\x00\x00", 2)));
    auto idleOne = connect();  // connected, never sends anything
    ASSERT_TRUE(idleOne);
    for (int i = 0; i < 5; ++i) {
        auto c = connect();
        ASSERT_TRUE(c);
        auto [status, reply] = ask(*c, versionFrame);
        EXPECT_EQ(status, HelperConnection::ReadStatus::frame);
        EXPECT_EQ(reply, R"({"version":1})");
    }
    // The staller and the idle connection are still counted as open while the others are served.
    EXPECT_GE(delegate->openConnections(), 2);
}

// With refuseAfter = 0 the very first peer check refuses, so the connection is closed before any
// byte of it is read.
TEST_F(ListenerTest, ARefusedPeerIsClosedBeforeAnythingIsRead) {
    refuseAfter = 0;
    auto c = connect();
    ASSERT_TRUE(c);
    // The daemon may have closed the connection before the frame goes out, and then the write fails;
    // either way no reply may come back.
    (void)c->writeRaw(versionFrame);
    std::string body;
    EXPECT_EQ(c->readFrame(body, PrivilegedHelperConstants::maxFrameBytes, 10, 20), HelperConnection::ReadStatus::closed);
    EXPECT_EQ(body, "");
    // The refusal line names this process's pid and the reason returned by the check.
    EXPECT_NE(logText().find("refused a connection from uid 0 (pid " + std::to_string(::getpid()) + "): not this one"),
              std::string::npos);
}

// refuseAfter = 1: the check at connect passes. The version request is served without a further
// check, since a second check would have refused it. The removal triggers the second check, which
// refuses and closes the connection before the authorizer is asked.
TEST_F(ListenerTest, ThePeerIsCheckedAgainBeforeEveryRemoval) {
    refuseAfter = 1;  // accepted once, then no longer
    auto c = connect();
    ASSERT_TRUE(c);
    auto [versionStatus, version] = ask(*c, versionFrame);
    EXPECT_EQ(versionStatus, HelperConnection::ReadStatus::frame);
    auto [status, body] = ask(*c, Protocol::frame(validRemoval({"/x"})));
    EXPECT_EQ(status, HelperConnection::ReadStatus::closed) << body;
    EXPECT_EQ(authorizer->asked, 0);
}

// A process that inherits the connection of the verified client is not that client: whatever it
// sends is refused, and so is a frame it only finishes.
TEST_F(ListenerTest, AFrameFromAChildThatInheritedTheSocketIsRefused) {
    // Two rounds: either the forked child sends the whole frame, or the verified client sends the
    // first 6 bytes (4-byte header plus 2 body bytes) and the child sends the rest. Both must end
    // in a closed connection.
    for (const bool childFinishesTheFrame : {false, true}) {
        auto c = connect();
        ASSERT_TRUE(c);
        auto [status, reply] = ask(*c, versionFrame);  // the verified client is served
        ASSERT_EQ(status, HelperConnection::ReadStatus::frame);
        if (childFinishesTheFrame) ASSERT_TRUE(c->writeRaw(versionFrame.substr(0, 6)));
        // The child inherits the connected socket descriptor. _exit leaves without running the
        // parent's atexit handlers or gtest teardown in the child.
        const pid_t child = ::fork();
        if (child == 0) {
            const bool sent = c->writeRaw(childFinishesTheFrame ? versionFrame.substr(6) : versionFrame);
            ::_exit(sent ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        int childStatus = -1;
        // The parent waits for the child, so the child's bytes are already in the socket before
        // the parent reads.
        ASSERT_EQ(::waitpid(child, &childStatus, 0), child);
        ASSERT_TRUE(WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0) << "the child could not send";
        std::string body;
        EXPECT_EQ(c->readFrame(body, PrivilegedHelperConstants::maxFrameBytes, 10, 20), HelperConnection::ReadStatus::closed)
            << "the child's frame was answered: " << body;
    }
    EXPECT_NE(logText().find("): a frame was sent by another process than the one that connected\n"), std::string::npos)
        << logText();
    EXPECT_EQ(authorizer->asked, 0);
}

// The request carries no user id, and a frame with a "uid" key is refused above. The uid the
// authorizer sees and the log names must therefore be the one the kernel reports for the
// connecting process.
TEST_F(ListenerTest, TheUserIsTheKernelsAnswerNeverTheMessage) {
    const std::string path = socketPath();
    const std::string frame = Protocol::frame(validRemoval({"/Applications/Foo.app"}));
    // The client runs as an unprivileged user and returns either the reply body or a short reason
    // it failed.
    auto result = test::runUnprivileged([&]() -> std::string {
        auto c = HelperConnection::connect(path);
        if (!c) return "connect failed: " + c.error().description;
        if (!(*c)->writeRaw(frame)) return "send failed";
        std::string body;
        if ((*c)->readFrame(body, PrivilegedHelperConstants::maxFrameBytes, 10, 20) != HelperConnection::ReadStatus::frame) {
            return "no reply";
        }
        return body;
    });
    ASSERT_TRUE(result.completed) << result.output;
    // The removal fails with the Trash message because lookUpUser finds no account for anyone.
    auto reply = Protocol::decodeRemovalReply(result.output);
    ASSERT_TRUE(reply) << result.output;
    EXPECT_EQ(reply->failed.at("/Applications/Foo.app"), "Couldn't find your Trash.");
    // The authorizer saw the unprivileged user's uid, not this process's.
    EXPECT_EQ(authorizer->lastUserID, result.userID);
    EXPECT_NE(logText().find("request from uid " + std::to_string(result.userID) + " for 1 item(s)"), std::string::npos);
}

// A local user's program that opens `count` connections and never sends on them, then one more on
// which it asks for the version ("extra served" / "extra refused"). On the line "check" it waits
// for the held connections to be closed by the other side and reports how many were.
const char* const holdConnectionsScript = R"(
import socket, struct, sys
path, count = sys.argv[1], int(sys.argv[2])
body = b'{"op":"helperVersion"}'
frame = struct.pack('>I', len(body)) + body
def served(s):
    s.settimeout(20)
    try:
        s.sendall(frame)
        return len(s.recv(4)) == 4
    except OSError:
        return False
held = []
for _ in range(count):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    held.append(s)
extra = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
extra.connect(path)
print('extra served' if served(extra) else 'extra refused', flush=True)
sys.stdin.readline()
closed = 0
for s in held:
    s.settimeout(30)
    try:
        if s.recv(1) == b'':
            closed += 1
    except OSError:
        pass
print('closed %d' % closed, flush=True)
)";

// Needs root to run the holder as uid 60001. That user fills its per-user connection quota with
// idle connections; one more connection from it is refused, while other users keep being served.
// The idle ones are then closed by the daemon once firstFrameSeconds pass without a request.
TEST_F(ListenerTest, OneUserHoldingIdleConnectionsLocksNobodyElseOut) {
    if (!test::runningAsRoot()) GTEST_SKIP() << "acting as other users needs root";
    const uint32_t attacker = 60001;
    const int cap = ListenerDelegate::maxConnectionsPerUser;
    // The script gets the socket path and the quota as its arguments, and opens exactly `cap` held
    // connections plus one extra.
    test::SpawnedProcess holder(test::asUser(attacker, attacker,
                                             {"/usr/bin/python3", "-c", holdConnectionsScript, socketPath(),
                                              std::to_string(cap)}));
    ASSERT_TRUE(holder.started());
    // The first line the script prints tells whether its extra connection got a version reply.
    auto verdict = holder.readLine(std::chrono::seconds(30));
    ASSERT_TRUE(verdict) << "the holder reported nothing";
    EXPECT_EQ(*verdict, "extra refused");
    // Exactly the quota is held: the refused extra connection is not counted.
    EXPECT_EQ(delegate->openConnections(attacker), cap);

    // While that user sits on every place it may have, root and another user are still served.
    auto c = connect();
    ASSERT_TRUE(c);
    auto [status, reply] = ask(*c, versionFrame);
    EXPECT_EQ(status, HelperConnection::ReadStatus::frame);
    EXPECT_EQ(reply, R"({"version":1})");
    // A second client, run as an unprivileged user, must also be served while the holder's
    // connections are all open.
    const std::string path = socketPath();
    auto other = test::runUnprivileged([&]() -> std::string {
        auto o = HelperConnection::connect(path);
        if (!o) return "connect failed: " + o.error().description;
        if (!(*o)->writeRaw(versionFrame)) return "send failed";
        std::string body;
        auto s = (*o)->readFrame(body, PrivilegedHelperConstants::maxFrameBytes, 10, 20);
        return s == HelperConnection::ReadStatus::frame ? body : "no reply";
    });
    ASSERT_TRUE(other.completed) << other.output;
    EXPECT_EQ(other.output, R"({"version":1})");

    // Connections that never send a request do not keep their places for long.
    ASSERT_TRUE(holder.writeLine("check"));
    auto closed = holder.readLine(std::chrono::seconds(40));
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed, "closed " + std::to_string(cap));
    EXPECT_EQ(holder.wait(), 0);
    // Once the daemon has closed them, none of that user's connections are counted any more.
    EXPECT_EQ(delegate->openConnections(attacker), 0);
    const std::string text = logText();
    EXPECT_NE(text.find("refused a connection from uid 60001 (pid "), std::string::npos) << text;
    EXPECT_NE(text.find("): too many connections of this user\n"), std::string::npos) << text;
    EXPECT_NE(text.find("closed the connection of uid 60001 (pid "), std::string::npos) << text;
    EXPECT_NE(text.find("): no request within " + std::to_string(ConnectionHandler::firstFrameSeconds) + " seconds\n"),
              std::string::npos)
        << text;
}

// A socket folder that someone else controls could have its entries swapped for links between the
// bind and the change of mode, making a root-owned file of the attacker's choice writable by all.
TEST(HelperListener, BindsOnlyInAFolderNobodyElseControlsAndNeverChangesModesThroughLinks) {
    // Needs root to chown a folder to an unprivileged user. Each case prepares a socket folder. An
    // empty refusal means listenAt must succeed and leave a socket of mode 0666; otherwise its
    // error must contain the refusal text. After every case, the root-only file must still have
    // mode 0600.
    if (!test::runningAsRoot()) GTEST_SKIP() << "handing a folder to another user needs root";
    test::TemporaryFolder folder("vantrel-socket");
    test::TreeBuilder tree(folder.path());
    const std::string secret = tree.file("secret", "root only");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    const uint32_t nobody = test::unprivilegedUserID();

    struct Case {
        const char* name;
        std::function<std::string()> prepare;  // makes the socket's folder, returns the socket path
        const char* refusal;                   // empty: the socket is made
    } cases[] = {
        {"root's own folder", [&] { return tree.folder("good") + "/helper.sock"; }, ""},
        {"a missing folder is made", [&] { return folder / "made/helper.sock"; }, ""},
        {"another user's folder",
         [&] {
             // The folder is given to the unprivileged user, who then plants a link at the
             // socket's path pointing at the root-only file.
             const std::string f = tree.folder("users");
             EXPECT_EQ(::chown(f.c_str(), nobody, nobody), 0);
             // The user's own link where the socket will be, towards a file only root may touch.
             auto r = test::runUnprivileged([&] { return std::to_string(::symlink(secret.c_str(), (f + "/helper.sock").c_str())); });
             EXPECT_EQ(r.output, "0");
             return f + "/helper.sock";
         },
         "belongs to another user"},
        {"a folder others may write",
         [&] {
             const std::string f = tree.folder("open");
             // World-writable with the sticky bit set is still refused.
             EXPECT_EQ(::chmod(f.c_str(), 01777), 0);
             return f + "/helper.sock";
         },
         "may be written by others"},
        {"a folder its group may write",
         [&] {
             const std::string f = tree.folder("group");
             // Writable by the group alone is refused with the same reason as world-writable.
             EXPECT_EQ(::chmod(f.c_str(), 0775), 0);
             return f + "/helper.sock";
         },
         "may be written by others"},
        {"a link in place of the folder",
         [&] {
             // The socket's folder is reached through a symbolic link. The expected refusal is the
             // system's ENOTDIR message.
             const std::string f = tree.folder("real");
             EXPECT_EQ(::symlink(f.c_str(), (folder / "link").c_str()), 0);
             return folder / "link/helper.sock";
         },
         "Not a directory"},
        {"a link in place of the socket",
         [&] {
             // Even in a folder root owns, an existing link at the socket's path makes the bind
             // fail with EEXIST and is not followed.
             const std::string f = tree.folder("linked");
             EXPECT_EQ(::symlink(secret.c_str(), (f + "/helper.sock").c_str()), 0);
             return f + "/helper.sock";
         },
         "File exists"},
    };
    for (const auto& c : cases) {
        const std::string path = c.prepare();
        auto listener = HelperListener::listenAt(path);
        if (std::string(c.refusal).empty()) {
            ASSERT_TRUE(listener) << c.name << ": " << listener.error().description;
            auto st = FileSystem::status(path);
            ASSERT_TRUE(st) << c.name;
            // The socket is left readable and writable by all.
            EXPECT_EQ(st->mode & 07777, 0666u) << c.name;
            EXPECT_TRUE(HelperConnection::connect(path)) << c.name;
        } else {
            ASSERT_FALSE(listener) << c.name;
            EXPECT_NE(listener.error().description.find(c.refusal), std::string::npos)
                << c.name << ": " << listener.error().description;
        }
        // Checked after successes too, so a mode change made through a link in any case would show
        // up here.
        auto secretStatus = FileSystem::statusFollowingLinks(secret);
        ASSERT_TRUE(secretStatus);
        EXPECT_EQ(secretStatus->mode & 07777, 0600u) << c.name;
    }
}

// The real peer check: this test program is a root-owned executable that nobody else may write.
TEST(PeerVerifier, AllowsOnlyTheListedExecutableOfALiveProcess) {
    // Accepts directly from the listener, with no delegate, to exercise PeerVerifier on real
    // connections from this process, a python process, a traced process and a process that has
    // exited.
    test::TemporaryFolder folder("vantrel-peer");
    const std::string path = folder / "peer.sock";
    auto bound = HelperListener::listenAt(path);
    ASSERT_TRUE(bound) << bound.error().description;
    auto& listener = **bound;
    // program_invocation_name is glibc's copy of argv[0]. Resolving it against the unchanged
    // working directory gives the running executable's real path for the allow-list.
    const std::string self = std::filesystem::canonical(program_invocation_name).string();

    auto client = HelperConnection::connect(path);
    ASSERT_TRUE(client);
    auto accepted = listener.accept();
    ASSERT_TRUE(accepted) << accepted.error().description;
    const auto& connection = **accepted;
    // The client is in this same process, so the peer's pid and uid are this process's own.
    EXPECT_EQ(connection.peer().processID, ::getpid());
    EXPECT_EQ(connection.peer().userID, ::getuid());
    EXPECT_GT(connection.peer().startTime, 0u);
    EXPECT_TRUE(connection.peerIsStillAlive());

    auto selfStatus = FileSystem::status(self);
    ASSERT_TRUE(selfStatus);
    // Only a root-owned executable with no group or other write bit (mode & 022) is treated as
    // allowed, so the test stops here otherwise.
    if (selfStatus->ownerID != 0 || (selfStatus->mode & 022) != 0) {
        GTEST_SKIP() << self << " is not a root-owned executable that only its owner may write";
    }
    EXPECT_EQ(PeerVerifier::refusal(connection, {self}), std::nullopt);
    // Any match in the list is enough; order does not matter.
    EXPECT_EQ(PeerVerifier::refusal(connection, {"/bin/sh", self}), std::nullopt);
    EXPECT_EQ(PeerVerifier::refusal(connection, {}), "the peer's executable is not on the allow-list");
    EXPECT_EQ(PeerVerifier::refusal(connection, {"/bin/sh"}), "the peer's executable is not on the allow-list");
    // A copy of the allowed program is not the allowed program.
    const std::string copy = folder / "copy";
    // The copy has identical bytes at another path and is still refused.
    std::filesystem::copy_file(self, copy);
    EXPECT_EQ(PeerVerifier::refusal(connection, {copy}), "the peer's executable is not on the allow-list");

    // The same program, traced by another process, is refused while the tracer is attached.
    ASSERT_EQ(::ptrace(PTRACE_SEIZE, ::getpid(), nullptr, nullptr), -1);  // no process traces itself
    {
        // The script connects and then blocks on stdin, so the python peer stays alive while the
        // checks run.
        const char* script = "import socket, sys\ns = socket.socket(socket.AF_UNIX)\ns.connect(sys.argv[1])\n"
                             "print('connected', flush=True)\nsys.stdin.readline()\n";
        // Resolved so the allow-list entry names the real file rather than a link to it.
        const std::string python = std::filesystem::canonical("/usr/bin/python3").string();
        test::SpawnedProcess peer({python, "-c", script, path});
        ASSERT_TRUE(peer.started());
        ASSERT_EQ(peer.readLine(std::chrono::seconds(30)).value_or(""), "connected");
        auto fromPython = listener.accept();
        ASSERT_TRUE(fromPython) << fromPython.error().description;
        EXPECT_EQ(PeerVerifier::refusal(**fromPython, {python}), std::nullopt);
        // PTRACE_SEIZE attaches as tracer without stopping the tracee. From then on the verifier
        // must refuse this peer.
        ASSERT_EQ(::ptrace(PTRACE_SEIZE, peer.pid(), nullptr, nullptr), 0) << std::strerror(errno);
        EXPECT_EQ(PeerVerifier::refusal(**fromPython, {python}), "the peer is being traced");
        // PTRACE_DETACH needs the tracee to be stopped, so it is interrupted and its stop is
        // waited for first. __WALL makes waitpid report a traced child of any kind.
        ASSERT_EQ(::ptrace(PTRACE_INTERRUPT, peer.pid(), nullptr, nullptr), 0);
        int stopped = 0;
        ASSERT_EQ(::waitpid(peer.pid(), &stopped, __WALL), peer.pid());
        ASSERT_EQ(::ptrace(PTRACE_DETACH, peer.pid(), nullptr, nullptr), 0);
        // Once detached, the same connection passes again.
        EXPECT_EQ(PeerVerifier::refusal(**fromPython, {python}), std::nullopt);
        peer.release();
        EXPECT_EQ(peer.wait(), 0);
    }

    // A peer that has gone away is refused even though its executable is allowed. The child stays
    // until its connection has been accepted and checked alive, then leaves.
    int release[2];
    // The pipe acts as a gate. The child closes its copy of the write end and blocks reading; when
    // the parent closes its write end, the read returns end of input and the child exits.
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(release[1]);
        auto c = HelperConnection::connect(path);
        char byte;
        // Retries only when a signal interrupts the read; end of input or any other error lets the
        // child leave.
        while (::read(release[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::_exit(c ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    ::close(release[0]);
    auto fromChild = listener.accept();
    // Taken while the child is still blocked, so it is known to be alive at this point.
    const bool aliveWhileConnected = fromChild && (*fromChild)->peerIsStillAlive();
    ::close(release[1]);  // the child may go now
    int status = -1;
    // After waitpid the child has exited and been reaped, so its process is gone.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not connect";
    ASSERT_TRUE(fromChild) << fromChild.error().description;
    EXPECT_EQ((*fromChild)->peer().processID, child);
    EXPECT_TRUE(aliveWhileConnected);
    EXPECT_FALSE((*fromChild)->peerIsStillAlive());
    // Only that a refusal is given is asserted, not its wording.
    EXPECT_NE(PeerVerifier::refusal(**fromChild, {self}), std::nullopt);
}

}  // namespace
}  // namespace vantrel
