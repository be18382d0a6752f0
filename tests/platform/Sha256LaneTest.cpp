// SHA-256 lanes give the digest library's digests whatever the lengths, the way the bytes are cut
// into pieces and the lane they are hashed alongside: across the 55/56/64-byte padding edges, with
// a partial block waiting from an earlier piece, with inputs of different lengths fed together, and
// after finish() starts a lane over. Both engines run through the same cases, so on a processor
// with SHA instructions the interleaved code is checked against the library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Sha256Lane.hpp"
#include "support/RandomBytes.hpp"

namespace vantrel {
namespace {

using test::randomBytes;

std::string hexOf(const std::optional<Sha256::Digest>& digest) { return digest ? Sha256::hex(*digest) : "failed"; }

const std::vector<size_t> lengths = {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 4113, (1 << 20) + 5};

class Sha256LaneTest : public ::testing::TestWithParam<Sha256Lane::Engine> {};

TEST_P(Sha256LaneTest, GivesTheLibrarysDigestForEveryLengthAndWayOfCuttingTheInput) {
    // A published digest first, so that the library itself is not the only witness.
    Sha256Lane known(GetParam());
    known.update("abc", 3);
    EXPECT_EQ(hexOf(known.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    for (const size_t length : lengths) {
        const std::string data = randomBytes(length, static_cast<uint32_t>(length) + 1);
        const std::string expected = Sha256::hexDigest(data);
        for (const size_t piece : {size_t{1} << 30, size_t{1}, size_t{7}, size_t{64}, size_t{100}}) {
            SCOPED_TRACE(testing::Message() << "length " << length << ", pieces of " << piece);
            if (piece == 1 && length > 5000) continue;
            Sha256Lane lane(GetParam());
            for (size_t at = 0; at < length; at += piece) lane.update(data.data() + at, std::min(piece, length - at));
            EXPECT_EQ(hexOf(lane.finish()), expected);
            // finish() starts the lane over.
            lane.update(data.data(), data.size());
            EXPECT_EQ(hexOf(lane.finish()), expected);
        }
    }
}

TEST_P(Sha256LaneTest, LanesFedTogetherGiveEachTheirOwnDigest) {
    struct Case {
        size_t first, second;  // input lengths
        size_t lead;           // bytes fed to the first lane alone before, so a partial block waits
        size_t piece;          // bytes fed to each lane per updateBoth
    };
    const Case cases[] = {
        {1 << 20, 1 << 20, 0, 1 << 20},  // equal whole chunks, as the duplicate search feeds them
        {1 << 20, (1 << 20) - 3, 0, 65'536},
        {5000, 64, 0, 5000},  // one input ends long before the other
        {4113, 4113, 13, 1024},
        {129, 55, 1, 50},
        {0, 1000, 0, 300},
        {640, 640, 63, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " and " << c.second << ", lead " << c.lead << ", pieces of "
                                        << c.piece);
        const std::string a = randomBytes(c.first, 11);
        const std::string b = randomBytes(c.second, 12);
        Sha256Lane first(GetParam()), second(GetParam());
        const size_t lead = std::min(c.lead, a.size());
        first.update(a.data(), lead);
        size_t x = lead, y = 0;
        while (x < a.size() || y < b.size()) {
            const size_t nx = std::min(c.piece, a.size() - x), ny = std::min(c.piece, b.size() - y);
            EXPECT_TRUE(Sha256Lane::updateBoth(first, a.data() + x, nx, second, b.data() + y, ny));
            x += nx;
            y += ny;
        }
        EXPECT_EQ(hexOf(first.finish()), Sha256::hexDigest(a));
        EXPECT_EQ(hexOf(second.finish()), Sha256::hexDigest(b));
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, Sha256LaneTest,
                         ::testing::Values(Sha256Lane::Engine::fastest, Sha256Lane::Engine::library),
                         [](const auto& info) {
                             return std::string(info.param == Sha256Lane::Engine::fastest ? "Fastest" : "Library");
                         });

}  // namespace
}  // namespace vantrel
