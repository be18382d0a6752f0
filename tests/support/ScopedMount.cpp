#include "support/ScopedMount.hpp"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace vantrel::test {

ScopedMount ScopedMount::tmpfs(const std::string& mountPoint) {
    ScopedMount m;
    m.mountPoint_ = mountPoint;
    if (::mount("vantrel-test", mountPoint.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m,mode=0755") == 0)
        m.mounted_ = true;
    else
        m.error_ = std::string("tmpfs mount at ") + mountPoint + ": " + std::strerror(errno);
    return m;
}

ScopedMount ScopedMount::bind(const std::string& source, const std::string& mountPoint) {
    ScopedMount m;
    m.mountPoint_ = mountPoint;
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
