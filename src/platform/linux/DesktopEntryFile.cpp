/*
 * Parses and queries desktop entry files in the freedesktop key file format. parse() checks the
 * whole text before reading it, and any breach fails with a line number. The text must have no NUL
 * bytes and must be strict UTF-8, with an optional byte order mark. The first group must be
 * mainGroup, groups and keys may not repeat, and keys must be well formed. Values are kept raw in
 * each group and interpreted on demand: string() undoes escapes, boolean() accepts only true and
 * false, list() splits on unescaped semicolons, and execArguments() splits Exec into words with
 * field codes removed.
 */
#include "platform/DesktopEntryFile.hpp"

#include "platform/AtomicFile.hpp"

namespace vantrel {

namespace {

Error malformed(size_t line, const std::string& why) {
    return Error::message("Not a valid desktop entry (line " + std::to_string(line) + "): " + why + ".");
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isUTF8(std::string_view text) {
    // Decodes each multi-byte sequence and rejects it when a continuation byte is missing or
    // wrong, or when it encodes a value that fits in fewer bytes, a surrogate, or anything above
    // U+10FFFF. Lead bytes 80 to C1 and F5 to FF are refused outright. For example, C3 A9 decodes
    // to U+00E9.
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        int extra = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence needs extra bytes after its lead byte, so it fails when the text ends before
        // them.
        if (i + extra >= text.size()) return false;
        for (int k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += extra + 1;
    }
    return true;
}

bool isKeyCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// "Name", "Name[de]", "Name[sr_RS@latin]".
bool isValidKey(std::string_view key) {
    // The locale part must be non-empty and must end the key, so "Name[]" and "Name[de]x" are
    // rejected; besides key characters it may hold "_", "@" and ".".
    const auto bracket = key.find('[');
    const std::string_view base = key.substr(0, bracket);
    if (base.empty()) return false;
    for (char c : base)
        if (!isKeyCharacter(c)) return false;
    if (bracket == std::string_view::npos) return true;
    if (key.back() != ']' || key.size() - bracket < 3) return false;
    for (char c : key.substr(bracket + 1, key.size() - bracket - 2))
        if (!(isKeyCharacter(c) || c == '_' || c == '@' || c == '.')) return false;
    return true;
}

// Trims only spaces and tabs, the blanks allowed around groups, keys and values.
std::string trimmed(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return std::string(text.substr(begin, end - begin));
}

// Undoes \s, \n, \t, \r and \\; a lone trailing backslash is kept as it is.
std::string unescaped(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default:
            // Other escapes (such as "\;" in lists or the Exec quoting) stay for the next reader.
            out += '\\';
            out += value[i];
        }
    }
    return out;
}

}  // namespace

Expected<DesktopEntryFile> DesktopEntryFile::parse(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return malformed(1, "it holds a NUL byte");
    if (!isUTF8(text)) return malformed(1, "it is not UTF-8 text");
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

    DesktopEntryFile entry;
    std::map<std::string, std::string>* current = nullptr;
    size_t lineNumber = 0;
    size_t start = 0;
    // Runs while start <= size, so an empty text or a final line without a newline is still read;
    // each branch breaks after the last line.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string content = trimmed(line);
        if (content.empty() || content.front() == '#') {
            if (end == text.size()) break;
            continue;
        }
        if (content.front() == '[') {
            if (content.back() != ']' || content.size() < 3) return malformed(lineNumber, "a group header is not closed");
            const std::string name = content.substr(1, content.size() - 2);
            if (name.find_first_of("[]") != std::string::npos) return malformed(lineNumber, "a group name holds a bracket");
            if (entry.values_.count(name)) return malformed(lineNumber, "the group \"" + name + "\" appears twice");
            // Only the first group is constrained; later groups may have any name without
            // brackets.
            if (entry.groupOrder_.empty() && name != mainGroup)
                return malformed(lineNumber, "the first group is not \"Desktop Entry\"");
            entry.groupOrder_.push_back(name);
            // Keys that follow belong to this group until the next header.
            current = &entry.values_[name];
        } else {
            const auto equals = content.find('=');
            if (equals == std::string::npos) return malformed(lineNumber, "a line is neither a group, a key nor a comment");
            if (!current) return malformed(lineNumber, "a key comes before the first group");
            const std::string key = trimmed(std::string_view(content).substr(0, equals));
            if (!isValidKey(key)) return malformed(lineNumber, "the key \"" + key + "\" is not a valid key");
            // A repeated key is an error rather than a silent override; "Name" and "Name[de]"
            // count as distinct keys.
            if (current->count(key)) return malformed(lineNumber, "the key \"" + key + "\" appears twice");
            (*current)[key] = trimmed(std::string_view(content).substr(equals + 1));
        }
        if (end == text.size()) break;
    }
    // A file holding only comments or blank lines fails here and reports its last line.
    if (entry.groupOrder_.empty()) return malformed(lineNumber, "there is no \"Desktop Entry\" group");
    return entry;
}

