// The operation log's byte formats: the JSON line of an entry, its timestamps, the totals file, the
// CSV field guard and the SHA-256 of a line. The chain is taken over the bytes exactly as written,
// so the encoder is our own and its output fixed to the byte; the decoder is strict and never trusts
// a line (the log is a plain file that anyone can edit).

#include <openssl/evp.h>

#include <chrono>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/OperationLog.hpp"
#include "core/SaturatingMath.hpp"
#include "platform/UnicodeText.hpp"

namespace vantrel {

namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at s[i] (a byte >= 0x80), or 0 when it is not one; in
// that case `bad` is the length of the maximal ill-formed prefix (at least 1), which one replacement
// character stands for.
size_t utf8SequenceLength(std::string_view s, size_t i, size_t& bad) {
    const auto byte = [&](size_t k) -> unsigned { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0x100; };
    const unsigned c = byte(i);
    unsigned lo = 0x80, hi = 0xBF;
    size_t length;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        const unsigned next = byte(i + k);
        const unsigned low = k == 1 ? lo : 0x80;
        const unsigned high = k == 1 ? hi : 0xBF;
        if (next < low || next > high) {
            bad = k;
            return 0;
        }
    }
    return length;
}

void appendJSONString(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    size_t i = 0;
    while (i < s.size()) {
        // Copy the run of bytes that need no attention in one go.
        size_t run = i;
        while (run < s.size()) {
            const auto c = static_cast<unsigned char>(s[run]);
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
            ++run;
        }
        out.append(s.data() + i, run - i);
        i = run;
        if (i >= s.size()) break;
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            size_t bad = 0;
            const size_t length = utf8SequenceLength(s, i, bad);
            if (length > 0) {
                out.append(s.data() + i, length);
                i += length;
            } else {
                // Paths on Linux are bytes, not text. A line must stay valid UTF-8 for every JSON
                // reader, so an ill-formed sequence becomes U+FFFD; the entry is kept either way.
                out += replacementCharacter;
                i += bad;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
        ++i;
    }
    out += '"';
}

bool isWellFormedUTF8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        size_t bad = 0;
        const size_t length = utf8SequenceLength(s, i, bad);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// A path on Linux is a string of bytes that need not be UTF-8, while a log line must be UTF-8 for
// every JSON reader. Such a path is written twice: as text with U+FFFD for the bad bytes (readable,
// what older readers show) and, under the same key followed by "Bytes", with "%" and each byte of
// an ill-formed part written as "%XX". The second form is plain text, keeps the readable parts as
// they are and gives back the exact bytes, so a trashed item can always be found and put back.
std::string escapedBytes(std::string_view s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size() + 8);
    const auto escape = [&](unsigned char c) {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 0x0F];
    };
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '%') {
            escape(c);
            ++i;
        } else if (c < 0x80) {
            out += s[i++];
        } else {
            size_t bad = 0;
            const size_t length = utf8SequenceLength(s, i, bad);
            if (length > 0) {
                out.append(s.data() + i, length);
                i += length;
            } else {
                for (size_t k = 0; k < bad; ++k) escape(static_cast<unsigned char>(s[i + k]));
                i += bad;
            }
        }
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The reverse of escapedBytes; absent when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> unescapedBytes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (s.size() - i < 3) return std::nullopt;
        const int high = hexDigit(s[i + 1]);
        const int low = hexDigit(s[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Strict reader for one log line. Hand-written rather than a general JSON library: verifying a full
// 5 MB log decodes every line, and this reader does that in one pass without building a document.
// It accepts exactly RFC 8259 JSON (well-formed UTF-8, no stray control characters, paired
// surrogates) and keeps no recursion, so hostile nesting cannot exhaust the stack.

class LineReader {
public:
    explicit LineReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    void skipSpace() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }
    bool atEnd() const { return p_ == end_; }
    bool consume(char c) {
        if (p_ < end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }
    bool peek(char c) const { return p_ < end_ && *p_ == c; }

    // A string; `out` views the input when it holds no escapes, else `scratch`.
    bool string(std::string_view& out, std::string& scratch) {
        if (!consume('"')) return false;
        const char* start = p_;
        while (true) {
            while (p_ < end_) {
                const auto c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++p_;
            }
            if (p_ >= end_) return false;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') break;
            if (c < 0x20) return false;
            if (c >= 0x80) {
                size_t bad = 0;
                const size_t length = utf8SequenceLength(std::string_view(p_, static_cast<size_t>(end_ - p_)), 0, bad);
                if (length == 0) return false;
                p_ += length;
                continue;
            }
            // A backslash: from here on the text is built in the scratch buffer.
            scratch.assign(start, p_);
            return escapedTail(out, scratch);
        }
        out = std::string_view(start, static_cast<size_t>(p_ - start));
        ++p_;
        return true;
    }

    enum class Number { invalid, integer, other };
    // A JSON number; `integer` when it is a plain integer (no fraction, no exponent).
    Number number(std::string_view& text) {
        const char* start = p_;
        consume('-');
        if (p_ >= end_) return Number::invalid;
        if (*p_ == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        } else {
            return Number::invalid;
        }
        bool plain = true;
        if (consume('.')) {
            plain = false;
            if (!digits()) return Number::invalid;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            plain = false;
            ++p_;
            if (!consume('+')) consume('-');
            if (!digits()) return Number::invalid;
        }
        text = std::string_view(start, static_cast<size_t>(p_ - start));
        return plain ? Number::integer : Number::other;
    }

    bool literal(std::string_view word) {
        if (static_cast<size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
        p_ += word.size();
        return true;
    }

    // Any JSON value, checked and thrown away (members this version does not know).
    bool skipValue() {
        std::string scratch;
        std::string_view ignored;
        std::vector<char> open;  // '{' or '[' per level, kept on the heap, not the call stack
        while (true) {
            skipSpace();
            if (p_ >= end_) return false;
            // One value.
            switch (*p_) {
            case '"':
                if (!string(ignored, scratch)) return false;
                break;
            case 't':
                if (!literal("true")) return false;
                break;
            case 'f':
                if (!literal("false")) return false;
                break;
            case 'n':
                if (!literal("null")) return false;
                break;
            case '{':
                ++p_;
                skipSpace();
                if (consume('}')) break;
                open.push_back('{');
                if (!memberName(ignored, scratch)) return false;
                continue;
            case '[':
                ++p_;
                skipSpace();
                if (consume(']')) break;
                open.push_back('[');
                continue;
            default:
                if (number(ignored) == Number::invalid) return false;
            }
            // After a value: close finished containers, or move on to the next element.
            while (true) {
                if (open.empty()) return true;
                skipSpace();
                if (consume(',')) {
                    if (open.back() == '{') {
                        skipSpace();
                        if (!memberName(ignored, scratch)) return false;
                    }
                    break;
                }
                if (consume(open.back() == '{' ? '}' : ']')) {
                    open.pop_back();
                    continue;
                }
                return false;
            }
        }
    }

    // `"name"` followed by a colon.
    bool memberName(std::string_view& name, std::string& scratch) {
        if (!string(name, scratch)) return false;
        skipSpace();
        return consume(':');
    }

private:
    bool digits() {
        const char* start = p_;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        return p_ > start;
    }

    bool hex4(unsigned& value) {
        if (end_ - p_ < 4) return false;
        value = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = *p_++;
            value <<= 4;
            if (c >= '0' && c <= '9') value |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') value |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') value |= static_cast<unsigned>(c - 'A' + 10);
            else return false;
        }
        return true;
    }

    // The rest of a string from its first backslash on, decoded into `scratch`.
    bool escapedTail(std::string_view& out, std::string& scratch) {
        while (p_ < end_) {
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                out = scratch;
                return true;
            }
            if (c < 0x20) return false;
            if (c >= 0x80) {
                size_t bad = 0;
                const size_t length = utf8SequenceLength(std::string_view(p_, static_cast<size_t>(end_ - p_)), 0, bad);
                if (length == 0) return false;
                scratch.append(p_, length);
                p_ += length;
                continue;
            }
            if (c != '\\') {
                scratch += static_cast<char>(c);
                ++p_;
                continue;
            }
            ++p_;
            if (p_ >= end_) return false;
            switch (*p_++) {
            case '"': scratch += '"'; break;
            case '\\': scratch += '\\'; break;
            case '/': scratch += '/'; break;
            case 'b': scratch += '\b'; break;
            case 'f': scratch += '\f'; break;
            case 'n': scratch += '\n'; break;
            case 'r': scratch += '\r'; break;
            case 't': scratch += '\t'; break;
            case 'u': {
                unsigned code = 0;
                if (!hex4(code)) return false;
                if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a low surrogate alone
                if (code >= 0xD800 && code <= 0xDBFF) {
                    unsigned low = 0;
                    if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                UnicodeText::appendUTF8(scratch, code);
                break;
            }
            default: return false;
            }
        }
        return false;
    }

    const char* p_;
    const char* end_;
};

template <class Int>
bool parseDecimal(std::string_view text, Int& value) {
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) {
        if constexpr (std::is_unsigned_v<Int>) return false;
        text.remove_prefix(1);
    }
    // Accumulate as a negative number so that the smallest signed value fits.
    using Wide = std::conditional_t<std::is_unsigned_v<Int>, uint64_t, int64_t>;
    Wide result = 0;
    for (char c : text) {
        const int digit = c - '0';
        if constexpr (std::is_unsigned_v<Int>) {
            if (__builtin_mul_overflow(result, Wide{10}, &result) || __builtin_add_overflow(result, Wide(digit), &result))
                return false;
        } else {
            if (__builtin_mul_overflow(result, Wide{10}, &result) || __builtin_sub_overflow(result, Wide(digit), &result))
                return false;
        }
    }
    if constexpr (std::is_unsigned_v<Int>) {
        value = result;
    } else {
        if (!negative) {
            if (result == std::numeric_limits<int64_t>::min()) return false;
            result = -result;
        }
        value = result;
    }
    return true;
}

