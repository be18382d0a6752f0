/*
 * Incremental SHA-256 over OpenSSL's EVP digest interface. update feeds bytes, and finish returns
 * the digest and readies the object for a new message. hex and hexDigest render a digest as
 * lowercase text. A failure makes every later update return false until finish, which then yields
 * nothing and clears the failure.
 */
#include "platform/Sha256.hpp"

#include <openssl/evp.h>

namespace vantrel {

namespace {
// Fetching the algorithm costs more than hashing a short text; it is done once per process.
const EVP_MD* sha256Algorithm() {
    // Fetched on first use; a null result makes every update fail.
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}
}  // namespace

// started records whether the context has been initialised, so initialisation waits for the first
// update and is repeated after each finish.
struct Sha256::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool started = false;
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

bool Sha256::update(const void* data, size_t length) {
    // The expression sets failed_ and returns false. A moved-from object has no state and always
    // lands here.
    if (failed_ || !state_ || state_->context == nullptr || sha256Algorithm() == nullptr) return !(failed_ = true);
    if (!state_->started) {
        if (EVP_DigestInit_ex(state_->context, sha256Algorithm(), nullptr) != 1) return !(failed_ = true);
        state_->started = true;
    }
    if (length > 0 && EVP_DigestUpdate(state_->context, data, length) != 1) return !(failed_ = true);
    return true;
}

std::optional<Sha256::Digest> Sha256::finish() {
    // A zero-length update initialises the context if nothing was fed yet, so an empty message
    // still hashes. On failure, both flags are cleared so that the object can be used again.
    if (!update(nullptr, 0)) {
        failed_ = false;
        if (state_) state_->started = false;
        return std::nullopt;
    }
    Digest digest{};
    unsigned int length = 0;
    const bool ok = EVP_DigestFinal_ex(state_->context, digest.data(), &length) == 1 && length == digest.size();
    state_->started = false;
    if (!ok) return std::nullopt;
    return digest;
}

std::string Sha256::hex(const Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(digest.size() * 2, '0');
    for (size_t i = 0; i < digest.size(); ++i) {
        out[2 * i] = digits[digest[i] >> 4];
        out[2 * i + 1] = digits[digest[i] & 0x0F];
    }
    return out;
}

std::string Sha256::hexDigest(std::string_view data) {
    Sha256 hasher;
    hasher.update(data);
    const auto digest = hasher.finish();
    // Empty when hashing failed.
    return digest ? hex(*digest) : std::string();
}

}  // namespace vantrel
