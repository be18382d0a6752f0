// Linked into every test program: before any test runs, HOME and TMPDIR point into a private temporary
// folder and the per-user XDG base directories are unset, so they follow whatever HOME a test sets. A test
// that forgets to set up its own home therefore works in a throw-away folder, and a developer's real home,
// Trash and settings (including an XDG_DATA_HOME set by the desktop) are never reached. XDG_DATA_DIRS
// names an empty private folder, so the applications that happen to be installed on the machine
// running the tests never appear in a fixture's application list; a test that wants them names the
// system folders itself.

#include <ftw.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}

class IsolatedEnvironment {
public:
    IsolatedEnvironment() {
        char pattern[] = "/tmp/vantrel-test-env-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            std::perror("vantrel tests: cannot create a private home");
            std::_Exit(2);
        }
        root_ = pattern;
        const std::string home = root_ + "/home";
        const std::string tmp = root_ + "/tmp";
        if (::mkdir(home.c_str(), 0700) != 0 || ::mkdir(tmp.c_str(), 0700) != 0) {
            std::perror("vantrel tests: cannot create a private home");
            std::_Exit(2);
        }
        // Tests run parts of themselves as an unprivileged user on fixtures in TMPDIR (those folders
        // are world-searchable themselves): the way there may be passed through but not listed.
        if (::chmod(root_.c_str(), 0711) != 0 || ::chmod(tmp.c_str(), 0711) != 0) {
            std::perror("vantrel tests: cannot open the way to the temporary folder");
            std::_Exit(2);
        }
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        for (const char* name : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
            ::unsetenv(name);
        const std::string share = root_ + "/share";
        if (::mkdir(share.c_str(), 0755) != 0) {
            std::perror("vantrel tests: cannot create a private data folder");
            std::_Exit(2);
        }
        ::setenv("XDG_DATA_DIRS", share.c_str(), 1);
        owner_ = ::getpid();
    }
    ~IsolatedEnvironment() {
        // Forked children that return through exit() must not remove the folder their parent still uses.
        if (::getpid() == owner_) ::nftw(root_.c_str(), removeEntry, 32, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
    }

private:
    std::string root_;
    pid_t owner_ = 0;
};

const IsolatedEnvironment isolated;

}  // namespace
