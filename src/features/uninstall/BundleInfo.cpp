#include "features/uninstall/BundleInfo.hpp"

#include "core/PathText.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/FileSystem.hpp"

namespace vantrel::BundleInfo {

std::optional<plist::Dictionary> read(const std::string& bundlePath) {
    // The bundle itself may be a link (an application linked into Applications), followed as the
    // platform's bundle reader does; every step inside it must be a real folder or file, not a link
    // that leads elsewhere.
    auto bundle = FileSystem::statusFollowingLinks(bundlePath);
    if (!bundle || !bundle->isDirectory()) return std::nullopt;
    const std::string contents = PathText::join(bundlePath, "Contents");
    auto contentsInfo = FileSystem::status(contents);
    if (!contentsInfo || !contentsInfo->isDirectory()) return std::nullopt;
    const std::string infoPath = PathText::join(contents, "Info.plist");
    auto info = FileSystem::status(infoPath);
    if (!info || !info->isRegularFile() || info->size > static_cast<int64_t>(maximumInfoBytes)) return std::nullopt;
    // The reader itself refuses anything that is not a regular file by the time it is opened, and
    // anything that grew past the limit meanwhile.
    auto bytes = readWholeFile(infoPath, maximumInfoBytes);
    if (!bytes) return std::nullopt;
    auto value = plist::read(std::string_view(*bytes));
    if (!value) return std::nullopt;
    if (auto* dictionary = value->asDictionary()) return std::move(*dictionary);
    return std::nullopt;
}

std::optional<std::string> folderInside(const std::string& bundlePath, const std::string& relative) {
    std::string path = bundlePath;
    auto status = FileSystem::status(path);
    if (!status || !status->isDirectory()) return std::nullopt;
    size_t start = 0;
    while (start < relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        const std::string component = relative.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".") continue;
        if (component == "..") return std::nullopt;
        path = PathText::join(path, component);
        status = FileSystem::status(path);
        if (!status || !status->isDirectory()) return std::nullopt;
    }
    return path;
}

std::optional<std::string> text(const plist::Dictionary& info, const std::string& key) {
    auto found = info.find(key);
    if (found == info.end()) return std::nullopt;
    if (const auto* s = found->second.asString()) return *s;
    return std::nullopt;
}

std::optional<std::string> identifier(const plist::Dictionary& info) {
    auto id = text(info, "CFBundleIdentifier");
    if (!id || id->empty()) return std::nullopt;
    return id;
}

std::optional<std::string> identifier(const std::string& bundlePath) {
    auto info = read(bundlePath);
    if (!info) return std::nullopt;
    return identifier(*info);
}

}  // namespace vantrel::BundleInfo
