/*
 * Reads the Network Extension keyed archive into flat Rule values, finds installed application
 * bundles, and turns both into a Report of per-application findings. loadRules and rulesFromBytes
 * parse a property list and hand it to rulesFromArchive, which resolves archive references through
 * archiveReference. audit groups current rules by signing identifier, removes duplicates, and
 * checks executables through the FileExists it is given. It emits at most one finding of each kind
 * per identifier, each with an evidence fingerprint. inspect chains loading, auditing and the
 * finding store's ignores, and the std::hash specializations at the end let Rule and
 * InstalledApplication serve as unordered_set keys for deduplication.
 */
#include "features/optimize/NetworkPrivacyAuditor.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <unordered_set>

#include "core/OperationLog.hpp"
#include "core/PathText.hpp"
#include "features/optimize/NetworkPrivacyFindingStore.hpp"
#include "platform/FileSystem.hpp"
#include "platform/Paths.hpp"
#include "platform/TextCase.hpp"

namespace vantrel {

using Auditor = NetworkPrivacyAuditor;

const char* Auditor::toString(Severity severity) {
    switch (severity) {
    case Severity::information: return "information";
    case Severity::warning: return "warning";
    case Severity::critical: return "critical";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer; the
    // other two toString functions fall back the same way.
    return "information";
}

const char* Auditor::toString(FindingKind kind) {
    switch (kind) {
    case FindingKind::excessivePrivacyRecords: return "excessivePrivacyRecords";
    case FindingKind::installedApplicationDenied: return "installedApplicationDenied";
    case FindingKind::conflictingPrivacyDecisions: return "conflictingPrivacyDecisions";
    case FindingKind::stalePrivacyRecords: return "stalePrivacyRecords";
    }
    return "stalePrivacyRecords";
}

const char* Auditor::toString(Remediation remediation) {
    switch (remediation) {
    case Remediation::automatic: return "automatic";
    case Remediation::guidedRecovery: return "guidedRecovery";
    case Remediation::manual: return "manual";
    case Remediation::none: return "none";
    }
    return "none";
}

// For example, kind stalePrivacyRecords and identifier "a.b" give "stalePrivacyRecords:a.b", the
// key under which the finding store saves an ignore.
std::string Auditor::Finding::id() const { return std::string(toString(kind)) + ":" + signingIdentifier; }

// Counts warning and critical findings; audit only ever produces critical and information ones.
int64_t Auditor::Report::issueCount() const {
    return std::count_if(findings.begin(), findings.end(),
                         [](const Finding& f) { return f.severity != Severity::information; });
}

int64_t Auditor::Report::informationalCount() const {
    return std::count_if(findings.begin(), findings.end(),
                         [](const Finding& f) { return f.severity == Severity::information; });
}

int64_t Auditor::Report::autoFixableCount() const {
    return std::count_if(findings.begin(), findings.end(),
                         [](const Finding& f) { return f.remediation == Remediation::automatic; });
}

// Among audit's findings, only excessivePrivacyRecords and conflictingPrivacyDecisions are
// critical with guidedRecovery, so this is true exactly when one of them is visible.
bool Auditor::Report::requiresGuidedRepair() const {
    return std::any_of(findings.begin(), findings.end(), [](const Finding& f) {
        return f.severity != Severity::information && f.remediation == Remediation::guidedRecovery;
    });
}

// The cases are tried in order. With 2 issues and 1 informational finding the text is "2 issues
// need review in Local Network settings", and the informational one is not mentioned. Ignored
// findings are counted only when no finding is visible, e.g. "No issues found — 3 informational
// items ignored".
std::string Auditor::Report::summary() const {
    if (const auto n = issueCount(); n >= 1)
        return std::to_string(n) + (n == 1 ? " issue needs review in Local Network settings"
                                           : " issues need review in Local Network settings");
    if (const auto m = informationalCount(); m >= 1)
        return std::to_string(m) + (m == 1 ? " informational item \u2014 no repair needed"
                                           : " informational items \u2014 no repair needed");
    if (ignoredFindings.empty()) return "No Local Network privacy issues found";
    const auto k = static_cast<int64_t>(ignoredFindings.size());
    return "No issues found \u2014 " + std::to_string(k) +
           (k == 1 ? " informational item ignored" : " informational items ignored");
}

// The argument is unused because ArchiveError has a single enumerator.
std::string Auditor::description(ArchiveError) {
    return "The Network Extension preference file is not a valid keyed archive.";
}

// The error code is the enumerator's integer value, 0 for invalidKeyedArchive.
Error Auditor::error(ArchiveError e) { return Error(archiveErrorDomain, static_cast<int>(e), description(e)); }

// ---- Reading the archive ----------------------------------------------------------------------

std::optional<uint64_t> Auditor::archiveReference(const plist::Value& value) {
    // A reference value is written in XML as a dictionary holding only CF$UID; reading that index
    // straight from the value gives what the XML search below would, without writing any XML.
    if (const auto* uid = value.asUid()) {
        // A UID above the int64_t maximum is rejected instead of returned, which keeps every
        // accepted index within the signed range.
        if (uid->value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return uid->value;
    }
    // Texts and plain scalars cannot hold the CF$UID form (text is escaped in XML).
    if (!value.asDictionary() && !value.asArray()) return std::nullopt;
    // Any other container: the first CF$UID integer of its XML form, whatever depth it sits at.
    auto xml = plist::writeXML(plist::Value(plist::Dictionary{{"reference", value}}));
    // If serialising fails, the value counts as no reference.
    if (!xml) return std::nullopt;
    // Compiled once. The search takes the first key/integer pair in document order, so in a
    // container holding several references only the earliest is used.
    static const std::regex pattern(R"(<key>CF\$UID</key>\s*<integer>(\d+)</integer>)");
    std::smatch match;
    if (!std::regex_search(*xml, match, pattern)) return std::nullopt;
    const std::string digits = match[1].str();
    // Manual parse with an overflow check. index > (max - digit) / 10 holds exactly when index *
    // 10 + digit would exceed the int64_t maximum. For "42" the index goes 0 → 4 → 42.
    uint64_t index = 0;
    for (char c : digits) {
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (index > (static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - digit) / 10) return std::nullopt;
        index = index * 10 + digit;
    }
    return index;
}

namespace {

// The text the archive uses for an absent object. It is dropped from rule paths and written back
// into fingerprints for a rule without a path.
constexpr const char* nullMarker = "$null";

// The text a field holds directly or through a reference into `objects`.
const std::string* textOf(const plist::Value* field, const plist::Array& objects) {
    // A missing field, a reference outside objects, or a referenced object that is not text all
    // give null, so the caller skips the field.
    if (field == nullptr) return nullptr;
    if (const auto* text = field->asString()) return text;
    const auto index = Auditor::archiveReference(*field);
    if (!index || *index >= objects.size()) return nullptr;
    return objects[static_cast<size_t>(*index)].asString();
}

}  // namespace

// Only the archive's envelope is checked. Every dictionary anywhere in $objects that has a
// resolvable SigningIdentifier and both flags becomes a rule, wherever it sits in the object
// graph. Objects lacking any of these are skipped silently rather than failing the read.
Expected<std::vector<Auditor::Rule>> Auditor::rulesFromArchive(const plist::Value& root) {
    const auto* archiver = root.find("$archiver");
    const auto* objectsValue = root.find("$objects");
    if (!root.asDictionary() || archiver == nullptr || archiver->asString() == nullptr ||
        *archiver->asString() != "NSKeyedArchiver" || objectsValue == nullptr || objectsValue->asArray() == nullptr)
        return error(ArchiveError::invalidKeyedArchive);
    const plist::Array& objects = *objectsValue->asArray();

    std::vector<Rule> rules;
    for (const auto& object : objects) {
        if (!object.asDictionary()) continue;
        const std::string* signing = textOf(object.find("SigningIdentifier"), objects);
        if (signing == nullptr) continue;
        const auto* deny = object.find("DenyMulticast");
        const auto* set = object.find("MulticastPreferenceSet");
        // asBool() is tested as a pointer here, so this only requires both flags to be booleans: a
        // false flag still yields a rule.
        if (deny == nullptr || set == nullptr || !deny->asBool() || !set->asBool()) continue;
        Rule rule;
        rule.signingIdentifier = *signing;
        // A path that is missing, unresolvable or equal to "$null" leaves executablePath empty.
        if (const std::string* path = textOf(object.find("Path"), objects); path != nullptr && *path != nullMarker)
            rule.executablePath = *path;
        rule.isDenied = *deny->asBool();
        rule.preferenceWasSet = *set->asBool();
        rules.push_back(std::move(rule));
    }
    return rules;
}

Expected<std::vector<Auditor::Rule>> Auditor::rulesFromBytes(std::span<const uint8_t> bytes) {
    auto root = plist::read(bytes);
    // A read or parse failure is returned as it is, before the archive shape is checked.
    if (!root) return root.error();
    return rulesFromArchive(*root);
}

Expected<std::vector<Auditor::Rule>> Auditor::loadRules(const std::string& archiveURL) {
    auto root = plist::readFile(archiveURL);
    if (!root) return root.error();
    return rulesFromArchive(*root);
}

// ---- Installed applications -------------------------------------------------------------------

std::optional<Auditor::InstalledApplication> Auditor::installedApplication(const std::string& bundlePath) {
    // Status follows symbolic links, so a link to a bundle folder is accepted.
    auto info = FileSystem::statusFollowingLinks(bundlePath);
    if (!info || !info->isDirectory()) return std::nullopt;
    // A macOS bundle keeps its information list and executable under Contents; a flat bundle keeps
    // both at the top.
    std::string executableFolder = PathText::join(bundlePath, "Contents/MacOS");
    auto list = plist::readFile(PathText::join(bundlePath, "Contents/Info.plist"));
    // If Contents/Info.plist cannot be read, the flat layout is tried, and the executable is then
    // looked for at the bundle root.
    if (!list) {
        list = plist::readFile(PathText::join(bundlePath, "Info.plist"));
        executableFolder = bundlePath;
    }
    if (!list) return std::nullopt;
    const auto* identifier = list->find("CFBundleIdentifier");
    const auto* executable = list->find("CFBundleExecutable");
    if (identifier == nullptr || executable == nullptr || !identifier->asString() || !executable->asString() ||
        identifier->asString()->empty() || executable->asString()->empty())
        return std::nullopt;
    // The bundle names an executable only when that file is there.
    const std::string executablePath = PathText::join(executableFolder, *executable->asString());
    auto executableInfo = FileSystem::statusFollowingLinks(executablePath);
    // A link to a regular file is accepted. A missing file, a broken link or a directory yields no
    // application.
    if (!executableInfo || !executableInfo->isRegularFile()) return std::nullopt;
    return Auditor::InstalledApplication{*identifier->asString(), executablePath};
}

// Any kind of entry counts, not only regular files.
bool Auditor::fileExists(const std::string& path) { return FileSystem::statusFollowingLinks(path).hasValue(); }

std::vector<Auditor::InstalledApplication> Auditor::discoverInstalledApplications(
    const std::optional<std::vector<std::string>>& folders) {
    // An empty folders vector searches nothing; only an absent one selects the two defaults.
    const std::vector<std::string> searched =
        folders ? *folders : std::vector<std::string>{"/Applications", PathText::join(Paths::home(), "Applications")};
    std::vector<InstalledApplication> found;
    for (const auto& folder : searched) {
        auto entries = FileSystem::listDirectory(folder);
        if (!entries) continue;
        for (const auto& entry : *entries) {
            // Hidden entries are skipped, which also excludes a bare ".app".
            if (entry.name.empty() || entry.name.front() == '.') continue;
            const auto dot = entry.name.rfind('.');
            // The suffix test is case-sensitive. "Foo.app" passes (dot at 3, "app" from 4), while
            // "Foo.APP" and "Foo.apps" are skipped.
            if (dot == std::string::npos || entry.name.compare(dot + 1, std::string::npos, "app") != 0) continue;
            if (auto app = installedApplication(PathText::join(folder, entry.name))) found.push_back(std::move(*app));
        }
    }
    // Identical identifier/path pairs found more than once keep only their first occurrence.
    std::vector<InstalledApplication> unique;
    std::unordered_set<InstalledApplication> seen;
    for (auto& app : found)
        if (seen.insert(app).second) unique.push_back(std::move(app));
    // Stable, so entries comparing equal case-insensitively keep their discovery order.
    std::stable_sort(unique.begin(), unique.end(), [](const InstalledApplication& a, const InstalledApplication& b) {
        if (const int c = TextCase::localizedCaseInsensitiveCompare(a.bundleIdentifier, b.bundleIdentifier); c != 0)
            return c < 0;
        return TextCase::localizedCaseInsensitiveCompare(a.executablePath, b.executablePath) < 0;
    });
    return unique;
}

// ---- Audit --------------------------------------------------------------------------------------

std::string Auditor::evidenceFingerprint(const std::vector<Rule>& rules) {
    // Each field is length-prefixed so neighbouring fields cannot run together. A rule for "a"
    // with no path, denied and set gives "1:a5:$null4:true4:true".
    auto field = [](std::string& line, const std::string& text) {
        line += std::to_string(text.size());
        line += ':';
        line += text;
    };
    std::vector<std::string> lines;
    lines.reserve(rules.size());
    for (const auto& rule : rules) {
        std::string line;
        field(line, rule.signingIdentifier);
        field(line, rule.executablePath.value_or(nullMarker));
        field(line, rule.isDenied ? "true" : "false");
        field(line, rule.preferenceWasSet ? "true" : "false");
        lines.push_back(std::move(line));
    }
    // Byte order of UTF-8 is code-point order.
    std::sort(lines.begin(), lines.end());
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += lines[i];
    }
    // The fingerprint changes whenever any record behind a finding changes. The finding store
    // compares it to decide whether an ignore still applies.
    return OperationLog::hash(joined);
}

Auditor::Report Auditor::audit(const std::vector<Rule>& rules, const std::vector<InstalledApplication>& installed,
                               const FileExists& fileExists) {
    // Current rules grouped by application, applications in order of first appearance.
    std::vector<std::string> order;
    // The map gives lookup by identifier, and order keeps first appearance. The final sort only
    // falls back to this order for identifiers that compare equal case-insensitively.
    std::map<std::string, std::vector<const Rule*>> groups;
    for (const auto& rule : rules) {
        // Rules without a current decision take part in no finding, but inspectedRuleCount still
        // counts them.
        if (!rule.preferenceWasSet) continue;
        auto [it, inserted] = groups.try_emplace(rule.signingIdentifier);
        if (inserted) order.push_back(rule.signingIdentifier);
        it->second.push_back(&rule);
    }
    // One identifier can own several executable paths, for example the same app in both
    // application folders.
    std::map<std::string, std::set<std::string>> installedPaths;
    for (const auto& app : installed) installedPaths[app.bundleIdentifier].insert(app.executablePath);

    std::vector<Finding> findings;
    for (const auto& signing : order) {
        // Every identifier in order was inserted into groups above, so this lookup never creates
        // an entry.
        const auto& group = groups[signing];
        std::vector<Rule> unique;
        std::unordered_set<Rule> seen;
        std::vector<Rule> stale;
        for (const Rule* rule : group) {
            if (seen.insert(*rule).second) unique.push_back(*rule);
            // Stale rules are gathered from every rule, duplicates included. Two identical rules
            // whose executable is gone give a count of 2, while unique holds only one of them.
            if (rule->executablePath && *rule->executablePath != nullMarker && !fileExists(*rule->executablePath))
                stale.push_back(*rule);
        }
        const auto count = [](const std::vector<Rule>& list) { return static_cast<int64_t>(list.size()); };

        // Counts distinct current rules: 11 triggers the finding, 10 does not.
        if (unique.size() > 10)
            findings.push_back({FindingKind::excessivePrivacyRecords, Severity::critical, signing, count(unique),
                                Remediation::guidedRecovery,
                                std::to_string(unique.size()) +
                                    " current Local Network records found. Review settings if this app has connection problems.",
                                evidenceFingerprint(unique)});
        if (!stale.empty())
            findings.push_back({FindingKind::stalePrivacyRecords, Severity::information, signing, count(stale),
                                Remediation::none,
                                std::to_string(stale.size()) +
                                    (stale.size() == 1 ? " historical record refers to executables that no longer exist."
                                                       : " historical records refer to executables that no longer exist.") +
                                    " App updates can leave these behind. No repair is needed for these records alone.",
                                evidenceFingerprint(stale)});
        const bool anyDenied = std::any_of(unique.begin(), unique.end(), [](const Rule& r) { return r.isDenied; });
        const bool anyAllowed = std::any_of(unique.begin(), unique.end(), [](const Rule& r) { return !r.isDenied; });
        // Needs at least one distinct denied rule and one distinct allowed rule for the same
        // identifier.
        if (anyDenied && anyAllowed)
            findings.push_back({FindingKind::conflictingPrivacyDecisions, Severity::critical, signing, count(unique),
                                Remediation::guidedRecovery,
                                "Current Local Network records disagree about whether this app is allowed. Review its "
                                "access in System Settings.",
                                evidenceFingerprint(unique)});
        const auto apps = installedPaths.find(signing);
        std::vector<Rule> denied;
        for (const auto& rule : unique) {
            // Nothing is reported as denied for an identifier with no installed application.
            if (!rule.isDenied || apps == installedPaths.end()) continue;
            const bool usablePath = rule.executablePath && *rule.executablePath != nullMarker;
            // A denied rule without a usable path counts. One with a path counts only if the path
            // matches one of the installed executables. A denied rule for some other path, such as
            // an old install location, is left out.
            if (!usablePath || apps->second.count(*rule.executablePath) > 0) denied.push_back(rule);
        }
        if (!denied.empty())
            findings.push_back({FindingKind::installedApplicationDenied, Severity::information, signing, count(denied),
                                Remediation::manual,
                                "Local Network access is turned off for this app. This is a valid privacy choice. Change "
                                "it in System Settings only if you want the app to access your local network.",
                                evidenceFingerprint(denied)});
    }

    // Orders by severity descending, then by FindingKind declaration order, then by identifier. A
    // critical conflict for "b" comes before an information stale finding for "a".
    std::stable_sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
        if (a.severity != b.severity) return static_cast<int>(a.severity) > static_cast<int>(b.severity);
        if (a.kind != b.kind) return static_cast<int>(a.kind) < static_cast<int>(b.kind);
        return TextCase::localizedCaseInsensitiveCompare(a.signingIdentifier, b.signingIdentifier) < 0;
    });
    // inspectedRuleCount is the size of the whole input, including rules that were skipped as not
    // current.
    return Report{std::move(findings), static_cast<int64_t>(rules.size()), {}};
}

