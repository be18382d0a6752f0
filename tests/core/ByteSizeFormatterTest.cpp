/*
 * Tests ByteSizeFormatter's byte-size text: decimal units from KB to TB in steps of 1000, a number
 * of fraction digits that depends on the unit, half-to-even rounding and locale-specific
 * separators. They also cover formatRounded's whole units and formatPercent's single fraction
 * digit. Most cases pass the fixed en_US_POSIX locale so the expected text does not depend on the
 * machine. One test reads the locale variables itself to choose its expectation. The last sets,
 * checks and restores those variables to show how LocaleNumbers::userLocale ranks them.
 */
#include "core/ByteSizeFormatter.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/LocaleNumbers.hpp"

namespace vantrel {
namespace {

// Dot as decimal separator and no digit grouping.
constexpr const char* kPosix = "en_US_POSIX";

// KB is the smallest unit, so 1 byte reads "0 KB"; KB shows no fraction digits, MB one, GB and TB
// two, and trailing zeros are dropped.
TEST(ByteSizeFormat, ChoosesTheUnitAndItsFractionDigits) {
    struct Case {
        int64_t bytes;
        const char* text;
    };
    // 999,999 bytes is 999.999 KB, which rounds to 1000 KB and moves up to "1 MB"; 1,250,000 is
    // 1.25 MB, which ties to the even 1.2.
    const Case cases[] = {
        {0, "0 KB"},
        {1, "0 KB"},
        {499, "0 KB"},
        {999, "1 KB"},
        {12'345, "12 KB"},
        {999'499, "999 KB"},
        {999'999, "1 MB"},  // rounds to 1,000 KB, which reads as 1 MB
        {1'000'000, "1 MB"},
        {1'234'567, "1.2 MB"},
        {1'250'000, "1.2 MB"},  // half to even
        {1'350'000, "1.4 MB"},
        {10'000'000, "10 MB"},
        {999'999'999, "1 GB"},
        {1'500'000'000, "1.5 GB"},
        {1'234'567'890, "1.23 GB"},
        {2'000'000'000, "2 GB"},
        {1'234'567'890'123, "1.23 TB"},
        {5'000'000'000'000'000, "5000 TB"},  // nothing above TB; the POSIX locale does not group
        {-1'500'000, "-1.5 MB"},
    };
    for (const auto& c : cases) EXPECT_EQ(ByteSizeFormatter::format(c.bytes, kPosix), c.text) << c.bytes;
}

TEST(ByteSizeFormat, UsesTheLocaleDecimalSeparatorAndGrouping) {
    EXPECT_EQ(ByteSizeFormatter::format(1'234'567, "de_DE"), "1,2 MB");
    // de_DE groups thousands with a dot, and TB is the top unit, so 5000 TB is written out in
    // full.
    EXPECT_EQ(ByteSizeFormatter::format(5'000'000'000'000'000, "de_DE"), "5.000 TB");
    EXPECT_EQ(ByteSizeFormatter::format(1'500'000'000, "fr_FR"), "1,5 GB");
    EXPECT_EQ(ByteSizeFormatter::format(1'234'567, "en_GB"), "1.2 MB");
    EXPECT_EQ(ByteSizeFormatter::format(5'000'000'000'000'000, "en_US"), "5,000 TB");
    // formatRounded never groups digits, even in en_US.
    EXPECT_EQ(ByteSizeFormatter::formatRounded(1'234'000'000'000, "en_US"), "1234 GB");
    EXPECT_EQ(ByteSizeFormatter::formatPercent(42.5, "de_DE"), "42,5%");
    // An identifier the locale data does not know still gives digits and a separator.
    EXPECT_EQ(ByteSizeFormatter::format(1'234'567, "xx_YY"), "1.2 MB");
    // The shared formatter follows the user's locale, read here from the environment the way the C
    // library ranks it (LC_ALL, LC_NUMERIC, LANG), with the text each known locale must give.
    std::string locale;
    // The first non-empty variable wins, in the order LC_ALL, LC_NUMERIC, LANG.
    for (const char* name : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            locale = value;
            break;
        }
    }
    // Cuts off the codeset and modifier, for example "de_DE.UTF-8" becomes "de_DE".
    locale = locale.substr(0, locale.find_first_of(".@"));
    std::string expected;
    // rfind with start position 0 only matches at the front, so this is a prefix test.
    if (locale.empty() || locale == "C" || locale == "POSIX" || locale.rfind("en_", 0) == 0) expected = "1.2 MB";
    else if (locale.rfind("de_", 0) == 0 || locale.rfind("fr_", 0) == 0) expected = "1,2 MB";
    else GTEST_SKIP() << "no fixed expectation for the locale " << locale;
    // No locale argument: the shared formatter's own locale is used.
    EXPECT_EQ(ByteSizeFormatter::format(1'234'567), expected);
}

// Whole units rounded half to even: 1.5 MB gives 2, 2.5 MB gives 2, 3.5 GB gives 4. 999,600,000
// bytes rounds to 1000 MB and stays in MB, unlike format.
TEST(ByteSizeFormatRounded, RoundsWholeUnitsHalfToEvenWithoutGrouping) {
    struct Case {
        int64_t bytes;
        const char* text;
    };
    const Case cases[] = {
        {999'999, "1 MB"},  // below a megabyte: the plain format
        {500'000, "500 KB"},
        {1'000'000, "1 MB"},
        {1'500'000, "2 MB"},
        {2'500'000, "2 MB"},
        {999'600'000, "1000 MB"},
        {1'000'000'000, "1 GB"},
        {2'500'000'000, "2 GB"},
        {3'500'000'000, "4 GB"},
        {1'234'000'000'000, "1234 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(ByteSizeFormatter::formatRounded(c.bytes, kPosix), c.text) << c.bytes;
    // Below one megabyte, and for negative sizes, formatRounded gives format's text.
    EXPECT_EQ(ByteSizeFormatter::formatRounded(999'999, kPosix), ByteSizeFormatter::format(999'999, kPosix));
    EXPECT_EQ(ByteSizeFormatter::formatRounded(-5'000'000, kPosix), ByteSizeFormatter::format(-5'000'000, kPosix));
}

// Always exactly one fraction digit, even for whole numbers; there is no upper clamp at 100, and a
// negative sign is kept.
TEST(ByteSizeFormatPercent, HasExactlyOneFractionDigit) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {{42, "42.0%"}, {0, "0.0%"}, {99.94, "99.9%"}, {12.25, "12.2%"}, {12.35, "12.4%"},
                          {100, "100.0%"}, {1234.5, "1234.5%"}, {-3.0, "-3.0%"}};
    for (const auto& c : cases) EXPECT_EQ(ByteSizeFormatter::formatPercent(c.value, kPosix), c.text) << c.value;
}

TEST(LocaleNumbersEnvironment, ReadsTheNumberLocaleFromTheEnvironment) {
    // getenv pointers can become invalid after setenv or unsetenv, so the values are copied into
    // strings before any change is made.
    const char* saved[3];
    const char* names[3] = {"LC_ALL", "LC_NUMERIC", "LANG"};
    std::string copies[3];
    for (int i = 0; i < 3; ++i) {
        saved[i] = std::getenv(names[i]);
        if (saved[i]) copies[i] = saved[i];
    }
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_NUMERIC");
    ::unsetenv("LANG");
    // With none of the three variables set, the POSIX fallback is used.
    EXPECT_EQ(LocaleNumbers::userLocale(), "en_US_POSIX");
    ::setenv("LANG", "de_DE.UTF-8", 1);
    EXPECT_EQ(LocaleNumbers::userLocale(), "de_DE");
    ::setenv("LC_NUMERIC", "fr_FR@euro", 1);
    // LC_NUMERIC outranks LANG, and the "@euro" modifier is removed.
    EXPECT_EQ(LocaleNumbers::userLocale(), "fr_FR");
    ::setenv("LC_ALL", "C.UTF-8", 1);
    // LC_ALL outranks both, and "C" with a codeset still maps to the POSIX fallback.
    EXPECT_EQ(LocaleNumbers::userLocale(), "en_US_POSIX");
    // Puts each variable back as it was, or unsets it if it was not set.
    for (int i = 0; i < 3; ++i) {
        if (saved[i]) ::setenv(names[i], copies[i].c_str(), 1);
        else ::unsetenv(names[i]);
    }
}

}  // namespace
}  // namespace vantrel
