#pragma once
// What the privileged helper may remove: exactly three kinds of item in three places. Every path a
// client sends passes validateRemoval before anything is done with it; the first rule that fails
// gives the reason the user sees.

#include <string>
#include <string_view>

#include "core/PathProtection.hpp"
#include "platform/Expected.hpp"

namespace vantrel {

class HelperPolicy {
public:
    enum class Kind { application, launchItem, helperTool };

    // Rejections travel as vantrel::Error in this domain with the reason as description.
    static constexpr const char* errorDomain = "Vantrel.HelperPolicy";

    // The helper passes "/Applications" and "/Library" as the roots.
    static Expected<Kind> validateRemoval(const std::string& path, const std::string& applicationsRoot,
                                          const std::string& libraryRoot, const PathProtection& protection);

    // Launch labels and helper tool names.
    static Expected<void> validateIdentifier(std::string_view name, const PathProtection& protection);

    // Info.plist files larger than this are not application bundles we would act on.
    static constexpr size_t maxInfoPlistBytes = 8 * 1024 * 1024;
};

}  // namespace vantrel
