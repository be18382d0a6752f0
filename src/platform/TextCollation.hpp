#pragma once
// Ordering of names as the user's language sorts them, letter case ignored ("apple" < "Banana" <
// "cherry"; "Émile" between "Eagle" and "Fig" in most languages). Lists shown to the user sort with it.

#include <string_view>

namespace vantrel::TextCollation {

// Negative, zero or positive as `a` sorts before, with or after `b` under the user's locale (the
// first of LC_ALL, LC_COLLATE and LANG that is set), case ignored. Bytes that are not valid UTF-8
// still order consistently. Safe to call from any thread.
int compareIgnoringCase(std::string_view a, std::string_view b);
inline bool lessIgnoringCase(std::string_view a, std::string_view b) { return compareIgnoringCase(a, b) < 0; }

}  // namespace vantrel::TextCollation
