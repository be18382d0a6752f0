// The pieces every subcommand shares: parsing and exit statuses, the one JSON document, colour, the
// progress line and the apply flow (confirmation, dry run, interrupt, session and put-back command).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include "core/ByteSizeFormatter.hpp"
#include "core/OperationLog.hpp"
#include "frontend/FrontendHarness.hpp"
#include "features/helper/PrivilegedHelperClient.hpp"
#include "support/DeleterFixture.hpp"
#include "support/FakeHelper.hpp"
#include "support/TrashContents.hpp"
#include "support/Unprivileged.hpp"

namespace vantrel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// Tests the front-end pieces every subcommand shares, in-process through FrontendHarness: output
// goes to string streams and questions are answered from a queue. ApplyFixture builds a two-file
// cache plan on a DeleterFixture and runs applyPlan, turning a thrown frontend::Exit into a
// status. The tests can then compare status, stdout, stderr, files on disk and operation-log
// entries. The last two tests run the apply flow as an unprivileged user, with a
// PrivilegedHelperClient whose environment is stubbed, to check how items needing an administrator
// are handed to the helper or left with a reason.
TEST(FrontendCommandLine, StatusesOfHelpVersionAndUsageErrors) {
    // An empty expected string always satisfies HasSubstr, so "" in a case means that stream is
    // not checked.
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string inOut;  // expected in stdout
        std::string inErr;  // expected in stderr
    } cases[] = {
        {{}, 0, "clean", ""},
        {{"--help"}, 0, "Subcommands:", ""},
        {{"clean", "--help"}, 0, "--apply", ""},
        {{"--version"}, 0, "vantrel 0.11.2", ""},
        {{"no-such-command"}, 2, "", "no-such-command"},
        {{"clean", "--no-such-option"}, 2, "", "--no-such-option"},
        {{"clean", "--section"}, 2, "", "--section"},
    };
    // No arguments prints usage with status 0. Unknown subcommands, unknown options and --section
    // without a value end with status 2 and name the offending word on stderr.
    for (const auto& c : cases) {
        const auto r = test::runFrontend(c.arguments);
        EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.arguments) << r.err;
        EXPECT_THAT(r.out, HasSubstr(c.inOut)) << ::testing::PrintToString(c.arguments);
        EXPECT_THAT(r.err, HasSubstr(c.inErr)) << ::testing::PrintToString(c.arguments);
    }
}

TEST(FrontendOutput, OneJSONDocumentSortedAndRefusingWhatJSONCannotSay) {
    std::ostringstream out, err;
    test::FrontendSetup setup;
    auto context = test::makeContext(out, err, setup);
    frontend::Output output(context, true);
    output.emit({{"path", "/home/a b/c"}, {"bytes", 3}});
    // Keys come out sorted ("bytes" before "path"), indented by two spaces, and followed by a
    // newline.
    EXPECT_EQ(out.str(), "{\n  \"bytes\": 3,\n  \"path\": \"/home/a b/c\"\n}\n");
    // A run prints exactly one JSON document, so a second emit is a logic error.
    EXPECT_THROW(output.emit({{"again", true}}), std::logic_error);

    std::ostringstream out2, err2;
    auto context2 = test::makeContext(out2, err2, setup);
    frontend::Output output2(context2, true);
    try {
        // NaN has no JSON form. emit reports this on stderr and throws Exit with code 1, writing
        // nothing on stdout.
        output2.emit({{"value", std::nan("")}});
        FAIL() << "a NaN was printed";
    } catch (const frontend::Exit& exit) {
        EXPECT_EQ(exit.code, 1);
    }
    EXPECT_EQ(out2.str(), "");
    EXPECT_EQ(err2.str(), "Could not encode output.\n");

    // isoDate prints UTC to whole seconds, so the trailing 900 ms are dropped.
    EXPECT_EQ(frontend::isoDate(std::chrono::system_clock::time_point(std::chrono::milliseconds(1'740'821'400'900))),
              "2025-03-01T09:30:00Z");
}

