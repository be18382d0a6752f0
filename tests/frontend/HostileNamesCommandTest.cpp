// Names that hold terminal controls or are not UTF-8, through every listing subcommand of the built
// program. A file name may contain an escape (which a terminal obeys), a carriage return (which
// hides what came before it on the line), a line feed (which forges a line of its own), a C1 control
// or a byte that is no UTF-8 at all. Text output shows such names escaped and never writes those
// characters raw; a --json document always parses and gives back each name's exact bytes (readable
// text under the key, the lossless form under the key followed by "Bytes" when the text had to
// change); and a removal of such files lists them escaped and puts them back byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "frontend/TrashRoundTrip.hpp"
#include "support/FixtureHome.hpp"
#include "support/OperationLogFixture.hpp"
#include "support/TrashContents.hpp"
#include "support/TreeBuilder.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// A home as a Linux desktop has it, with every variable a program could find the user's places by
// pointing inside the fixture.
struct HostileHome {
    test::TemporaryFolder folder{"vantrel-hostile-home"};
    std::string home = folder / "home";
    test::TreeBuilder tree{home};
    std::map<std::string, std::string> environment;

    HostileHome() {
        for (const char* f : {".cache", ".config", ".local/share/Trash/files", ".local/share/Trash/info",
                              ".local/state", "Documents", "Downloads", "Desktop", "Projects"})
            tree.folder(f);
        for (const char* f : {"tmp", "share", "etc", "run"}) fs::create_directories(folder / f);
        fs::permissions(folder / "run", fs::perms::owner_all, fs::perm_options::replace);
        environment = {{"HOME", home},
                       {"TMPDIR", folder / "tmp"},
                       {"XDG_CACHE_HOME", home + "/.cache"},
                       {"XDG_CONFIG_HOME", home + "/.config"},
                       {"XDG_DATA_HOME", home + "/.local/share"},
                       {"XDG_STATE_HOME", home + "/.local/state"},
                       {"XDG_DATA_DIRS", folder / "share"},
                       {"XDG_CONFIG_DIRS", folder / "etc"},
                       {"XDG_RUNTIME_DIR", folder / "run"},
                       {"XDG_CURRENT_DESKTOP", ""},
                       {"NO_COLOR", "1"}};
    }
    test::ProgramResult run(const std::vector<std::string>& arguments) const {
        return test::runProgram(VANTREL_FRONTEND_PATH, arguments, environment);
    }
};

// Each name, and how a line of text shows it.
struct HostileName {
    const char* what;
    std::string name;
    std::string shown;
};

const std::vector<HostileName>& hostileNames() {
    static const std::vector<HostileName> names = {
        {"escape", "esc\x1b[2Jclear", "esc\\x1b[2Jclear"},
        {"carriage return", "cr\rhidden", "cr\\rhidden"},
        {"line feed", "nl\nforged line", "nl\\nforged line"},
        {"C1 control", "c1\xc2\x9b" "2Jcsi", "c1\\u009b2Jcsi"},
        {"not UTF-8", "bad\xff" "byte", "bad\\xffbyte"},
        {"a lone C1 byte", "lone\x9b" "2Jcsi", "lone\\x9b2Jcsi"},
    };
    return names;
}

// Every text a document names exactly: a string value as it is, unless the same object holds its
// lossless form under the key followed by "Bytes" (for a list, entry by entry; null there means
// the text is exact as it stands).
void collectExact(const nlohmann::json& value, std::set<std::string>& out) {
    if (value.is_array()) {
        for (const auto& element : value) collectExact(element, out);
        return;
    }
    if (!value.is_object()) return;
    for (const auto& [key, member] : value.items()) {
        const auto lossless = value.find(key + "Bytes");
        if (member.is_string()) {
            out.insert(lossless != value.end() && lossless->is_string() ? test::percentDecoded(*lossless)
                                                                        : member.get<std::string>());
        } else if (member.is_array() && lossless != value.end() && lossless->is_array()) {
            for (size_t i = 0; i < member.size(); ++i) {
                if (!member[i].is_string()) continue;
                const auto& exact = i < lossless->size() ? (*lossless)[i] : nlohmann::json(nullptr);
                out.insert(exact.is_string() ? test::percentDecoded(exact) : member[i].get<std::string>());
            }
        } else {
            collectExact(member, out);
        }
    }
}

