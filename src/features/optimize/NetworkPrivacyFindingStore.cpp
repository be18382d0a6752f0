/*
 * Keeps the user's ignored information findings in a preference store as a dictionary from finding
 * id to evidence fingerprint, and splits audit reports into visible and ignored findings. An
 * injected store is used if given; otherwise the app's default store is looked up on each access.
 * Every read-modify-write runs under lock_, so ignore and restore on one instance do not
 * interleave. An ignore holds only while the fingerprint still matches, so once the records behind
 * a finding change, the finding becomes visible again.
 */
#include "features/optimize/NetworkPrivacyFindingStore.hpp"

#include "core/AppDefaults.hpp"
#include "platform/PreferenceStore.hpp"

namespace vantrel {

NetworkPrivacyFindingStore& NetworkPrivacyFindingStore::shared() {
    static NetworkPrivacyFindingStore instance;
    return instance;
}

NetworkPrivacyFindingStore::NetworkPrivacyFindingStore(std::shared_ptr<PreferenceStore> defaults)
    : injectedDefaults_(std::move(defaults)) {}

std::shared_ptr<PreferenceStore> NetworkPrivacyFindingStore::store() const {
    // Resolved on every call. Without any store, reads give an empty map and writes are dropped.
    return injectedDefaults_ ? injectedDefaults_ : AppDefaults::store();
}

std::map<std::string, std::string> NetworkPrivacyFindingStore::readMap() const {
    std::map<std::string, std::string> map;
    auto defaults = store();
    if (!defaults) return map;
    const auto value = defaults->value(AppStorageKey::networkPrivacyIgnoredFindings);
    if (!value || !value->asDictionary()) return map;
    for (const auto& [id, fingerprint] : *value->asDictionary()) {
        // One value of another type makes the whole record untrustworthy.
        if (!fingerprint.asString()) return {};
        map.emplace(id, *fingerprint.asString());
    }
    return map;
}

void NetworkPrivacyFindingStore::writeMap(const std::map<std::string, std::string>& map) const {
    auto defaults = store();
    if (!defaults) return;
    plist::Dictionary dictionary;
    for (const auto& [id, fingerprint] : map) dictionary.emplace(id, plist::Value(fingerprint));
    defaults->set(AppStorageKey::networkPrivacyIgnoredFindings, plist::Value(std::move(dictionary)));
}

void NetworkPrivacyFindingStore::ignore(const NetworkPrivacyAuditor::Finding& finding) {
    // Only information findings can be ignored; any other severity is silently skipped.
    if (finding.severity != NetworkPrivacyAuditor::Severity::information) return;
    std::lock_guard<std::mutex> guard(lock_);
    auto map = readMap();
    // Replaces any fingerprint saved earlier for the same kind and identifier.
    map[finding.id()] = finding.evidenceFingerprint;
    writeMap(map);
}

void NetworkPrivacyFindingStore::restore(const NetworkPrivacyAuditor::Finding& finding) {
    std::lock_guard<std::mutex> guard(lock_);
    auto map = readMap();
    // Erasing an id that is not stored still rewrites the map unchanged.
    map.erase(finding.id());
    writeMap(map);
}

std::map<std::string, std::string> NetworkPrivacyFindingStore::ignoredFingerprints() const {
    std::lock_guard<std::mutex> guard(lock_);
    return readMap();
}

NetworkPrivacyAuditor::Report NetworkPrivacyFindingStore::applyingIgnores(const NetworkPrivacyAuditor::Report& report) const {
    const auto map = ignoredFingerprints();
    NetworkPrivacyAuditor::Report out;
    out.inspectedRuleCount = report.inspectedRuleCount;
    auto sort = [&](const NetworkPrivacyAuditor::Finding& finding) {
        const auto saved = map.find(finding.id());
        // A finding is hidden only if it is information, its id is stored, and the saved
        // fingerprint equals its current one.
        const bool ignored = finding.severity == NetworkPrivacyAuditor::Severity::information && saved != map.end() &&
                             saved->second == finding.evidenceFingerprint;
        (ignored ? out.ignoredFindings : out.findings).push_back(finding);
    };
    for (const auto& finding : report.findings) sort(finding);
    // Already ignored findings are sorted again, so a restored or changed one moves back to the
    // visible list, after the report's own findings.
    for (const auto& finding : report.ignoredFindings) sort(finding);
    return out;
}

}  // namespace vantrel