TEST(FrontendOutput, ColourOnlyOnATerminalWithoutNoColorAndNeverInJSON) {
    const struct {
        bool terminal;
        bool noColor;
        bool json;
        bool coloured;
    } cases[] = {
        {true, false, false, true},
        {true, true, false, false},
        {false, false, false, false},
        {true, false, true, false},
    };
    // Colour needs all three: a terminal, no NO_COLOR and text mode. Any one missing gives plain
    // text.
    for (const auto& c : cases) {
        std::ostringstream out, err;
        test::FrontendSetup setup;
        setup.outputIsTerminal = c.terminal;
        setup.noColor = c.noColor;
        auto context = test::makeContext(out, err, setup);
        frontend::Output output(context, c.json);
        EXPECT_EQ(output.bold("x") != "x", c.coloured) << c.terminal << c.noColor << c.json;
        // red keeps the text itself whether or not codes surround it.
        EXPECT_EQ(output.red("x").find("x") != std::string::npos, true);
    }
}

TEST(FrontendProgressBar, RenderedLineFitsAndShowsPhaseCountAndRate) {
    // With 5 of 10 done, 20 of the 40 bar cells are filled. The rate prints as given, 2.5/s.
    EXPECT_EQ(frontend::ProgressBar::render("Scanning", 5, 10, 2.5, 80),
              "Scanning  [####################--------------------]  5/10  2.5/s");
    // A total of 0 means the total is unknown: the bar is left out, leaving the count and the
    // rate.
    EXPECT_EQ(frontend::ProgressBar::render("Moving", 3, 0, 150, 80), "Moving  3  150/s");
    // Never wider than the terminal, whatever the phase.
    EXPECT_LE(frontend::ProgressBar::render(std::string(200, 'p'), 1, 2, 1, 40).size(), 39u);
    // Past the total the bar is full, never overflowing.
    EXPECT_THAT(frontend::ProgressBar::render("x", 12, 10, 1, 80), HasSubstr("[" + std::string(40, '#') + "]"));
}

TEST(FrontendProgressBar, DrawsOnlyWhenStderrIsATerminalAndClearsItsLine) {
    for (const bool terminal : {false, true}) {
        std::ostringstream out, err;
        test::FrontendSetup setup;
        setup.errorIsTerminal = terminal;
        auto context = test::makeContext(out, err, setup);
        {
            // The bar lives in its own scope so its destructor, which clears the line, runs before
            // the checks.
            frontend::ProgressBar bar(context, "Scanning");
            bar.update(1, 2);
            bar.update(2, 2);
        }
        EXPECT_EQ(out.str(), "");
        if (terminal) {
            EXPECT_THAT(err.str(), HasSubstr("Scanning"));
            EXPECT_THAT(err.str(), HasSubstr("2/2"));
            // The destructor ends with a carriage return and an erase-to-end-of-line escape, so
            // the prompt that follows starts on a clean line.
            EXPECT_TRUE(err.str().ends_with("\r\x1b[K"));
        } else {
            EXPECT_EQ(err.str(), "");
        }
    }
}

// The apply flow on a plan of fixture files, with the fixture's own Trash and log.
struct ApplyFixture {
    // Supplies the deleter, the fixture's Trash and the operation log that every apply in this
    // fixture uses.
    test::DeleterFixture world;
    std::vector<std::string> files;
    // Starts empty because the plan can only be previewed once the files exist in the constructor
    // body.
    SafeFileDeleter::Plan plan = SafeFileDeleter::Plan::empty();

    ApplyFixture() {
        files = {world.data.file("Caches/one/blob", std::string(5000, 'a')),
                 world.data.file("Caches/two.bin", std::string(3000, 'b'))};
        plan = world.deleter.preview(files, SafeFileDeleter::Category::cache);
    }

    struct Outcome {
        int status = -1;  // the status the run ends with
        std::optional<frontend::ApplyOutcome> outcome;
        std::string out;
        std::string err;
    };

    // Points the setup at this fixture's deleter and turns a thrown Exit into the status. A run
    // that returns no outcome counts as status 0.
    Outcome apply(frontend::ApplyOptions options, test::FrontendSetup setup, bool json = false) {
        std::ostringstream out, err;
        setup.deleter = &world.deleter;
        auto context = test::makeContext(out, err, setup);
        frontend::Output output(context, json);
        frontend::Run run{context, output, context.stop.get_token()};
        Outcome result;
        try {
            result.outcome = frontend::applyPlan(run, plan, "clean", options);
            result.status = result.outcome ? result.outcome->status : 0;
        } catch (const frontend::Exit& exit) {
            result.status = exit.code;
        }
        // The log is flushed so that entries() sees what the run wrote.
        world.log.flush();
        result.out = out.str();
        result.err = err.str();
        return result;
    }

    bool allInPlace() const {
        return std::all_of(files.begin(), files.end(), [](const std::string& f) { return fs::exists(f); });
    }
};

