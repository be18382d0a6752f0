#pragma once
// A fast 64-bit fingerprint of a run of bytes, for sorting blocks into buckets before they are
// compared byte for byte: equal bytes always give equal fingerprints, and different bytes give
// different ones but for a chance of about one in 2^64. It is no cryptographic hash — anyone can
// make two blocks with one fingerprint — so it only ever narrows down what a full comparison then
// decides. Four independent lanes over 8-byte words (multiply, rotate, multiply), joined and
// mixed at the end; several gigabytes a second on one core.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vantrel {

class BlockFingerprint {
public:
    static uint64_t of(const void* data, size_t size, uint64_t seed) {
        const auto* p = static_cast<const unsigned char*>(data);
        uint64_t lanes[4] = {seed + prime1 + prime2, seed + prime2, seed, seed - prime1};
        size_t i = 0;
        for (; i + 32 <= size; i += 32)
            for (int k = 0; k < 4; ++k) lanes[k] = round(lanes[k], word(p + i + 8 * k));
        uint64_t h = rotl(lanes[0], 1) + rotl(lanes[1], 7) + rotl(lanes[2], 12) + rotl(lanes[3], 18);
        for (const uint64_t lane : lanes) h = (h ^ round(0, lane)) * prime1 + prime4;
        h += static_cast<uint64_t>(size);
        for (; i + 8 <= size; i += 8) h = rotl(h ^ round(0, word(p + i)), 27) * prime1 + prime4;
        for (; i < size; ++i) h = rotl(h ^ (p[i] * prime5), 11) * prime1;
        h ^= h >> 33;
        h *= prime2;
        h ^= h >> 29;
        h *= prime3;
        return h ^ (h >> 32);
    }

private:
    static constexpr uint64_t prime1 = 0x9E3779B185EBCA87ULL;
    static constexpr uint64_t prime2 = 0xC2B2AE3D27D4EB4FULL;
    static constexpr uint64_t prime3 = 0x165667B19E3779F9ULL;
    static constexpr uint64_t prime4 = 0x85EBCA77C2B2AE63ULL;
    static constexpr uint64_t prime5 = 0x27D4EB2F165667C5ULL;

    static uint64_t rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
    static uint64_t word(const unsigned char* p) {
        uint64_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    }
    static uint64_t round(uint64_t lane, uint64_t input) { return rotl(lane + input * prime2, 31) * prime1; }
};

}  // namespace vantrel