// What a text run may never write, and a forged line a line feed would start.
void expectNoRawControls(const test::ProgramResult& r, const std::string& context) {
    for (const auto& [stream, text] : {std::pair{"stdout", r.out}, std::pair{"stderr", r.err}}) {
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << context << " " << stream << ": " << text;
        EXPECT_EQ(text.find('\r'), std::string::npos) << context << " " << stream << ": " << text;
        EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos) << context << " " << stream << ": " << text;
        EXPECT_EQ(text.find("\nforged line"), std::string::npos) << context << " " << stream << ": " << text;
        EXPECT_NE(text.rfind("forged line", 0), 0u) << context << " " << stream << ": " << text;
    }
}

// Files of a million bytes and more in Documents, each with a copy of the same content below
// Documents/copies (so that large and duplicates both find them), a project with a build artifact,
// and a cache folder: every one named after each hostile name.
struct HostileFixture {
    HostileHome h;
    std::vector<std::string> documents;  // Documents/<name>.bin, in hostileNames() order
    std::vector<std::string> copies;     // Documents/copies/<name> copy.bin
    std::map<std::string, std::string> contents;

    HostileFixture() {
        char fill = 'a';
        for (const auto& n : hostileNames()) {
            const std::string content(1'050'000, fill++);
            documents.push_back(h.tree.file("Documents/" + n.name + ".bin", content));
            copies.push_back(h.tree.file("Documents/copies/" + n.name + " copy.bin", content));
            contents[documents.back()] = content;
            contents[copies.back()] = content;
            h.tree.file("Projects/" + n.name + "/package.json", "{}");
            h.tree.file("Projects/" + n.name + "/node_modules/index.js", std::string(5'000, 'j'));
            h.tree.file(".cache/" + n.name + "/blob", std::string(5'000, 'c'));
        }
    }
};

TEST(HostileNamesProgram, EveryListingEscapesNamesInTextAndNamesThemExactlyInJSON) {
    HostileFixture f;
    const std::string& home = f.h.home;
    struct Case {
        std::vector<std::string> arguments;
        // The text each name is shown in, and the exact text the JSON document must name.
        std::function<std::vector<std::string>(const HostileName&)> shown, exact;
    };
    const auto documentsOf = [&](const HostileName& n) {
        return std::vector<std::string>{home + "/Documents/" + n.name + ".bin",
                                        home + "/Documents/copies/" + n.name + " copy.bin"};
    };
    const auto shownDocumentsOf = [&](const HostileName& n) {
        return std::vector<std::string>{home + "/Documents/" + n.shown + ".bin",
                                        home + "/Documents/copies/" + n.shown + " copy.bin"};
    };
    const Case cases[] = {
        {{"large", "--min-mb", "1"}, shownDocumentsOf, documentsOf},
        {{"duplicates"}, shownDocumentsOf, documentsOf},
        {{"artifacts"},
         [&](const HostileName& n) {
             return std::vector<std::string>{"\t" + n.shown + "  node_modules",
                                             home + "/Projects/" + n.shown + "/node_modules\n"};
         },
         [&](const HostileName& n) {
             return std::vector<std::string>{n.name, home + "/Projects/" + n.name + "/node_modules"};
         }},
        {{"clean", "--section", "userAppCache"},
         [&](const HostileName& n) { return std::vector<std::string>{home + "/.cache/" + n.shown + "\n"}; },
         [&](const HostileName& n) { return std::vector<std::string>{home + "/.cache/" + n.name}; }},
        {{"analyze", home + "/Documents", "--top", "20"},
         [&](const HostileName& n) {
             auto shown = shownDocumentsOf(n);
             shown.push_back("\t" + n.shown + ".bin\n");
             return shown;
         },
         [&](const HostileName& n) {
             auto exact = documentsOf(n);
             exact.push_back(n.name + ".bin");
             return exact;
         }},
    };

    for (const auto& c : cases) {
        const std::string context = c.arguments[0];
        const auto text = f.h.run(c.arguments);
        EXPECT_EQ(text.status, 0) << context << ": " << text.err;
        expectNoRawControls(text, context);
        for (const auto& n : hostileNames())
            for (const auto& shown : c.shown(n))
                EXPECT_NE(text.out.find(shown), std::string::npos) << context << ", " << n.what << ": " << text.out;

        auto arguments = c.arguments;
        arguments.push_back("--json");
        const auto json = f.h.run(arguments);
        EXPECT_EQ(json.status, 0) << context << " --json: " << json.err;
        const auto document = nlohmann::json::parse(json.out, nullptr, false);
        if (document.is_discarded()) {
            ADD_FAILURE() << context << " --json is no JSON document: " << json.out << json.err;
            continue;
        }
        std::set<std::string> exact;
        collectExact(document, exact);
        for (const auto& n : hostileNames())
            for (const auto& name : c.exact(n))
                EXPECT_EQ(exact.count(name), 1u) << context << " --json, " << n.what << ": " << json.out;
    }
    for (const auto& [path, content] : f.contents) EXPECT_EQ(test::readFileBytes(path), content) << "showing moves nothing";
}

// The startup items of the user's autostart folder, named after each hostile name.
TEST(HostileNamesProgram, StartupItemsWithHostileNamesAreEscapedInTextAndExactInJSON) {
    HostileHome h;
    std::vector<std::string> entries;
    for (const auto& n : hostileNames())
        entries.push_back(h.tree.file(".config/autostart/" + n.name + ".desktop",
                                      "[Desktop Entry]\nType=Application\nName=Entry\nExec=/opt/missing/program\n"));

    const auto text = h.run({"startup"});
    EXPECT_EQ(text.status, 0) << text.err;
    expectNoRawControls(text, "startup");
    for (const auto& n : hostileNames())
        EXPECT_NE(text.out.find("\t" + n.shown), std::string::npos) << n.what << ": " << text.out;

    const auto json = h.run({"startup", "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    const auto document = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << json.out << json.err;
    std::set<std::string> exact;
    collectExact(document, exact);
    for (const auto& entry : entries) EXPECT_EQ(exact.count(entry), 1u) << json.out;
}

// A removal of such files: the listing and the summary are escaped, the session's put-back restores
// each file under its exact name, byte for byte.
TEST(HostileNamesProgram, ApplyListsHostileNamesEscapedAndPutBackRestoresThemByteForByte) {
    HostileFixture f;
    const auto applied = f.h.run({"large", "--min-mb", "1", "--apply", "--yes"});
    ASSERT_EQ(applied.status, 0) << applied.out << applied.err;
    expectNoRawControls(applied, "large --apply");
    for (const auto& n : hostileNames())
        EXPECT_NE(applied.out.find(f.h.home + "/Documents/" + n.shown + ".bin\n"), std::string::npos)
            << n.what << ": " << applied.out;
    const std::string moved = std::to_string(2 * hostileNames().size());
    EXPECT_NE(applied.out.find("Moved " + moved + " items ("), std::string::npos) << applied.out;
    for (const auto& [path, content] : f.contents) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;

    const std::string session = test::sessionFrom(applied.out);
    ASSERT_FALSE(session.empty()) << applied.out;
    const auto back = f.h.run({"putback", session});
    EXPECT_EQ(back.status, 0) << back.out << back.err;
    expectNoRawControls(back, "putback");
    EXPECT_NE(back.out.find("Put back " + moved + " of " + moved + " items.\n"), std::string::npos) << back.out;
    for (const auto& [path, content] : f.contents) EXPECT_EQ(test::readFileBytes(path), content) << path;
}

}  // namespace
}  // namespace vantrel
