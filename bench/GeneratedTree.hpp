#pragma once
// The generated folder trees that the sizing benchmarks measure, and the figures every side is
// checked against or charged with: the blocks find sees, and processor time of this process and of
// its children.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/ProcessRunner.hpp"

namespace vantrel::bench {

// topFolders folders named topPrefix0, topPrefix1 …, each with foldersPerTop folders "folder0" …,
// each with filesPerFolder files "file0" + fileSuffix …; every fourth file holds 100 to 700 bytes,
// the rest are empty. The first linkedFoldersPerTop folders of each top folder also hold a symbolic
// link "link" to their file0.
struct TreeShape {
    std::string topPrefix;
    int topFolders = 0;
    int foldersPerTop = 0;
    int filesPerFolder = 0;
    std::string fileSuffix;
    int linkedFoldersPerTop = 0;
};

// Writes the tree into the existing folder `root` with folder-relative calls.
inline bool writeTree(const std::string& root, const TreeShape& shape) {
    const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return false;
    const std::string payload(700, 'v');
    int fileNumber = 0;
    for (int top = 0; top < shape.topFolders; ++top) {
        const std::string topName = shape.topPrefix + std::to_string(top);
        if (::mkdirat(rootFd, topName.c_str(), 0755) != 0) return false;
        const int topFd = ::openat(rootFd, topName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (topFd < 0) return false;
        for (int sub = 0; sub < shape.foldersPerTop; ++sub) {
            const std::string subName = "folder" + std::to_string(sub);
            if (::mkdirat(topFd, subName.c_str(), 0755) != 0) return false;
            const int subFd = ::openat(topFd, subName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (subFd < 0) return false;
            for (int f = 0; f < shape.filesPerFolder; ++f, ++fileNumber) {
                const std::string name = "file" + std::to_string(f) + shape.fileSuffix;
                const int fd = ::openat(subFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                if (fd < 0) return false;
                if (fileNumber % 4 == 0) {
                    const size_t bytes = 100 + static_cast<size_t>(fileNumber % 7) * 100;
                    if (::write(fd, payload.data(), bytes) != static_cast<ssize_t>(bytes)) return false;
                }
                ::close(fd);
            }
            if (sub < shape.linkedFoldersPerTop) (void)::symlinkat(("file0" + shape.fileSuffix).c_str(), subFd, "link");
            ::close(subFd);
        }
        ::close(topFd);
    }
    ::close(rootFd);
    return true;
}

// find's sum of st_blocks × 512 over the regular files below `root` (from `minDepth` down when it
// is above 0); none when find fails.
inline std::optional<int64_t> allocatedBytesByFind(const std::string& root, int minDepth = 0) {
    std::vector<std::string> arguments = {root};
    if (minDepth > 0) arguments.insert(arguments.end(), {"-mindepth", std::to_string(minDepth)});
    arguments.insert(arguments.end(), {"-type", "f", "-printf", "%b\n"});
    const auto find = vantrel::ProcessRunner::runBlocking("/usr/bin/find", arguments, 600);
    if (!find.succeeded()) return std::nullopt;
    std::istringstream lines(find.stdout);
    int64_t blocks = 0;
    for (int64_t b = 0; lines >> b;) blocks += b;
    return blocks * 512;
}

inline double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Processor time, user and system, of this process (every thread) and of its waited-for children.
// On a shared machine wall time swings with other people's load; processor time much less so.
inline double selfCpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}
inline double childCpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

}  // namespace vantrel::bench
