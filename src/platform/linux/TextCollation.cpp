#include "platform/TextCollation.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace vantrel::TextCollation {
namespace {

std::string collationLocale() {
    for (const char* name : {"LC_ALL", "LC_COLLATE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0') continue;
        std::string text(value);
        // The C locale sorts by the language-neutral root order, not by byte values.
        if (text == "C" || text == "POSIX" || text.starts_with("C.")) return "root";
        return text.substr(0, text.find('.'));
    }
    return "root";
}

// One collator, made on first use; ICU collators may be used from several threads once built.
const icu::Collator* sharedCollator() {
    static std::once_flag once;
    static std::unique_ptr<icu::Collator> collator;
    std::call_once(once, [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(icu::Locale(collationLocale().c_str()), status));
        if (U_FAILURE(status) || !made) {
            status = U_ZERO_ERROR;
            made.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
            if (U_FAILURE(status)) made.reset();
        }
        // Secondary strength: accents count, letter case does not.
        if (made) made->setStrength(icu::Collator::SECONDARY);
        collator = std::move(made);
    });
    return collator.get();
}

}  // namespace

int compareIgnoringCase(std::string_view a, std::string_view b) {
    if (const icu::Collator* collator = sharedCollator()) {
        UErrorCode status = U_ZERO_ERROR;
        const UCollationResult result = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                                              icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
        if (U_SUCCESS(status)) return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
    }
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

}  // namespace vantrel::TextCollation
