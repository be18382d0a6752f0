/*
 * One mt19937 seeded with seed fills four bytes per draw, then one draw per leftover byte; size 10
 * takes two word draws and two byte draws.
 */
#include "support/RandomBytes.hpp"

#include <cstring>
#include <random>

namespace vantrel::test {

std::string randomBytes(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    std::mt19937 random(seed);
    for (size_t i = 0; i + 4 <= size; i += 4) {
        const uint32_t v = random();
        std::memcpy(out.data() + i, &v, 4);
    }
    for (size_t i = size - size % 4; i < size; ++i) out[i] = static_cast<char>(random());
    return out;
}

}  // namespace vantrel::test
