#pragma once
// Reading an application bundle's information dictionary (Contents/Info.plist, in XML, binary or
// old-style form). Bundles come from anywhere on the disk, so the reader is defensive: it never
// follows a symbolic link out of the bundle, never opens anything but a regular file (a pipe named
// Info.plist would otherwise block), refuses files over 8 MiB, and gives nothing for anything it
// cannot read or that is not a dictionary. Only a link that is the bundle itself is followed when
// reading its dictionary.

#include <cstddef>
#include <optional>
#include <string>

#include "platform/PropertyList.hpp"

namespace vantrel::BundleInfo {

inline constexpr size_t maximumInfoBytes = 8u << 20;

// The information dictionary of the bundle folder at `bundlePath` (or the folder it links to), or nothing.
std::optional<plist::Dictionary> read(const std::string& bundlePath);
// The "CFBundleIdentifier" of the bundle when it is non-empty text.
std::optional<std::string> identifier(const std::string& bundlePath);
// The same, from a dictionary already read.
std::optional<std::string> identifier(const plist::Dictionary& info);
// `relative` (a path inside the bundle such as "Contents/PlugIns") when every component of it is a
// real folder, not a link that could lead out of the bundle; nothing otherwise.
std::optional<std::string> folderInside(const std::string& bundlePath, const std::string& relative);
// A text value of the dictionary, or nothing when the key is missing or holds something else.
std::optional<std::string> text(const plist::Dictionary& info, const std::string& key);

}  // namespace vantrel::BundleInfo
