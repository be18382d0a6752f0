#pragma once
// Text that must be valid UTF-8 before it is shown or encoded (JSON output, reports), made from
// bytes that may not be: names on Linux, strings in property lists written by other programs.

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::UnicodeText {

// `bytes` with every ill-formed UTF-8 part replaced by U+FFFD (one per maximal ill-formed
// subpart, as Unicode recommends); valid text comes back unchanged.
std::string replacingInvalidUTF8(std::string_view bytes);

// Appends the UTF-8 bytes of the code point `code` (at most U+10FFFF; the caller has decided that it
// is one to write).
void appendUTF8(std::string& out, uint32_t code);

}  // namespace vantrel::UnicodeText
