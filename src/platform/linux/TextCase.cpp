/*
 * Lowercases UTF-8 text one code point at a time and orders strings with an ICU collator that is
 * chosen from the locale environment variables and built once. The comparison ignores letter case
 * but not accents. It falls back to comparing lowercased text when no collator exists or a
 * comparison fails. Malformed UTF-8 never stops lowercasing: such bytes pass through unchanged.
 */
#include "platform/TextCase.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdlib>
#include <memory>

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
        // U8_NEXT moves i past an ill-formed sequence and sets c negative; those bytes, such as a
        // lone 0xFF, are copied as they are.
        if (c < 0) {
            out.append(text.data() + start, static_cast<size_t>(i - start));
            continue;
        }
        // This is a simple one-to-one mapping, so "Ä" (C3 84) becomes "ä" (C3 A4).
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

namespace {

std::string collationLocale() {
    for (const char* name : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || value[0] == '\0') continue;
        std::string id = value;
        // The encoding and modifier are cut off, so "de_DE.UTF-8@euro" becomes "de_DE"; the first
        // variable that is set and non-empty decides, even when it names C.
        if (const auto cut = id.find_first_of(".@"); cut != std::string::npos) id.resize(cut);
        if (id.empty() || id == "C" || id == "POSIX") return "root";
        return id;
    }
    return "root";
}

// Built once; a collator is safe to use from many threads for comparisons.
const icu::Collator* sharedCollator() {
    static const std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> made(
            icu::Collator::createInstance(icu::Locale::createCanonical(collationLocale().c_str()), status));
        // An unusable locale falls back to the root order; if that fails too, the pointer stays
        // null for the life of the program.
        if (U_FAILURE(status) || !made) {
            status = U_ZERO_ERROR;
            made.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
            if (U_FAILURE(status)) made.reset();
        }
        // Secondary strength: base letters and accents count, letter case does not.
        if (made) made->setStrength(icu::Collator::SECONDARY);
        return made;
    }();
    return collator.get();
}

}  // namespace

int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
    if (const icu::Collator* collator = sharedCollator()) {
        UErrorCode status = U_ZERO_ERROR;
        const auto result = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                                  icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
        if (U_SUCCESS(status)) return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
    }
    // No collator at all: lower-cased code-point order is the closest plain rule.
    const std::string la = lowercased(a), lb = lowercased(b);
    // This is byte order of the lowercased strings, which for UTF-8 matches code-point order.
    return la < lb ? -1 : la > lb ? 1 : 0;
}

}  // namespace vantrel::TextCase
