#pragma once
// The result kind of one maintenance run, each case with an optional detail text, and how the
// interface shows it (label, symbol, colour). Encoded in JSON as an object with the case name as
// its only key, holding an object with the detail under "_0" when there is one.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/Expected.hpp"

namespace vantrel {

class MaintenanceOutcome {
public:
    // In this order.
    enum class Kind { recommended, applied, unchanged, information, skipped, unavailable, attention, failed };
    // Named colours of the interface; `secondary` is the platform's secondary text colour.
    enum class Color { purple, green, secondary, blue, gray, orange, red };

    MaintenanceOutcome(Kind kind, std::optional<std::string> detail = std::nullopt)
        : kind_(kind), detail_(std::move(detail)) {}

    static MaintenanceOutcome recommended(std::optional<std::string> d = std::nullopt) { return {Kind::recommended, std::move(d)}; }
    static MaintenanceOutcome applied(std::optional<std::string> d = std::nullopt) { return {Kind::applied, std::move(d)}; }
    static MaintenanceOutcome unchanged(std::optional<std::string> d = std::nullopt) { return {Kind::unchanged, std::move(d)}; }
    static MaintenanceOutcome information(std::optional<std::string> d = std::nullopt) { return {Kind::information, std::move(d)}; }
    static MaintenanceOutcome skipped(std::optional<std::string> d = std::nullopt) { return {Kind::skipped, std::move(d)}; }
    static MaintenanceOutcome unavailable(std::optional<std::string> d = std::nullopt) { return {Kind::unavailable, std::move(d)}; }
    static MaintenanceOutcome attention(std::optional<std::string> d = std::nullopt) { return {Kind::attention, std::move(d)}; }
    static MaintenanceOutcome failed(std::optional<std::string> d = std::nullopt) { return {Kind::failed, std::move(d)}; }

    Kind kind() const { return kind_; }
    const std::optional<std::string>& detail() const { return detail_; }

    bool needsAction() const { return kind_ == Kind::recommended || kind_ == Kind::attention; }
    bool isClear() const { return kind_ == Kind::applied || kind_ == Kind::unchanged; }
    bool isIncomplete() const { return kind_ == Kind::skipped || kind_ == Kind::unavailable || kind_ == Kind::failed; }
    std::string label() const;
    std::string icon() const;
    Color color() const;

    // The case name ("recommended", …), which is also the JSON key.
    static const char* name(Kind kind);
    static std::optional<Kind> kindNamed(std::string_view name);
    static const char* name(Color color);

    nlohmann::json toJSON() const;
    // Exactly one member must be a case name (other members are ignored); "_0", when present, must
    // be text. Failures are errors of the decoding domain with the decoder's description.
    static Expected<MaintenanceOutcome> fromJSON(const nlohmann::json& json);
    static constexpr const char* decodingErrorDomain = "Vantrel.DecodingError.typeMismatch";

    bool operator==(const MaintenanceOutcome&) const = default;

private:
    Kind kind_;
    std::optional<std::string> detail_;
};

}  // namespace vantrel

template <>
struct std::hash<vantrel::MaintenanceOutcome> {
    std::size_t operator()(const vantrel::MaintenanceOutcome& outcome) const noexcept;
};
