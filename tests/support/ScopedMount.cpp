#include "support/ScopedMount.hpp"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace vantrel::test {

namespace {
// The first mount moves the test program into a mount table of its own, so that its fixture volumes
// are seen by it and its children only: test programs running beside it (a real `vantrel-cli scan`
// among them) keep seeing the machine's mounts, and whatever a crashed test leaves mounted goes away
// with the process. Threads started before the first mount stay in the machine's table.
std::string isolateMountTable() {
    static const std::string failure = []() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0) return std::string("own mount table: ") + std::strerror(errno);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("private mounts: ") + std::strerror(errno);
        return {};
    }();
    return failure;
}
}  // namespace

ScopedMount ScopedMount::tmpfs(const std::string& mountPoint) {
    ScopedMount m;
    m.mountPoint_ = mountPoint;
    if (m.error_ = isolateMountTable(); !m.error_.empty()) return m;
    if (::mount("vantrel-test", mountPoint.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m,mode=0755") == 0)
        m.mounted_ = true;
    else
        m.error_ = std::string("tmpfs mount at ") + mountPoint + ": " + std::strerror(errno);
    return m;
}

ScopedMount ScopedMount::bind(const std::string& source, const std::string& mountPoint) {
    ScopedMount m;
    m.mountPoint_ = mountPoint;
    if (m.error_ = isolateMountTable(); !m.error_.empty()) return m;
    if (::mount(source.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) == 0)
        m.mounted_ = true;
    else
        m.error_ = std::string("bind mount at ") + mountPoint + ": " + std::strerror(errno);
    return m;
}

ScopedMount::ScopedMount(ScopedMount&& other) noexcept
    : mountPoint_(std::move(other.mountPoint_)), error_(std::move(other.error_)), mounted_(other.mounted_) {
    other.mounted_ = false;
}

ScopedMount::~ScopedMount() { unmount(); }

void ScopedMount::unmount() {
    if (!mounted_) return;
    // Lazy detach: a descriptor a failed test left open must not keep the fixture mounted.
    ::umount2(mountPoint_.c_str(), MNT_DETACH);
    mounted_ = false;
}

}  // namespace vantrel::test