int twoDigits(const char* p) {
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') return -1;
    return (p[0] - '0') * 10 + (p[1] - '0');
}

}  // namespace

std::string OperationLog::readableText(std::string_view text) { return UnicodeText::replacingInvalidUTF8(text); }

std::optional<std::string> OperationLog::losslessText(std::string_view text) {
    if (isWellFormedUTF8(text)) return std::nullopt;
    return escapedBytes(text);
}

// ------------------------------------------------------------------------------------------------

const char* OperationLog::modeText(Mode mode) { return mode == Mode::permanent ? "permanent" : "trash"; }

const char* OperationLog::outcomeText(Outcome outcome) {
    switch (outcome) {
    case Outcome::success: return "success";
    case Outcome::failed: return "failed";
    case Outcome::skipped: return "skipped";
    case Outcome::dryRun: return "dryRun";
    }
    return "success";
}

const char* OperationLog::formatText(ExportFormat format) { return format == ExportFormat::csv ? "csv" : "jsonl"; }

std::optional<std::string> OperationLog::formatTimestamp(Timestamp time) {
    using namespace std::chrono;
    const auto seconds = floor<std::chrono::seconds>(time);
    const auto day = floor<days>(seconds);
    const year_month_day date{day};
    const int y = static_cast<int>(date.year());
    if (y < 0 || y > 9999) return std::nullopt;
    const hh_mm_ss clock{seconds - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", y, static_cast<unsigned>(date.month()),
                       static_cast<unsigned>(date.day()), clock.hours().count(), clock.minutes().count(),
                       clock.seconds().count());
}

