#pragma once
// Keyed-archive fixtures for the privacy audit, written two ways: by Python's plistlib (an
// independent binary writer that emits real UID values) and by our own XML writer. The archive is
// described as JSON: a member {"$uid": n} stands for a reference to object n; everything else maps
// onto the property-list type of the same shape.

#include <string>

#include <nlohmann/json.hpp>

#include "platform/PropertyList.hpp"

namespace vantrel::test {

// A keyed archive with "$archiver" "NSKeyedArchiver" and the given objects.
nlohmann::json keyedArchive(const nlohmann::json& objects);
// A reference to object `index`.
nlohmann::json uid(uint64_t index);
// A privacy record; `signing` and `path` are either texts or references.
nlohmann::json record(const nlohmann::json& signing, const nlohmann::json& path, bool denied, bool set);

// Writes `root` as a binary property list with Python's plistlib; aborts the test when Python fails.
void writeWithPython(const nlohmann::json& root, const std::string& path);
// Writes `root` as XML with our own property-list writer.
void writeWithOurWriter(const nlohmann::json& root, const std::string& path);
// The property-list value of the description.
plist::Value toValue(const nlohmann::json& description);

}  // namespace vantrel::test
