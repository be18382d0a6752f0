// The pieces every subcommand shares: parsing and exit statuses, the one JSON document, colour, the
// progress line and the apply flow (confirmation, dry run, interrupt, session and put-back command).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/ByteSizeFormatter.hpp"
#include "core/OperationLog.hpp"
#include "frontend/FrontendHarness.hpp"
#include "support/DeleterFixture.hpp"

namespace vantrel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

TEST(FrontendCommandLine, StatusesOfHelpVersionAndUsageErrors) {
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
    EXPECT_EQ(out.str(), "{\n  \"bytes\": 3,\n  \"path\": \"/home/a b/c\"\n}\n");
    EXPECT_THROW(output.emit({{"again", true}}), std::logic_error);

    std::ostringstream out2, err2;
    auto context2 = test::makeContext(out2, err2, setup);
    frontend::Output output2(context2, true);
    try {
        output2.emit({{"value", std::nan("")}});
        FAIL() << "a NaN was printed";
    } catch (const frontend::Exit& exit) {
        EXPECT_EQ(exit.code, 1);
    }
    EXPECT_EQ(out2.str(), "");
    EXPECT_EQ(err2.str(), "Could not encode output.\n");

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
    for (const auto& c : cases) {
        std::ostringstream out, err;
        test::FrontendSetup setup;
        setup.outputIsTerminal = c.terminal;
        setup.noColor = c.noColor;
        auto context = test::makeContext(out, err, setup);
        frontend::Output output(context, c.json);
        EXPECT_EQ(output.bold("x") != "x", c.coloured) << c.terminal << c.noColor << c.json;
        EXPECT_EQ(output.red("x").find("x") != std::string::npos, true);
    }
}

TEST(FrontendProgressBar, RenderedLineFitsAndShowsPhaseCountAndRate) {
    EXPECT_EQ(frontend::ProgressBar::render("Scanning", 5, 10, 2.5, 80),
              "Scanning  [####################--------------------]  5/10  2.5/s");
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
            frontend::ProgressBar bar(context, "Scanning");
            bar.update(1, 2);
            bar.update(2, 2);
        }
        EXPECT_EQ(out.str(), "");
        if (terminal) {
            EXPECT_THAT(err.str(), HasSubstr("Scanning"));
            EXPECT_THAT(err.str(), HasSubstr("2/2"));
            EXPECT_TRUE(err.str().ends_with("\r\x1b[K"));
        } else {
            EXPECT_EQ(err.str(), "");
        }
    }
}

// The apply flow on a plan of fixture files, with the fixture's own Trash and log.
struct ApplyFixture {
    test::DeleterFixture world;
    std::vector<std::string> files;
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
    const std::string question =
        "Move 2 items (" + ByteSizeFormatter::format(ApplyFixture().plan.totalReclaimable) + ") to the Trash? [y/N] ";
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
        EXPECT_TRUE(fixture.world.entries().empty()) << c.name;
    }
}

TEST(FrontendApply, ConfirmedApplyMovesEverythingAndEndsWithTheSessionAndPutBackCommand) {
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
        EXPECT_TRUE(r.out.ends_with("Session: " + session + "\nPut back with: vantrel putback " + session + "\n"))
            << r.out;
        const auto entries = fixture.world.entries();
        ASSERT_EQ(entries.size(), 2u);
        for (const auto& entry : entries) {
            EXPECT_EQ(entry.sessionID, r.outcome->sessionID);
            EXPECT_EQ(entry.outcome, OperationLog::Outcome::success);
            EXPECT_EQ(entry.action, "clean");
        }
        const auto json = r.outcome->json();
        EXPECT_EQ(json.at("sessionID"), session);
        EXPECT_EQ(json.at("putBackCommand"), "vantrel putback " + session);
        EXPECT_EQ(json.at("succeeded"), 2);
    }
}

TEST(FrontendApply, DryRunChangesNothingButIsLogged) {
    ApplyFixture fixture;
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

}  // namespace
}  // namespace vantrel