TEST(FrontendApply, NothingChangesWithoutApplyWithoutATerminalOrWithoutAYes) {
    // The expected question is built from the plan's own total, so it matches whatever size the
    // files take on disk.
    const std::string question =
        "Move 2 items (" + ByteSizeFormatter::format(ApplyFixture().plan.totalReclaimable) + ") to the Trash? [y/N] ";
    // The options are read here as apply, yes and dry run, in that order, as the case names show.
    const struct {
        const char* name;
        frontend::ApplyOptions options;
        bool terminal;
        std::deque<std::string> answers;
        int status;
        std::string err;
    } cases[] = {
        {"only showing", {false, false, false}, true, {"y"}, 0, ""},
        {"--yes alone", {false, true, false}, true, {}, 0, ""},
        {"no terminal", {true, false, false}, false, {"y"}, 2,
         "Nothing was moved: there is no terminal to ask for confirmation. Run again with --yes to move these items "
         "to the Trash.\n"},
        {"answered no", {true, false, false}, true, {"n"}, 1, question + "Nothing was moved.\n"},
        {"answered nothing", {true, false, false}, true, {""}, 1, question + "Nothing was moved.\n"},
        {"end of input", {true, false, false}, true, {}, 1, question + "\nNothing was moved.\n"},
    };
    // Without --apply nothing is asked, and --yes alone does not move anything. With no terminal
    // the run stops with status 2. A "n" answer, an empty answer or the end of input (no queued
    // answer) each give status 1, and end of input first prints a newline after the question.
    for (const auto& c : cases) {
        ApplyFixture fixture;
        test::FrontendSetup setup;
        setup.inputIsTerminal = c.terminal;
        setup.answers = c.answers;
        const auto r = fixture.apply(c.options, setup);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_TRUE(fixture.allInPlace()) << c.name;
        // No log entries either: refused or declined runs leave no trace in the log.
        EXPECT_TRUE(fixture.world.entries().empty()) << c.name;
    }
}

TEST(FrontendApply, ConfirmedApplyMovesEverythingAndEndsWithTheSessionAndPutBackCommand) {
    // One pass answers an uppercase "Y" on a terminal. The other passes --yes with no terminal, so
    // it is never asked.
    for (const bool viaYes : {false, true}) {
        ApplyFixture fixture;
        test::FrontendSetup setup;
        setup.inputIsTerminal = !viaYes;
        setup.answers = {"Y"};
        const auto r = fixture.apply({true, viaYes, false}, setup);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(r.outcome && r.outcome->sessionID);
        const std::string session = r.outcome->sessionID->string();
        for (const auto& file : fixture.files) EXPECT_FALSE(fs::exists(file)) << file;
        EXPECT_EQ(r.outcome->movedToTrash, 2);
        EXPECT_EQ(r.outcome->result.failed, 0);
        // The last two lines: the session and the exact command that puts it back.
        EXPECT_THAT(r.out, HasSubstr("Moved 2 items (" + ByteSizeFormatter::format(fixture.plan.totalReclaimable) +
                                     ") to the Trash.\n"));
        // The output must end with these two lines, in this order.
        EXPECT_TRUE(r.out.ends_with("Session: " + session + "\nPut back with: vantrel putback " + session + "\n"))
            << r.out;
        const auto entries = fixture.world.entries();
        ASSERT_EQ(entries.size(), 2u);
        for (const auto& entry : entries) {
            EXPECT_EQ(entry.sessionID, r.outcome->sessionID);
            EXPECT_EQ(entry.outcome, OperationLog::Outcome::success);
            EXPECT_EQ(entry.action, "clean");
        }
        // The JSON form carries the same session and putback command.
        const auto json = r.outcome->json();
        EXPECT_EQ(json.at("sessionID"), session);
        EXPECT_EQ(json.at("putBackCommand"), "vantrel putback " + session);
        EXPECT_EQ(json.at("succeeded"), 2);
    }
}

TEST(FrontendApply, DryRunChangesNothingButIsLogged) {
    ApplyFixture fixture;
    // A dry run moves nothing yet writes one log entry per item, each marked dryRun. It prints no
    // putback command, since nothing needs putting back.
    const auto r = fixture.apply({false, false, true}, {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fixture.allInPlace());
    EXPECT_THAT(r.out, HasSubstr("Dry run: 2 items"));
    EXPECT_THAT(r.out, Not(HasSubstr("putback")));
    ASSERT_TRUE(r.outcome);
    EXPECT_FALSE(r.outcome->json().contains("putBackCommand"));
    const auto entries = fixture.world.entries();
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& entry : entries) EXPECT_TRUE(entry.dryRun);
}

