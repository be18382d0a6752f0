#pragma once
// Byte counts for people: decimal units (1 KB = 1,000 bytes) from KB to TB, the locale's decimal
// separator. All functions are safe to call from any thread.

#include <cstdint>
#include <string>

namespace vantrel::ByteSizeFormatter {

// File-style text in KB, MB, GB or TB: no fraction digits for KB, one for MB, two for GB and TB,
// trailing fraction zeros dropped; anything below 1,000,000 bytes (zero included) is shown in KB.
// 0 → "0 KB", 1,234,567 → "1.2 MB", 1,500,000,000 → "1.5 GB".
std::string format(int64_t bytes);
// Whole megabytes or gigabytes, rounded half to even without grouping (999.6 MB → "1000 MB");
// below one megabyte the text of `format`.
std::string formatRounded(int64_t bytes);
// One fraction digit followed by "%": 42 → "42.0%".
std::string formatPercent(double value);

// The same for an explicit locale identifier ("de_DE", "en_US_POSIX"), for callers that render for
// someone other than the current user, and for tests.
std::string format(int64_t bytes, const std::string& locale);
std::string formatRounded(int64_t bytes, const std::string& locale);
std::string formatPercent(double value, const std::string& locale);

}  // namespace vantrel::ByteSizeFormatter
