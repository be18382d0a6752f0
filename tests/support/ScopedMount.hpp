#pragma once
// A file system mounted inside a fixture tree for the life of the object: a small tmpfs (another
// volume) or a bind mount (the same device, but still a mount point). Mounting needs privileges; a
// test that cannot mount says so with GTEST_SKIP and the reason in `error()`. The mounts live in the
// test program's own mount table: other processes on the machine never see them.

#include <string>

namespace vantrel::test {

class ScopedMount {
public:
    static ScopedMount tmpfs(const std::string& mountPoint);
    static ScopedMount bind(const std::string& source, const std::string& mountPoint);
    ~ScopedMount();
    ScopedMount(ScopedMount&& other) noexcept;
    ScopedMount& operator=(ScopedMount&&) = delete;
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    // Unmounts now (also done by the destructor).
    void unmount();

private:
    ScopedMount() = default;
    std::string mountPoint_;
    std::string error_;
    bool mounted_ = false;
};

}  // namespace vantrel::test
