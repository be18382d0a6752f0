/*
 * Gives each maintenance outcome kind its JSON case name, display label, symbol name and colour,
 * and converts outcomes to and from JSON. One table, indexed by the kind's enum value, holds the
 * name, label, symbol and colour, so its rows must stay in the order `Kind` declares its cases.
 * `name` and `kindNamed` map between kinds and case names. `toJSON` writes `{name: {"_0":
 * detail}}` and `fromJSON` reads that shape back. The hash mixes the kind with the detail text.
 */
#include "features/optimize/MaintenanceOutcome.hpp"

#include <array>

#include <nlohmann/json.hpp>

namespace vantrel {

namespace {

// One row of the display table: the case name used as the JSON key, the label shown to the user,
// the symbol name and the colour.
struct Look {
    const char* name;
    const char* label;
    const char* icon;
    MaintenanceOutcome::Color color;
};

using C = MaintenanceOutcome::Color;
// Indexed by Kind.
constexpr std::array<Look, 8> looks = {{
    {"recommended", "Recommended", "sparkles", C::purple},
    {"applied", "Applied", "checkmark.circle.fill", C::green},
    {"unchanged", "No Change", "minus.circle.fill", C::secondary},
    {"information", "Information", "info.circle.fill", C::blue},
    {"skipped", "Skipped", "forward.fill.circle", C::blue},
    {"unavailable", "Unavailable", "questionmark.circle.fill", C::gray},
    {"attention", "Attention", "exclamationmark.triangle.fill", C::orange},
    {"failed", "Failed", "xmark.circle.fill", C::red},
}};

// Casts the kind to its underlying integer and uses it as the row index. For example,
// `Kind::skipped` is value 4 and gives the row labelled "Skipped".
const Look& lookOf(MaintenanceOutcome::Kind kind) { return looks[static_cast<size_t>(kind)]; }

}  // namespace

std::string MaintenanceOutcome::label() const { return lookOf(kind_).label; }
std::string MaintenanceOutcome::icon() const { return lookOf(kind_).icon; }
MaintenanceOutcome::Color MaintenanceOutcome::color() const { return lookOf(kind_).color; }
const char* MaintenanceOutcome::name(Kind kind) { return lookOf(kind).name; }

// Scans the rows in order and compares names exactly, so matching is case-sensitive: "failed"
// gives `Kind::failed` (row 7), while "Failed" or an empty string gives nullopt.
std::optional<MaintenanceOutcome::Kind> MaintenanceOutcome::kindNamed(std::string_view name) {
    for (size_t i = 0; i < looks.size(); ++i)
        if (name == looks[i].name) return static_cast<Kind>(i);
    return std::nullopt;
}

const char* MaintenanceOutcome::name(Color color) {
    switch (color) {
    case Color::purple: return "purple";
    case Color::green: return "green";
    case Color::secondary: return "secondary";
    case Color::blue: return "blue";
    case Color::gray: return "gray";
    case Color::orange: return "orange";
    case Color::red: return "red";
    }
    // Reached only for a value outside the seven declared colours.
    return "secondary";
}

// With no detail the payload is an empty object, so `applied()` encodes as `{"applied":{}}` and
// `applied("x")` as `{"applied":{"_0":"x"}}`.
nlohmann::json MaintenanceOutcome::toJSON() const {
    nlohmann::json inner = nlohmann::json::object();
    if (detail_) inner["_0"] = *detail_;
    return nlohmann::json{{name(kind_), std::move(inner)}};
}

Expected<MaintenanceOutcome> MaintenanceOutcome::fromJSON(const nlohmann::json& json) {
    const auto mismatch = [](const std::string& text) { return Error(decodingErrorDomain, 0, text); };
    if (!json.is_object()) return mismatch("Expected to decode a dictionary but found something else instead.");
    std::optional<Kind> kind;
    const nlohmann::json* payload = nullptr;
    int caseKeys = 0;
    // Counts only members whose key is a case name and keeps the last one found. Any other keys
    // are ignored.
    for (auto it = json.begin(); it != json.end(); ++it) {
        if (auto k = kindNamed(it.key())) {
            ++caseKeys;
            kind = k;
            payload = &it.value();
        }
    }
    // Rejects both zero case keys and several of them, such as `{"applied":{}, "failed":{}}`.
    if (caseKeys != 1) return mismatch("Invalid number of keys found, expected one.");
    if (!payload->is_object()) return mismatch("Expected to decode a dictionary but found something else instead.");
    std::optional<std::string> detail;
    // A null "_0" is read like a missing one, so it gives an outcome without a detail.
    if (const auto found = payload->find("_0"); found != payload->end() && !found->is_null()) {
        if (!found->is_string()) return mismatch("Expected to decode a string but found something else instead.");
        detail = found->get<std::string>();
    }
    return MaintenanceOutcome(*kind, std::move(detail));
}

}  // namespace vantrel

// Multiplies the kind by a fixed constant and, when there is a detail, folds in the hash of the
// detail text with shifts. Outcomes that compare equal share kind and detail, so they hash alike.
std::size_t std::hash<vantrel::MaintenanceOutcome>::operator()(const vantrel::MaintenanceOutcome& outcome) const noexcept {
    std::size_t seed = static_cast<std::size_t>(outcome.kind()) * 0x9e3779b97f4a7c15ULL;
    if (outcome.detail()) seed ^= std::hash<std::string>{}(*outcome.detail()) + (seed << 6) + (seed >> 2);
    return seed;
}