std::optional<OperationLog::Timestamp> OperationLog::parseTimestamp(std::string_view text) {
    using namespace std::chrono;
    // Exactly YYYY-MM-DDTHH:MM:SSZ: no fractions, no offsets, no lower-case separators.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    const int century = twoDigits(text.data());
    const int yy = twoDigits(text.data() + 2);
    const int month = twoDigits(text.data() + 5);
    const int dayOfMonth = twoDigits(text.data() + 8);
    const int hour = twoDigits(text.data() + 11);
    const int minute = twoDigits(text.data() + 14);
    const int second = twoDigits(text.data() + 17);
    if (century < 0 || yy < 0 || month < 1 || dayOfMonth < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59)
        return std::nullopt;
    const year_month_day date{year{century * 100 + yy}, std::chrono::month{static_cast<unsigned>(month)},
                              std::chrono::day{static_cast<unsigned>(dayOfMonth)}};
    if (!date.ok()) return std::nullopt;
    const sys_seconds time = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
    // A timestamp is kept in nanoseconds, which reach from 1677 to 2262; a date outside that span
    // cannot come from this system's writer and does not decode.
    constexpr auto earliest = ceil<std::chrono::seconds>(Timestamp::min().time_since_epoch());
    constexpr auto latest = floor<std::chrono::seconds>(Timestamp::max().time_since_epoch());
    if (time.time_since_epoch() < earliest || time.time_since_epoch() > latest) return std::nullopt;
    return time_point_cast<Timestamp::duration>(time);
}

