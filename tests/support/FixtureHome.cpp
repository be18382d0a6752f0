/*
 * Builds a throwaway home for tests inside a temporary folder, with a managed-preference folder
 * beside it, writes XML preference files into either, and runs programs against it. The
 * constructor lays out the tree once. The path getters only join strings onto the home path and
 * touch nothing on disk. environment() derives HOME and the XDG base folders from the home, and
 * run() hands that map to runProgram. runProgram merges it over this process's own environment,
 * spawns the program and collects its exit status and both output streams.
 */
#include "support/FixtureHome.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace vantrel::test {

namespace {
// Never returns: it reports the failure and aborts the whole test process, so callers need no
// error path after calling it.
[[noreturn]] void fixtureFailed(const std::string& what) {
    std::fprintf(stderr, "fixture home: %s\n", what.c_str());
    std::abort();
}

// Encodes the dictionary as an XML property list and writes it through the given builder at
// `relative` with mode 0644; an encoding failure aborts the process.
void writeDictionary(TreeBuilder& builder, const std::string& relative, const plist::Dictionary& values) {
    auto xml = plist::writeXML(plist::Value(values));
    if (!xml) fixtureFailed("cannot encode " + relative + ": " + xml.error().description);
    builder.file(relative, *xml, 0644);
}
}  // namespace

// Built on the first call and shared afterwards. It holds the Mac-style folders together with the
// desktop Trash's files and info subfolders.
const std::vector<std::string>& FixtureHome::standardFolders() {
    static const std::vector<std::string> folders = {
        "Library/Preferences",       "Library/Caches",      "Library/Logs",
        "Library/Application Support", "Library/Containers", "Library/Saved Application State",
        "Library/LaunchAgents",      ".Trash",              "Desktop",
        "Documents",                 "Downloads",           "Movies",
        "Music",                     "Pictures",            ".local/share/Trash/files",
        ".local/share/Trash/info"};
    return folders;
}

FixtureHome::FixtureHome(std::string_view prefix) : folder_(prefix), home_(folder_ / "home"), tree_(home_) {
    // This builder is rooted at the temporary folder itself, so "home" and "Managed Preferences"
    // become siblings and managedRoot() lies outside the home.
    TreeBuilder outer(folder_.path());
    outer.folder("home");
    outer.folder("Managed Preferences");
    for (const auto& f : standardFolders()) tree_.folder(f);
    for (const char* trash : {".Trash", ".local/share/Trash", ".local/share/Trash/files", ".local/share/Trash/info"})
        tree_.chmod(trash, 0700);
    tree_.chmod("Library/Preferences", 0700);
    // The settings folder is created here and made private, so writePreferences always has a
    // folder to write into.
    tree_.folder(".config/vantrel");
    tree_.chmod(".config/vantrel", 0700);
}

std::string FixtureHome::operator/(std::string_view relative) const { return home_ + "/" + std::string(relative); }

std::string FixtureHome::trashFolder() const { return home_ + "/.local/share/Trash"; }

std::string FixtureHome::operationLogFile() const { return home_ + "/.local/state/vantrel/operations.log"; }

std::string FixtureHome::preferencesFolder() const { return home_ + "/.config/vantrel"; }

std::string FixtureHome::legacyPreferencesFolder() const { return home_ + "/Library/Preferences"; }

std::string FixtureHome::managedRoot() const { return folder_ / "Managed Preferences"; }

// Example: domain "com.x" is written to home/.config/vantrel/com.x.plist, and that absolute path
// is returned.
std::string FixtureHome::writePreferences(std::string_view domain, const plist::Dictionary& values) {
    const std::string relative = ".config/vantrel/" + std::string(domain) + ".plist";
    writeDictionary(tree_, relative, values);
    return tree_.path(relative);
}

