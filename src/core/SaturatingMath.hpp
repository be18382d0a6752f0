#pragma once
// Byte and count sums that stop at the ends of the 64-bit range instead of wrapping around: a total
// that cannot be represented must never turn into a small or negative number.

#include <cstdint>
#include <limits>

namespace vantrel {

inline int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace vantrel