Expected<Auditor::Report> Auditor::inspect(const std::string& archiveURL,
                                           const std::vector<InstalledApplication>& installed,
                                           const NetworkPrivacyFindingStore& findingStore,
                                           const FileExists& fileExists) {
    auto rules = loadRules(archiveURL);
    if (!rules) return rules.error();
    // audit runs only when loading succeeds. A load error is returned before the FileExists test
    // or the store is used.
    return findingStore.applyingIgnores(audit(*rules, installed, fileExists));
}

bool NetworkPrivacyAuditor::systemKeepsRecords(const std::string& archive) {
    const auto slash = archive.rfind('/');
    // A path with no slash or only a leading one (e.g. "/x") has no folder to check and counts as
    // present. For the default path, the folder checked is "/Library/Preferences".
    if (slash == std::string::npos || slash == 0) return true;
    return FileSystem::exists(archive.substr(0, slash));
}

}  // namespace vantrel

namespace {
// Mixes value into seed in an order-dependent way, so fields combined in a different order give a
// different hash.
inline void combine(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }
}  // namespace

std::size_t std::hash<vantrel::NetworkPrivacyAuditor::Rule>::operator()(
    const vantrel::NetworkPrivacyAuditor::Rule& rule) const noexcept {
    std::size_t seed = std::hash<std::string>{}(rule.signingIdentifier);
    // An absent path contributes a fixed value in place of a string hash.
    combine(seed, rule.executablePath ? std::hash<std::string>{}(*rule.executablePath) : 0x5bd1e995);
    // The two flags are packed as bits: denied gives 2 and set gives 1, so a denied, current rule
    // contributes 3.
    combine(seed, (rule.isDenied ? 2u : 0u) | (rule.preferenceWasSet ? 1u : 0u));
    return seed;
}

std::size_t std::hash<vantrel::NetworkPrivacyAuditor::InstalledApplication>::operator()(
    const vantrel::NetworkPrivacyAuditor::InstalledApplication& app) const noexcept {
    std::size_t seed = std::hash<std::string>{}(app.bundleIdentifier);
    combine(seed, std::hash<std::string>{}(app.executablePath));
    return seed;
}

std::size_t std::hash<vantrel::NetworkPrivacyAuditor::Finding>::operator()(
    const vantrel::NetworkPrivacyAuditor::Finding& finding) const noexcept {
    // The id covers kind and signingIdentifier, so together with the remaining fields every member
    // compared by the defaulted operator== feeds the hash.
    std::size_t seed = std::hash<std::string>{}(finding.id());
    combine(seed, static_cast<std::size_t>(finding.severity));
    combine(seed, static_cast<std::size_t>(finding.affectedRecordCount));
    combine(seed, static_cast<std::size_t>(finding.remediation));
    combine(seed, std::hash<std::string>{}(finding.detail));
    combine(seed, std::hash<std::string>{}(finding.evidenceFingerprint));
    return seed;
}