std::string OperationLog::Entry::id() const {
    const double seconds = std::chrono::duration<double>(timestamp.time_since_epoch()).count();
    std::string text = fmt::format("{}", seconds);
    // Shortest round-trip form, with ".0" on whole numbers as the product's other readers print them.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text + "-" + action + "-" + path;
}

std::optional<std::string> OperationLog::encodeLine(const Entry& entry) {
    const auto timestamp = formatTimestamp(entry.timestamp);
    if (!timestamp) return std::nullopt;
    std::string out;
    out.reserve(160 + entry.path.size() + entry.action.size() + (entry.detail ? entry.detail->size() : 0) +
                (entry.trashedPath ? entry.trashedPath->size() : 0));
    // Keys in ascending order; absent optionals are left out.
    out += "{\"action\":";
    appendJSONString(out, entry.action);
    if (entry.detail) {
        out += ",\"detail\":";
        appendJSONString(out, *entry.detail);
    }
    out += entry.dryRun ? ",\"dryRun\":true" : ",\"dryRun\":false";
    out += ",\"mode\":\"";
    out += modeText(entry.mode);
    out += "\",\"outcome\":\"";
    out += outcomeText(entry.outcome);
    out += "\",\"path\":";
    appendJSONString(out, entry.path);
    if (!isWellFormedUTF8(entry.path)) {
        out += ",\"pathBytes\":";
        appendJSONString(out, escapedBytes(entry.path));
    }
    if (entry.prevHash) {
        out += ",\"prevHash\":";
        appendJSONString(out, *entry.prevHash);
    }
    if (entry.sessionID) {
        out += ",\"sessionID\":\"";
        out += entry.sessionID->string();
        out += '"';
    }
    out += ",\"sizeBytes\":";
    out += std::to_string(entry.sizeBytes);
    out += ",\"timestamp\":\"";
    out += *timestamp;
    out += '"';
    if (entry.trashedFileNumber) {
        out += ",\"trashedFileNumber\":";
        out += std::to_string(*entry.trashedFileNumber);
    }
    if (entry.trashedIdentity) {
        out += ",\"trashedIdentity\":";
        appendJSONString(out, *entry.trashedIdentity);
    }
    if (entry.trashedPath) {
        out += ",\"trashedPath\":";
        appendJSONString(out, *entry.trashedPath);
        if (!isWellFormedUTF8(*entry.trashedPath)) {
            out += ",\"trashedPathBytes\":";
            appendJSONString(out, escapedBytes(*entry.trashedPath));
        }
    }
    out += '}';
    return out;
}

