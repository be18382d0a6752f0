/*
 * Produces valid UTF-8 from arbitrary bytes by copying well-formed sequences unchanged and
 * replacing each ill-formed subpart with one fixed three-byte sequence. appendUTF8 separately
 * encodes one code point into one to four bytes.
 */
#include "platform/UnicodeText.hpp"

#include <unicode/utf8.h>

namespace vantrel::UnicodeText {

std::string replacingInvalidUTF8(std::string_view bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    std::string out;
    out.reserve(bytes.size());
    int32_t i = 0;
    while (i < length) {
        // Bytes below 0x80 are complete one-byte characters, so they skip the decoder.
        if (data[i] < 0x80) {
            out.push_back(static_cast<char>(data[i++]));
            continue;
        }
        const int32_t start = i;
        UChar32 c = 0;
        // ICU's macro consumes exactly one maximal ill-formed subpart when the sequence is bad.
        U8_NEXT(data, i, length, c);
        // A negative c marks an ill-formed sequence, and i has already moved past it, so the walk
        // cannot stall on a bad byte.
        if (c < 0) out += "\xEF\xBF\xBD";
        else out.append(bytes.data() + start, static_cast<size_t>(i - start));
    }
    return out;
}

// Picks the length from the value's size: 0xE9 is below 0x800, so it becomes 0xC0|(0xE9>>6) =
// 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
void appendUTF8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace vantrel::UnicodeText
