// The old-style text property-list format: quoted and unquoted strings, <hex data>, arrays
// ( a, b ) and dictionaries { key = value; }, with // and /* */ comments. A top level of
// `key = value;` pairs without braces (the strings-file form) reads as a dictionary.
// The parser is iterative over siblings and recursive only in nesting, which is bounded.

#include <cstdint>

#include "platform/PropertyList.hpp"
#include "platform/UnicodeText.hpp"

namespace vantrel::plist {

namespace {

// Bounds the recursion: parseValue fails once depth exceeds 512, and every array item or
// dictionary value is parsed one level deeper than its container.
constexpr int maximumDepth = 512;

class OldStyleParser {
public:
    explicit OldStyleParser(std::string_view text) : text_(text) {
        // A UTF-8 byte-order mark carries no content.
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    }

    // Reads the whole text as one value, or as the strings-file form when a leading string is
    // followed by '='. Any trailing text other than white space and comments is an error.
    Expected<Value> parseDocument() {
        if (!skipSpace()) return failure();
        if (atEnd()) return fail("it is empty");
        const size_t start = pos_;
        // The line is saved together with the position so that a rewind for the strings-file form
        // also rewinds the line count used in error messages.
        startLine_ = line_;
        auto first = parseValue(0);
        if (!first) return first;
        if (!skipSpace()) return failure();
        // Only a string can be a key, so a dictionary, array or data value followed by '=' falls
        // through to the trailing-text error.
        if (!atEnd() && peek() == '=' && first->asString()) {
            // The strings-file form: the whole text is the inside of a dictionary.
            pos_ = start;
            line_ = startLine_;
            Dictionary dict;
            if (!parseDictionaryBody(dict, 0, /*closing*/ 0)) return failure();
            return Value(std::move(dict));
        }
        if (!atEnd()) return fail("unexpected text after the value");
        return first;
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
    int line_ = 1;
    int startLine_ = 1;
    // The first error recorded. Later fail calls keep it, so the message names the innermost cause
    // and not an outer one reacting to it.
    std::optional<Error> error_;

    bool atEnd() const { return pos_ >= text_.size(); }
    // Callers must check atEnd first, because this reads text_ without a bounds check.
    char peek() const { return text_[pos_]; }

    // Callers that only got false back, from skipSpace or parseDictionaryBody, use this to fetch
    // the recorded error. The generic message is a fallback for when nothing was recorded.
    Error failure() const { return error_ ? *error_ : Error::message("The property list could not be read.", 3840); }
    Error fail(const std::string& why) {
        if (!error_)
            error_ = Error::message("The old-style property list could not be read: " + why + " on line " +
                                        std::to_string(line_) + ".",
                                    3840);
        return *error_;
    }

    // Skips white space and comments; false (with an error) for a comment that never ends.
    bool skipSpace() {
        while (!atEnd()) {
            const char c = peek();
            if (c == '\n') {
                ++line_;
                ++pos_;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
                while (!atEnd() && peek() != '\n') ++pos_;
            } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
                const size_t close = text_.find("*/", pos_ + 2);
                if (close == std::string_view::npos) {
                    fail("a comment is not closed");
                    return false;
                }
                // Line feeds inside a block comment are counted so that later error messages still
                // name the right line.
                for (size_t i = pos_; i < close; ++i)
                    if (text_[i] == '\n') ++line_;
                pos_ = close + 2;
            } else {
                break;
            }
        }
        return true;
    }

    static bool isUnquotedCharacter(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
               c == '/' || c == ':' || c == '.' || c == '-';
    }

    // Returns -1 for any character that is not a hex digit. Callers treat that as "stop" or
    // "reject".
    static int hexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // \Uxxxx escapes of UTF-16 units; a high surrogate joins the low one that follows it.
    std::optional<uint32_t> readUnicodeEscape() {
        uint32_t unit = 0;
        int digits = 0;
        while (digits < 4 && !atEnd() && hexValue(peek()) >= 0) {
            unit = unit * 16 + static_cast<uint32_t>(hexValue(peek()));
            ++pos_;
            ++digits;
        }
        if (digits == 0) return std::nullopt;
        return unit;
    }

