#pragma once
// A SHA-256 digest fed piece by piece that can be computed in step with a second one. Where the
// processor has SHA instructions, two lanes fed together are hashed interleaved on one core: one
// lane's rounds wait on the previous round's result, so a second independent lane fills the gaps
// (about one and a half times the speed of hashing the two one after the other). Elsewhere a lane
// is an ordinary Sha256 from the digest library. The digests are always plain SHA-256.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/Sha256.hpp"

namespace vantrel {

class Sha256Lane {
public:
    enum class Engine {
        fastest,  // the processor's SHA instructions where it has them, the digest library otherwise
        library,  // always the digest library
    };

    explicit Sha256Lane(Engine engine = Engine::fastest);

    // False once the digest library has failed; finish() then gives nothing.
    bool update(const void* data, size_t length);
    // Feeds `a` to `first` and `b` to `second`; the bytes both lanes have are hashed interleaved.
    static bool updateBoth(Sha256Lane& first, const void* a, size_t aLength, Sha256Lane& second, const void* b,
                           size_t bLength);
    // The digest of everything fed since construction or the last finish(); the lane starts over.
    std::optional<Sha256::Digest> finish();

    // Whether this processor hashes lanes with its SHA instructions.
    static bool usesProcessorInstructions();

private:
    void reset();
    // Completes a partial block from `data`; returns the bytes taken.
    size_t fillPending(const uint8_t* data, size_t length);
    void keepTail(const uint8_t* data, size_t length);

    std::optional<Sha256> library_;  // set when the digest library does the work
    std::array<uint32_t, 8> state_{};
    std::array<uint8_t, 64> pending_{};
    size_t pendingLength_ = 0;
    uint64_t totalLength_ = 0;
};

}  // namespace vantrel
