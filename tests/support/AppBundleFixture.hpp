#pragma once
// Application bundles and launch files for tests. Property lists are written by Python's plistlib,
// an independent writer, in XML or binary form, so the readers are not only ever fed what our own
// encoder produces.
//
//   test::TreeBuilder apps(root);
//   test::makeAppBundle(apps, "Editor.app", {{"CFBundleIdentifier", "com.example.editor"}});

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "support/TreeBuilder.hpp"

namespace vantrel::test {

enum class PlistFormat { xml, binary };

// Writes `value` (JSON objects become dictionaries, arrays arrays, strings, integers, reals and
// booleans their plist kinds) to `path` with python3's plistlib. Aborts the test program when
// Python fails: a fixture that silently was not written would test nothing.
void writePythonPlist(const std::string& path, const nlohmann::json& value, PlistFormat format = PlistFormat::xml);

// A bundle folder `relative` below the builder's root with Contents/Info.plist holding `info` (not
// written when `info` is null), an executable Contents/MacOS/{name} and a small resource file.
// Returns the bundle's path.
std::string makeAppBundle(TreeBuilder& tree, std::string_view relative, const nlohmann::json& info,
                          PlistFormat format = PlistFormat::xml);

}  // namespace vantrel::test
