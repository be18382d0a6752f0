#include "platform/TextCase.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vantrel::TextCase {

std::string lowercased(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        const uint8_t lead = bytes[i];
        if (lead < 0x80) {
            // ASCII, by far the common case in paths and identifiers.
            out.push_back(lead >= 'A' && lead <= 'Z' ? static_cast<char>(lead + 32) : static_cast<char>(lead));
            ++i;
            continue;
        }
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            out.append(text.data() + start, static_cast<size_t>(i - start));
            continue;
        }
        const UChar32 lower = u_tolower(c);
        char encoded[U8_MAX_LENGTH];
        int32_t n = 0;
        UBool failed = false;
        U8_APPEND(reinterpret_cast<uint8_t*>(encoded), n, U8_MAX_LENGTH, lower, failed);
        if (failed) out.append(text.data() + start, static_cast<size_t>(i - start));
        else out.append(encoded, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace vantrel::TextCase