namespace {

// Reads one line. With `Full`, every member goes into `entry`; without, the texts are only checked
// (verification needs nothing but the previous line's hash, and skips the copies).
template <bool Full>
bool readLine(std::string_view line, OperationLog::Entry& entry, std::string& prevHash, bool& hasPrevHash) {
    using Mode = OperationLog::Mode;
    using Outcome = OperationLog::Outcome;
    enum : unsigned {
        kAction = 1u << 0, kDetail = 1u << 1, kDryRun = 1u << 2, kMode = 1u << 3, kOutcome = 1u << 4,
        kPath = 1u << 5, kPrevHash = 1u << 6, kSessionID = 1u << 7, kSizeBytes = 1u << 8,
        kTimestamp = 1u << 9, kTrashedFileNumber = 1u << 10, kTrashedPath = 1u << 11,
        kPathBytes = 1u << 12, kTrashedPathBytes = 1u << 13, kTrashedIdentity = 1u << 14,
    };
    constexpr unsigned required = kAction | kDryRun | kMode | kOutcome | kPath | kSizeBytes | kTimestamp;

    LineReader reader(line);
    unsigned seen = 0;
    hasPrevHash = false;
    std::string keyScratch, valueScratch;
    std::string_view key, value;
    // The texts a byte form must agree with, and the byte forms themselves (rare: only paths that
    // are not UTF-8 have them).
    std::string pathText, pathBytes, trashedPathText, trashedPathBytes;
    bool trashedPathIsNull = false;

    const auto readString = [&](std::string_view& text) { return reader.string(text, valueScratch); };
    // Optional members may also be null, which reads as absent.
    const auto readOptionalString = [&](std::optional<std::string>& target) {
        if (reader.literal("null")) return true;
        if (!readString(value)) return false;
        if constexpr (Full) target = std::string(value);
        return true;
    };

    reader.skipSpace();
    if (!reader.consume('{')) return false;
    reader.skipSpace();
    if (!reader.consume('}')) {
        while (true) {
            reader.skipSpace();
            if (!reader.memberName(key, keyScratch)) return false;
            reader.skipSpace();
            unsigned bit = 0;
            bool ok = true;
            if (key == "action") {
                bit = kAction;
                ok = readString(value);
                if constexpr (Full) {
                    if (ok) entry.action = std::string(value);
                }
            } else if (key == "detail") {
                bit = kDetail;
                ok = readOptionalString(entry.detail);
            } else if (key == "dryRun") {
                bit = kDryRun;
                if (reader.literal("true")) entry.dryRun = true;
                else if (reader.literal("false")) entry.dryRun = false;
                else ok = false;
            } else if (key == "mode") {
                bit = kMode;
                ok = readString(value);
                if (ok && value == "trash") entry.mode = Mode::trash;
                else if (ok && value == "permanent") entry.mode = Mode::permanent;
                else ok = false;
            } else if (key == "outcome") {
                bit = kOutcome;
                ok = readString(value);
                if (ok && value == "success") entry.outcome = Outcome::success;
                else if (ok && value == "failed") entry.outcome = Outcome::failed;
                else if (ok && value == "skipped") entry.outcome = Outcome::skipped;
                else if (ok && value == "dryRun") entry.outcome = Outcome::dryRun;
                else ok = false;
            } else if (key == "path") {
                bit = kPath;
                ok = readString(value);
                if (ok) pathText.assign(value);
            } else if (key == "prevHash") {
                bit = kPrevHash;
                if (!reader.literal("null")) {
                    ok = readString(value);
                    if (ok) {
                        prevHash.assign(value);
                        hasPrevHash = true;
                    }
                }
            } else if (key == "sessionID") {
                bit = kSessionID;
                if (!reader.literal("null")) {
                    ok = readString(value);
                    if (ok) {
                        entry.sessionID = Uuid::parse(value);
                        ok = entry.sessionID.has_value();
                    }
                }
            } else if (key == "sizeBytes") {
                bit = kSizeBytes;
                ok = reader.number(value) == LineReader::Number::integer && parseDecimal(value, entry.sizeBytes);
            } else if (key == "timestamp") {
                bit = kTimestamp;
                ok = readString(value);
                if (ok) {
                    const auto time = OperationLog::parseTimestamp(value);
                    ok = time.has_value();
                    if (ok) entry.timestamp = *time;
                }
            } else if (key == "trashedFileNumber") {
                bit = kTrashedFileNumber;
                if (!reader.literal("null")) {
                    uint64_t number = 0;
                    ok = reader.number(value) == LineReader::Number::integer && parseDecimal(value, number);
                    if (ok) entry.trashedFileNumber = number;
                }
            } else if (key == "trashedIdentity") {
                bit = kTrashedIdentity;
                ok = readOptionalString(entry.trashedIdentity);
            } else if (key == "trashedPath") {
                bit = kTrashedPath;
                if (reader.literal("null")) {
                    trashedPathIsNull = true;
                } else {
                    ok = readString(value);
                    if (ok) trashedPathText.assign(value);
                }
            } else if (key == "pathBytes") {
                bit = kPathBytes;
                ok = readString(value);
                if (ok) pathBytes.assign(value);
            } else if (key == "trashedPathBytes") {
                bit = kTrashedPathBytes;
                ok = readString(value);
                if (ok) trashedPathBytes.assign(value);
            } else {
                // A member a later version added: ignored, but it must still be well-formed JSON.
                ok = reader.skipValue();
            }
            // A repeated member would let two readers see two different entries in one line.
            if (!ok || (seen & bit) != 0) return false;
            seen |= bit;
            reader.skipSpace();
            if (reader.consume(',')) continue;
            if (reader.consume('}')) break;
            return false;
        }
    }
    reader.skipSpace();
    if (!reader.atEnd() || (seen & required) != required) return false;

    // A byte form stands for its text exactly: it must decode and show as that text, otherwise two
    // readers could take one line for two different paths.
    const auto resolve = [](const std::string& text, const std::string& bytes, bool hasBytes,
                            std::string& out) {
        if (!hasBytes) {
            out = text;
            return true;
        }
        auto decoded = unescapedBytes(bytes);
        if (!decoded || UnicodeText::replacingInvalidUTF8(*decoded) != text) return false;
        out = std::move(*decoded);
        return true;
    };
    std::string resolved;
    if (!resolve(pathText, pathBytes, (seen & kPathBytes) != 0, resolved)) return false;
    if constexpr (Full) entry.path = std::move(resolved);
    if ((seen & kTrashedPath) != 0 && !trashedPathIsNull) {
        if (!resolve(trashedPathText, trashedPathBytes, (seen & kTrashedPathBytes) != 0, resolved)) return false;
        if constexpr (Full) entry.trashedPath = std::move(resolved);
    } else if ((seen & kTrashedPathBytes) != 0) {
        return false;
    }
    return true;
}

}  // namespace

