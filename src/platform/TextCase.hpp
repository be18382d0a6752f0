#pragma once
// Letter case of text the way the user's file system compares names: Unicode-aware, per code point.

#include <string>
#include <string_view>

namespace vantrel::TextCase {

// `text` with every letter lower-cased (Unicode simple case mapping, so "Ä" becomes "ä"). Bytes that
// are not valid UTF-8 are kept exactly as they are, so no two different inputs that differ only in
// such bytes become equal.
std::string lowercased(std::string_view text);

}  // namespace vantrel::TextCase