    // The string may open with either ' or ", and only the same character closes it. Raw line
    // feeds inside it are kept and counted.
    Expected<std::string> parseQuoted() {
        const char quote = peek();
        ++pos_;
        std::string out;
        // A high surrogate from a \U escape waits for the low one that completes it; 0 when none waits.
        uint32_t pendingHigh = 0;
        // A high surrogate that is not followed directly by a low-surrogate escape becomes U+FFFD.
        // For this reason every other kind of character, and the closing quote, flushes it first.
        auto flushHigh = [&] {
            if (pendingHigh != 0) UnicodeText::appendUTF8(out, 0xFFFD);
            pendingHigh = 0;
        };
        for (;;) {
            if (atEnd()) return fail("a quoted string is not closed");
            char c = peek();
            if (c == quote) {
                ++pos_;
                flushHigh();
                // Raw bytes of the file that are not UTF-8 become U+FFFD, as in the other formats.
                return UnicodeText::replacingInvalidUTF8(out);
            }
            if (c != '\\') {
                flushHigh();
                if (c == '\n') ++line_;
                out += c;
                ++pos_;
                continue;
            }
            ++pos_;
            if (atEnd()) return fail("a quoted string is not closed");
            c = peek();
            ++pos_;
            if (c == 'U' || c == 'u') {
                auto unit = readUnicodeEscape();
                if (!unit) return fail("a \\U escape has no hexadecimal digits");
                if (*unit >= 0xD800 && *unit <= 0xDBFF) {
                    flushHigh();
                    pendingHigh = *unit;
                } else if (*unit >= 0xDC00 && *unit <= 0xDFFF) {
                    if (pendingHigh != 0) {
                        // Worked example: \UD83D\UDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                        // 0x1F600.
                        UnicodeText::appendUTF8(out, 0x10000 + ((pendingHigh - 0xD800) << 10) + (*unit - 0xDC00));
                        pendingHigh = 0;
                    } else {
                        // A low surrogate without a waiting high one cannot form a character, so
                        // it becomes U+FFFD.
                        UnicodeText::appendUTF8(out, 0xFFFD);
                    }
                } else {
                    flushHigh();
                    UnicodeText::appendUTF8(out, *unit);
                }
                continue;
            }
            flushHigh();
            switch (c) {
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'v': out += '\v'; break;
            case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
                // Up to three octal digits; values above 0x7F are taken as Latin-1 characters.
                uint32_t v = static_cast<uint32_t>(c - '0');
                // Worked example: "\101" gives 1, then 1*8+0 = 8, then 8*8+1 = 65, which is 'A'.
                // "\351" gives 233, which is written as the UTF-8 encoding of U+00E9.
                for (int i = 0; i < 2 && !atEnd() && peek() >= '0' && peek() <= '7'; ++i, ++pos_)
                    v = v * 8 + static_cast<uint32_t>(peek() - '0');
                UnicodeText::appendUTF8(out, v & 0xFF);
                break;
            }
            // A backslash at the end of a line keeps the line feed and still advances the line
            // count.
            case '\n':
                ++line_;
                out += '\n';
                break;
            default:
                // \" \' \\ and any other escaped character stand for themselves.
                out += c;
                break;
            }
        }
    }

    // Hex digits may be separated by white space and comments. Two digits make one byte, the first
    // being the high nibble, so "<0a Ff>" gives the bytes 0x0A and 0xFF. A digit left without its
    // partner before '>' is rejected.
    Expected<Value> parseData() {
        ++pos_;  // '<'
        Data bytes;
        int high = -1;
        for (;;) {
            if (!skipSpace()) return failure();
            if (atEnd()) return fail("a data value is not closed");
            const char c = peek();
            if (c == '>') {
                ++pos_;
                if (high >= 0) return fail("a data value has an odd number of hexadecimal digits");
                return Value(std::move(bytes));
            }
            const int v = hexValue(c);
            if (v < 0) return fail(std::string("a data value holds the character '") + c + "'");
            ++pos_;
            if (high < 0) {
                high = v;
            } else {
                bytes.push_back(static_cast<uint8_t>(high * 16 + v));
                high = -1;
            }
        }
    }

