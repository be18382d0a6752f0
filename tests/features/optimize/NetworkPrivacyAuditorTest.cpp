// The privacy audit: reading keyed archives written by Python's plistlib and by our own writer,
// the four findings with their thresholds, texts and order, evidence fingerprints, the ignored
// findings of the store and the summary line, and application discovery on fixture folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "ArchiveFixture.hpp"
#include "core/AppDefaults.hpp"
#include "core/OperationLog.hpp"
#include "features/optimize/NetworkPrivacyAuditor.hpp"
#include "features/optimize/NetworkPrivacyFindingStore.hpp"
#include "platform/PreferenceStore.hpp"
#include "support/TreeBuilder.hpp"

namespace vantrel {
namespace {

using Auditor = NetworkPrivacyAuditor;
using Rule = Auditor::Rule;
using nlohmann::json;

using Writer = void (*)(const json&, const std::string&);

class ArchiveReading : public ::testing::TestWithParam<Writer> {
protected:
    // Writes the root with the current writer and reads it back. On failure it records a non-fatal
    // failure carrying the error text and returns an empty list, so the caller's comparison still
    // runs and shows what was expected.
    std::vector<Rule> load(const json& root) {
        const std::string path = folder / "archive.plist";
        GetParam()(root, path);
        auto rules = Auditor::loadRules(path);
        // The conditional reads error() only when loading failed, since a successful result
        // carries no error.
        EXPECT_TRUE(rules.hasValue()) << (rules ? "" : rules.error().description);
        return rules ? *rules : std::vector<Rule>{};
    }
    // Same write and read as load, but hands back the Expected untouched so error cases can check
    // its domain and text.
    Expected<std::vector<Rule>> tryLoad(const json& root) {
        const std::string path = folder / "archive.plist";
        GetParam()(root, path);
        return Auditor::loadRules(path);
    }
    test::TemporaryFolder folder{"vantrel-archive"};
};

TEST_P(ArchiveReading, FollowsReferencesAndSkipsMalformedRecords) {
    // Objects are addressed by their position in this list, which is the index a reference names.
    // The expected list below bears out the rule: a record whose signing identifier cannot be read
    // as text (missing, past the end, or pointing at a dictionary) is dropped, while an unreadable
    // or "$null" path only becomes no path. The two unnumbered dictionaries are dropped as well:
    // one has DenyMulticast as an integer, and the other lacks MulticastPreferenceSet.
    const json objects = json::array({
        "$null",                                                           // 0
        "com.example.alpha",                                               // 1
        "/Applications/Alpha.app/Contents/MacOS/Alpha",                    // 2
        test::record(test::uid(1), test::uid(2), false, true),             // 3: both fields by reference
        test::record("com.example.beta", "$null", true, true),             // 4: "$null" as text
        test::record("com.example.gamma", test::uid(0), true, false),      // 5: reference to "$null"
        test::record(test::uid(99), "/x", false, true),                    // 6: reference past the end
        test::record(test::uid(3), "/x", false, true),                     // 7: reference to a dictionary
        test::record(test::uid(7), "/x", false, true),                     // 8: reference to itself
        test::record("com.example.delta", test::uid(99), false, true),     // 9: path past the end → none
        test::record("com.example.delta", test::uid(4), false, true),      // 10: path to a dictionary → none
        test::record(json(), "/x", false, true),                           // 11: no signing identifier
        json{{"SigningIdentifier", "com.example.e"}, {"DenyMulticast", 1}, {"MulticastPreferenceSet", true}},
        json{{"SigningIdentifier", "com.example.e"}, {"DenyMulticast", true}},
        json::array({test::record("com.example.nested", "/n", false, true)}),  // not a dictionary
        test::record("com.example.epsilon", json(), false, true),          // 15: no path at all
    });
    // Order follows the object list and nothing is merged. The two delta records stay separate
    // even though they are equal once their paths fail to resolve.
    const std::vector<Rule> expected = {
        {"com.example.alpha", "/Applications/Alpha.app/Contents/MacOS/Alpha", false, true},
        {"com.example.beta", std::nullopt, true, true},
        {"com.example.gamma", std::nullopt, true, false},
        {"com.example.delta", std::nullopt, false, true},
        {"com.example.delta", std::nullopt, false, true},
        {"com.example.epsilon", std::nullopt, false, true},
    };
    // keyedArchive wraps the object list in the archive's top-level structure. The next test edits
    // its "$archiver" and "$objects" keys to break it.
    EXPECT_EQ(load(test::keyedArchive(objects)), expected);
}

// Every structural fault maps to one error in archiveErrorDomain with one fixed description: a
// wrong or non-text "$archiver", an "$objects" that is missing or is a dictionary, or a root that
// is a list.
TEST_P(ArchiveReading, RejectsWhatIsNotAKeyedArchive) {
    const json objects = json::array({"$null", test::record("a", "/a", false, true)});
    json otherArchiver = test::keyedArchive(objects);
    otherArchiver["$archiver"] = "NSArchiver";
    json objectsNotAList = test::keyedArchive(objects);
    objectsNotAList["$objects"] = json{{"0", "$null"}};
    json noObjects = test::keyedArchive(objects);
    noObjects.erase("$objects");
    json archiverNotText = test::keyedArchive(objects);
    archiverNotText["$archiver"] = 1;
    for (const json& root : {otherArchiver, objectsNotAList, noObjects, archiverNotText, json::array({"a"})}) {
        auto rules = tryLoad(root);
        // ASSERT ends the test before error() would be read on a success, and the dump shows which
        // root loaded.
        ASSERT_FALSE(rules.hasValue()) << root.dump();
        EXPECT_EQ(rules.error().domain, Auditor::archiveErrorDomain);
        EXPECT_EQ(rules.error().description, "The Network Extension preference file is not a valid keyed archive.");
    }
    // An empty object list is a valid archive without rules.
    auto empty = tryLoad(test::keyedArchive(json::array()));
    ASSERT_TRUE(empty.hasValue());
    EXPECT_TRUE(empty->empty());
}

INSTANTIATE_TEST_SUITE_P(BothWriters, ArchiveReading, ::testing::Values(&test::writeWithPython, &test::writeWithOurWriter),
                         [](const auto& info) { return info.index == 0 ? std::string("Python") : std::string("Own"); });

// Failures below the archive layer keep their own identity. A missing file gives
// fileReadNoSuchFile, and bytes that are not a readable plist give an error outside
// archiveErrorDomain, so neither is relabelled as an archive fault.
TEST(ArchiveReadingErrors, PassOnReadAndParseErrorsUnchanged) {
    test::TemporaryFolder folder("vantrel-archive");
    auto missing = Auditor::loadRules(folder / "absent.plist");
    ASSERT_FALSE(missing.hasValue());
    EXPECT_EQ(missing.error().code, Error::fileReadNoSuchFile);
    test::TreeBuilder tree(folder.path());
    auto garbage = Auditor::loadRules(tree.file("garbage.plist", "bplist00\x01\x02 not really"));
    ASSERT_FALSE(garbage.hasValue());
    EXPECT_NE(garbage.error().domain, Auditor::archiveErrorDomain);
}

// archiveReference yields an object index from either encoding: a binary Uid, or the XML form,
// which is a dictionary whose CF$UID is a non-negative integer. Per the cases, a list yields the
// reference it holds. A negative CF$UID, text that merely spells the XML, a bare integer, or a Uid
// above the signed 64-bit range all yield none.
TEST(ArchiveReference, IsTheCFUIDIntegerOfTheXMLForm) {
    struct Case {
        const char* what;
        plist::Value value;
        std::optional<uint64_t> expected;
    };
    const std::vector<Case> cases = {
        {"reference", plist::Value(plist::Uid{7}), 7},
        {"reference zero", plist::Value(plist::Uid{0}), 0},
        {"plain dictionary with CF$UID", plist::Value(plist::Dictionary{{"CF$UID", plist::Value(int64_t{4})}}), 4},
        {"reference inside a list", plist::Value(plist::Array{plist::Value("x"), plist::Value(plist::Uid{3})}), 3},
        {"negative CF$UID", plist::Value(plist::Dictionary{{"CF$UID", plist::Value(int64_t{-2})}}), std::nullopt},
        {"text that looks like one", plist::Value("<key>CF$UID</key><integer>5</integer>"), std::nullopt},
        {"integer", plist::Value(int64_t{5}), std::nullopt},
        {"reference beyond 63 bits", plist::Value(plist::Uid{~uint64_t{0}}), std::nullopt},
    };
    // The what text labels each failing case in the output.
    for (const auto& c : cases) EXPECT_EQ(Auditor::archiveReference(c.value), c.expected) << c.what;
}

// ---- Audit ----------------------------------------------------------------------------------

Rule current(std::string signing, std::optional<std::string> path, bool denied = false) {
    // Builds a current rule, one with MulticastPreferenceSet true. Denied defaults to false, so
    // the rule allows access unless asked otherwise.
    return Rule{std::move(signing), std::move(path), denied, true};
}

Auditor::FileExists existing(std::set<std::string> paths) {
    // The predicate answers true only for the listed paths; the set is moved into the lambda so it
    // lives as long as the predicate. With an empty set no path exists, which makes every current
    // rule that has a path stale.
    return [paths = std::move(paths)](const std::string& p) { return paths.count(p) > 0; };
}

// Returns the first finding of that kind for that exact identifier, or nullptr so a test can
// assert that none was made.
const Auditor::Finding* findingOf(const Auditor::Report& report, Auditor::FindingKind kind, const std::string& signing) {
    for (const auto& f : report.findings)
        if (f.kind == kind && f.signingIdentifier == signing) return &f;
    return nullptr;
}

// Each rule becomes one line of four length-prefixed fields: signing identifier, path or $null,
// denied, and preference set, where the prefix is the byte count. The lines are sorted, joined by
// newlines and hashed. For the rule below this gives 3:abc, 5:$null, 4:true, 4:true.
TEST(Fingerprint, HashesSortedLengthPrefixedLines) {
    // The documented line of a rule: abc, no path, denied, set.
    EXPECT_EQ(Auditor::evidenceFingerprint({Rule{"abc", std::nullopt, true, true}}),
              OperationLog::hash("3:abc5:$null4:true4:true"));
    // The two rules differ in every field, and b is not current, so the fingerprint encodes
    // whatever rules it is given.
    const Rule a{"é", "/p", false, true}, b{"abc", std::nullopt, true, false};
    // Lines sort byte-wise, so the order of the rules does not matter.
    const std::string la = "2:\xC3\xA9" "2:/p5:false4:true", lb = "3:abc5:$null4:true5:false";
    // Builds the joined text in sorted order itself, so the expectation holds whichever line sorts
    // first.
    const std::string joined = la < lb ? la + "\n" + lb : lb + "\n" + la;
    EXPECT_EQ(Auditor::evidenceFingerprint({a, b}), OperationLog::hash(joined));
    EXPECT_EQ(Auditor::evidenceFingerprint({a, b}), Auditor::evidenceFingerprint({b, a}));
    // The fingerprint is sixty-four hex characters.
    EXPECT_EQ(Auditor::evidenceFingerprint({a, b}).size(), 64u);
}

// An excessive-records finding needs more than ten distinct current records for one identifier.
// Ten different paths give none, and eleven identical records count as one.
TEST(Audit, ExcessiveRecordsNeedElevenDistinctCurrentRecords) {
    std::vector<Rule> ten, eleven, copies;
    for (int i = 0; i < 10; ++i) ten.push_back(current("com.ten", "/bin/v" + std::to_string(i)));
    eleven = ten;
    eleven.push_back(current("com.ten", "/bin/v10"));
    for (int i = 0; i < 11; ++i) copies.push_back(current("com.ten", "/bin/v0"));
    // With this predicate no path exists. Used on the non-current rules below, any rule the audit
    // did look at would come out stale.
    const auto all = existing({});
    // Every path exists here, so no stale finding is produced alongside.
    const auto yes = [](const std::string&) { return true; };
    EXPECT_EQ(findingOf(Auditor::audit(ten, {}, yes), Auditor::FindingKind::excessivePrivacyRecords, "com.ten"), nullptr);
    EXPECT_EQ(findingOf(Auditor::audit(copies, {}, yes), Auditor::FindingKind::excessivePrivacyRecords, "com.ten"), nullptr);
    // Records that are not current take part in nothing.
    auto notCurrent = eleven;
    for (auto& r : notCurrent) r.preferenceWasSet = false;
    // There is no finding at all, not even a stale one, while inspectedRuleCount still counts all
    // eleven rules read.
    const auto quiet = Auditor::audit(notCurrent, {}, all);
    EXPECT_TRUE(quiet.findings.empty());
    EXPECT_EQ(quiet.inspectedRuleCount, 11);

    // Eleven distinct current records cross the threshold and give a critical finding that asks
    // for guided recovery.
    const auto report = Auditor::audit(eleven, {}, yes);
    const auto* f = findingOf(report, Auditor::FindingKind::excessivePrivacyRecords, "com.ten");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->severity, Auditor::Severity::critical);
    EXPECT_EQ(f->remediation, Auditor::Remediation::guidedRecovery);
    EXPECT_EQ(f->affectedRecordCount, 11);
    // The detail text carries the affected count.
    EXPECT_EQ(f->detail, "11 current Local Network records found. Review settings if this app has connection problems.");
    // The evidence covers all eleven rules of the identifier.
    EXPECT_EQ(f->evidenceFingerprint, Auditor::evidenceFingerprint(eleven));
    // The id is the kind's name and the signing identifier joined by a colon.
    EXPECT_EQ(f->id(), "excessivePrivacyRecords:com.ten");
    // A critical guided-recovery finding makes the report need guided repair and count as not
    // healthy.
    EXPECT_TRUE(report.requiresGuidedRepair());
    EXPECT_FALSE(report.isHealthy());
}

// One denied and one allowed current record for the same identifier make a conflict over both
// records, and the critical conflict sorts first. Because the identifier is installed, the denied
// record also yields an informational, manually fixed finding. Together with the cases at the end,
// a denied record counts for the app only when it has no path or exactly the installed
// executable's path.
TEST(Audit, ConflictingAndDeniedRecordsOfAnInstalledApplication) {
    const std::vector<Rule> rules = {current("com.app", std::nullopt, true), current("com.app", "/A/app", false)};
    const std::vector<Auditor::InstalledApplication> installed = {{"com.app", "/A/app"}};
    const auto report = Auditor::audit(rules, installed, existing({"/A/app"}));
    ASSERT_EQ(report.findings.size(), 2u);
    const auto& conflict = report.findings[0];
    EXPECT_EQ(conflict.kind, Auditor::FindingKind::conflictingPrivacyDecisions);
    EXPECT_EQ(conflict.affectedRecordCount, 2);
    EXPECT_EQ(conflict.detail,
              "Current Local Network records disagree about whether this app is allowed. Review its access in System Settings.");
    const auto& denied = report.findings[1];
    EXPECT_EQ(denied.kind, Auditor::FindingKind::installedApplicationDenied);
    EXPECT_EQ(denied.severity, Auditor::Severity::information);
    EXPECT_EQ(denied.remediation, Auditor::Remediation::manual);
    EXPECT_EQ(denied.affectedRecordCount, 1);
    // The denied finding's evidence is only the denied rule, not both.
    EXPECT_EQ(denied.evidenceFingerprint, Auditor::evidenceFingerprint({rules[0]}));
    EXPECT_EQ(denied.detail,
              "Local Network access is turned off for this app. This is a valid privacy choice. Change it in System "
              "Settings only if you want the app to access your local network.");

    // A denied record for another executable than the installed one says nothing about the app.
    const auto other = Auditor::audit({current("com.app", "/B/old", true)}, installed, existing({"/B/old"}));
    EXPECT_TRUE(other.findings.empty());
    // Not installed at all: a denied record without a path is no finding either.
    EXPECT_TRUE(Auditor::audit({current("com.app", std::nullopt, true)}, {}, existing({})).findings.empty());
    // A denied record with the installed executable's path is one.
    EXPECT_NE(findingOf(Auditor::audit({current("com.app", "/A/app", true)}, installed, existing({"/A/app"})),
                        Auditor::FindingKind::installedApplicationDenied, "com.app"),
              nullptr);
}

// A current record is stale when it has a path the existence predicate rejects. Records without a
// path never are.
TEST(Audit, StaleRecordsCountRepeatsAndUseSingularAndPlural) {
    const auto gone = existing({});
    const auto one = Auditor::audit({current("com.s", "/gone/1")}, {}, gone);
    ASSERT_EQ(one.findings.size(), 1u);
    EXPECT_EQ(one.findings[0].detail,
              "1 historical record refers to executables that no longer exist. App updates can leave these behind. No "
              "repair is needed for these records alone.");
    // Stale records alone need no remediation.
    EXPECT_EQ(one.findings[0].remediation, Auditor::Remediation::none);
    // Two copies of one missing path plus one pathless rule give a count of 2, so repeats add up
    // and the pathless rule is left out.
    const auto two = Auditor::audit({current("com.s", "/gone/1"), current("com.s", "/gone/1"),
                                     current("com.s", std::nullopt)},
                                    {}, gone);
    ASSERT_EQ(two.findings.size(), 1u);
    EXPECT_EQ(two.findings[0].affectedRecordCount, 2);
    EXPECT_EQ(two.findings[0].detail,
              "2 historical records refer to executables that no longer exist. App updates can leave these behind. No "
              "repair is needed for these records alone.");
    // With only informational findings, the summary says no repair is needed and the report counts
    // as healthy.
    EXPECT_EQ(two.summary(), "1 informational item \u2014 no repair needed");
    EXPECT_TRUE(two.isHealthy());
}

TEST(Audit, OrdersBySeverityThenKindThenIdentifierIgnoringCase) {
    std::vector<Rule> rules;
    for (int i = 0; i < 11; ++i) rules.push_back(current("com.Zulu", "/z/" + std::to_string(i)));
    rules.push_back(current("com.zulu", "/gone"));
    rules.push_back(current("com.beta", "/gone", true));
    rules.push_back(current("com.beta", "/b", false));
    rules.push_back(current("com.Alpha", "/gone2"));
    std::set<std::string> present = {"/b"};
    for (int i = 0; i < 11; ++i) present.insert("/z/" + std::to_string(i));
    const auto report = Auditor::audit(rules, {}, existing(present));
    std::vector<std::string> ids;
    for (const auto& f : report.findings) ids.push_back(f.id());
    // Critical findings come first, excessive before conflicting. The three stale ones then sort
    // Alpha, beta, zulu, which is alphabetical only when case is ignored.
    EXPECT_EQ(ids, (std::vector<std::string>{"excessivePrivacyRecords:com.Zulu", "conflictingPrivacyDecisions:com.beta",
                                             "stalePrivacyRecords:com.Alpha", "stalePrivacyRecords:com.beta",
                                             "stalePrivacyRecords:com.zulu"}));
    // The two critical findings count as issues and the three stale ones as informational, and
    // none can be fixed automatically. The summary uses the plural form.
    EXPECT_EQ(report.issueCount(), 2);
    EXPECT_EQ(report.informationalCount(), 3);
    EXPECT_EQ(report.autoFixableCount(), 0);
    EXPECT_EQ(report.summary(), "2 issues need review in Local Network settings");
}

// Twelve alternating denied and allowed records on missing paths give exactly three findings:
// excessive, conflicting and stale. Equal reports for the reversed input show that neither the
// findings, their order nor their fingerprints depend on record order.
TEST(Audit, SameRecordsInAnotherOrderGiveTheSameFingerprints) {
    std::vector<Rule> rules;
    for (int i = 0; i < 12; ++i) rules.push_back(current("com.o", "/o/" + std::to_string(i), i % 2 == 0));
    auto reversed = rules;
    std::reverse(reversed.begin(), reversed.end());
    const auto a = Auditor::audit(rules, {}, existing({}));
    const auto b = Auditor::audit(reversed, {}, existing({}));
    ASSERT_EQ(a.findings.size(), 3u);
    EXPECT_EQ(a, b);
}

// ---- Ignored findings -------------------------------------------------------------------------

TEST(FindingStore, HidesIgnoredInformationUntilItsEvidenceChanges) {
    // The in-memory preference store is shared with the finding store, so the test can read what
    // was written under the storage key.
    auto defaults = std::make_shared<InMemoryPreferenceStore>();
    NetworkPrivacyFindingStore store(defaults);
    // com.s has a missing path and is stale. com.c has a denied and an allowed record whose paths
    // both exist, which is a conflict. Sorting puts the conflict first.
    const std::vector<Rule> rules = {current("com.s", "/gone/1"), current("com.c", "/c1", true), current("com.c", "/c2")};
    const auto report = Auditor::audit(rules, {}, existing({"/c1", "/c2"}));
    ASSERT_EQ(report.findings.size(), 2u);
    const auto conflict = report.findings[0];
    const auto stale = report.findings[1];

    store.ignore(conflict);  // critical: never stored
    // Not even an empty map is written for the critical finding.
    EXPECT_FALSE(defaults->value(AppStorageKey::networkPrivacyIgnoredFindings).has_value());
    store.ignore(stale);
    // The store keeps a map from finding id to the fingerprint of the evidence it was ignored
    // with.
    EXPECT_EQ(store.ignoredFingerprints(),
              (std::map<std::string, std::string>{{"stalePrivacyRecords:com.s", stale.evidenceFingerprint}}));

    // Findings whose id and fingerprint both match the map move to ignoredFindings; the rest and
    // the inspected count stay.
    const auto hidden = store.applyingIgnores(report);
    EXPECT_EQ(hidden.findings, std::vector<Auditor::Finding>{conflict});
    EXPECT_EQ(hidden.ignoredFindings, std::vector<Auditor::Finding>{stale});
    EXPECT_EQ(hidden.inspectedRuleCount, 3);
    // Applying again to an already filtered report keeps the split.
    EXPECT_EQ(store.applyingIgnores(hidden), hidden);

    // One more stale record: new evidence, the finding shows again.
    auto changedRules = rules;
    // The extra missing path joins the stale finding's evidence. Its id is unchanged but its
    // fingerprint is not, so the stored entry no longer matches.
    changedRules.push_back(current("com.s", "/gone/2"));
    const auto changed = store.applyingIgnores(Auditor::audit(changedRules, {}, existing({"/c1", "/c2"})));
    EXPECT_TRUE(changed.ignoredFindings.empty());
    EXPECT_EQ(changed.findings.size(), 2u);

    // Restoring drops the entry, after which the report passes through unchanged.
    store.restore(stale);
    EXPECT_TRUE(store.ignoredFingerprints().empty());
    EXPECT_EQ(store.applyingIgnores(report), report);
}

// A stored value that is not a dictionary of text to text is read as an empty map as a whole. The
// dictionary case holds a matching entry for the finding, yet one integer value makes the stale
// finding show anyway.
TEST(FindingStore, MalformedStoredMapReadsAsEmpty) {
    auto defaults = std::make_shared<InMemoryPreferenceStore>();
    NetworkPrivacyFindingStore store(defaults);
    const auto report = Auditor::audit({current("com.s", "/gone")}, {}, existing({}));
    const std::string id = report.findings[0].id();
    const std::string fingerprint = report.findings[0].evidenceFingerprint;
    for (const plist::Value& stored :
         {plist::Value("text"), plist::Value(plist::Dictionary{{id, plist::Value(fingerprint)}, {"x", plist::Value(int64_t{1})}}),
          plist::Value(plist::Array{plist::Value(id)})}) {
        defaults->set(AppStorageKey::networkPrivacyIgnoredFindings, stored);
        EXPECT_TRUE(store.ignoredFingerprints().empty());
        EXPECT_EQ(store.applyingIgnores(report).findings.size(), 1u);
    }
}

// inspect reads the archive at the path, audits it with the installed applications and the
// existence predicate, then applies the store's ignores. com.s and com.t each have one missing
// path, so there are two stale findings, and ignoring both between the calls empties the second
// report.
TEST(FindingStore, InspectReadsAuditsAndAppliesIgnores) {
    test::TemporaryFolder folder("vantrel-archive");
    const std::string path = folder / "archive.plist";
    test::writeWithPython(test::keyedArchive(json::array({"$null", test::record("com.s", "/gone", false, true),
                                                          test::record("com.t", "/gone2", false, true)})),
                          path);
    auto defaults = std::make_shared<InMemoryPreferenceStore>();
    NetworkPrivacyFindingStore store(defaults);
    auto first = Auditor::inspect(path, {}, store, existing({}));
    ASSERT_TRUE(first.hasValue());
    ASSERT_EQ(first->findings.size(), 2u);
    store.ignore(first->findings[0]);
    store.ignore(first->findings[1]);
    auto second = Auditor::inspect(path, {}, store, existing({}));
    ASSERT_TRUE(second.hasValue());
    EXPECT_TRUE(second->findings.empty());
    EXPECT_EQ(second->summary(), "No issues found \u2014 2 informational items ignored");
    EXPECT_TRUE(second->isHealthy());
}

// The summary takes one of four forms. Any critical finding gives the issue count, and only
// informational findings give their count with no repair needed. With no findings, the summary
// mentions ignored items only when there are some.
TEST(Summary, CoversEveryBranch) {
    // Only the severity matters to these summaries, so one informational finding serves as the
    // template for both.
    Auditor::Finding info{Auditor::FindingKind::stalePrivacyRecords, Auditor::Severity::information, "a", 1,
                          Auditor::Remediation::none, "", ""};
    Auditor::Finding critical = info;
    critical.severity = Auditor::Severity::critical;
    struct Case {
        Auditor::Report report;
        const char* summary;
    };
    // Each Report lists its findings, an inspected count of zero, and its ignored findings.
    const std::vector<Case> cases = {
        {{{critical}, 0, {}}, "1 issue needs review in Local Network settings"},
        {{{info, info}, 0, {}}, "2 informational items \u2014 no repair needed"},
        {{{}, 0, {}}, "No Local Network privacy issues found"},
        {{{}, 0, {info}}, "No issues found \u2014 1 informational item ignored"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.report.summary(), c.summary);
}

// ---- Installed applications ----------------------------------------------------------------

TEST(InstalledApplications, AreTheBundlesWithIdentifierAndExecutable) {
    test::TemporaryFolder folder("vantrel-apps");
    test::TreeBuilder tree(folder.path());
    // Writes a bundle's Info.plist with each key only when its value is not empty. It creates the
    // executable with mode 0755 unless told not to or left unnamed, and returns the path the
    // executable would have.
    auto bundle = [&](const std::string& where, const std::string& identifier, const std::string& executable,
                      bool withExecutable = true) {
        plist::Dictionary info;
        if (!identifier.empty()) info["CFBundleIdentifier"] = plist::Value(identifier);
        if (!executable.empty()) info["CFBundleExecutable"] = plist::Value(executable);
        tree.file(where + "/Contents/Info.plist", *plist::writeXML(plist::Value(info)));
        if (withExecutable && !executable.empty()) tree.file(where + "/Contents/MacOS/" + executable, "#!", 0755);
        return tree.path(where + "/Contents/MacOS/" + executable);
    };
    const auto zed = bundle("one/Zed.app", "com.zed", "Zed");
    const auto alpha = bundle("two/alpha.app", "com.Alpha", "alpha");
    const auto beta = bundle("one/Beta.app", "com.beta", "Beta");
    bundle("one/.Hidden.app", "com.hidden", "Hidden");
    bundle("one/Upper.APP", "com.upper", "Upper");
    bundle("one/NoId.app", "", "NoId");
    bundle("one/NoExec.app", "com.noexec", "");
    bundle("one/Missing.app", "com.missing", "Missing", false);
    bundle("one/Deeper/Inner.app", "com.inner", "Inner");
    // The searched folders include one that does not exist and one listed twice.
    const auto apps = Auditor::discoverInstalledApplications(
        std::vector<std::string>{tree.path("one"), tree.path("two"), tree.path("absent"), tree.path("one")});
    // Upper.APP, .Hidden.app, the bundles lacking a key or their executable, and the nested
    // Inner.app are all left out. The absent folder adds nothing, and the repeated folder adds no
    // duplicates. The order is by identifier, not by folder or path, which would put beta first.
    EXPECT_EQ(apps, (std::vector<Auditor::InstalledApplication>{{"com.Alpha", alpha}, {"com.beta", beta}, {"com.zed", zed}}));
}

}  // namespace
}  // namespace vantrel
