// The block fingerprint: equal bytes give equal fingerprints whatever the buffer they sit in, and a
// change of a single bit anywhere — in the 32-byte body, the 8-byte words after it or the last few
// bytes — or of the length or the seed gives a different one.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/BlockFingerprint.hpp"
#include "support/RandomBytes.hpp"

namespace vantrel {
namespace {

using test::randomBytes;

TEST(BlockFingerprint, EqualBytesGiveEqualFingerprintsAndEveryFlippedBitChangesIt) {
    for (const size_t size : {size_t{1}, size_t{7}, size_t{8}, size_t{31}, size_t{32}, size_t{45}, size_t{65'536}}) {
        SCOPED_TRACE(size);
        const std::string block = randomBytes(size, static_cast<uint32_t>(size));
        const uint64_t print = BlockFingerprint::of(block.data(), block.size(), 7);
        // The same bytes at another address, not aligned to a word.
        const std::string shifted = "x" + block;
        EXPECT_EQ(BlockFingerprint::of(shifted.data() + 1, block.size(), 7), print);
        std::set<uint64_t> seen{print};
        for (size_t at = 0; at < size; at += (size > 64 ? 997 : 1))
            for (const int bit : {0, 7}) {
                std::string changed = block;
                changed[at] = static_cast<char>(changed[at] ^ (1 << bit));
                EXPECT_TRUE(seen.insert(BlockFingerprint::of(changed.data(), changed.size(), 7)).second)
                    << "byte " << at << " bit " << bit;
            }
        EXPECT_NE(BlockFingerprint::of(block.data(), block.size(), 8), print);
        EXPECT_NE(BlockFingerprint::of(block.data(), block.size() - 1, 7), print);
    }
    // Runs of zero bytes of different lengths are told apart by their length.
    const std::string zeros(64, '\0');
    std::set<uint64_t> lengths;
    for (size_t n = 0; n <= zeros.size(); ++n) lengths.insert(BlockFingerprint::of(zeros.data(), n, 0));
    EXPECT_EQ(lengths.size(), zeros.size() + 1);
}

}  // namespace
}  // namespace vantrel
