/*
 * Turns byte counts and percentages into text for the current user's locale or a named one.
 * `format` picks a decimal unit from the count's size, bumps it up when rounding would show 1,000
 * of that unit, and renders the value through a locale formatter chosen by the unit's fraction
 * digits. When that formatter returns an empty string, plain `fmt` text with trailing fraction
 * zeros trimmed is used instead. The user-locale formatters are built once and shared, while each
 * call given a named locale builds its own. `formatRounded` defers to `format` below one megabyte
 * and otherwise prints whole megabytes or gigabytes.
 */
#include "core/ByteSizeFormatter.hpp"

#include <array>
#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "platform/LocaleNumbers.hpp"

namespace vantrel::ByteSizeFormatter {

namespace {

// `bytes` is the size of one unit and also the count from which that unit is chosen;
// `fractionDigits` selects the formatter in `byDigits`.
struct Unit {
    const char* name;
    double bytes;
    int fractionDigits;
};
// Counts under 1,000 bytes also land on KB, because the search starts at index 0 and only moves
// up.
constexpr std::array<Unit, 4> units{{{"KB", 1e3, 0}, {"MB", 1e6, 1}, {"GB", 1e9, 2}, {"TB", 1e12, 2}}};

// One formatter per unit's fraction digits, all for one locale.
struct ByteCountFormatter {
    explicit ByteCountFormatter(const std::string& locale)
        : byDigits{std::make_unique<LocaleNumbers::Formatter>(locale, 0, 0, true),
                   std::make_unique<LocaleNumbers::Formatter>(locale, 0, 1, true),
                   std::make_unique<LocaleNumbers::Formatter>(locale, 0, 2, true)} {}
    // Indexed by a unit's `fractionDigits`, so only the values 0, 1 and 2 are valid.
    std::array<std::unique_ptr<LocaleNumbers::Formatter>, 3> byDigits;
};

// The shared formatter of the current user's locale, built once (thread-safe static initialisation).
const ByteCountFormatter& sharedFormatter() {
    static const ByteCountFormatter formatter(LocaleNumbers::userLocale());
    return formatter;
}

// With digits 1, 999.96 becomes 9999.6, rounds to 10000 and comes back as 1000.0.
double roundedTo(double value, int digits) {
    const double scale = std::pow(10.0, digits);
    // nearbyint rounds half to even in the default rounding mode.
    return std::nearbyint(value * scale) / scale;
}

std::string plainNumber(double value, int fractionDigits) {
    return fmt::format("{:.{}f}", value, fractionDigits);
}

std::string formatWith(const ByteCountFormatter& formatter, int64_t bytes) {
    // The unit is chosen from the absolute value, so -2,500,000 picks MB like 2,500,000 does; the
    // sign stays in `value` below.
    const double magnitude = std::fabs(static_cast<double>(bytes));
    size_t index = 0;
    while (index + 1 < units.size() && magnitude >= units[index + 1].bytes) ++index;
    // A count that rounds up to 1,000 of its unit reads better as 1 of the next one
    // (999,999 bytes is "1 MB", not "1,000 KB").
    while (index + 1 < units.size() &&
           roundedTo(magnitude / units[index].bytes, units[index].fractionDigits) >= 1000.0)
        ++index;
    // For 999,960,000 bytes the first loop stops at MB (999.96), which rounds to 1000.0 at one
    // digit, so the unit becomes GB and 0.99996 is shown with two digits.
    const Unit& unit = units[index];
    const double value = static_cast<double>(bytes) / unit.bytes;
    std::string number = formatter.byDigits[static_cast<size_t>(unit.fractionDigits)]->format(value);
    // An empty string means the locale formatter produced nothing, so the number is rebuilt
    // without locale grouping or separators.
    if (number.empty()) {
        number = plainNumber(roundedTo(value, unit.fractionDigits), unit.fractionDigits);
        // Drop trailing fraction zeros like the locale formatter does.
        if (number.find('.') != std::string::npos) {
            while (number.back() == '0') number.pop_back();
            // "2.50" becomes "2.5" and "2.00" becomes "2". The '.' check keeps the zeros of a
            // whole number such as "100".
            if (number.back() == '.') number.pop_back();
        }
    }
    return number + " " + unit.name;
}

std::string wholeNumber(double value, const std::string& locale) {
    const LocaleNumbers::Formatter formatter(locale, 0, 0, false);
    std::string text = formatter.format(value);
    // This fallback rounds half to even, so 999.5 gives "1000".
    if (text.empty()) text = plainNumber(std::nearbyint(value), 0);
    return text;
}

// With `shared` set, counts under one megabyte reuse the cached user-locale formatters; with null,
// `format` builds formatters for `locale`. For 999,600,000 bytes, `gigabytes` is 0.9996, so the
// result is whole megabytes: "1000 MB".
std::string roundedWith(int64_t bytes, const std::string& locale, const ByteCountFormatter* shared) {
    const double megabytes = static_cast<double>(bytes) / 1'000'000.0;
    if (megabytes < 1) return shared ? formatWith(*shared, bytes) : format(bytes, locale);
    const double gigabytes = megabytes / 1'000.0;
    if (gigabytes < 1) return wholeNumber(megabytes, locale) + " MB";
    return wholeNumber(gigabytes, locale) + " GB";
}

}  // namespace

std::string format(int64_t bytes) { return formatWith(sharedFormatter(), bytes); }

std::string format(int64_t bytes, const std::string& locale) {
    const ByteCountFormatter formatter(locale);
    return formatWith(formatter, bytes);
}

std::string formatRounded(int64_t bytes) { return roundedWith(bytes, LocaleNumbers::userLocale(), &sharedFormatter()); }

// Passing null makes sub-megabyte counts build fresh formatters for `locale` rather than use the
// user's.
std::string formatRounded(int64_t bytes, const std::string& locale) { return roundedWith(bytes, locale, nullptr); }

std::string formatPercent(double value) { return formatPercent(value, LocaleNumbers::userLocale()); }

std::string formatPercent(double value, const std::string& locale) {
    // Minimum and maximum are both one fraction digit, so 42 keeps its ".0"; the fallback below
    // keeps it too.
    const LocaleNumbers::Formatter formatter(locale, 1, 1, false);
    std::string text = formatter.format(value);
    if (text.empty()) text = plainNumber(value, 1);
    return text + "%";
}

}  // namespace vantrel::ByteSizeFormatter