// Example: domain "d" with userName "u" writes "Managed Preferences/u/d.plist" beside the home;
// without a user it writes "Managed Preferences/d.plist". The absolute path is returned.
std::string FixtureHome::writeManagedPreferences(std::string_view domain, const plist::Dictionary& values,
                                                 const std::optional<std::string>& userName) {
    TreeBuilder outer(folder_.path());
    std::string relative = "Managed Preferences/";
    if (userName) relative += *userName + "/";
    relative += std::string(domain) + ".plist";
    writeDictionary(outer, relative, values);
    return outer.path(relative);
}

std::shared_ptr<FilePreferenceStore> FixtureHome::store(std::string_view domain,
                                                        const std::optional<std::string>& userName) const {
    // Each call builds a fresh store over this home's settings folder and managed root; nothing is
    // cached between calls.
    return std::make_shared<FilePreferenceStore>(std::string(domain), preferencesFolder(), managedRoot(), userName);
}

std::map<std::string, std::string> FixtureHome::environment(const std::map<std::string, std::string>& extra) const {
    auto withHome = extra;
    // emplace only inserts absent keys, so a HOME given in `extra` wins over this home, and XDG_*
    // keys given in `extra` are kept as they are.
    withHome.emplace("HOME", home_);
    // The XDG base directories follow the home the program runs with, so a desktop's own XDG_DATA_HOME
    // (and with it the desktop's Trash) is never reached from a fixture.
    const std::string effectiveHome = withHome["HOME"];
    // An empty HOME in `extra` adds no XDG folders, and runProgram then drops HOME altogether,
    // because there an empty value means unset.
    if (!effectiveHome.empty()) {
        withHome.emplace("XDG_CACHE_HOME", effectiveHome + "/.cache");
        withHome.emplace("XDG_CONFIG_HOME", effectiveHome + "/.config");
        withHome.emplace("XDG_DATA_HOME", effectiveHome + "/.local/share");
        withHome.emplace("XDG_STATE_HOME", effectiveHome + "/.local/state");
    }
    return withHome;
}

ProgramResult FixtureHome::run(const std::string& program, const std::vector<std::string>& arguments,
                               const std::map<std::string, std::string>& environment) const {
    return runProgram(program, arguments, this->environment(environment));
}

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment) {
    std::map<std::string, std::string> merged;
    // Copies this process's environment into a map keyed by name; entries without '=' are skipped.
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // Caller values override inherited ones, and an empty value erases the variable: {"HOME", ""}
    // removes HOME even when this process has one.
    for (const auto& [key, value] : environment) {
        if (value.empty()) merged.erase(key);
        else merged[key] = value;
    }
    // envp points into the buffers of envText, so envText must outlive the spawn. The map hands
    // the variables over sorted by name.
    std::vector<std::string> envText;
    for (const auto& [key, value] : merged) envText.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);

    // argv[0] is the program path itself, followed by the caller's arguments.
    std::vector<std::string> argText = {program};
    argText.insert(argText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);

    int outPipe[2], errPipe[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child. The dup2 actions below still give
    // the child its copies on descriptors 1 and 2, because dup2 targets do not inherit that flag.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) fixtureFailed("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    pid_t pid = -1;
    // posix_spawn uses the path exactly as given, with no PATH search. After the spawn the parent
    // closes its write ends, so reads can reach end of file once the child exits.
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);

    ProgramResult result;
    if (spawned != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        // posix_spawn returns the error number itself instead of setting errno. status stays -1
        // and the reason goes into err.
        result.err = "could not start " + program + ": " + std::strerror(spawned);
        return result;
    }
    // Both pipes are drained together under poll, so a child that fills one pipe is never left
    // blocked while the parent waits on the other.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // A descriptor set to -1 has already been closed. poll skips negative descriptors, and so
        // does this loop.
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            // A read of 0 (end of file) or a failure other than EINTR closes that stream. An
            // interrupted read is simply tried again on the next round.
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int wstatus = 0;
    // Reaps the child, retrying while the wait is interrupted by a signal.
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // A normal exit sets status; death by a signal sets signal and leaves status at -1.
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
    return result;
}

}  // namespace vantrel::test
