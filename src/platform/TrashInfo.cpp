/*
 * Writes and reads the small key-file records kept beside trashed items. encodePath and decodePath
 * are inverses for any byte string without a NUL. record assembles the text from an optionally
 * top-relative path, encodePath and deletionDate, and parse reads that text back through
 * trimmedLine and decodePath. The functions share no state.
 */
#include "platform/TrashInfo.hpp"

#include <ctime>

namespace vantrel::TrashInfo {

namespace {

// '/' stays as it is alongside the unreserved characters, so path separators remain readable in
// the record.
bool keptAsIs(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~' || c == '/';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Dropping a trailing '\r' lets records with CRLF line endings parse like LF ones.
std::string_view trimmedLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    return line;
}

}  // namespace

std::string encodePath(std::string_view path) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (keptAsIs(c)) {
            out += ch;
        } else {
            out += '%';
            // The high and low nibbles each become a hex digit: a space (0x20) becomes "%20", and
            // byte 0xE9 becomes "%E9".
            out += digits[c >> 4];
            out += digits[c & 0x0F];
        }
    }
    return out;
}

std::optional<std::string> decodePath(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            // No file name holds a NUL; a path cut short at one would name some other file.
            if (text[i] == '\0') return std::nullopt;
            out += text[i];
            continue;
        }
        // Two characters must follow the '%': for "%4", i is 0 and the size is 2, so 0+2>=2
        // refuses it.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // For "%41", high is 4 and low is 1, giving byte 65.
        const char c = static_cast<char>(high * 16 + low);
        if (c == '\0') return std::nullopt;
        out += c;
        i += 2;
    }
    return out;
}

std::string deletionDate(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    // If the local time cannot be computed, a fixed well-formed date is written, so the record
    // still has a DeletionDate.
    if (::localtime_r(&seconds, &local) == nullptr) return "1970-01-01T00:00:00";
    char buffer[32];
    const size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
    return std::string(buffer, n);
}

std::string record(const std::string& originalPath, const std::string& top,
                   std::chrono::system_clock::time_point when) {
    std::string path = originalPath;
    // The path is made relative only when the character right after `top` is '/' and something
    // follows it. With top "/mnt/usb", "/mnt/usb/a" becomes "a", while "/mnt/usbx/a" stays
    // absolute. A top of "/" always keeps the path absolute.
    if (!top.empty() && top != "/" && path.size() > top.size() + 1 && path.compare(0, top.size(), top) == 0 &&
        path[top.size()] == '/')
        path = path.substr(top.size() + 1);
    return "[Trash Info]\nPath=" + encodePath(path) + "\nDeletionDate=" + deletionDate(when) + "\n";
}

std::optional<Parsed> parse(std::string_view text) {
    bool first = true;
    bool inGroup = false;
    std::optional<std::string> path;
    std::string date;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = trimmedLine(text.substr(0, end));
        // A last line without a line feed gives npos here, which empties `text` and ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // The header must be the very first line; a blank or comment line before it refuses the
        // record.
        if (first) {
            if (line != "[Trash Info]") return std::nullopt;
            first = false;
            inGroup = true;
            continue;
        }
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // A later "[Trash Info]" header reopens the group, and keys under any other header are
            // skipped.
            inGroup = line == "[Trash Info]";
            continue;
        }
        if (!inGroup) continue;
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = trimmedLine(line.substr(0, equals));
        const std::string_view value = trimmedLine(line.substr(equals + 1));
        // The first Path wins and later ones are ignored. A Path that fails to decode or decodes
        // to nothing rejects the whole record. DeletionDate is taken from its first non-empty
        // value.
        if (key == "Path" && !path) {
            path = decodePath(value);
            if (!path || path->empty()) return std::nullopt;
        } else if (key == "DeletionDate" && date.empty()) {
            date = std::string(value);
        }
    }
    if (!path) return std::nullopt;
    return Parsed{*path, date};
}

}  // namespace vantrel::TrashInfo
