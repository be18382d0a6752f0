#pragma once
// Letter case of text the way the user's file system compares names: Unicode-aware, per code point.

#include <string>
#include <string_view>

namespace vantrel::TextCase {

// `text` with every letter lower-cased (Unicode simple case mapping, so "Ä" becomes "ä"). Bytes that
// are not valid UTF-8 are kept exactly as they are, so no two different inputs that differ only in
// such bytes become equal.
std::string lowercased(std::string_view text);

// Orders two texts the way a list shown to the user is sorted: by the collation of the user's
// locale (the first of LC_ALL, LC_COLLATE and LANG; "C" and "POSIX" mean the root collation), with
// letter case ignored but accents kept. Answers a negative number, 0 or a positive number. Texts
// the collator calls equal fall back to nothing further: callers that need a total order add their
// own tie-breaker.
int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);

}  // namespace vantrel::TextCase
