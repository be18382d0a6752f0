#pragma once
// Reading the small text files the kernel and the system keep under /proc, /sys and /etc in one go.

#include <cstddef>
#include <optional>
#include <string>

namespace vantrel::KernelText {

// What a file longer than the caller's limit gives.
enum class Overflow {
    refuse,     // nothing: a file that large is not the file the caller meant
    keepStart,  // its start: reading stops once at least `limit` bytes are in hand
};

// The text of the file at `path`; none when it cannot be opened or read (or, with
// Overflow::refuse, when it holds more than `limit` bytes).
std::optional<std::string> read(const std::string& path, std::size_t limit, Overflow overflow);

}  // namespace vantrel::KernelText
