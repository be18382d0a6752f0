/*
 * Rewrites, splits and tests path text using string operations only, taking the home folder and
 * current directory from Paths where needed, and turns any name into escaped text that fits on one
 * line of output. The path functions stand alone, except that absolute builds on join and the
 * extension functions build on lastComponent. displayable walks the bytes once and checks that a
 * UTF-8 sequence is well formed before asking whether it is a character to escape, so the
 * hidden-character test only ever sees complete sequences.
 */
#include "core/PathText.hpp"

#include <cstdint>
#include <vector>

#include "platform/Paths.hpp"

namespace vantrel::PathText {

// Splits on "/" and keeps a stack of components: empty parts (from "//" or a trailing "/") and "."
// are dropped, and ".." pops the last real component. Example: "/a/./b/../c//" leaves a and c and
// returns "/a/c"; "/../x" gives "/x".
std::string standardize(std::string_view path) {
    if (path.empty()) return {};
    const bool isAbsolute = path.front() == '/';
    std::vector<std::string_view> parts;
    size_t i = 0;
    // Runs up to i == size so that the text after the last "/" is read as a part; after that part,
    // i becomes size + 1 and the loop ends.
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view part = path.substr(i, j - i);
        if (part.empty() || part == ".") {
            // nothing
        } else if (part == "..") {
            // A ".." cannot cancel another "..", so a relative "../../a" keeps both and "a/../.."
            // becomes "..".
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!isAbsolute) parts.push_back(part);
            // ".." above the root stays at the root
        } else {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out = isAbsolute ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) out += '/';
        out += parts[k];
    }
    // A relative path that cancels out entirely, such as "a/..", becomes "." and never empty text.
    if (out.empty()) out.push_back('.');
    return out;
}

std::string expandTilde(std::string_view path) {
    // Only "~" alone or a "~/" prefix is expanded; "~name/x" is returned unchanged.
    if (path == "~") return Paths::home();
    if (path.size() >= 2 && path[0] == '~' && path[1] == '/') {
        std::string home = Paths::home();
        // With a home of "/", "~/x" becomes "/x" rather than "//x".
        if (home == "/") return std::string(path.substr(1));
        return home + std::string(path.substr(1));
    }
    return std::string(path);
}

std::string absolute(std::string_view path) {
    if (!path.empty() && path.front() == '/') return std::string(path);
    // The result is joined but not standardised, so "./x" keeps its "." component.
    return join(Paths::currentDirectory(), path);
}

// Leading slashes of the child are dropped, so join("/a/", "/b") gives "/a/b". An empty parent
// gives "/" followed by the child, and an empty child returns the parent untouched.
std::string join(std::string_view parentPath, std::string_view child) {
    std::string out(parentPath);
    while (!child.empty() && child.front() == '/') child.remove_prefix(1);
    if (child.empty()) return out.empty() ? "/" : out;
    if (out.empty() || out.back() != '/') out += '/';
    out += child;
    return out;
}

// Trailing slashes are ignored first, so "/a/b/" gives "b"; a name without "/" is returned whole.
std::string lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return {};
    auto slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// "/a/b/" gives "/a", "/a" gives "/", and a bare name or empty text gives ".".