std::optional<OperationLog::Entry> OperationLog::decodeLine(std::string_view line) {
    Entry entry;
    std::string prevHash;
    bool hasPrevHash = false;
    if (!readLine<true>(line, entry, prevHash, hasPrevHash)) return std::nullopt;
    if (hasPrevHash) entry.prevHash = std::move(prevHash);
    return entry;
}

bool OperationLog::checkLine(std::string_view line, std::string& prevHash, bool& hasPrevHash) {
    Entry unused;
    return readLine<false>(line, unused, prevHash, hasPrevHash);
}

// ------------------------------------------------------------------------------------------------

void OperationLog::Totals::record(const Entry& entry) {
    operations = saturatingAdd(operations, 1);
    if (entry.outcome != Outcome::success || entry.dryRun || entry.path.empty() || entry.action == "putBack") return;
    const int64_t bytes = std::max<int64_t>(entry.sizeBytes, 0);
    // Sums saturate: a corrupt or absurd size must not wrap the totals negative or stop the writer.
    if (entry.mode == Mode::permanent) freedBytes = saturatingAdd(freedBytes, bytes);
    else trashedBytes = saturatingAdd(trashedBytes, bytes);
}

std::string OperationLog::encodeTotals(const Totals& totals) {
    nlohmann::json object = {
        {"freedBytes", totals.freedBytes},
        {"trashedBytes", totals.trashedBytes},
        {"legacyProcessedBytes", totals.legacyProcessedBytes},
        {"operations", totals.operations},
        {"accountingVersion", totals.accountingVersion},
    };
    if (totals.lastHash) object["lastHash"] = *totals.lastHash;
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<OperationLog::Totals> OperationLog::decodeTotals(std::string_view text) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;

    // A member that is present must have its type; null counts as absent.
    const auto integer = [&](const char* key, bool& present) -> std::optional<int64_t> {
        present = false;
        const auto it = json.find(key);
        if (it == json.end() || it->is_null()) return int64_t{0};
        present = true;
        if (it->is_number_integer() && (!it->is_number_unsigned() ||
                                        it->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())))
            return it->get<int64_t>();
        return std::nullopt;
    };
    bool present = false;
    const auto operations = integer("operations", present);
    if (!operations || !present) return std::nullopt;
    const auto freed = integer("freedBytes", present);
    if (!freed) return std::nullopt;
    bool hasVersion = false;
    const auto version = integer("accountingVersion", hasVersion);
    if (!version) return std::nullopt;
    std::optional<std::string> lastHash;
    if (const auto it = json.find("lastHash"); it != json.end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        lastHash = it->get<std::string>();
    }

    Totals totals;
    totals.operations = *operations;
    totals.lastHash = lastHash;
    totals.accountingVersion = 2;
    if (!hasVersion || *version != 2) {
        // The older accounting counted every processed byte as freed; that figure is kept apart so
        // it is never shown as bytes removed for good.
        totals.legacyProcessedBytes = *freed;
        return totals;
    }
    const auto trashed = integer("trashedBytes", present);
    const auto legacy = integer("legacyProcessedBytes", present);
    if (!trashed || !legacy) return std::nullopt;
    totals.freedBytes = *freed;
    totals.trashedBytes = *trashed;
    totals.legacyProcessedBytes = *legacy;
    return totals;
}

