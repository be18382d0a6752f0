#pragma once
// Deterministic test content: the same size and seed always give the same bytes.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantrel::test {

std::string randomBytes(size_t size, uint32_t seed);

}  // namespace vantrel::test
