/*
 * Picks the user's number locale from the environment and formats doubles through ICU with a fixed
 * fraction-digit range, half-even rounding and optional grouping. Formatter builds its ICU
 * formatter once, in the constructor, and keeps it in Impl. If the locale id comes back bogus, the
 * formatter stays empty. format then returns an empty string, as it also does on any ICU failure.
 */
#include "platform/LocaleNumbers.hpp"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <cstdlib>
#include <optional>

namespace vantrel::LocaleNumbers {

std::string userLocale() {
    // Checked in POSIX precedence order. The first variable that is set and non-empty wins, even
    // when it only names C or POSIX, so the later ones are never consulted.
    for (const char* name : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || value[0] == '\0') continue;
        std::string id = value;
        // "de_DE.UTF-8@euro" → "de_DE": the code set and modifier say nothing about numbers.
        if (const auto cut = id.find_first_of(".@"); cut != std::string::npos) id.resize(cut);
        // An id that is empty after the cut (".UTF-8" gives ""), or that is C or POSIX, maps to
        // en_US_POSIX.
        if (id.empty() || id == "C" || id == "POSIX") return "en_US_POSIX";
        return id;
    }
    return "en_US_POSIX";
}

struct Formatter::Impl {
    std::optional<icu::number::LocalizedNumberFormatter> formatter;
};

Formatter::Formatter(const std::string& locale, int minimumFractionDigits, int maximumFractionDigits, bool grouping)
    : impl_(std::make_unique<Impl>()) {
    const icu::Locale loc = icu::Locale::createCanonical(locale.c_str());
    if (loc.isBogus()) return;
    impl_->formatter = icu::number::NumberFormatter::withLocale(loc)
                           .precision(icu::number::Precision::minMaxFraction(minimumFractionDigits, maximumFractionDigits))
                           .roundingMode(UNUM_ROUND_HALFEVEN)
                           .grouping(grouping ? UNUM_GROUPING_AUTO : UNUM_GROUPING_OFF);
}

Formatter::~Formatter() = default;

std::string Formatter::format(double value) const {
    if (!impl_->formatter) return {};
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = impl_->formatter->formatDouble(value, status).toString(status);
    if (U_FAILURE(status)) return {};
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace vantrel::LocaleNumbers
