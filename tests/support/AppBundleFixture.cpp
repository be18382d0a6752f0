/*
 * Builds application bundles for tests and writes their Info.plist files through one long-lived
 * python3 process. writePythonPlist turns each plist into a one-line JSON array [path, value,
 * format] and hands it to PlistWriterProcess. That process starts python3 on first use under its
 * mutex, writes the line, and reads back a single answer line. Any answer other than "ok" aborts
 * the test program. makeAppBundle lays out the bundle folders and files through TreeBuilder and
 * writes the plist last.
 */
#include "support/AppBundleFixture.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vantrel::test {
namespace {

// One python3 process per test program, started on first use, that writes one property list per
// request line (a JSON array: path, value, format) and answers "ok" or the error. Starting Python
// for every file would make fixture building slower than the tests themselves.
class PlistWriterProcess {
public:
    // A function-local static: created on first use and shared by every caller in the test
    // program.
    static PlistWriterProcess& shared() {
        static PlistWriterProcess instance;
        return instance;
    }

    // The mutex keeps each request paired with its own answer line when several threads write at
    // once.
    std::string write(const std::string& request) {
        std::lock_guard lock(mutex_);
        if (!started_) start();
        const std::string line = request + "\n";
        // When python3 has exited, this write fails and returns an error instead of raising
        // SIGPIPE, because start() ignores that signal.
        if (std::fwrite(line.data(), 1, line.size(), toPython_) != line.size() || std::fflush(toPython_) != 0)
            return "python3 is not running";
        char buffer[4096];
        // fgets returns null at end of stream, which is what happens when python3 has exited or
        // exec failed.
        if (!std::fgets(buffer, sizeof buffer, fromPython_)) return "python3 gave no answer";
        std::string answer(buffer);
        while (!answer.empty() && answer.back() == '\n') answer.pop_back();
        return answer;
    }

private:
    // The script reads requests until its stdin closes. Newlines in an error's repr are replaced,
    // so every answer stays one line and matches one fgets. The -S and -I flags skip the site
    // module and isolate python3 from the user's environment.
    void start() {
        static const char* script =
            "import json, plistlib, sys\n"
            "for line in sys.stdin:\n"
            "    try:\n"
            "        path, value, kind = json.loads(line)\n"
            "        fmt = plistlib.FMT_BINARY if kind == 'binary' else plistlib.FMT_XML\n"
            "        with open(path, 'wb') as f:\n"
            "            plistlib.dump(value, f, fmt=fmt, sort_keys=False)\n"
            "        print('ok', flush=True)\n"
            "    except Exception as e:\n"
            "        print(repr(e).replace('\\n', ' '), flush=True)\n";
        int in[2], out[2];
        // O_CLOEXEC keeps all four pipe ends out of python3. The copies dup2 makes onto
        // descriptors 0 and 1 do not carry that flag, so they stay open across exec.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
        const pid_t pid = ::fork();
        if (pid < 0) std::abort();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execl("/usr/bin/python3", "python3", "-S", "-I", "-c", script, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        toPython_ = ::fdopen(in[1], "w");
        fromPython_ = ::fdopen(out[0], "r");
        ::signal(SIGPIPE, SIG_IGN);
        started_ = true;
    }

    std::mutex mutex_;
    bool started_ = false;
    FILE* toPython_ = nullptr;
    FILE* fromPython_ = nullptr;
};

}  // namespace

void writePythonPlist(const std::string& path, const nlohmann::json& value, PlistFormat format) {
    const nlohmann::json request = {path, value, format == PlistFormat::binary ? "binary" : "xml"};
    const std::string answer = PlistWriterProcess::shared().write(request.dump());
    if (answer != "ok") {
        std::fprintf(stderr, "plistlib could not write %s: %s\n", path.c_str(), answer.c_str());
        std::abort();
    }
}

std::string makeAppBundle(TreeBuilder& tree, std::string_view relative, const nlohmann::json& info, PlistFormat format) {
    const std::string bundle = tree.folder(relative);
    // find_last_of returns npos when there is no '/', and npos + 1 wraps to 0, so the whole name
    // is used. The ".app" suffix is dropped only from a longer name, so "Tools/Editor.app" gives
    // "Editor".
    std::string name(relative.substr(relative.find_last_of('/') + 1));
    if (name.size() > 4 && name.ends_with(".app")) name.resize(name.size() - 4);
    tree.file(std::string(relative) + "/Contents/MacOS/" + name, "#!/bin/sh\nexit 0\n", 0755);
    tree.file(std::string(relative) + "/Contents/Resources/strings.txt", "resource");
    // A null `info` leaves the bundle without an Info.plist, so tests can cover that case.
    if (!info.is_null()) writePythonPlist(bundle + "/Contents/Info.plist", info, format);
    return bundle;
}

}  // namespace vantrel::test
