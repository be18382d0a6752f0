#pragma once
// Identifiers of plans and cleanup sessions: 128-bit UUIDs, written as upper-case canonical text
// (8-4-4-4-12 hexadecimal digits).

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

struct Uuid {
    std::array<uint8_t, 16> bytes{};

    // A new random (version 4) identifier.
    static Uuid random();
    // Canonical text in either case; anything else (braces, missing dashes, other lengths) is absent.
    static std::optional<Uuid> parse(std::string_view text);
    // Upper-case canonical text, e.g. 6F1C2A0E-3B4D-4E5F-8A9B-0C1D2E3F4A5B.
    std::string string() const;

    auto operator<=>(const Uuid&) const = default;
};

}  // namespace vantrel