    // A comma after the last item is accepted, so "(a, b,)" has two items. A leading comma fails,
    // because ',' cannot start a value.
    Expected<Value> parseArray(int depth) {
        ++pos_;  // '('
        Array out;
        for (;;) {
            if (!skipSpace()) return failure();
            if (atEnd()) return fail("an array is not closed");
            if (peek() == ')') {
                ++pos_;
                return Value(std::move(out));
            }
            auto item = parseValue(depth + 1);
            if (!item) return item;
            out.push_back(std::move(*item));
            if (!skipSpace()) return failure();
            if (atEnd()) return fail("an array is not closed");
            if (peek() == ',') {
                ++pos_;
            } else if (peek() != ')') {
                return fail("array elements must be separated by ','");
            }
        }
    }

    // The pairs of a dictionary up to `closing` ('}' or, for the strings-file form, the end of text).
    bool parseDictionaryBody(Dictionary& dict, int depth, char closing) {
        // With closing equal to 0, reaching the end of the text is the normal way out, and a stray
        // '}' fails as an unexpected character.
        for (;;) {
            if (!skipSpace()) return false;
            if (atEnd()) {
                if (closing == 0) return true;
                fail("a dictionary is not closed");
                return false;
            }
            if (closing != 0 && peek() == closing) {
                ++pos_;
                return true;
            }
            // Keys are always strings, quoted or unquoted. A dictionary or array in key position
            // fails here.
            auto key = parseString();
            if (!key) return false;
            if (!skipSpace()) return false;
            if (atEnd() || peek() != '=') {
                fail("a dictionary key must be followed by '='");
                return false;
            }
            ++pos_;
            if (!skipSpace()) return false;
            if (atEnd()) {
                fail("a dictionary entry has no value");
                return false;
            }
            auto item = parseValue(depth + 1);
            if (!item) return false;
            if (!skipSpace()) return false;
            if (atEnd() || peek() != ';') {
                fail("a dictionary entry must end with ';'");
                return false;
            }
            ++pos_;
            // A duplicate key replaces the earlier value, so the last occurrence wins.
            dict.insert_or_assign(std::move(*key), std::move(*item));
        }
    }

    // An unquoted string is the longest run of allowed characters, returned without escapes. It
    // needs at least one character, so an empty value has to be written as "".
    Expected<std::string> parseString() {
        if (atEnd()) return fail("a string was expected");
        const char c = peek();
        if (c == '"' || c == '\'') return parseQuoted();
        if (!isUnquotedCharacter(c)) return fail(std::string("unexpected character '") + c + "'");
        const size_t start = pos_;
        while (!atEnd() && isUnquotedCharacter(peek())) ++pos_;
        return std::string(text_.substr(start, pos_ - start));
    }

    Expected<Value> parseValue(int depth) {
        if (depth > maximumDepth) return fail("values are nested too deeply");
        if (atEnd()) return fail("a value was expected");
        switch (peek()) {
        case '{': {
            ++pos_;
            Dictionary dict;
            if (!parseDictionaryBody(dict, depth, '}')) return failure();
            return Value(std::move(dict));
        }
        case '(':
            return parseArray(depth);
        case '<':
            return parseData();
        default: {
            auto s = parseString();
            // Turns the string's error into an error of the value type.
            if (!s) return s.error();
            return Value(std::move(*s));
        }
        }
    }
};

}  // namespace

Expected<Value> readOldStyle(std::string_view text) { return OldStyleParser(text).parseDocument(); }

}  // namespace vantrel::plist