Expected<DesktopEntryFile> DesktopEntryFile::read(const std::string& path) {
    auto bytes = readWholeFile(path, maximumFileBytes);
    if (!bytes) return bytes.error();
    auto entry = parse(*bytes);
    if (!entry) return Error::message(path + ": " + entry.error().description);
    return entry;
}

std::optional<std::string> DesktopEntryFile::raw(const std::string& key, const std::string& group) const {
    const auto g = values_.find(group);
    if (g == values_.end()) return std::nullopt;
    const auto v = g->second.find(key);
    if (v == g->second.end()) return std::nullopt;
    return v->second;
}

std::optional<std::string> DesktopEntryFile::string(const std::string& key, const std::string& group) const {
    auto value = raw(key, group);
    if (!value) return std::nullopt;
    return unescaped(*value);
}

// Compares the raw value, so "True" or "1" give nothing rather than a guess.
std::optional<bool> DesktopEntryFile::boolean(const std::string& key, const std::string& group) const {
    const auto value = raw(key, group);
    if (value == "true") return true;
    if (value == "false") return false;
    return std::nullopt;
}

// Splits on ";" unless it is written "\;", skips empty items and unescapes each item: "a\;b;;c;"
// gives "a;b" and "c".
std::vector<std::string> DesktopEntryFile::list(const std::string& key, const std::string& group) const {
    std::vector<std::string> items;
    const auto value = raw(key, group);
    if (!value) return items;
    std::string item;
    for (size_t i = 0; i < value->size(); ++i) {
        const char c = (*value)[i];
        if (c == '\\' && i + 1 < value->size() && (*value)[i + 1] == ';') {
            item += ';';
            ++i;
        } else if (c == ';') {
            if (!item.empty()) items.push_back(unescaped(item));
            item.clear();
        } else {
            item += c;
        }
    }
    if (!item.empty()) items.push_back(unescaped(item));
    return items;
}

std::optional<std::vector<std::string>> DesktopEntryFile::execArguments() const {
    const auto exec = string("Exec");
    if (!exec) return std::nullopt;
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    // A word made only of a field code expands to nothing (or to files we do not pass), so it is
    // dropped; a field code inside a longer word is removed from it.
    bool wordIsOnlyFieldCode = false;
    auto finish = [&] {
        if (inWord && !(wordIsOnlyFieldCode && word.empty())) words.push_back(word);
        word.clear();
        inWord = false;
        wordIsOnlyFieldCode = false;
    };
    const std::string& text = *exec;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < text.size() && std::string_view("\"`$\\").find(text[i + 1]) != std::string_view::npos) {
                word += text[++i];
            } else {
                word += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t') {
            finish();
            continue;
        }
        inWord = true;
        if (c == '"') {
            quoted = true;
        } else if (c == '%' && i + 1 < text.size()) {
            const char code = text[++i];
            if (code == '%') word += '%';
            else wordIsOnlyFieldCode = word.empty();
        } else {
            word += c;
        }
    }
    if (quoted) return std::nullopt;
    finish();
    if (words.empty()) return std::nullopt;
    return words;
}

std::optional<std::string> DesktopEntryFile::program() const {
    auto words = execArguments();
    if (!words) return std::nullopt;
    // execArguments gives nothing rather than an empty list, so a first word always exists here.
    return words->front();
}

}  // namespace vantrel