TEST(FrontendApply, InterruptBeforeOrDuringTheRunStopsWithStatus130) {
    {
        ApplyFixture fixture;
        test::FrontendSetup setup;
        // Stopped before it starts, even with --yes, the run ends with 130 and every file stays.
        setup.interrupted = true;
        const auto r = fixture.apply({true, true, false}, setup);
        EXPECT_EQ(r.status, 130);
        EXPECT_EQ(r.err, "Interrupted: nothing was moved.\n");
        EXPECT_TRUE(fixture.allInPlace());
    }
    {
        // Ctrl-C at the question.
        ApplyFixture fixture;
        std::ostringstream out, err;
        test::FrontendSetup setup;
        setup.inputIsTerminal = true;
        setup.deleter = &fixture.world.deleter;
        auto context = test::makeContext(out, err, setup);
        // Requesting the stop inside readAnswer acts as Ctrl-C at the question. The nullopt must
        // then end in Exit 130, not be treated as end of input, which gives status 1.
        context.readAnswer = [&context](std::stop_token) -> std::optional<std::string> {
            context.stop.request_stop();
            return std::nullopt;
        };
        frontend::Output output(context, false);
        frontend::Run run{context, output, context.stop.get_token()};
        try {
            frontend::applyPlan(run, fixture.plan, "clean", {true, false, false});
            FAIL() << "the run went on after Ctrl-C";
        } catch (const frontend::Exit& exit) {
            EXPECT_EQ(exit.code, 130);
        }
        EXPECT_THAT(err.str(), HasSubstr("Interrupted: nothing was moved."));
        EXPECT_TRUE(fixture.allInPlace());
    }
}

TEST(FrontendApply, ItemsOfAnotherUserGoToTheHelperOrAreLeftWithTheReason) {
    // Run as an ordinary user: a file of root's in root's folder needs an administrator, the user's
    // own file does not.
    test::TemporaryFolder root("vantrel-admin-items");
    // The root folder is traversable by the unprivileged user. The system folder stays root's, so
    // the user cannot move locked.bin.
    fs::permissions(root.path(), fs::perms(0755));
    test::TreeBuilder tree(root.path());
    const std::string home = tree.folder("home");
    const std::string theirs = tree.file("system/locked.bin", "theirs");
    const uid_t user = test::unprivilegedUserID();
    const gid_t group = test::unprivilegedGroupID();
    ASSERT_EQ(::chown(home.c_str(), user, group), 0);
    fs::permissions(root / "system", fs::perms(0755));
    // A helper that is installed and enabled but whose socket nobody listens on.
    tree.file("helper/libexec/com.quillmere.Vantrel.helper", "#!", 0755);
    tree.file("helper/units/com.quillmere.Vantrel.helper.socket", "[Socket]\n");

    for (const bool installed : {false, true}) {
        const std::string folder = installed ? "mine-installed" : "mine";
        // Each pass gets its own folder, owned by the user, so the user's item can be moved by the
        // deleter itself.
        const std::string mine = tree.file(folder + "/cache.bin", "mine");
        for (const auto& path : {root / folder, mine}) ASSERT_EQ(::chown(path.c_str(), user, group), 0);
        // The lambda runs as the unprivileged user and returns a string, which is how the outcome
        // crosses back to this process.
        const auto r = test::runUnprivileged([&] {
            test::PlainDeleter plain(home, root / ("log-" + std::to_string(installed)) + "/operations.log");
            PrivilegedHelperClient::Environment environment;
            environment.socketPath = root / "helper/helper.sock";
            environment.helperExecutable = root / (installed ? "helper/libexec/com.quillmere.Vantrel.helper" : "none");
            environment.socketUnitFile = root / "helper/units/com.quillmere.Vantrel.helper.socket";
            environment.socketUnitName = "com.quillmere.Vantrel.helper.socket";
            // The stubbed runner always exits 0 with "enabled", so the helper's socket unit looks
            // enabled.
            environment.runner = [](const std::string&, const std::vector<std::string>&, double) {
                ProcessRunner::Output o;
                o.exitCode = 0;
                o.stdout = "enabled\n";
                return o;
            };
            environment.administratorShell = [](const std::string&) -> Expected<std::string> { return std::string(); };
            environment.privilegedToolsDisabled = [] { return false; };

            test::FrontendSetup setup;
            setup.deleter = &plain.deleter;
            setup.helper = std::make_shared<PrivilegedHelperClient>(environment);
            std::ostringstream out, err;
            auto context = test::makeContext(out, err, setup);
            frontend::Output output(context, false);
            frontend::Run run{context, output, context.stop.get_token()};
            const auto plan = plain.deleter.preview({mine, theirs}, SafeFileDeleter::Category::cache);
            const auto outcome = frontend::applyPlan(run, plan, "clean", {true, true, false});
            plain.log.flush();
            // The outcome is encoded as status, moved count, failure count, first reason and
            // stderr, separated by "|".
            if (!outcome) return "no outcome|" + err.str();
            return std::to_string(outcome->status) + "|" + std::to_string(outcome->movedToTrash) + "|" +
                   std::to_string(outcome->result.failures.size()) + "|" +
                   (outcome->result.failures.empty() ? "" : outcome->result.failures[0].reason) + "|" + err.str();
        });
        ASSERT_TRUE(r.completed) << r.output;
        // Either way the result is 1|1|1: the user's file moves and root's fails, since the helper
        // is either absent or unreachable.
        EXPECT_THAT(r.output, ::testing::StartsWith("1|1|1|")) << installed << r.output;
        if (installed) {
            EXPECT_THAT(r.output, HasSubstr("1 items need an administrator; asking the privileged helper.")) << r.output;
        } else {
            EXPECT_THAT(r.output, HasSubstr("1 items need an administrator, and the privileged helper is not "
                                            "installed; they were left where they are.")) << r.output;
        }
        // The failure names root's file on stderr, and that file is still on disk.
        EXPECT_THAT(r.output, HasSubstr("Could not move " + theirs + ": ")) << r.output;
        EXPECT_TRUE(fs::exists(theirs));
        EXPECT_FALSE(fs::exists(mine));
    }
}

