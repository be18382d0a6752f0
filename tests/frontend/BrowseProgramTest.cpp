// `vantrel browse` end to end: the built program in a real terminal (tmux) on a fixture home. The
// screen is read as the user sees it; sizes are checked against du, the Trash against trash-list
// and the operation log file as written, and every wait is for text to appear.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "frontend/TmuxPane.hpp"
#include "support/FixtureHome.hpp"
#include "support/TreeBuilder.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Strips only spaces and newlines from both ends, so tabs stay. Text made only of those characters
// gives an empty string rather than a substr from npos.
std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \n") - first + 1);
}

// Runs a small /bin/sh script and returns its trimmed standard output.
std::string shell(const std::string& script, const std::vector<std::string>& arguments = {},
                  const std::map<std::string, std::string>& environment = {}) {
    // The word after the script becomes $0 and each argument becomes $1, $2 and so on. Paths
    // therefore reach the script as positional parameters and need no quoting inside the script
    // text.
    std::vector<std::string> argv{"-c", script, "sh"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Trimming drops the newline that du, cut, stat and date end their output with, so results
    // compare directly with screen text or go straight to stoll.
    return trim(test::runProgram("/bin/sh", argv, environment).out);
}

// Allocated bytes as du counts them: of a file itself, or of the regular files below a folder (the
// analyzer counts files, not the folders' own blocks).
int64_t duBytes(const std::string& path) {
    // symlink_status does not follow a link. A symlink to a folder, such as Data/link, is measured
    // as the link itself through the single-path du below, not as the folder it points to.
    if (fs::is_directory(fs::symlink_status(path)))
        return std::stoll(shell("find \"$1\" -type f -print0 | du -B1 -c --files0-from=- | tail -n 1 | cut -f 1", {path}));
    // For a file or a link, du -B1 reports its allocated bytes in the first tab-separated field.
    return std::stoll(shell("du -B1 \"$1\" | cut -f 1", {path}));
}

// Formats a count with a comma before each group of three digits from the right, the way exact
// sizes are shown. For 1234567 (7 digits), commas go before index 1 and index 4, giving
// "1,234,567"; 999 gets none.
std::string grouped(int64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // Index 0 is excluded, so a number whose length is a multiple of three never starts with a
        // comma.
        if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// One listing line as the user reads it.
struct ShownRow {
    // The size text as displayed: grouped bytes such as "4,000,000" in exact mode, or a number
    // with a unit such as "4 MB" otherwise.
    std::string size;
    // The item count shown for folders, with commas; it is empty for rows that show none, such as
    // plain files.
    std::string count;
    // The one-character marker between the count and the name, one of space, '@', '>', '!' or '.';
    // the symlink row carries '@'.
    char mark = ' ';
    // The name as shown, with a trailing slash on folders and trailing padding removed.
    std::string name;
};

// Parses every screen line that has the shape of a listing row. Header, status line, key hints,
// prompts and help text don't match and are skipped, so an empty result means no rows are on
// screen.
std::vector<ShownRow> listing(const std::string& screen) {
    // Groups: size with an optional space and unit (e.g. " MB"), a one-decimal percentage, a
    // bracketed bar, an optional count, then the mark and the name. The lazy name match with " *$"
    // leaves out the padding up to the pane's right edge.
    static const std::regex line(R"(^ *(\S+(?: [A-Z]B)?) +\d+\.\d% \[[^\]]*\] +([\d,]+)? ([ @>!.]) (\S.*?) *$)");
    std::vector<ShownRow> rows;
    std::istringstream lines(screen);
    std::string text;
    while (std::getline(lines, text)) {
        std::smatch match;
        // regex_match needs the whole line to match, so a line that only contains a row-like
        // fragment does not count.
        if (std::regex_match(text, match, line))
            rows.push_back(ShownRow{match[1], match[2], match[3].str()[0], match[4]});
    }
    return rows;
}

// The row names in screen order, which is how the tests check both membership and sort order.
std::vector<std::string> names(const std::string& screen) {
    std::vector<std::string> out;
    for (const auto& row : listing(screen)) out.push_back(row.name);
    return out;
}

// Returns the first row whose name matches exactly, including any trailing slash, or nullptr. The
// pointer points into rows, so it is only valid while that vector lives; callers that pass
// listing(screen) use it within the same expression.
const ShownRow* find(const std::vector<ShownRow>& rows, const std::string& name) {
    for (const auto& row : rows)
        if (row.name == name) return &row;
    return nullptr;
}

// Whether any SGR sequence in captured text sets a foreground or background colour.
bool hasColour(const std::string& captured) {
    // Matches CSI parameter lists ending in 'm' (SGR) in the captured text. The parameters are
    // then checked one by one, so a combined sequence such as ESC[1;31m counts.
    static const std::regex sgr("\x1b\\[([0-9;:]*)m");
    for (auto it = std::sregex_iterator(captured.begin(), captured.end(), sgr); it != std::sregex_iterator(); ++it) {
        // Parameters are split on ';'. An empty one, as in ESC[m or a doubled separator, is
        // skipped below.
        std::stringstream parameters((*it)[1].str());
        std::string p;
        while (std::getline(parameters, p, ';')) {
            if (p.empty()) continue;
            // Only the code before the first ':' is kept, so a colon form such as "38:5:196" is
            // read as 38.
            const int n = std::stoi(p.substr(0, p.find(':')));
            // These are the foreground (30-38), background (40-48) and bright foreground and
            // background ranges. Resets and attributes such as 0, 1, 39 and 49 don't count as
            // colour.
            if ((n >= 30 && n <= 38) || (n >= 40 && n <= 48) || (n >= 90 && n <= 97) || (n >= 100 && n <= 107))
                return true;
        }
    }
    return false;
}

// A fixture home with a small tree under Data plus the environment and launchers to run the
// program against it. Each test makes its own, so every test starts from the same files.
struct BrowseHome {
    // The throwaway home folder; its tree() writes files and links below it.
    test::FixtureHome home{"vantrel-browse-home"};
    // Absolute path of the Data folder that most tests browse.
    std::string data;
    // Path beside the home passed as VANTREL_TEST_MEASURE_GATE. Tests create a file there so that
    // measurements wait, and remove it to let them finish.
    std::string gate;

    BrowseHome() {
        auto& t = home.tree();
        // Sizes chosen so the sort orders are unambiguous. media holds 4,000,000 bytes, projects
        // 825,000, then docs.pdf at 600,000, .cache at 400,000 and small.txt at 3,000, so
        // largest-first is media, projects, docs.pdf, .cache, small.txt, link.
        t.fileOfSize("Data/media/movie.bin", 3'000'000);
        t.fileOfSize("Data/media/clip.bin", 1'000'000);
        t.fileOfSize("Data/projects/app/build/out.bin", 800'000);
        t.fileOfSize("Data/projects/app/src/main.c", 20'000);
        t.fileOfSize("Data/projects/notes.md", 5'000);
        t.fileOfSize("Data/docs.pdf", 600'000);
        t.fileOfSize("Data/.cache/blob", 400'000);
        t.fileOfSize("Data/small.txt", 3'000);
        // A relative link to a folder. It is listed as a symlink row marked '@' and refused as a
        // browse target.
        t.symlink("Data/link", "media");
        data = home / "Data";
        // The gate file does not exist until a test creates it.
        gate = home.path() + "-gate";
    }

    // Builds the complete environment for the program. All XDG user folders lie inside the fixture
    // home, and the system, runtime and temporary folders lie beside it, so nothing from the
    // account running the tests is read or written.
    std::map<std::string, std::string> environment(const std::map<std::string, std::string>& extra = {}) const {
        std::map<std::string, std::string> e{
            {"HOME", home.path()},
            {"XDG_CONFIG_HOME", home / ".config"},
            {"XDG_DATA_HOME", home / ".local/share"},
            {"XDG_STATE_HOME", home / ".local/state"},
            {"XDG_CACHE_HOME", home / ".cache"},
            {"XDG_DATA_DIRS", home.path() + "-system/share"},
            {"XDG_CONFIG_DIRS", home.path() + "-system/xdg"},
            {"XDG_RUNTIME_DIR", home.path() + "-runtime"},
            {"TMPDIR", home.path() + "-tmp"},
            {"PATH", "/usr/bin:/bin"},
            {"TERM", "tmux-256color"},
            {"LANG", "C.UTF-8"},
            {"VANTREL_TEST_MEASURE_GATE", gate},
        };
        // Extra entries replace defaults. An empty value later drops the variable altogether,
        // which is how LANG is removed for the C-locale cases.
        for (const auto& [key, value] : extra) e[key] = value;
        // These folders lie outside the fixture home, so they are created here; a variable emptied
        // by an extra is left alone.
        for (const char* folder : {"TMPDIR", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "XDG_RUNTIME_DIR"})
            if (!e[folder].empty()) fs::create_directories(e[folder]);
        // The XDG Base Directory specification requires the runtime directory to be owned by the
        // user with mode 0700.
        if (!e["XDG_RUNTIME_DIR"].empty()) fs::permissions(e["XDG_RUNTIME_DIR"], fs::perms::owner_all);
        return e;
    }

    // `vantrel browse ARGUMENTS` in a terminal of its own, with only the environment given here.
    std::unique_ptr<test::TmuxPane> browse(const std::vector<std::string>& arguments, int width = 80, int height = 24,
                                           const std::map<std::string, std::string>& extra = {}) const {
        // env -i starts from an empty environment, so only the variables added below reach the
        // program inside tmux.
        std::vector<std::string> argv{"/usr/bin/env", "-i"};
        for (const auto& [key, value] : environment(extra))
            if (!value.empty()) argv.push_back(key + "=" + value);
        argv.push_back(VANTREL_FRONTEND_PATH);
        argv.push_back("browse");
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return std::make_unique<test::TmuxPane>(width, height, argv);
    }

    // Runs the program directly, without a terminal, with the default environment. It is used for
    // putback and for the cases that must be refused without a terminal.
    test::ProgramResult vantrel(const std::vector<std::string>& arguments) const {
        return test::runProgram(VANTREL_FRONTEND_PATH, arguments, environment());
    }
};

// The status line's "Total " appears only once a listing is shown, so tests wait on it as the sign
// that a measurement has finished and been drawn.
bool listed(const std::string& screen) { return screen.find("Total ") != std::string::npos; }

TEST(BrowseProgram, FirstScreenBySizeWithDuSizesThenSortingHiddenItemsNavigationAndDetails) {
    BrowseHome f;
    // Wide enough for the fixture's long paths; 80 × 24 has a test of its own.
    auto pane = f.browse({f.data}, 160, 30);
    // Each waitFor below fills screen with the last capture, which is printed when the wait fails.
    ASSERT_TRUE(pane->started()) << pane->startError();
    std::string screen;
    ASSERT_TRUE(pane->waitFor(listed, screen)) << screen;

    // The first screen: the children largest first, the header naming the folder and the order.
    EXPECT_EQ(names(screen), (std::vector<std::string>{"media/", "projects/", "docs.pdf", ".cache/", "small.txt", "link"}))
        << screen;
    EXPECT_THAT(screen, HasSubstr(f.data));
    EXPECT_THAT(screen, HasSubstr("by size \u2193"));
    const auto first = listing(screen);
    // The count is of items directly inside: media holds two files, and projects holds app and
    // notes.md.
    EXPECT_EQ(find(first, "media/")->count, "2");
    EXPECT_EQ(find(first, "projects/")->count, "2");
    EXPECT_EQ(find(first, "docs.pdf")->count, "");
    EXPECT_EQ(find(first, "link")->mark, '@');

    // Exact bytes, each as du counts it, and the folder's total.
    pane->keys({"g"});
    // The first g switches sizes to exact grouped bytes, which the total below is compared
    // against. The sum covers exactly the six listed children, with link counted as its own size.
    int64_t total = 0;
    for (const char* name : {"media", "projects", "docs.pdf", ".cache", "small.txt", "link"}) total += duBytes(f.data + "/" + name);
    ASSERT_TRUE(pane->waitForText("Total " + grouped(total) + " in 6 items", screen)) << screen;
    for (const auto& row : listing(screen)) {
        std::string name = row.name;
        // Folder rows carry a trailing slash that the path on disk does not have.
        if (name.ends_with("/")) name.pop_back();
        EXPECT_EQ(row.size, grouped(duBytes(f.data + "/" + name))) << name;
    }
    // A second g goes back to sizes with units; small.txt at about 3 KB makes " KB " appear.
    pane->keys({"g"});
    ASSERT_TRUE(pane->waitFor([](const std::string& s) { return s.find(" KB ") != std::string::npos; }, screen))
        << screen;

    // Sorting: by name, by count (ties by size), by size the other way round, and back.
    const struct {
        // One key press, the header it must produce, and the full row order expected after it.
        std::string key, header;
        std::vector<std::string> order;
    } sorts[] = {
        {"n", "by name \u2191", {".cache/", "docs.pdf", "link", "media/", "projects/", "small.txt"}},
        {"C", "by count \u2193", {"media/", "projects/", ".cache/", "docs.pdf", "small.txt", "link"}},
        {"s", "by size \u2193", {"media/", "projects/", "docs.pdf", ".cache/", "small.txt", "link"}},
        {"s", "by size \u2191", {"link", "small.txt", ".cache/", "docs.pdf", "projects/", "media/"}},
        {"s", "by size \u2193", {"media/", "projects/", "docs.pdf", ".cache/", "small.txt", "link"}},
    };
    // s pressed while already sorting by size reverses the direction, so the last three steps go
    // down, up and down again. Under count, media and projects both have 2 and are ordered by
    // size; rows without a count come after, also by size.
    for (const auto& sort : sorts) {
        pane->keys({sort.key});
        // Both the header and the order are required, since a capture can catch the header redrawn
        // before the rows.
        ASSERT_TRUE(pane->waitFor([&](const std::string& s) { return s.find(sort.header) != std::string::npos &&
                                                                      names(s) == sort.order; },
                                  screen))
            << sort.key << "\n" << screen;
    }

    // Hidden items folded into one row, and listed again.
    pane->keys({"."});
    // The hidden .cache folds into one row that keeps its place by size, between docs.pdf and
    // small.txt, and counts the one hidden item.
    ASSERT_TRUE(pane->waitForText("Hidden Items", screen)) << screen;
    EXPECT_EQ(names(screen), (std::vector<std::string>{"media/", "projects/", "docs.pdf", "Hidden Items", "small.txt", "link"}));
    EXPECT_EQ(find(listing(screen), "Hidden Items")->count, "1");
    pane->keys({"."});
    ASSERT_TRUE(pane->waitForText(".cache/", screen)) << screen;
    EXPECT_THAT(screen, ::testing::Not(HasSubstr("Hidden Items")));

    // Into projects (second row), into app, and out again with Backspace and the left arrow; going
    // up selects the folder just left, which the details show.
    pane->keys({"j", "Enter"});
    // The selection starts on the first row (media), so j selects projects before Enter opens it.
    ASSERT_TRUE(pane->waitFor([](const std::string& s) { return s.find("notes.md") != std::string::npos && listed(s); },
                              screen))
        << screen;
    EXPECT_EQ(names(screen), (std::vector<std::string>{"app/", "notes.md"}));
    EXPECT_THAT(screen, HasSubstr(f.data + "/projects"));
    // l opens the selected folder just as Enter does; app is the first row in projects.
    pane->keys({"l"});
    ASSERT_TRUE(pane->waitFor([](const std::string& s) { return s.find("build/") != std::string::npos && listed(s); },
                              screen))
        << screen;
    EXPECT_EQ(names(screen), (std::vector<std::string>{"build/", "src/"}));
    pane->keys({"BSpace"});
    ASSERT_TRUE(pane->waitFor([](const std::string& s) { return s.find("notes.md") != std::string::npos; }, screen))
        << screen;
    pane->keys({"Left"});
    ASSERT_TRUE(pane->waitFor([](const std::string& s) { return s.find("docs.pdf") != std::string::npos; }, screen))
        << screen;

    // Details of the selected row: path, sizes, dates and owner, as stat tells them.
    pane->keys({"i"});
    // The panel is painted top to bottom: it is all there once its last line is.
    ASSERT_TRUE(pane->waitFor([](const std::string& s) {
        // Both the title and the last field are required: an earlier capture could show the title
        // with the panel only partly painted.
        return s.find("Details of projects") != std::string::npos && s.find("Permissions: ") != std::string::npos;
    }, screen)) << screen;
    const std::string projects = f.data + "/projects";
    EXPECT_THAT(screen, HasSubstr("Path: " + projects));
    EXPECT_THAT(screen, HasSubstr("Kind: folder"));
    EXPECT_THAT(screen, HasSubstr("(" + grouped(duBytes(projects)) + " bytes)"));
    EXPECT_THAT(screen, HasSubstr("Items directly inside: 2"));
    // stat %Y gives the modification time in seconds, and date -u formats it as UTC in the ISO
    // form the panel shows, to the second.
    EXPECT_THAT(screen, HasSubstr("Modified: " + shell("date -u -d @$(stat -c %Y \"$1\") +%Y-%m-%dT%H:%M:%SZ", {projects})));
    EXPECT_THAT(screen, HasSubstr("Owner: " + shell("stat -c %U \"$1\"", {projects})));
    // stat %a prints the octal mode without a leading zero (for example 755), while the panel
    // shows "0755".
    EXPECT_THAT(screen, HasSubstr("Permissions: 0" + shell("stat -c %a \"$1\"", {projects})));
    pane->keys({"x"});
    ASSERT_TRUE(pane->waitFor([](const std::string& s) { return s.find("Details of") == std::string::npos && listed(s); },
                              screen));

    // The help lists the keys; quitting without removals prints nothing.
    pane->keys({"?"});
    // Waiting for help text proves the ? key opened the help; Escape must then return to the
    // listing.
    ASSERT_TRUE(pane->waitForText("move the selected item to the Trash", screen)) << screen;
    pane->keys({"Escape"});
    ASSERT_TRUE(pane->waitFor(listed, screen));
    pane->keys({"q"});
    EXPECT_EQ(pane->waitForExit(), 0);
    // With nothing moved, the exit prints no putback command.
    EXPECT_THAT(pane->screen(), ::testing::Not(HasSubstr("putback")));
}

TEST(BrowseProgram, AMeasurementInProgressIsCancelledByEscOrQ) {
    // Each key runs against a fresh fixture and a fresh program.
    for (const std::string key : {"Escape", "q"}) {
        SCOPED_TRACE(key);
        BrowseHome f;
        // The gate exists before start, so the first measurement holds and the "Measuring" screen
        // stays long enough to be cancelled.
        test::TreeBuilder(fs::path(f.gate).parent_path().string()).file(fs::path(f.gate).filename().string(), "held");
        auto pane = f.browse({f.data}, 160, 30);
        ASSERT_TRUE(pane->started()) << pane->startError();
        std::string screen;
        ASSERT_TRUE(pane->waitForText("Measuring", screen)) << screen;
        EXPECT_THAT(screen, HasSubstr(f.data));
        pane->keys({key});
        ASSERT_TRUE(pane->waitForText("The measurement was cancelled.", screen)) << screen;
        EXPECT_THAT(screen, HasSubstr("Measurement cancelled."));
        // A cancelled measurement shows messages but no rows.
        EXPECT_TRUE(names(screen).empty()) << screen;

        // Still running and usable: measured again once nothing holds it.
        fs::remove(f.gate);
        // With the gate removed, r measures again and all six children appear, so cancelling left
        // the program running.
        pane->keys({"r"});
        ASSERT_TRUE(pane->waitFor(listed, screen)) << screen;
        EXPECT_EQ(names(screen).size(), 6u) << screen;
        pane->keys({"q"});
        EXPECT_EQ(pane->waitForExit(), 0);
    }
}

// The lines of the operation log as written.
std::vector<nlohmann::json> logEntries(const test::FixtureHome& home) {
    std::vector<nlohmann::json> entries;
    // The log is JSON Lines: one object per non-empty line. A line that is not valid JSON makes
    // parse throw and fails the test.
    std::ifstream file(home.operationLogFile());
    std::string line;
    while (std::getline(file, line))
        if (!line.empty()) entries.push_back(nlohmann::json::parse(line));
    return entries;
}

TEST(BrowseProgram, ARemovalGoesToTheTrashIsLoggedUpdatesEveryTotalAndIsPutBack) {
    BrowseHome f;
    const std::string app = f.data + "/projects/app", build = app + "/build";
    // A hash of the file before removal, compared after putback to show the content came back
    // unchanged.
    const std::string content = shell("sha256sum \"$1\" | cut -c1-64", {build + "/out.bin"});
    auto pane = f.browse({f.data});
    ASSERT_TRUE(pane->started()) << pane->startError();
    std::string screen;
    ASSERT_TRUE(pane->waitFor(listed, screen)) << screen;

    // Measure the way down once and come back up.
    pane->keys({"j", "Enter"});
    // Opening projects and then app measures both while the gate is open; two Left presses return
    // to Data.
    ASSERT_TRUE(pane->waitFor([](const std::string& s) { return s.find("notes.md") != std::string::npos && listed(s); },
                              screen));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->waitFor([](const std::string& s) { return s.find("build/") != std::string::npos && listed(s); },
                              screen));
    pane->keys({"Left", "Left"});
    ASSERT_TRUE(pane->waitFor([](const std::string& s) { return s.find("docs.pdf") != std::string::npos; }, screen));

    // From here on every measurement would wait at the gate: what follows must come from the
    // listings already measured.
    test::TreeBuilder(fs::path(f.gate).parent_path().string()).file(fs::path(f.gate).filename().string(), "held");
    // With the gate closed, these opens succeed only if the listings of projects and app measured
    // earlier are reused. A new measurement would hold, and "Total " would never appear.
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->waitFor([](const std::string& s) { return s.find("notes.md") != std::string::npos && listed(s); },
                              screen));
    pane->keys({"Enter"});
    ASSERT_TRUE(pane->waitFor([](const std::string& s) { return s.find("build/") != std::string::npos && listed(s); },
                              screen));
    pane->keys({"d"});
    ASSERT_TRUE(pane->waitForText("to the Trash? [y/N]", screen)) << screen;
    // The prompt names the item and its size before anything moves; n must leave the folder in
    // place.
    EXPECT_THAT(screen, HasSubstr("Move build ("));
    pane->keys({"n"});
    ASSERT_TRUE(pane->waitForText("Nothing was moved.", screen)) << screen;
    EXPECT_TRUE(fs::exists(build));
    pane->keys({"d"});
    ASSERT_TRUE(pane->waitForText("to the Trash? [y/N]", screen)) << screen;
    pane->keys({"y"});
    ASSERT_TRUE(pane->waitForText("Moved build (", screen)) << screen;
    // The listing drops the removed folder at once, without a new measurement.
    EXPECT_EQ(names(screen), (std::vector<std::string>{"src/"})) << screen;
    EXPECT_FALSE(fs::exists(build));

    // In the Trash, as the desktop's tools see it.
    const auto trashed = test::runProgram("/usr/bin/trash-list", {}, f.environment());
    // trash-list reads the Trash under the fixture's XDG_DATA_HOME, so the removed path must show
    // there.
    EXPECT_THAT(trashed.out, HasSubstr(build)) << trashed.err;

    // Every ancestor's total follows at once, in bytes as du counts them now.
    pane->keys({"g"});
    // In exact mode the totals are grouped bytes, so app's total must equal du of what is left and
    // count one item.
    ASSERT_TRUE(pane->waitForText("Total " + grouped(duBytes(app)) + " in 1 items", screen)) << screen;
    pane->keys({"h"});
    ASSERT_TRUE(pane->waitFor([](const std::string& s) { return s.find("notes.md") != std::string::npos && listed(s); },
                              screen))
        << screen;
    // After going up, the parent's row for app shows the reduced size and count without
    // remeasuring, because the gate is still closed.
    EXPECT_EQ(find(listing(screen), "app/")->size, grouped(duBytes(app))) << screen;
    EXPECT_EQ(find(listing(screen), "app/")->count, "1");
    pane->keys({"h"});
    ASSERT_TRUE(pane->waitFor([](const std::string& s) { return s.find("docs.pdf") != std::string::npos && listed(s); },
                              screen))
        << screen;
    EXPECT_EQ(find(listing(screen), "projects/")->size, grouped(duBytes(f.data + "/projects"))) << screen;
    // projects still holds app and notes.md, so its count stays at 2 while its size drops.
    EXPECT_EQ(find(listing(screen), "projects/")->count, "2");

    // Quitting names the session and the command that puts it back.
    pane->keys({"q"});
    EXPECT_EQ(pane->waitForExit(), 0);
    // The capture after exit, searched for the lines printed on quitting.
    screen = pane->screen(false, true);
    std::smatch match;
    // The session ID is 36 characters of uppercase hex digits and hyphens.
    ASSERT_TRUE(std::regex_search(screen, match, std::regex("Session: ([0-9A-F-]{36})\n")));
    const std::string session = match[1];
    EXPECT_THAT(screen, HasSubstr("Put back with: vantrel putback " + session));
    EXPECT_THAT(screen, HasSubstr("Moved 1 items ("));

    // One logged move of the item, in that session, into the Trash.
    int moves = 0;
    // Only entries for the removed path are checked; exactly one successful browse move in this
    // session must exist.
    for (const auto& entry : logEntries(f.home)) {
        if (entry.value("path", "") != build) continue;
        ++moves;
        EXPECT_EQ(entry.at("action"), "browse");
        EXPECT_EQ(entry.at("outcome"), "success");
        EXPECT_EQ(entry.at("sessionID"), session);
        EXPECT_THAT(entry.at("trashedPath").get<std::string>(), HasSubstr("/.local/share/Trash/files/"));
    }
    EXPECT_EQ(moves, 1);

    // The gate is removed before the separate putback run.
    fs::remove(f.gate);
    const auto putBack = f.vantrel({"putback", session});
    EXPECT_EQ(putBack.status, 0) << putBack.err;
    EXPECT_EQ(shell("sha256sum \"$1\" | cut -c1-64", {build + "/out.bin"}), content);
    // After putback, the Trash holds nothing under the fixture home.
    EXPECT_THAT(test::runProgram("/usr/bin/trash-list", {}, f.environment()).out, ::testing::Not(HasSubstr(f.home.path())));
}

// The total in bytes the status line shows, and its item count; nothing while none is shown.
std::optional<std::pair<int64_t, int>> shownTotal(const std::string& screen) {
    std::smatch match;
    // The regex only matches exact mode, where the total is grouped digits. With units, as in
    // "Total 4 MB in", it finds nothing and returns nullopt.
    if (!std::regex_search(screen, match, std::regex(R"(Total ([\d,]+) in (\d+) items)"))) return std::nullopt;
    std::string digits = match[1];
    // Commas are removed before parsing, e.g. "4,828,000" becomes 4828000.
    std::erase(digits, ',');
    return std::pair<int64_t, int>(std::stoll(digits), std::stoi(match[2]));
}

TEST(BrowseProgram, AnItemMovedToTheTrashInsideTheHomeLeavesTheHomeTotalAsDuCountsIt) {
    BrowseHome f;
    f.home.tree().fileOfSize("Downloads/big.iso", 8'000'000);
    f.home.tree().fileOfSize("Downloads/small.iso", 30'000);
    // The operation log beside the home: the move itself then writes only its Trash record inside it.
    const std::map<std::string, std::string> state{{"XDG_STATE_HOME", f.home.path() + "-state"}};
    // The Trash lies under the fixture home's .local/share, so a move inside the home keeps its
    // bytes in the home.
    const std::string trash = f.home.trashFolder();
    auto pane = f.browse({}, 160, 40, state);  // the home folder, which holds the Trash
    ASSERT_TRUE(pane->started()) << pane->startError();
    std::string screen;
    ASSERT_TRUE(pane->waitFor(listed, screen)) << screen;
    // Downloads, with its 8,000,000-byte file, is the largest child and so the first row, which
    // Enter opens below.
    ASSERT_EQ(names(screen).at(0), "Downloads/") << screen;
    pane->keys({"g"});
    ASSERT_TRUE(pane->waitFor([](const std::string& s) { return shownTotal(s).has_value(); }, screen)) << screen;
    const auto before = *shownTotal(screen);
    // The home total starts equal to du of the whole home.
    ASSERT_EQ(before.first, duBytes(f.home.path())) << screen;
    // Reads a row's exact byte size by name, or -1 if no such row is shown; only valid in exact
    // mode, where sizes are grouped digits.
    const auto rowBytes = [](const std::string& s, const std::string& name) -> int64_t {
        const auto rows = listing(s);
        const ShownRow* row = find(rows, name);
        if (!row) return -1;
        std::string digits = row->size;
        std::erase(digits, ',');
        return std::stoll(digits);
    };
    // Values from before the move; the checks after it compare against these.
    const int64_t local = rowBytes(screen, ".local/"), downloads = rowBytes(screen, "Downloads/");
    ASSERT_EQ(local, duBytes(f.home / ".local")) << screen;

    pane->keys({"Enter"});
    ASSERT_TRUE(pane->waitFor([](const std::string& s) { return s.find("small.iso") != std::string::npos && listed(s); },
                              screen))
        << screen;
    // From here on every measurement would wait at the gate: what follows must come from the
    // listings already measured.
    test::TreeBuilder(fs::path(f.gate).parent_path().string()).file(fs::path(f.gate).filename().string(), "held");
    // The size shown for big.iso, checked against du, is what must move from Downloads to .local.
    const int64_t moved = rowBytes(screen, "big.iso");
    ASSERT_EQ(moved, duBytes(f.home / "Downloads/big.iso")) << screen;
    pane->keys({"d"});
    ASSERT_TRUE(pane->waitForText("Move big.iso (", screen)) << screen;
    pane->keys({"y"});
    ASSERT_TRUE(pane->waitForText("Moved big.iso (", screen)) << screen;
    // The file sits in the Trash's files folder under its own name.
    ASSERT_TRUE(fs::exists(trash + "/files/big.iso"));

    // Up in the home, from the cache: the bytes went from Downloads to the Trash below .local, and
    // the home holds what it held.
    pane->keys({"h"});
    // Going up uses the home listing held in memory, since the gate blocks any new measurement.
    ASSERT_TRUE(pane->waitFor([](const std::string& s) { return s.find(".local/") != std::string::npos && listed(s); },
                              screen))
        << screen;
    const auto after = shownTotal(screen);
    ASSERT_TRUE(after) << screen;
    // The bytes only moved within the home, so its total and its item count are unchanged.
    EXPECT_EQ(after->first, before.first) << screen;
    EXPECT_EQ(after->second, before.second) << screen;
    EXPECT_EQ(rowBytes(screen, "Downloads/"), downloads - moved) << screen;
    EXPECT_EQ(rowBytes(screen, ".local/"), local + moved) << screen;
    // As du counts the home now, but for the Trash's record of the move, which no listing measured.
    EXPECT_EQ(after->first, duBytes(f.home.path()) - duBytes(trash + "/info")) << screen;
    EXPECT_EQ(rowBytes(screen, ".local/"), duBytes(f.home / ".local") - duBytes(trash + "/info")) << screen;

    // A new measurement finds the same, with the record.
    fs::remove(f.gate);
    pane->keys({"r"});
    const int64_t now = duBytes(f.home.path());
    // r measures afresh once the gate is gone; the wait ends when the total equals du, including
    // the record.
    ASSERT_TRUE(pane->waitFor([&](const std::string& s) { return listed(s) && shownTotal(s) &&
                                                                  shownTotal(s)->first == now; },
                              screen))
        << "du: " << now << "\n" << screen;
    pane->keys({"q"});
    EXPECT_EQ(pane->waitForExit(), 0);
}

TEST(BrowseProgram, AProtectedItemIsRefusedWithTheReasonAndStays) {
    BrowseHome f;
    f.home.tree().fileOfSize("Documents/thesis.pdf", 9'000'000);
    auto pane = f.browse({}, 160, 30);  // the home folder
    ASSERT_TRUE(pane->started()) << pane->startError();
    std::string screen;
    ASSERT_TRUE(pane->waitFor(listed, screen)) << screen;
    ASSERT_FALSE(names(screen).empty()) << screen;
    ASSERT_EQ(names(screen)[0], "Documents/") << screen;
    EXPECT_THAT(screen, HasSubstr(f.home.path()));
    pane->keys({"d"});
    // Documents is first as the largest child; the prompt still appears, and the refusal comes
    // only after y.
    ASSERT_TRUE(pane->waitForText("Move Documents (9 MB) to the Trash? [y/N]", screen)) << screen;
    pane->keys({"y"});
    // The refusal gives its reason, and the row stays first because nothing changed.
    ASSERT_TRUE(pane->waitForText("Documents was not moved: it is a protected place", screen)) << screen;
    EXPECT_EQ(names(screen)[0], "Documents/");
    EXPECT_TRUE(fs::exists(f.home / "Documents/thesis.pdf"));
    EXPECT_THAT(test::runProgram("/usr/bin/trash-list", {}, f.environment()).out, ::testing::Not(HasSubstr(f.home.path())));
    // A refusal may be logged, but no entry may report success.
    for (const auto& entry : logEntries(f.home)) EXPECT_NE(entry.value("outcome", ""), "success") << entry;
    pane->keys({"q"});
    EXPECT_EQ(pane->waitForExit(), 0);
    EXPECT_THAT(pane->screen(), ::testing::Not(HasSubstr("putback")));
}

TEST(BrowseProgram, ColoursOnlyWithoutNoColorAsciiInTheCLocaleAndEightyByTwentyFour) {
    const struct {
        std::map<std::string, std::string> environment;
        bool colour;
        bool unicode;
    } cases[] = {
        {{}, true, true},
        {{{"NO_COLOR", "1"}}, false, true},
        {{{"LANG", ""}, {"LC_ALL", "C"}}, true, false},
        {{{"LANG", ""}, {"LC_ALL", "C"}, {"NO_COLOR", "1"}}, false, false},
    };
    // Each case runs against a fresh fixture and program at 80 × 24.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.environment));
        BrowseHome f;
        auto pane = f.browse({f.data}, 80, 24, c.environment);
        ASSERT_TRUE(pane->started()) << pane->startError();
        std::string screen;
        ASSERT_TRUE(pane->waitFor(listed, screen)) << screen;
        std::vector<std::string> lines;
        std::istringstream split(screen);
        for (std::string line; std::getline(split, line);) lines.push_back(line);
        // Every one of the 24 terminal lines is captured, so the header, status and key-hint lines
        // can be checked by index.
        ASSERT_EQ(lines.size(), 24u) << screen;
        // The fixture's path is longer than the header: its end is kept.
        EXPECT_THAT(lines.front(), ::testing::StartsWith(c.unicode ? " \u2026" : " ~"));
        // The start of the path is cut and replaced by an ellipsis, or '~' in ASCII, so the folder
        // name and sort order still fit.
        EXPECT_THAT(lines.front(), HasSubstr("/home/Data by size"));
        // The last two lines are the status line with the total and the key hints.
        EXPECT_THAT(lines[22], HasSubstr("Total "));
        EXPECT_THAT(lines[23], HasSubstr(c.unicode ? "\u2191\u2193 move" : "j/k move"));
        EXPECT_THAT(lines[23], HasSubstr("q quit"));
        EXPECT_EQ(names(screen).size(), 6u);
        // media holds the most: its bar is full.
        EXPECT_THAT(screen, HasSubstr(c.unicode ? "[\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588]"
                                                : "[##########]"));
        // media has the largest size, so its bar is fully filled at ten cells.
        if (!c.unicode) {
            // In the C locale every byte of the screen must be ASCII.
            for (unsigned char ch : screen) EXPECT_LT(ch, 0x80) << screen;
        }
        // The check reads the capture passed to hasColour, since colour shows only as SGR codes
        // there.
        EXPECT_EQ(hasColour(pane->screen(true)), c.colour) << pane->screen(true);

        // A larger window redraws with longer bars; back to 80 × 24 it fits again.
        pane->resize(120, 30);
        // At 120 columns the bar grows to twenty cells. The wait ends on the redraw, and resizing
        // back must return to ten.
        ASSERT_TRUE(pane->waitFor([&](const std::string& s) {
            return s.find(c.unicode ? "[\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588"
                                      "\u2588\u2588\u2588\u2588\u2588\u2588\u2588]"
                                    : "[####################]") != std::string::npos;
        }, screen))
            << screen;
        pane->resize(80, 24);
        ASSERT_TRUE(pane->waitFor([&](const std::string& s) {
            return s.find(c.unicode ? "[\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588]" : "[##########]") !=
                   std::string::npos;
        }, screen))
            << screen;

        // The help fits 80 columns: each key's meaning starts in one column, no line runs over.
        pane->keys({"?"});
        // Help text must show at 80 columns and be read for alignment.
        ASSERT_TRUE(pane->waitForText("this help", screen)) << screen;
        std::set<size_t> meaningColumns;
        std::istringstream help(screen);
        for (std::string line; std::getline(help, line);) {
            for (const char* meaning : {"move; PgUp", "open the folder", "go up to the folder", "sort by size",
                                        "show hidden items", "measure this folder", "this help"}) {
                const auto at = line.find(meaning);
                // Columns, not bytes: the arrows before the meaning are three bytes each.
                if (at != std::string::npos) {
                    size_t columns = 0;
                    // Counts characters by skipping UTF-8 continuation bytes (10xxxxxx). For
                    // example, the three-byte arrows before a meaning count as one column each,
                    // assuming each character is one column wide.
                    for (size_t i = 0; i < at; ++i) columns += (static_cast<unsigned char>(line[i]) & 0xc0) != 0x80;
                    meaningColumns.insert(columns);
                }
            }
        }
        // Every meaning found starts in the same column, so the key column is not pushed over by
        // wide key names.
        EXPECT_EQ(meaningColumns.size(), 1u) << screen;
        EXPECT_THAT(screen, HasSubstr("quitting prints the command to put them back.")) << screen;
        pane->keys({"x"});
        ASSERT_TRUE(pane->waitFor([](const std::string& s) { return s.find("this help") == std::string::npos && listed(s); },
                                  screen))
            << screen;
        pane->keys({"q"});
        EXPECT_EQ(pane->waitForExit(), 0);
    }
}

TEST(BrowseProgram, RefusesWhatItCannotBrowse) {
    BrowseHome f;
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    } cases[] = {
        {{"browse", f.data}, 2, "vantrel browse needs a terminal; vantrel analyze prints the same listing."},
        {{"browse", f.data + "/docs.pdf"}, 1, "Not a folder: " + f.data + "/docs.pdf"},
        {{"browse", f.data + "/link"}, 1, "Not a folder: " + f.data + "/link"},
        {{"browse", f.data + "/absent"}, 1, "Not a folder: " + f.data + "/absent"},
        {{"--json", "browse", f.data}, 2, "browse is interactive and has no JSON form"},
    };
    // Each case runs the program without a terminal.
    for (const auto& c : cases) {
        const auto r = f.vantrel(c.arguments);
        EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.arguments) << r.err;
        // A refusal explains itself on standard error. A symlink to a folder and a missing path
        // are reported the same way as a file.
        EXPECT_THAT(r.err, HasSubstr(c.message));
        // Nothing goes to standard output when the program refuses.
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
}  // namespace vantrel
