/*
 * Computes SHA-256 with the x86 SHA instructions or, when they are missing or not wanted, through
 * Sha256. Whole 64-byte blocks are compressed straight from the caller's buffer, and only a
 * partial block is copied into the pending buffer. totalLength_ counts every byte for the final
 * padding. updateBoth advances two independent hashes together so that their block compressions
 * interleave in one loop. finish pads the message, emits the digest and resets the lane for a new
 * message.
 */
#include "platform/Sha256Lane.hpp"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
// Set only on x86-64; on other targets the stubs below stand in and every lane uses the library.
#define VANTREL_SHA_INSTRUCTIONS 1
#endif

namespace vantrel {

namespace {

// The starting state words, restored by reset for each message.
constexpr std::array<uint32_t, 8> initialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

#if VANTREL_SHA_INSTRUCTIONS

// Aligned to 16 bytes because each group of four is read with an aligned vector load.
alignas(16) constexpr uint32_t roundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Functions with this attribute may use the SHA instructions, so they must only run after
// processorHasShaInstructions returned true.
#define VANTREL_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// The instructions keep the eight state words as ABEF and CDGH.
struct Lanes {
    __m128i abef;
    __m128i cdgh;
};

// Rearranges the state words from their order in h into the ABEF and CDGH layout; storeState
// undoes it.
VANTREL_SHA_TARGET inline Lanes loadState(const uint32_t* h) {
    const __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4)), 0x1B);
    return Lanes{_mm_alignr_epi8(dcba, efgh, 8), _mm_blend_epi16(efgh, dcba, 0xF0)};
}

VANTREL_SHA_TARGET inline void storeState(const Lanes& s, uint32_t* h) {
    const __m128i feba = _mm_shuffle_epi32(s.abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(s.cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// Runs the compression function over `blocks` 64-byte blocks of each of N lanes, one round group
// of every lane after the other, so that the lanes' dependency chains overlap.
template <int N>
VANTREL_SHA_TARGET inline void compress(uint32_t* const* states, const uint8_t* const* data, size_t blocks) {
    // Reverses the bytes of each 32-bit word, so the big-endian message words load as integers.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    Lanes lane[N];
    for (int j = 0; j < N; ++j) lane[j] = loadState(states[j]);
    for (size_t b = 0; b < blocks; ++b) {
        Lanes saved[N];
        __m128i words[N][4];
        for (int j = 0; j < N; ++j) saved[j] = lane[j];
#pragma GCC unroll 16
        // Sixteen groups of four rounds each. The first four groups take their message words from
        // the block. Later groups derive them from the previous four, which are kept in the ring
        // words[j][q & 3].
        for (int q = 0; q < 16; ++q) {
            const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(roundConstants + 4 * q));
#pragma GCC unroll 2
            for (int j = 0; j < N; ++j) {
                __m128i w;
                if (q < 4) {
                    w = _mm_shuffle_epi8(
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data[j] + b * 64 + 16 * q)), byteSwap);
                } else {
                    w = _mm_sha256msg1_epu32(words[j][q & 3], words[j][(q + 1) & 3]);
                    w = _mm_add_epi32(w, _mm_alignr_epi8(words[j][(q + 3) & 3], words[j][(q + 2) & 3], 4));
                    w = _mm_sha256msg2_epu32(w, words[j][(q + 3) & 3]);
                }
                words[j][q & 3] = w;
                __m128i m = _mm_add_epi32(w, k);
                // Each instruction does two rounds; the shuffle brings the upper two round inputs
                // down for the second pair.
                lane[j].cdgh = _mm_sha256rnds2_epu32(lane[j].cdgh, lane[j].abef, m);
                m = _mm_shuffle_epi32(m, 0x0E);
                lane[j].abef = _mm_sha256rnds2_epu32(lane[j].abef, lane[j].cdgh, m);
            }
        }
        // The block's result is added to the state it started from.
        for (int j = 0; j < N; ++j) {
            lane[j].abef = _mm_add_epi32(lane[j].abef, saved[j].abef);
            lane[j].cdgh = _mm_add_epi32(lane[j].cdgh, saved[j].cdgh);
        }
    }
    for (int j = 0; j < N; ++j) storeState(lane[j], states[j]);
}

// Out-of-line entry points for callers built without the target attribute.
VANTREL_SHA_TARGET __attribute__((noinline)) void compressOne(uint32_t* state, const uint8_t* data, size_t blocks) {
    compress<1>(&state, &data, blocks);
}

VANTREL_SHA_TARGET __attribute__((noinline)) void compressTwo(uint32_t* first, const uint8_t* a, uint32_t* second,
                                                              const uint8_t* b, size_t blocks) {
    uint32_t* states[2] = {first, second};
    const uint8_t* data[2] = {a, b};
    compress<2>(states, data, blocks);
}

// CPUID: SHA is leaf 7 EBX bit 29; SSSE3 and SSE4.1 are leaf 1 ECX bits 9 and 19.
bool processorHasShaInstructions() {
    // Tested once and cached for the process.
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
        const bool vectors = (c & (1u << 9)) != 0 && (c & (1u << 19)) != 0;
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
        return vectors && (b & (1u << 29)) != 0;
    }();
    return has;
}

