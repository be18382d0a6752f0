#pragma once
// Text with the ASCII white space around it removed (space, tab, line feed, carriage return,
// vertical tab, form feed): what tool output and small setting files are trimmed of before use.

#include <string>
#include <string_view>

namespace vantrel {

inline std::string trimmedWhitespace(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\v\f";
    const auto start = text.find_first_not_of(blanks);
    if (start == std::string_view::npos) return {};
    return std::string(text.substr(start, text.find_last_not_of(blanks) - start + 1));
}

}  // namespace vantrel
