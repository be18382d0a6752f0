#pragma once
// Packages: folders that the user sees and handles as one item (an application, a plug-in, a photo
// library, a document saved as a folder). Scans that list a person's files treat such a folder as
// opaque and never list what is inside it. A folder is a package when its name extension is one of
// a fixed list, compared without regard to letter case.

#include <span>
#include <string_view>

namespace vantrel::Packages {

// The package extensions, lowercase, without the dot.
std::span<const std::string_view> extensions();

// Whether a folder called `name` is a package. A name without an extension, or one that only starts
// with a dot (".app"), is not.
bool isPackageName(std::string_view name);

}  // namespace vantrel::Packages