// The hand-off that works: the user's own item goes by the deleter, the item only an administrator
// may move goes to the helper, which moves it; the counts, the report and the log show both, with the
// helper's item logged as removed with administrator rights where the helper said it now lies.
TEST(FrontendApply, ItemsTheHelperMovedCountAsMovedAndAreLogged) {
    test::TemporaryFolder root("vantrel-helper-handoff");
    fs::permissions(root.path(), fs::perms(0755));
    test::TreeBuilder tree(root.path());
    const std::string home = tree.folder("home");
    const std::string theirs = tree.file("system/locked.bin", "theirs");
    const std::string mine = tree.file("mine/cache.bin", "mine");
    const uid_t user = test::unprivilegedUserID();
    const gid_t group = test::unprivilegedGroupID();
    for (const auto& path : {home, root / "mine", mine}) ASSERT_EQ(::chown(path.c_str(), user, group), 0);
    fs::permissions(root / "system", fs::perms(0755));
    tree.file("helper/libexec/com.quillmere.Vantrel.helper", "#!", 0755);
    tree.file("helper/units/com.quillmere.Vantrel.helper.socket", "[Socket]\n");
    // The helper's Trash is created with mode 0700.
    const std::string helperTrash = tree.folder("helper-trash", 0700);
    const std::string logPath = root / "logs/operations.log";
    // The logs folder is open to everyone so the unprivileged run can write its log there.
    tree.folder("logs", 0777);

    // The helper, as the superuser, moves what it is sent into its stand-in Trash.
    test::FakeHelper helper(root / "helper/helper.sock", [&](const test::FakeHelper::Request& request) {
        PrivilegedHelperProtocol::RemovalReply reply;
        for (const auto& path : request.paths) {
            // Each path is renamed into the helper's Trash under its file name. A failed rename is
            // reported with the error's message.
            const std::string target = helperTrash + "/" + fs::path(path).filename().string();
            std::error_code ec;
            fs::rename(path, target, ec);
            if (ec) reply.failed[path] = ec.message();
            else reply.removed[path] = target;
        }
        return std::optional<std::string>(PrivilegedHelperProtocol::encodeRemovalReply(reply));
    });

    // Same environment as the previous test, except that the FakeHelper now answers on the socket.
    const auto r = test::runUnprivileged([&] {
        test::PlainDeleter plain(home, logPath);
        PrivilegedHelperClient::Environment environment;
        environment.socketPath = root / "helper/helper.sock";
        environment.helperExecutable = root / "helper/libexec/com.quillmere.Vantrel.helper";
        environment.socketUnitFile = root / "helper/units/com.quillmere.Vantrel.helper.socket";
        environment.socketUnitName = "com.quillmere.Vantrel.helper.socket";
        environment.runner = [](const std::string&, const std::vector<std::string>&, double) {
            ProcessRunner::Output o;
            o.exitCode = 0;
            o.stdout = "enabled\n";
            return o;
        };
        environment.administratorShell = [](const std::string&) -> Expected<std::string> { return std::string(); };
        environment.privilegedToolsDisabled = [] { return false; };

        test::FrontendSetup setup;
        setup.deleter = &plain.deleter;
        setup.helper = std::make_shared<PrivilegedHelperClient>(environment);
        std::ostringstream out, err;
        auto context = test::makeContext(out, err, setup);
        frontend::Output output(context, false);
        frontend::Run run{context, output, context.stop.get_token()};
        const auto plan = plain.deleter.preview({mine, theirs}, SafeFileDeleter::Category::cache);
        const auto outcome = frontend::applyPlan(run, plan, "clean", {true, true, false});
        plain.log.flush();
        if (!outcome) return std::string("no outcome");
        return "status=" + std::to_string(outcome->status) + " succeeded=" + std::to_string(outcome->result.succeeded) +
               " failed=" + std::to_string(outcome->result.failed) +
               " failures=" + std::to_string(outcome->result.failures.size()) +
               " moved=" + std::to_string(outcome->movedToTrash) +
               " helper=" + std::to_string(outcome->throughHelper) + "\n" + out.str() + err.str();
    });
    ASSERT_TRUE(r.completed) << r.output;
    // Both items count as succeeded and moved, with one of them through the helper, and nothing
    // failed.
    EXPECT_THAT(r.output, ::testing::StartsWith("status=0 succeeded=2 failed=0 failures=0 moved=2 helper=1\n")) << r.output;
    EXPECT_THAT(r.output, HasSubstr("1 items need an administrator; asking the privileged helper.")) << r.output;
    EXPECT_THAT(r.output, HasSubstr("Moved 2 items (")) << r.output;
    EXPECT_THAT(r.output, Not(HasSubstr("Could not move"))) << r.output;
    EXPECT_THAT(r.output, Not(HasSubstr("could not be moved"))) << r.output;
    ASSERT_TRUE(helper.received);
    // Only root's file is sent to the helper. The user's own item never reaches it.
    EXPECT_EQ(helper.received->paths, std::vector<std::string>{theirs});
    EXPECT_FALSE(fs::exists(theirs));
    EXPECT_EQ(test::snapshotItem(helperTrash + "/locked.bin").at("").content, "theirs");
    EXPECT_FALSE(fs::exists(mine));

    // The log: the deleter's failure for the administrator's item, then the helper's success for it,
    // and the user's own item moved by the deleter.
    std::vector<OperationLog::Entry> entries;
    // Lines that do not decode are skipped.
    for (const auto& line : OperationLog::tailLines(logPath))
        if (auto entry = OperationLog::decodeLine(line)) entries.push_back(*entry);
    const OperationLog::Entry* byHelper = nullptr;
    const OperationLog::Entry* byDeleter = nullptr;
    for (const auto& entry : entries) {
        // On repeated matches the later entry overwrites the pointer, so the last success logged
        // for each path is the one checked.
        if (entry.path == theirs && entry.outcome == OperationLog::Outcome::success) byHelper = &entry;
        if (entry.path == mine && entry.outcome == OperationLog::Outcome::success) byDeleter = &entry;
    }
    ASSERT_NE(byHelper, nullptr) << "no success entry for the helper's item";
    EXPECT_EQ(byHelper->action, "clean");
    EXPECT_EQ(byHelper->detail, "Removed with administrator rights");
    EXPECT_EQ(byHelper->trashedPath, helperTrash + "/locked.bin");
    EXPECT_EQ(byHelper->mode, OperationLog::Mode::trash);
    // The helper's Trash holds only locked.bin, so its allocated bytes equal the size logged for
    // that item.
    EXPECT_EQ(byHelper->sizeBytes, test::findAllocatedBytesOfRegularFiles(helperTrash));
    ASSERT_NE(byDeleter, nullptr);
    // The deleter's own move records where the user's item now lies in the Trash.
    EXPECT_TRUE(byDeleter->trashedPath.has_value());
}

}  // namespace
}  // namespace vantrel
