#pragma once
// Decides which locations must never be touched.

#include <string>
#include <string_view>

namespace vantrel {

class PathProtection {
public:
    // The canonical text form of a path: trailing "/" removed ("/" stays), and "/private/var",
    // "/private/tmp", "/private/etc" (alone or followed by "/") shortened by their "/private" part.
    // Callers standardise first; "." and ".." are not handled here.
    static std::string normalise(std::string_view path);
};

}  // namespace vantrel
