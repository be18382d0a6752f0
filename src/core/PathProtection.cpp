#include "core/PathProtection.hpp"

namespace vantrel {

std::string PathProtection::normalise(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    for (std::string_view x : {"/var", "/tmp", "/etc"}) {
        const std::string prefixed = "/private" + std::string(x);
        if (path == prefixed || (path.size() > prefixed.size() && path.substr(0, prefixed.size()) == prefixed &&
                                 path[prefixed.size()] == '/')) {
            return std::string(path.substr(8));
        }
    }
    return std::string(path);
}

}  // namespace vantrel
