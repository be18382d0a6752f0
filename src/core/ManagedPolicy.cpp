/*
 * Answers the administrator policy questions from a PreferenceStore. Every getter goes through
 * `counted`, which yields a value only when a store is present and, with requireForced, only when
 * the key is forced. Each getter then turns that value into a plain answer: string lists fall back
 * to empty, Booleans to false, text is trimmed and becomes absent when nothing is left, and
 * integers must be positive. ManagedProtectionPolicy works without a store: it reads the two
 * protected-path lists straight from plist files under each root.
 */
#include "core/ManagedPolicy.hpp"

#include <array>

#include "core/AppDefaults.hpp"
#include "core/PathProtection.hpp"
#include "core/PathText.hpp"
#include "platform/TextCase.hpp"

namespace vantrel {

namespace {

// An administrator may type a feature in any letter case, including letters beyond ASCII; both
// sides are lower-cased the way the platform compares names.
std::string lowercased(const std::string& text) { return TextCase::lowercased(text); }

// Length of the white-space or line-break character that starts (or, with `atEnd`, ends) `text`,
// 0 when there is none. Covers ASCII white space and the Unicode space and line separators that an
// administrator's editor may leave around a name.
size_t whitespaceLength(std::string_view text, bool atEnd) {
    // With no text there is no edge character to look at, so front() and back() are never called
    // on an empty view.
    if (text.empty()) return 0;
    const unsigned char edge = static_cast<unsigned char>(atEnd ? text.back() : text.front());
    // The ASCII range from tab to carriage return, plus the space, is one byte long.
    if (edge == ' ' || (edge >= '\t' && edge <= '\r')) return 1;
    // The remaining characters are multi-byte UTF-8 sequences compared byte for byte. A match
    // returns its full byte length, so the caller never splits a character.
    static constexpr std::array<std::string_view, 19> wide = {
        "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
        "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
    auto matches = [&](std::string_view w) {
        // The size check comes first so that `text.size() - w.size()` cannot underflow on text
        // shorter than the sequence.
        return text.size() >= w.size() &&
               (atEnd ? text.substr(text.size() - w.size()) == w : text.substr(0, w.size()) == w);
    };
    for (auto w : wide)
        if (matches(w)) return w.size();
    return 0;
}

// Loops because several separators may stack up. For example, "  Acme\n" loses one byte twice at
// the front and one at the back, giving "Acme".
std::string trimmed(std::string_view text) {
    while (size_t n = whitespaceLength(text, false)) text.remove_prefix(n);
    while (size_t n = whitespaceLength(text, true)) text.remove_suffix(n);
    return std::string(text);
}

}  // namespace

ManagedPolicy::ManagedPolicy(std::shared_ptr<PreferenceStore> defaults, bool requireForced)
    : defaults(std::move(defaults)), requireForced(requireForced) {}

// The store's forced values are read fresh on every call, so nothing is cached between reads.
ManagedPolicy ManagedPolicy::shared() { return ManagedPolicy(AppDefaults::store(), true); }

// isManaged walks this list, so a key in Key that is missing here never makes a policy count as
// managed.
const std::vector<std::string>& ManagedPolicy::allKeys() {
    static const std::vector<std::string> keys = {
        Key::disabledFeatures,        Key::protectedPaths, Key::protectedBundlePrefixes,
        Key::forceOperationLog,       Key::disableAutomaticUpdates,
        Key::disablePrivilegedTools,  Key::scheduledScanIntervalHours,
        Key::organisationName,        Key::supportContact, Key::launchAtLogin,
        Key::disableNetworkLookups};
    return keys;
}

namespace {

// The value under `key` when it counts: forced, unless the policy also accepts user values.
std::optional<plist::Value> counted(const ManagedPolicy& policy, const char* key) {
    // Without a store nothing counts, and every getter returns its empty default.
    if (!policy.defaults) return std::nullopt;
    // A value the user set themselves is ignored unless requireForced is false.
    if (policy.requireForced && !policy.defaults->isForced(key)) return std::nullopt;
    return policy.defaults->value(key);
}

std::vector<std::string> stringListOf(const ManagedPolicy& policy, const char* key) {
    auto v = counted(policy, key);
    if (!v) return {};
    // A value of the wrong type is treated like an absent one and gives an empty list.
    return v->asStringList().value_or(std::vector<std::string>{});
}

bool booleanOf(const ManagedPolicy& policy, const char* key) {
    auto v = counted(policy, key);
    // Only a counted Boolean true answers true; a string, a number or false all give false.
    return v && v->asBool() && *v->asBool();
}

std::optional<std::string> trimmedTextOf(const ManagedPolicy& policy, const char* key) {
    auto v = counted(policy, key);
    if (!v || !v->asString()) return std::nullopt;
    std::string text = trimmed(*v->asString());
    // Text that was only white space counts as absent, so "   " yields nullopt rather than "".
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

std::set<std::string> ManagedPolicy::disabledFeatures() const {
    std::set<std::string> out;
    // The set folds case variants together: "Scan" and "SCAN" become a single entry.
    for (auto& feature : stringListOf(*this, Key::disabledFeatures)) out.insert(lowercased(std::move(feature)));
    return out;
}

std::vector<std::string> ManagedPolicy::protectedPaths() const { return stringListOf(*this, Key::protectedPaths); }

std::vector<std::string> ManagedPolicy::protectedBundlePrefixes() const {
    return stringListOf(*this, Key::protectedBundlePrefixes);
}

bool ManagedPolicy::forceOperationLog() const { return booleanOf(*this, Key::forceOperationLog); }
bool ManagedPolicy::disableAutomaticUpdates() const { return booleanOf(*this, Key::disableAutomaticUpdates); }
bool ManagedPolicy::disablePrivilegedTools() const { return booleanOf(*this, Key::disablePrivilegedTools); }
bool ManagedPolicy::disableNetworkLookups() const { return booleanOf(*this, Key::disableNetworkLookups); }

std::optional<int64_t> ManagedPolicy::scheduledScanIntervalHours() const {
    auto v = counted(*this, Key::scheduledScanIntervalHours);
    // Zero, negative or non-integer values give nullopt; 24 gives 24.
    if (!v || !v->asInteger() || *v->asInteger() <= 0) return std::nullopt;
    return *v->asInteger();
}

std::optional<std::string> ManagedPolicy::organisationName() const { return trimmedTextOf(*this, Key::organisationName); }
std::optional<std::string> ManagedPolicy::supportContact() const { return trimmedTextOf(*this, Key::supportContact); }

std::optional<bool> ManagedPolicy::launchAtLogin() const {
    auto v = counted(*this, Key::launchAtLogin);
    // Unlike booleanOf, this keeps a forced false apart from no setting at all, so a caller can
    // tell "never launch" from "no policy".
    if (!v || !v->asBool()) return std::nullopt;
    return *v->asBool();
}

bool ManagedPolicy::isManaged() const {
    // Any counted key makes the policy managed, even one whose value has the wrong type and is
    // otherwise ignored.
    for (const auto& key : allKeys())
        if (counted(*this, key.c_str())) return true;
    return false;
}

bool ManagedPolicy::isFeatureDisabled(const std::string& feature) const {
    // Both sides are lower-cased, so "Scan" matches a policy entry "scan"; the set is rebuilt on
    // every call.
    return disabledFeatures().count(lowercased(feature)) > 0;
}

ManagedProtectionPolicy::ManagedProtectionPolicy(std::vector<std::string> protectedPaths,
                                                 std::vector<std::string> protectedBundlePrefixes)
    : protectedPaths(std::move(protectedPaths)), protectedBundlePrefixes(std::move(protectedBundlePrefixes)) {}

ManagedProtectionPolicy ManagedProtectionPolicy::load(const std::optional<std::string>& userName,
                                                      const std::string& root, const std::string& domain) {
    return load(userName, std::vector<std::string>{root}, domain);
}

ManagedProtectionPolicy ManagedProtectionPolicy::load(const std::optional<std::string>& userName,
                                                      const std::vector<std::string>& roots,
                                                      const std::string& domain) {
    // The candidates are listed root by root, each root's domain file before its per-user file.
    std::vector<std::string> candidates;
    for (const auto& root : roots) {
        candidates.push_back(root + "/" + domain + ".plist");
        // The user's own file only for a plain account name: one that could climb out of the managed
        // folder ("/", "." or "..") would let a path outside it pose as administrator policy.
        if (userName && !userName->empty() && userName->find('/') == std::string::npos && *userName != "." &&
            *userName != "..")
            candidates.push_back(root + "/" + *userName + "/" + domain + ".plist");
    }

    ManagedProtectionPolicy policy;
    for (const auto& file : candidates) {
        auto contents = plist::readFile(file);
        // A file that is missing, unreadable or not a dictionary is skipped without any error.
        if (!contents || !contents->asDictionary()) continue;
        auto append = [&](const char* key, std::vector<std::string>& into) {
            const plist::Value* entry = contents->find(key);
            if (entry == nullptr) return;
            // A non-list entry is ignored; lists from each file are concatenated and duplicates
            // kept.
            if (auto list = entry->asStringList()) into.insert(into.end(), list->begin(), list->end());
        };
        append(ManagedPolicy::Key::protectedPaths, policy.protectedPaths);
        append(ManagedPolicy::Key::protectedBundlePrefixes, policy.protectedBundlePrefixes);
    }
    // When no file supplied anything, both lists are empty.
    return policy;
}

std::vector<std::string> ManagedProtectionPolicy::normalisedPaths() const {
    std::vector<std::string> out;
    out.reserve(protectedPaths.size());
    for (const auto& path : protectedPaths)
        out.push_back(PathProtection::normalise(PathText::standardize(PathText::absolute(path))));
    return out;
}

}  // namespace vantrel
