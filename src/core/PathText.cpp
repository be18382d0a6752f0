#include "core/PathText.hpp"

#include <vector>

#include "platform/Paths.hpp"

namespace vantrel::PathText {

std::string standardize(std::string_view path) {
    if (path.empty()) return {};
    const bool isAbsolute = path.front() == '/';
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view part = path.substr(i, j - i);
        if (part.empty() || part == ".") {
            // nothing
        } else if (part == "..") {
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
    if (out.empty()) out.push_back('.');
    return out;
}

std::string expandTilde(std::string_view path) {
    if (path == "~") return Paths::home();
    if (path.size() >= 2 && path[0] == '~' && path[1] == '/') {
        std::string home = Paths::home();
        if (home == "/") return std::string(path.substr(1));
        return home + std::string(path.substr(1));
    }
    return std::string(path);
}

std::string absolute(std::string_view path) {
    if (!path.empty() && path.front() == '/') return std::string(path);
    return join(Paths::currentDirectory(), path);
}

std::string join(std::string_view parentPath, std::string_view child) {
    std::string out(parentPath);
    while (!child.empty() && child.front() == '/') child.remove_prefix(1);
    if (child.empty()) return out.empty() ? "/" : out;
    if (out.empty() || out.back() != '/') out += '/';
    out += child;
    return out;
}

std::string lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return {};
    auto slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string parent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.find_last_of('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

bool isSameOrInside(std::string_view path, std::string_view folder) {
    if (folder == "/") return !path.empty() && path.front() == '/';
    if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
    return path.size() == folder.size() || path[folder.size()] == '/';
}

std::string pathExtension(std::string_view name) {
    const std::string last = lastComponent(name);
    const auto dot = last.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return {};
    return last.substr(dot + 1);
}

std::string deletingPathExtension(std::string_view name) {
    std::string last = lastComponent(name);
    const auto dot = last.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return last;
    return last.substr(0, dot);
}

}  // namespace vantrel::PathText
