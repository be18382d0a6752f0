/*
 * Builds keyed-archive descriptions as JSON and writes them as property lists, either as a binary
 * file through Python's plistlib or as XML through plist::writeXML. keyedArchive roots the archive
 * at uid(1), and record builds one privacy entry. Both writers take the same description: toValue
 * maps it onto plist::Value the same way the Python script maps it onto plistlib types. Either
 * writer aborts the process when writing fails, so no test goes on without its file.
 */
#include "ArchiveFixture.hpp"

#include <gtest/gtest.h>

#include "platform/AtomicFile.hpp"
#include "support/FixtureHome.hpp"

namespace vantrel::test {

// $top's root is object 1, so the record meant as root sits at index 1 of objects.
nlohmann::json keyedArchive(const nlohmann::json& objects) {
    return {{"$archiver", "NSKeyedArchiver"},
            {"$version", 100000},
            {"$top", {{"root", uid(1)}}},
            {"$objects", objects}};
}

nlohmann::json uid(uint64_t index) { return {{"$uid", index}}; }

// A null signing or path leaves that key out, so records lacking either member can be built.
nlohmann::json record(const nlohmann::json& signing, const nlohmann::json& path, bool denied, bool set) {
    nlohmann::json out = {{"DenyMulticast", denied}, {"MulticastPreferenceSet", set}};
    if (!signing.is_null()) out["SigningIdentifier"] = signing;
    if (!path.is_null()) out["Path"] = path;
    return out;
}

namespace {

// Mirrors toValue: a dictionary whose only key is "$uid" becomes a UID, and every other dictionary
// or list is converted member by member. sort_keys=False keeps the order json.load gives, which is
// the sorted key order nlohmann::json dumps in.
constexpr const char* pythonWriter = R"(
import json, plistlib, sys
def convert(v):
    if isinstance(v, dict):
        if list(v.keys()) == ["$uid"]:
            return plistlib.UID(v["$uid"])
        return {k: convert(x) for k, x in v.items()}
    if isinstance(v, list):
        return [convert(x) for x in v]
    return v
with open(sys.argv[1]) as f:
    root = convert(json.load(f))
with open(sys.argv[2], "wb") as f:
    plistlib.dump(root, f, fmt=plistlib.FMT_BINARY, sort_keys=False)
)";

}  // namespace

void writeWithPython(const nlohmann::json& root, const std::string& path) {
    const std::string description = path + ".json";
    // The description goes to a JSON file beside the target, so the script can read it by path.
    ASSERT_TRUE(writeFileAtomically(description, root.dump()).hasValue());
    const auto result = runProgram("/usr/bin/python3", {"-c", pythonWriter, description, path});
    if (result.status != 0) {
        ADD_FAILURE() << "python3 could not write the archive: " << result.err;
        // ADD_FAILURE only records the failure, so abort stops the run before any test reads an
        // archive that was never written.
        std::abort();
    }
}

plist::Value toValue(const nlohmann::json& v) {
    if (v.is_object()) {
        // Matches the script's UID test: a single member named "$uid" is a reference, while a
        // larger object holding "$uid" stays a dictionary.
        if (v.size() == 1 && v.contains("$uid")) return plist::Value(plist::Uid{v["$uid"].get<uint64_t>()});
        plist::Dictionary d;
        for (auto it = v.begin(); it != v.end(); ++it) d.emplace(it.key(), toValue(it.value()));
        return plist::Value(std::move(d));
    }
    if (v.is_array()) {
        plist::Array a;
        for (const auto& item : v) a.push_back(toValue(item));
        return plist::Value(std::move(a));
    }
    if (v.is_boolean()) return plist::Value(v.get<bool>());
    if (v.is_number_integer()) return plist::Value(v.get<int64_t>());
    if (v.is_number_float()) return plist::Value(v.get<double>());
    // Strings are what remain once the other JSON types have been checked.
    return plist::Value(v.get<std::string>());
}

void writeWithOurWriter(const nlohmann::json& root, const std::string& path) {
    // XML output goes through plist::Uid for references, so the same description checks the reader
    // against a second writer.
    auto xml = plist::writeXML(toValue(root));
    if (!xml || !writeFileAtomically(path, *xml).hasValue()) {
        ADD_FAILURE() << "the archive could not be written";
        std::abort();
    }
}

}  // namespace vantrel::test
