/*
 * Holds the fixed list of folder extensions that count as packages and decides whether a name ends
 * in one of them. isPackageName takes the text after the last dot, lowercases its ASCII letters
 * and searches the list from start to end.
 */
#include "platform/Packages.hpp"

#include <algorithm>
#include <iterator>
#include <string>

namespace vantrel::Packages {

namespace {
constexpr std::string_view packageExtensions[] = {
    // applications and their parts
    "app", "appex", "bundle", "framework", "plugin", "kext", "xpc", "dext", "systemextension",
    "qlgenerator", "mdimporter", "prefpane", "saver", "wdgt", "component", "vst", "vst3", "clap",
    // installers and archives of builds
    "pkg", "mpkg", "xcarchive", "dsym",
    // photo, music and video libraries
    "photoslibrary", "photolibrary", "migratedphotolibrary", "aplibrary", "musiclibrary", "tvlibrary",
    "imovielibrary", "theater", "fcpbundle",
    // documents saved as folders
    "rtfd", "pages", "numbers", "key", "band", "logicx", "scptd", "sparsebundle",
    // project bundles
    "xcodeproj", "xcworkspace", "playground",
};
}  // namespace

std::span<const std::string_view> extensions() { return packageExtensions; }

bool isPackageName(std::string_view name) {
    const auto dot = name.rfind('.');
    // Worked examples: "Photos.photoslibrary" gives "photoslibrary"; ".app" fails because its dot
    // is at 0; "notes." fails because nothing follows the dot.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return false;
    std::string extension(name.substr(dot + 1));
    // No listed extension is longer than 32 characters, so a longer one cannot match and is
    // rejected before it is lowercased.
    if (extension.size() > 32) return false;
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return std::find(std::begin(packageExtensions), std::end(packageExtensions), extension) != std::end(packageExtensions);
}

}  // namespace vantrel::Packages
