/*
 * Runs a callback in a forked child that drops to the unprivileged account when running as root,
 * and brings its text back through a pipe. The parent resolves the ids before forking; the child
 * writes either why the drop failed (exit 120) or the body's text (exit 0, or 121 when the body
 * threw) and ends with _exit. The parent collects the pipe text and wait status through
 * collectChild and maps them onto UnprivilegedResult.
 */
#include "support/Unprivileged.hpp"

#include "support/ChildReport.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

namespace vantrel::test {

namespace {
// Distinct exit codes let the parent tell a failed drop from a body that threw; any other failure
// goes to describeFailure.
constexpr int kDropFailed = 120;
constexpr int kBodyThrew = 121;

// Returns an empty text on success, else why the drop failed.
std::string dropPrivileges(uint32_t uid, uint32_t gid) {
    // Not root: there is nothing to drop.
    if (::geteuid() != 0) return {};
    // Groups and group ids go before the user id, because once the user id changes the process can
    // no longer change them.
    if (::setgroups(0, nullptr) != 0) return std::string("setgroups: ") + std::strerror(errno);
    if (::setresgid(gid, gid, gid) != 0) return std::string("setresgid: ") + std::strerror(errno);
    if (::setresuid(uid, uid, uid) != 0) return std::string("setresuid: ") + std::strerror(errno);
    // The drop must be permanent: regaining root has to fail.
    if (::setresuid(0, 0, 0) == 0 || ::geteuid() == 0) return "root could be regained after dropping privileges";
    return {};
}
}  // namespace

uint32_t unprivilegedUserID() {
    if (const passwd* pw = ::getpwnam("nobody")) return pw->pw_uid;
    return 65534;
}

uint32_t unprivilegedGroupID() {
    if (const group* gr = ::getgrnam("nogroup")) return gr->gr_gid;
    if (const passwd* pw = ::getpwnam("nobody")) return pw->pw_gid;
    return 65534;
}

bool runningAsRoot() { return ::geteuid() == 0; }

UnprivilegedResult runUnprivileged(const std::function<std::string()>& body) {
    UnprivilegedResult result;
    // Resolved before forking: the user database lookup is not something to do in a forked child.
    const uint32_t uid = runningAsRoot() ? unprivilegedUserID() : ::geteuid();
    const uint32_t gid = runningAsRoot() ? unprivilegedGroupID() : ::getegid();
    int fds[2];
    // O_CLOEXEC keeps both ends from leaking into programs the body might exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        result.output = std::string("pipe: ") + std::strerror(errno);
        return result;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        result.output = std::string("fork: ") + std::strerror(errno);
        return result;
    }
    if (pid == 0) {
        ::close(fds[0]);
        if (std::string why = dropPrivileges(uid, gid); !why.empty()) {
            writeAll(fds[1], why);
            ::_exit(kDropFailed);
        }
        int status = 0;
        std::string text;
        try {
            text = body();
        } catch (const std::exception& e) {
            text = std::string("exception: ") + e.what();
            // The text is still sent, so the parent can show what was thrown.
            status = kBodyThrew;
        } catch (...) {
            text = "unknown exception";
            status = kBodyThrew;
        }
        writeAll(fds[1], text);
        ::_exit(status);
    }
    ::close(fds[1]);
    const ChildReport report = collectChild(pid, fds[0]);
    result.userID = uid;
    result.groupID = gid;
    // A timeout or an end by signal counts as not exited and goes to describeFailure.
    const bool exited = !report.timedOut && WIFEXITED(report.status);
    if (exited && WEXITSTATUS(report.status) == 0) {
        result.completed = true;
        result.output = report.text;
    } else if (exited && WEXITSTATUS(report.status) == kDropFailed) {
        // Exit code 121 also falls through to describeFailure.
        result.output = "could not drop privileges: " + report.text;
    } else {
        result.output = describeFailure(report);
    }
    return result;
}

}  // namespace vantrel::test
