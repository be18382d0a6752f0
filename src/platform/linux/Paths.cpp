#include "platform/Paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace vantrel::Paths {

namespace {
std::string trimTrailingSlashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

std::optional<passwd> lookupUser(uid_t uid, std::vector<char>& buffer) {
    passwd entry{};
    passwd* result = nullptr;
    buffer.resize(16384);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr) return std::nullopt;
    return entry;
}
}  // namespace

std::string home() {
    if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') return trimTrailingSlashes(h);
    std::vector<char> buffer;
    if (auto entry = lookupUser(getuid(), buffer); entry && entry->pw_dir && entry->pw_dir[0] == '/')
        return trimTrailingSlashes(entry->pw_dir);
    return "/";
}

std::string userLibrary() {
    const std::string h = home();
    return h == "/" ? "/Library" : h + "/Library";
}

std::string temporaryDirectory() {
    if (const char* t = std::getenv("TMPDIR"); t != nullptr && t[0] == '/') return trimTrailingSlashes(t);
    return "/tmp";
}

std::optional<std::string> prettyHostName(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    std::optional<std::string> found;
    while (std::getline(in, line)) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        static const std::string key = "PRETTY_HOSTNAME=";
        if (line.compare(start, key.size(), key) != 0) continue;
        std::string value = line.substr(start + key.size());
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t')) value.pop_back();
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // Undo the shell escapes hostnamectl writes inside double quotes.
        std::string unescaped;
        for (size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            unescaped += value[i];
        }
        found = unescaped.empty() ? std::nullopt : std::optional<std::string>(unescaped);
    }
    return found;
}

std::string networkHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

std::string hostName() {
    std::ifstream in("/etc/machine-info");
    if (in) {
        std::stringstream text;
        text << in.rdbuf();
        if (auto pretty = prettyHostName(text.str())) return *pretty;
    }
    return networkHostName();
}

std::optional<std::string> userName() {
    std::vector<char> buffer;
    if (auto entry = lookupUser(getuid(), buffer); entry && entry->pw_name) return std::string(entry->pw_name);
    return std::nullopt;
}

std::string currentDirectory() {
    std::vector<char> buffer(PATH_MAX + 1);
    if (getcwd(buffer.data(), buffer.size()) == nullptr) return "/";
    return buffer.data();
}

}  // namespace vantrel::Paths
