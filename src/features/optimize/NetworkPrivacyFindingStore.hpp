#pragma once
// The informational privacy findings the user chose to ignore. Each is remembered with the evidence
// fingerprint it had at that moment, so an ignored finding shows again as soon as the records
// behind it change. Findings above information can never be hidden.
//
// Stored under "Vantrel.networkPrivacyIgnoredFindings" as a dictionary from finding id to
// fingerprint; the preference domain is shared with every process of the product.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "features/optimize/NetworkPrivacyAuditor.hpp"

namespace vantrel {

class PreferenceStore;

class NetworkPrivacyFindingStore {
public:
    // The instance that uses the engine's current preference store.
    static NetworkPrivacyFindingStore& shared();
    // No store: AppDefaults::store(), looked up anew on every access.
    explicit NetworkPrivacyFindingStore(std::shared_ptr<PreferenceStore> defaults = nullptr);

    // Remembers an information finding with its current fingerprint; any other finding is left alone.
    void ignore(const NetworkPrivacyAuditor::Finding& finding);
    // Forgets the finding (the map is written back even when it held nothing for it).
    void restore(const NetworkPrivacyAuditor::Finding& finding);
    // The report with every ignored finding moved to `ignoredFindings` and every other one (ignored
    // findings whose evidence changed included) in `findings`, order kept.
    NetworkPrivacyAuditor::Report applyingIgnores(const NetworkPrivacyAuditor::Report& report) const;

    // The stored map; a missing or malformed value reads as empty.
    std::map<std::string, std::string> ignoredFingerprints() const;

private:
    std::shared_ptr<PreferenceStore> store() const;
    std::map<std::string, std::string> readMap() const;
    void writeMap(const std::map<std::string, std::string>& map) const;

    std::shared_ptr<PreferenceStore> injectedDefaults_;
    mutable std::mutex lock_;
};

}  // namespace vantrel