std::string parent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.find_last_of('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

// The character after the folder prefix must be "/", so "/ab" is not inside "/a"; a folder of "/"
// contains every absolute path.
bool isSameOrInside(std::string_view path, std::string_view folder) {
    if (folder == "/") return !path.empty() && path.front() == '/';
    if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
    return path.size() == folder.size() || path[folder.size()] == '/';
}

std::string pathExtension(std::string_view name) {
    const std::string last = lastComponent(name);
    const auto dot = last.find_last_of('.');
    // A dot at index 0 marks a hidden name such as ".app", which has no extension;
    // "archive.tar.gz" gives "gz".
    if (dot == std::string::npos || dot == 0) return {};
    return last.substr(dot + 1);
}

// Returns only the last component, so "/x/Foo.app" gives "Foo" without its folders.
std::string deletingPathExtension(std::string_view name) {
    std::string last = lastComponent(name);
    const auto dot = last.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return last;
    return last.substr(0, dot);
}

namespace {

// The code point of the two- or three-byte UTF-8 sequence at `text[i]` that must not reach a line
// raw; 0 for anything else.
char32_t hiddenCharacterAt(std::string_view text, size_t i, size_t& length) {
    // Bytes past the end read as 0, which no test below accepts, so a sequence cut off by the end
    // of the text returns 0.
    const auto byte = [&](size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
    // A C1 control is C2 followed by a byte from 80 to 9F, and its code point equals that second
    // byte.
    if (byte(0) == 0xC2 && byte(1) >= 0x80 && byte(1) <= 0x9F) {
        length = 2;
        return byte(1);
    }
    if (byte(0) == 0xD8 && byte(1) == 0x9C) {
        length = 2;
        return 0x061C;
    }
    if (byte(0) == 0xE2 && (byte(1) == 0x80 || byte(1) == 0x81) && (byte(2) & 0xC0) == 0x80) {
        // For lead byte E2, the code point is 0x2000 plus the low six bits of each continuation
        // byte: E2 80 AE gives 0x2000 + (0 << 6) + 0x2E = 0x202E.
        const char32_t c = 0x2000 + ((byte(1) & 0x3F) << 6) + (byte(2) & 0x3F);
        if (c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) {
            length = 3;
            return c;
        }
    }
    return 0;
}

// The length of the well-formed UTF-8 sequence that starts at `text[i]` (a byte of 0x80 or more);
// 0 when the bytes there are not one.
size_t utf8SequenceAt(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
    const unsigned lead = byte(0);
    const auto continuation = [&](size_t k) { return (byte(k) & 0xC0) == 0x80; };
    // Leads C0 and C1 can only spell overlong forms, so they fall through to 0.
    if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned second = byte(1);
        // The ranges for the second byte refuse overlong three-byte forms (E0) and surrogates
        // (ED). The same check below refuses overlong four-byte forms (F0) and code points above
        // U+10FFFF (F4), and leads from F5 up return 0.
        const bool ok = lead == 0xE0 ? second >= 0xA0 && second <= 0xBF
                        : lead == 0xED ? second >= 0x80 && second <= 0x9F
                                       : continuation(1);
        return ok && continuation(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned second = byte(1);
        const bool ok = lead == 0xF0 ? second >= 0x90 && second <= 0xBF
                        : lead == 0xF4 ? second >= 0x80 && second <= 0x8F
                                       : continuation(1);
        return ok && continuation(2) && continuation(3) ? 4 : 0;
    }
    return 0;
}

void appendHex(std::string& out, const char* prefix, uint32_t value, int digits) {
    static constexpr char hex[] = "0123456789abcdef";
    out += prefix;
    // Writes lower-case digits, most significant first: 0x1B with 2 digits gives "1b", and 0x2028
    // with 4 gives "2028".
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(value >> shift) & 0xF];
}

}  // namespace

std::string displayable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        // The backslash is doubled before anything else is escaped, so a name that literally holds
        // "\n" shows as "\\n" and cannot pass for an escaped line feed.
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7F) appendHex(out, "\\x", c, 2);
        else if (c < 0x80) out += static_cast<char>(c);
        // A byte that starts no well-formed sequence is shown by its value: in a terminal that is not
        // set to UTF-8, a lone 0x9B would start a control sequence.
        else if (const size_t sequence = utf8SequenceAt(text, i); sequence == 0) appendHex(out, "\\x", c, 2);
        else if (char32_t hidden = hiddenCharacterAt(text, i, length)) {
            appendHex(out, "\\u", static_cast<uint32_t>(hidden), 4);
            // The loop's own ++i steps over the first byte, hence length - 1.
            i += length - 1;
        } else {
            out.append(text.substr(i, sequence));
            i += sequence - 1;
        }
    }
    return out;
}

}  // namespace vantrel::PathText
