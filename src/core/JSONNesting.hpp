#pragma once
// A look at how deeply a JSON text nests before anything parses it: a body of a million brackets
// is refused in one pass over its bytes instead of costing the parser memory and time.

#include <string_view>

namespace vantrel::JSONNesting {

// Whether arrays and objects in `text` open more than `limit` levels deep. Brackets inside strings
// (escaped quotes included) do not count; the text need not be valid JSON.
bool nestsDeeperThan(std::string_view text, int limit);

}  // namespace vantrel::JSONNesting
