// `vantrel privacy` end to end: without the system's privacy store it says it could not inspect;
// on a copied archive it lists the findings as text and JSON, and ignoring an informational finding
// hides it in the next run until it is restored.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "support/DeleterFixture.hpp"
#include "support/FixtureHome.hpp"

namespace vantrel {
namespace {

using ::testing::HasSubstr;

struct PrivacyHome {
    test::FixtureHome home{"vantrel-privacy-home"};
    std::string archive = home / "Documents/networkextension.plist";

    PrivacyHome() {
        // A binary keyed archive written by Python: one stale record, and two that disagree.
        const auto r = test::runProgram("/usr/bin/python3", {"-c", R"(
import plistlib, sys
U = plistlib.UID
objects = ["$null", "com.example.chat",
  {"SigningIdentifier": U(1), "Path": "/nowhere/Chat", "DenyMulticast": False, "MulticastPreferenceSet": True},
  {"SigningIdentifier": "com.example.cast", "Path": U(0), "DenyMulticast": True, "MulticastPreferenceSet": True},
  {"SigningIdentifier": "com.example.cast", "Path": "/bin/sh", "DenyMulticast": False, "MulticastPreferenceSet": True}]
plistlib.dump({"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": U(2)}, "$objects": objects},
              open(sys.argv[1], "wb"), fmt=plistlib.FMT_BINARY)
)", archive});
        if (r.status != 0) ADD_FAILURE() << r.err;
    }

    test::ProgramResult vantrel(std::vector<std::string> arguments) const {
        return home.run(VANTREL_FRONTEND_PATH, arguments, {{"NO_COLOR", "1"}});
    }
};

TEST(PrivacyProgram, WithoutTheSystemStoreSaysWhy) {
    PrivacyHome f;
    const auto r = f.vantrel({"privacy"});
    if (std::filesystem::exists("/Library/Preferences")) {
        // A macOS-shaped system whose store is missing or unreadable: the audit could not run.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, HasSubstr("Local Network privacy store could not be inspected: "));
        return;
    }
    // A system that keeps no such records at all: said plainly, nothing failed.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Local Network privacy records are a macOS feature; this system keeps none.\n");
    EXPECT_EQ(r.err, "");
    const auto json = f.vantrel({"privacy", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto doc = nlohmann::json::parse(json.out);
    EXPECT_EQ(doc.at("outcome"), nlohmann::json::parse(
                                     R"j({"unavailable":{"_0":"Local Network privacy records are a macOS feature; this system keeps none"}})j"));
    EXPECT_TRUE(doc.at("findings").empty());
    EXPECT_EQ(f.vantrel({"privacy", "--ignore", "stalePrivacyRecords:x"}).status, 2);
}

TEST(PrivacyProgram, ListsFindingsAndRemembersIgnoredOnes) {
    PrivacyHome f;
    const auto first = f.vantrel({"privacy", "--archive", f.archive, "--json"});
    ASSERT_EQ(first.status, 0) << first.err;
    const auto doc = nlohmann::json::parse(first.out);
    EXPECT_EQ(doc.at("inspectedRuleCount"), 3);
    EXPECT_EQ(doc.at("issueCount"), 1);
    EXPECT_EQ(doc.at("summary"), "1 issue needs review in Local Network settings");
    EXPECT_EQ(doc.at("requiresGuidedRepair"), true);
    ASSERT_EQ(doc.at("findings").size(), 2u);
    EXPECT_EQ(doc.at("findings")[0].at("id"), "conflictingPrivacyDecisions:com.example.cast");
    EXPECT_EQ(doc.at("findings")[0].at("severity"), "critical");
    EXPECT_EQ(doc.at("findings")[1].at("id"), "stalePrivacyRecords:com.example.chat");
    EXPECT_EQ(doc.at("findings")[1].at("evidenceFingerprint").get<std::string>().size(), 64u);

    // A finding that needs review cannot be hidden.
    const auto refused = f.vantrel({"privacy", "--archive", f.archive, "--ignore", "conflictingPrivacyDecisions:com.example.cast"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_THAT(refused.err, HasSubstr("Only informational findings can be ignored"));

    ASSERT_EQ(f.vantrel({"privacy", "--archive", f.archive, "--ignore", "stalePrivacyRecords:com.example.chat"}).status, 0);
    const auto hidden = f.vantrel({"privacy", "--archive", f.archive});
    ASSERT_EQ(hidden.status, 0) << hidden.err;
    EXPECT_THAT(hidden.out, HasSubstr("1 issue needs review in Local Network settings\n3 record(s) inspected\n"));
    EXPECT_THAT(hidden.out, HasSubstr("Ignored:\n  stalePrivacyRecords:com.example.chat\n"));

    const auto restored = f.vantrel({"privacy", "--archive", f.archive, "--restore", "stalePrivacyRecords:com.example.chat", "--json"});
    ASSERT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(nlohmann::json::parse(restored.out).at("ignoredFindings").size(), 0u);
    EXPECT_EQ(f.vantrel({"privacy", "--archive", f.archive, "--ignore", "nope"}).status, 2);
}

// The guided repair's backup reads the system's own preference files; this system has none, so the
// run fails with the assistant's reason after the report, and nothing is made in the user's Documents.
TEST(PrivacyProgram, PrepareRepairWithoutTheSystemFilesFailsAndLeavesDocumentsAlone) {
    PrivacyHome f;
    for (const char* name : {"com.apple.networkextension.plist", "com.apple.networkextension.uuidcache.plist",
                             "com.apple.networkextension.cache.plist", "com.apple.networkextension.control.plist",
                             "com.apple.networkextension.necp.plist"})
        if (std::filesystem::exists(std::string("/Library/Preferences/") + name))
            GTEST_SKIP() << "this system has Network Extension preference files";
    const auto before = test::snapshotTree(f.home / "Documents");
    for (const bool json : {false, true}) {
        std::vector<std::string> arguments = {"privacy", "--archive", f.archive, "--prepare-repair"};
        if (json) arguments.push_back("--json");
        const auto r = f.vantrel(arguments);
        EXPECT_EQ(r.status, 1) << json << r.out << r.err;
        EXPECT_THAT(r.err, HasSubstr("No Network Extension preference files were available to back up.")) << json;
        EXPECT_THAT(r.out, ::testing::Not(HasSubstr("Backup prepared in"))) << json;
        EXPECT_FALSE(std::filesystem::exists(f.home / "Documents/Vantrel Repairs")) << json;
        EXPECT_EQ(test::snapshotTree(f.home / "Documents"), before) << json;
    }
}

}  // namespace
}  // namespace vantrel