#else

// Without the instructions every lane goes to the digest library; these are never reached.
void compressOne(uint32_t*, const uint8_t*, size_t) {}
void compressTwo(uint32_t*, const uint8_t*, uint32_t*, const uint8_t*, size_t) {}
bool processorHasShaInstructions() { return false; }

#endif

}  // namespace

// With the library engine, or on a processor without the instructions, every call is passed to the
// Sha256 object.
Sha256Lane::Sha256Lane(Engine engine) {
    if (engine == Engine::library || !processorHasShaInstructions()) library_.emplace();
    reset();
}

bool Sha256Lane::usesProcessorInstructions() { return processorHasShaInstructions(); }

void Sha256Lane::reset() {
    state_ = initialState;
    pendingLength_ = 0;
    totalLength_ = 0;
}

// Only tops up an existing partial block and compresses it once it is full. With nothing pending
// it takes 0 bytes, so whole blocks go straight from the input. For example, 10 pending bytes and
// 100 offered take 54, compress one block and leave 46 for the caller.
size_t Sha256Lane::fillPending(const uint8_t* data, size_t length) {
    if (pendingLength_ == 0) return 0;
    const size_t taken = std::min(length, pending_.size() - pendingLength_);
    std::memcpy(pending_.data() + pendingLength_, data, taken);
    pendingLength_ += taken;
    if (pendingLength_ == pending_.size()) {
        compressOne(state_.data(), pending_.data(), 1);
        pendingLength_ = 0;
    }
    return taken;
}

// Precondition: the pending bytes plus length fit in one block. After fillPending, either nothing
// is pending or no input is left, and callers pass fewer than 64 bytes.
void Sha256Lane::keepTail(const uint8_t* data, size_t length) {
    std::memcpy(pending_.data() + pendingLength_, data, length);
    pendingLength_ += length;
}

bool Sha256Lane::update(const void* data, size_t length) {
    if (library_) return library_->update(data, length);
    const auto* bytes = static_cast<const uint8_t*>(data);
    totalLength_ += length;
    const size_t taken = fillPending(bytes, length);
    bytes += taken;
    length -= taken;
    const size_t blocks = length / 64;
    if (blocks > 0) compressOne(state_.data(), bytes, blocks);
    keepTail(bytes + blocks * 64, length % 64);
    return true;
}

// When either lane uses the library, or both are the same object, the inputs are fed one after the
// other, and the second update runs even if the first failed. Otherwise the blocks both inputs
// have are compressed in pairs. With nothing pending, 200 and 130 bytes give 2 paired blocks, then
// 1 lone block and an 8-byte tail for the first input and a 2-byte tail for the second.
bool Sha256Lane::updateBoth(Sha256Lane& first, const void* a, size_t aLength, Sha256Lane& second, const void* b,
                            size_t bLength) {
    if (first.library_ || second.library_ || &first == &second) {
        const bool firstOk = first.update(a, aLength);
        return second.update(b, bLength) && firstOk;
    }
    const auto* x = static_cast<const uint8_t*>(a);
    const auto* y = static_cast<const uint8_t*>(b);
    first.totalLength_ += aLength;
    second.totalLength_ += bLength;
    size_t taken = first.fillPending(x, aLength);
    x += taken;
    aLength -= taken;
    taken = second.fillPending(y, bLength);
    y += taken;
    bLength -= taken;

    const size_t together = std::min(aLength, bLength) / 64;
    if (together > 0) compressTwo(first.state_.data(), x, second.state_.data(), y, together);
    x += together * 64;
    y += together * 64;
    aLength -= together * 64;
    bLength -= together * 64;
    // The longer input's remaining whole blocks, then each lane keeps its tail.
    const auto alone = [](Sha256Lane& lane, const uint8_t* bytes, size_t length) {
        const size_t blocks = length / 64;
        if (blocks > 0) compressOne(lane.state_.data(), bytes, blocks);
        lane.keepTail(bytes + blocks * 64, length % 64);
    };
    alone(first, x, aLength);
    alone(second, y, bLength);
    return true;
}

// For example, 55 pending bytes put 0x80 at offset 55 and the bit length in bytes 56 to 63 of one
// block. With 56 or more pending there is no room left for the length, so two blocks are
// compressed.
std::optional<Sha256::Digest> Sha256Lane::finish() {
    if (library_) return library_->finish();
    // Padding: a one bit, zeros up to 56 bytes into a block, then the length in bits, big-endian.
    const uint64_t bits = totalLength_ * 8;
    std::array<uint8_t, 128> tail{};
    std::memcpy(tail.data(), pending_.data(), pendingLength_);
    tail[pendingLength_] = 0x80;
    const size_t length = pendingLength_ < 56 ? 64 : 128;
    for (int i = 0; i < 8; ++i) tail[length - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
    compressOne(state_.data(), tail.data(), length / 64);
    Sha256::Digest digest{};
    // Each state word is written most significant byte first.
    for (size_t i = 0; i < 8; ++i)
        for (size_t k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<uint8_t>(state_[i] >> (24 - 8 * k));
    // Readies the lane for a new message.
    reset();
    return digest;
}

}  // namespace vantrel
