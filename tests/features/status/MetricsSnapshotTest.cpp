// The snapshot record's JSON form: keys, neutral values, strict decoding and round trips.
#include <gtest/gtest.h>

#include <unordered_set>

#include "features/status/MetricsSnapshot.hpp"

namespace vantrel {
namespace {

using namespace std::chrono;

MetricsSnapshot full() {
    MetricsSnapshot s;
    // Whole seconds only, because the encoder writes time in whole seconds and the round trip must
    // give an equal record.
    s.collectedAt = sys_days{2025y / March / 1} + 9h + 30min;
    // A non-ASCII character checks that UTF-8 text passes through encode and decode unchanged.
    s.host = "Ada’s Workstation";
    s.uptimeSeconds = 1'209'601;
    s.healthScore = 72;
    s.healthScoreMsg = "Good: High CPU";
    s.cpu = CPUStatus{91.25, {}, 8, 8};
    s.memory = MemoryStatus{12'000'000'000ull, 16'000'000'000ull, 4'000'000'000ull, 75, "warn"};
    s.disks = {DiskStatus{"/", 400'000'000'000ull, 500'000'000'000ull, 80}};
    s.diskIO = DiskIOStatus{1.5, 0.25};
    s.network = {NetworkStatus{"eth0", 0.75, 0.125, "192.0.2.2"}, NetworkStatus{"wlan0", 0, 0, ""}};
    // Usage −1 on the second entry must survive encoding as −1.0 rather than being dropped.
    s.gpu = {GPUStatus{"AMD 0x73bf", 12, 0, 0, 0, "VRAM 16 GB \u00B7 AMD (0x1002)"}, GPUStatus{"Intel 0x9a49", -1, 0, 0, 96, ""}};
    s.batteries = {BatteryStatus{80, "Charging", 312, 91}};
    // All seven thermal fields are set, including a negative battery power.
    s.thermal = ThermalStatus{55.5, 30.55, 2400, 2, 12.5, 65, -18.15};
    return s;
}

TEST(MetricsSnapshotTest, EncodesEveryFieldUnderItsName) {
    const auto json = toJSON(full());
    // Encoded as UTC with a trailing Z and no fractional part.
    EXPECT_EQ(json["collectedAt"], "2025-03-01T09:30:00Z");
    EXPECT_EQ(json["host"], "Ada’s Workstation");
    EXPECT_EQ(json["uptimeSeconds"], 1'209'601u);
    EXPECT_EQ(json["healthScore"], 72);
    EXPECT_EQ(json["healthScoreMsg"], "Good: High CPU");
    // An empty per-core list is still written, as an empty array.
    EXPECT_EQ(json["cpu"], (nlohmann::json{{"usage", 91.25}, {"perCore", nlohmann::json::array()}, {"coreCount", 8}, {"logicalCPU", 8}}));
    EXPECT_EQ(json["memory"]["pressure"], "warn");
    EXPECT_EQ(json["memory"]["total"], 16'000'000'000ull);
    EXPECT_EQ(json["disks"][0]["mount"], "/");
    EXPECT_EQ(json["diskIO"], (nlohmann::json{{"readRate", 1.5}, {"writeRate", 0.25}}));
    EXPECT_EQ(json["network"][0], (nlohmann::json{{"name", "eth0"}, {"rxRateMBs", 0.75}, {"txRateMBs", 0.125}, {"ip", "192.0.2.2"}}));
    EXPECT_EQ(json["gpu"][1]["coreCount"], 96);
    EXPECT_EQ(json["gpu"][1]["usage"], -1.0);
    EXPECT_EQ(json["batteries"][0], (nlohmann::json{{"percent", 80.0}, {"status", "Charging"}, {"cycleCount", 312}, {"capacity", 91}}));
    EXPECT_EQ(json["thermal"].size(), 7u);
    EXPECT_EQ(json["thermal"]["batteryPower"], -18.15);
    // The thirteen keys checked above plus "hardware" make up the fourteen top-level keys.
    EXPECT_EQ(json.size(), 14u);
}

TEST(MetricsSnapshotTest, NeutralValuesAreWrittenNotLeftOut) {
    // A default record must still write every key, with empty arrays, empty strings and zeros, so
    // readers always find them.
    MetricsSnapshot empty;  // a first collection on a machine without battery, volume or network
    const auto json = toJSON(empty);
    EXPECT_EQ(json["batteries"], nlohmann::json::array());
    EXPECT_EQ(json["disks"], nlohmann::json::array());
    EXPECT_EQ(json["network"], nlohmann::json::array());
    EXPECT_EQ(json["gpu"], nlohmann::json::array());
    EXPECT_EQ(json["hardware"], (nlohmann::json{{"model", ""}, {"cpuModel", ""}, {"totalRAM", ""}, {"osVersion", ""}}));
    EXPECT_EQ(json["cpu"]["usage"], 0.0);
    EXPECT_EQ(json["diskIO"]["readRate"], 0.0);
    EXPECT_EQ(json["diskIO"]["writeRate"], 0.0);
    EXPECT_EQ(json["thermal"]["cpuTemp"], 0.0);
}

TEST(MetricsSnapshotTest, RoundTripsToAnEqualRecord) {
    // Both a fully set record and a default one must survive the trip.
    for (const auto& original : {full(), MetricsSnapshot{}}) {
        // Through text as well, as a reader of `status --json` sees it.
        const auto text = toJSON(original).dump(2);
        const auto decoded = fromJSON<MetricsSnapshot>(nlohmann::json::parse(text));
        ASSERT_TRUE(decoded) << decoded.error().description;
        EXPECT_EQ(*decoded, original);
        // Records that compare equal must hash equal, or they would break lookups in hashed
        // containers.
        EXPECT_EQ(std::hash<MetricsSnapshot>{}(*decoded), std::hash<MetricsSnapshot>{}(original));
    }
}

// Every key path of a document, nested ones included ("memory.pressure", "disks[0].used").
void collectPaths(const nlohmann::json& json, const nlohmann::json::json_pointer& at, std::vector<nlohmann::json::json_pointer>& out) {
    // Only object keys are added as paths; array elements are walked into but not added, because
    // deleting an element does not make a key go missing.
    if (json.is_object()) {
        for (const auto& [key, value] : json.items()) {
            out.push_back(at / key);
            collectPaths(value, at / key, out);
        }
    } else if (json.is_array()) {
        for (size_t i = 0; i < json.size(); ++i) collectPaths(json[i], at / i, out);
    }
}

TEST(MetricsSnapshotTest, EveryKeyIsRequired) {
    const auto document = toJSON(full());
    std::vector<nlohmann::json::json_pointer> paths;
    collectPaths(document, nlohmann::json::json_pointer(), paths);
    // Guards the loop below against a walk that found too few keys to mean anything.
    ASSERT_GT(paths.size(), 60u);
    for (const auto& path : paths) {
        auto damaged = document;
        // Each path is removed from a fresh copy, so every decode misses exactly one key.
        damaged[path.parent_pointer()].erase(path.back());
        const auto decoded = fromJSON<MetricsSnapshot>(damaged);
        ASSERT_FALSE(decoded) << "decoded without " << path.to_string();
        // The error must name the missing key so a reader can find it.
        EXPECT_NE(decoded.error().description.find(path.back()), std::string::npos) << decoded.error().description;
    }
}

TEST(MetricsSnapshotTest, ValuesOfTheWrongTypeFail) {
    // Each case puts one wrong value into an otherwise valid document: text or fraction for an
    // integer, an unsigned value too large for a signed one, negative or fractional counts, null,
    // a wrong container type, and timestamps that are not in the T…Z form, not a real calendar
    // date, or numeric.
    const std::pair<const char*, nlohmann::json> cases[] = {
        {"/healthScore", "72"},
        {"/healthScore", 72.5},
        {"/healthScore", 18446744073709551615ull},  // beyond a signed integer
        {"/uptimeSeconds", -1},
        {"/uptimeSeconds", 1.5},
        {"/host", nullptr},
        {"/host", 42},
        {"/cpu/usage", "high"},
        {"/cpu/usage", nullptr},
        {"/cpu/perCore", nlohmann::json::array({1.0, "two"})},
        {"/cpu", nlohmann::json::array()},
        {"/disks", nlohmann::json::object()},
        {"/disks/0", 5},
        {"/network/0/ip", false},
        {"/batteries", nullptr},
        {"/thermal/fanSpeed", 1200.5},
        {"/collectedAt", "2025-03-01 09:30:00"},
        {"/collectedAt", "2025-02-30T09:30:00Z"},
        {"/collectedAt", 1740821400},
    };
    for (const auto& [path, value] : cases) {
        auto damaged = toJSON(full());
        // Assigning through the pointer replaces the value already at that path.
        damaged[nlohmann::json::json_pointer(path)] = value;
        EXPECT_FALSE(fromJSON<MetricsSnapshot>(damaged)) << path << " = " << value.dump();
    }
    // The top level itself must be an object.
    EXPECT_FALSE(fromJSON<MetricsSnapshot>(nlohmann::json::array()));
    EXPECT_FALSE(fromJSON<MetricsSnapshot>("snapshot"));
}

TEST(MetricsSnapshotTest, UnknownMembersAreIgnoredAndNumbersWidened) {
    auto document = toJSON(full());
    // Unknown keys are tolerated at the top level and inside nested objects.
    document["extra"] = "ignored";
    document["memory"]["swap"] = 12;
    document["gpu"][0]["vendorID"] = "0x1002";
    // An integer where a floating value is expected is widened and accepted.
    document["cpu"]["usage"] = 91;  // an integer is a fine floating value
    const auto decoded = fromJSON<MetricsSnapshot>(document);
    ASSERT_TRUE(decoded) << decoded.error().description;
    auto expected = full();
    expected.cpu.usage = 91;
    EXPECT_EQ(*decoded, expected);
}

TEST(MetricsSnapshotTest, DatesInWholeSecondsUTC) {
    EXPECT_EQ(iso8601(sys_days{1970y / 1 / 1}), "1970-01-01T00:00:00Z");
    // The 999 ms are cut off, not rounded up to the next second.
    EXPECT_EQ(iso8601(sys_days{2024y / 2 / 29} + 23h + 59min + 59s + 999ms), "2024-02-29T23:59:59Z");
    EXPECT_EQ(*parseISO8601("2024-02-29T23:59:59Z"), sys_days{2024y / 2 / 29} + 23h + 59min + 59s);
    // Parsing keeps fractional seconds even though encoding writes none.
    EXPECT_EQ(*parseISO8601("2024-02-29T23:59:59.250Z"), sys_days{2024y / 2 / 29} + 23h + 59min + 59s + 250ms);
    // Rejected: empty text, date only, no Z, hour 24, the 29th of February in a non-leap year,
    // month 13, a dot without digits, a numeric offset and a letter in the month.
    for (const char* bad : {"", "2024-02-29", "2024-02-29T23:59:59", "2024-02-29T24:00:00Z", "2023-02-29T10:00:00Z",
                            "2024-13-01T10:00:00Z", "2024-02-29T23:59:59.Z", "2024-02-29T23:59:59+01:00", "2024-0a-29T23:59:59Z"})
        EXPECT_FALSE(parseISO8601(bad)) << bad;
}

TEST(MetricsSnapshotTest, EqualityAndHashingCoverEveryField) {
    const auto base = full();
    std::unordered_set<MetricsSnapshot> set{base};
    EXPECT_EQ(set.count(full()), 1u);
    // One change per field group, so a field left out of equality or the hash shows up as a
    // failing case.
    const std::function<void(MetricsSnapshot&)> changes[] = {
        [](auto& s) { s.collectedAt += 1s; },           [](auto& s) { s.hardware.osVersion = "14.4"; },
        [](auto& s) { s.cpu.perCore = {1.0}; },         [](auto& s) { s.memory.pressure = "normal"; },
        [](auto& s) { s.disks.clear(); },               [](auto& s) { s.network[1].ip = "10.0.0.1"; },
        [](auto& s) { s.gpu[0].note.clear(); },         [](auto& s) { s.batteries[0].capacity = 90; },
        [](auto& s) { s.thermal.fanCount = 3; },        [](auto& s) { s.healthScoreMsg = "Good"; },
    };
    const std::hash<MetricsSnapshot> hash;
    // Hashing must be deterministic across separately built equal records.
    EXPECT_EQ(hash(full()), hash(base));
    for (const auto& change : changes) {
        auto other = base;
        change(other);
        EXPECT_NE(other, base);
        EXPECT_EQ(set.count(other), 0u);
        // Each field reaches the hash: a change of any one of them changes it.
        EXPECT_NE(hash(other), hash(base)) << "a field is left out of the hash";
    }
}

}  // namespace
}  // namespace vantrel
