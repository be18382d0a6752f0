#pragma once
// SHA-256 digests, whole or fed piece by piece, and their lowercase hexadecimal text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

class Sha256 {
public:
    using Digest = std::array<uint8_t, 32>;

    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // False once the digest library has failed; finish() then gives nothing.
    bool update(const void* data, size_t length);
    bool update(std::string_view data) { return update(data.data(), data.size()); }
    // The digest of everything fed since construction or the last finish(); the hasher starts over.
    std::optional<Digest> finish();

    // Two lowercase hexadecimal digits per byte, no separator.
    static std::string hex(const Digest& digest);
    // The hexadecimal digest of `data`; empty when the digest library fails.
    static std::string hexDigest(std::string_view data);

private:
    struct State;
    std::unique_ptr<State> state_;
    bool failed_ = false;
};

}  // namespace vantrel
