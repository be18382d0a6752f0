#include "helper/HelperLog.hpp"

#include <fmt/format.h>

#include <ctime>

#include "platform/Log.hpp"
#include "platform/LogFile.hpp"

namespace vantrel {

HelperLog::HelperLog(std::string path, Now now) : path_(std::move(path)), now_(std::move(now)) {}

namespace {

// The code point of the two- or three-byte UTF-8 sequence at `text[i]` that must not reach a line
// raw: C1 controls (U+0085 ends a line for some readers), the line and paragraph separators, and
// the marks and controls that reorder text (a path could otherwise display in another order than
// it has); 0 for anything else.
char32_t hiddenCharacterAt(std::string_view text, size_t i, size_t& length) {
    const auto byte = [&](size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
    if (byte(0) == 0xC2 && byte(1) >= 0x80 && byte(1) <= 0x9F) {
        length = 2;
        return byte(1);
    }
    if (byte(0) == 0xD8 && byte(1) == 0x9C) {
        length = 2;
        return 0x061C;
    }
    if (byte(0) == 0xE2 && (byte(1) == 0x80 || byte(1) == 0x81) && (byte(2) & 0xC0) == 0x80) {
        const char32_t c = 0x2000 + ((byte(1) & 0x3F) << 6) + (byte(2) & 0x3F);
        if (c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) {
            length = 3;
            return c;
        }
    }
    return 0;
}

}  // namespace

std::string HelperLog::escaped(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    for (size_t i = 0; i < message.size(); ++i) {
        const auto c = static_cast<unsigned char>(message[i]);
        size_t length = 0;
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7F) out += fmt::format("\\x{:02x}", c);
        else if (char32_t hidden = c >= 0xC2 ? hiddenCharacterAt(message, i, length) : 0) {
            out += fmt::format("\\u{:04x}", static_cast<uint32_t>(hidden));
            i += length - 1;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string HelperLog::line(std::chrono::system_clock::time_point when, std::string_view message) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&t, &utc);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z {}\n", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec, escaped(message));
}

void HelperLog::note(std::string_view message) const {
    LogRecord record;
    record.level = LogLevel::notice;
    record.subsystem = subsystem;
    record.category = category;
    record.parts.push_back(LogPart{escaped(message), false});
    writeLog(record);
    // The log names users' files: root's alone to read.
    (void)LogFile::appendLine(path_, line(now_(), message), 0600);
}

}  // namespace vantrel