// ------------------------------------------------------------------------------------------------

std::string OperationLog::hash(std::string_view data) {
    struct Digest {
        EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        ~Digest() {
            EVP_MD_CTX_free(context);
            EVP_MD_free(md);
        }
    };
    // Fetching the algorithm and making a context cost more than hashing a short line, so each
    // thread keeps one of each.
    thread_local Digest digest;
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool ok = digest.md != nullptr && digest.context != nullptr &&
                    EVP_DigestInit_ex(digest.context, digest.md, nullptr) == 1 &&
                    EVP_DigestUpdate(digest.context, data.data(), data.size()) == 1 &&
                    EVP_DigestFinal_ex(digest.context, value, &length) == 1;
    if (!ok) {
        // Without a digest the chain cannot be written or checked; an empty hash matches no line.
        return {};
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out(length * 2, '0');
    for (unsigned int i = 0; i < length; ++i) {
        out[2 * i] = hex[value[i] >> 4];
        out[2 * i + 1] = hex[value[i] & 0x0F];
    }
    return out;
}

std::string OperationLog::csvEscape(std::string_view text) {
    std::string value;
    // A spreadsheet would run a field that starts like a formula; the apostrophe makes it text.
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) value = "'";
    value += text;
    if (value.find_first_of(",\"\n\r'") == std::string::npos) return value;
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

}  // namespace vantrel
