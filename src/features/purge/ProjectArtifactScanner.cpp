/*
 * Finds removable build and dependency folders. searchPaths takes the folders from the purge_paths
 * file, or the defaults under home when the file yields none. scan treats each search folder's
 * visible subfolders as projects and matches their direct entries against targetNames. Each match
 * is sized through the SafeFileDeleter, dated and marked recent against now, and the list is
 * ordered largest first. plan hands the artifact paths to the same deleter's preview.
 */
#include "features/purge/ProjectArtifactScanner.hpp"

#include <algorithm>

#include "core/PathText.hpp"
#include "platform/FileSystem.hpp"
#include "platform/Paths.hpp"
#include "platform/ReadOnlyFile.hpp"

namespace vantrel {

const std::array<std::string_view, 13> ProjectArtifactScanner::targetNames = {
    "node_modules", "target", "build", "dist", ".build", "venv", ".venv", "__pycache__", ".gradle", "DerivedData",
    ".next", ".turbo", ".cache"};

const std::array<std::string_view, 7> ProjectArtifactScanner::defaultSearchPaths = {
    "~/Projects", "~/GitHub", "~/dev", "~/Developer", "~/code", "~/src", "~/MyProjects"};

namespace {

// The configuration file is small by nature; anything larger is not one we wrote or the user typed.
constexpr size_t maximumConfigurationBytes = 1 << 20;

// A line of two spaces, "~/code" and a carriage return becomes "~/code"; a line of blanks only
// becomes empty, and the caller skips it.
std::string_view trimmed(std::string_view line) {
    // Spaces and tabs are what the file's rules trim; a carriage return left by an editor that ends
    // lines the DOS way is never part of a folder name either.
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
    while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
    return line;
}

}  // namespace

std::string ProjectArtifactScanner::configurationFile(const std::optional<std::string>& home) {
    return PathText::join(home ? *home : Paths::home(), ".config/Vantrel/purge_paths");
}

std::vector<std::string> ProjectArtifactScanner::configuredPaths(const std::optional<std::string>& home) {
    const std::string file = configurationFile(home);
    std::vector<std::string> paths;
    auto handle = ReadOnlyFile::open(file);
    if (!handle) return paths;
    // It asks for 1,048,577 bytes, one more than the limit, so a read that goes past the limit
    // marks the file as too large; such a file yields no folders at all rather than a cut-off
    // list.
    std::string text(maximumConfigurationBytes + 1, '\0');
    auto length = handle->read(text.data(), text.size());
    if (!length || *length > maximumConfigurationBytes) return paths;
    text.resize(*length);
    std::string_view rest = text;
    while (!rest.empty()) {
        // When no newline is left, substr(0, npos) takes the rest as the last line, and the whole
        // rest is consumed, ending the loop.
        const auto newline = rest.find('\n');
        const std::string_view line = trimmed(rest.substr(0, newline));
        rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
        // Only a leading "#" after trimming marks a comment; a "#" later in a line stays part of
        // the folder name.
        if (line.empty() || line.front() == '#') continue;
        // "~" is the current user's home even when another home only locates the file.
        std::string path = PathText::expandTilde(line);
        // A relative line would name a different folder for every working directory the program is
        // started from; only absolute folders are searched.
        if (path.empty() || path.front() != '/') continue;
        paths.push_back(PathText::standardize(path));
    }
    return paths;
}

std::vector<std::string> ProjectArtifactScanner::searchPaths(const std::optional<std::string>& home) {
    auto configured = configuredPaths(home);
    // The configured list replaces the defaults entirely; a file with only comments or relative
    // lines yields none, so the defaults apply.
    if (!configured.empty()) return configured;
    const std::string base = home ? *home : Paths::home();
    std::vector<std::string> paths;
    // substr(2) drops the leading "~/", so "~/dev" becomes base joined with "dev".
    for (std::string_view folder : defaultSearchPaths) paths.push_back(PathText::join(base, folder.substr(2)));
    return paths;
}

std::vector<ProjectArtifactScanner::Artifact> ProjectArtifactScanner::scan(const SafeFileDeleter& deleter,
                                                                           const std::optional<std::string>& home,
                                                                           std::stop_token stop, TimePoint now) {
    const TimePoint recentCutoff = now - recentAge;
    // Stop is polled only while sizing; the listing loops run to the end even after a stop, with
    // the remaining sizes partial.
    const auto shouldContinue = [&stop] { return !stop.stop_requested(); };
    std::vector<Artifact> found;
    for (const std::string& root : searchPaths(home)) {
        if (!FileSystem::exists(root)) continue;
        auto projects = FileSystem::listDirectory(root);
        if (!projects) continue;  // an unreadable search folder is passed over silently
        for (const auto& project : *projects) {
            // Hidden folders and anything not listed as a directory are not projects.
            if (project.name.starts_with('.')) continue;
            if (project.kind != FileSystem::EntryKind::directory) continue;
            const std::string projectPath = PathText::join(root, project.name);
            auto entries = FileSystem::listDirectory(projectPath);
            if (!entries) continue;
            for (const auto& entry : *entries) {
                // The entry's kind is not checked, so a plain file named "build" is an artifact
                // too.
                if (std::find(targetNames.begin(), targetNames.end(), entry.name) == targetNames.end()) continue;
                Artifact artifact;
                artifact.url = PathText::join(projectPath, entry.name);
                artifact.id = artifact.url;
                artifact.projectName = project.name;
                artifact.artifactType = entry.name;
                artifact.sizeBytes = deleter.directorySize(artifact.url, nullptr, shouldContinue);
                if (auto info = FileSystem::status(artifact.url)) artifact.lastModified = info->modified;
                // An artifact whose status could not be read has no date, counts as the minimum
                // time and so is never recent.
                artifact.isRecent = artifact.lastModified.value_or(TimePoint::min()) > recentCutoff;
                found.push_back(std::move(artifact));
            }
        }
    }
    // stable_sort keeps equal sizes in discovery order: search folder order first, then listing
    // order.
    std::stable_sort(found.begin(), found.end(),
                     [](const Artifact& a, const Artifact& b) { return a.sizeBytes > b.sizeBytes; });
    return found;
}

SafeFileDeleter::Plan ProjectArtifactScanner::plan(const std::vector<Artifact>& artifacts,
                                                   const SafeFileDeleter& deleter) {
    std::vector<std::string> urls;
    urls.reserve(artifacts.size());
    for (const Artifact& a : artifacts) urls.push_back(a.url);
    // The URLs follow the artifacts' order; the deleter's preview decides which of them the plan
    // keeps.
    return deleter.preview(urls, SafeFileDeleter::Category::artifact, nullptr);
}

}  // namespace vantrel
