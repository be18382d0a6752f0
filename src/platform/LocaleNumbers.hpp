#pragma once
// Numbers written the way the user's locale writes them (decimal separator, grouping, digits).

#include <memory>
#include <string>

namespace vantrel::LocaleNumbers {

// The locale the user chose for numbers, as a locale identifier ("de_DE", "en_GB"): the first of
// LC_ALL, LC_NUMERIC and LANG that is set; "C", "POSIX" or nothing at all mean "en_US_POSIX".
std::string userLocale();

// Formats with a fixed range of fraction digits, rounding half to even. Immutable once built and
// safe to use from any number of threads at once.
class Formatter {
public:
    Formatter(const std::string& locale, int minimumFractionDigits, int maximumFractionDigits, bool grouping);
    ~Formatter();
    Formatter(const Formatter&) = delete;
    Formatter& operator=(const Formatter&) = delete;

    // The text, or an empty text when the locale's formatter could not produce one.
    std::string format(double value) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::LocaleNumbers
