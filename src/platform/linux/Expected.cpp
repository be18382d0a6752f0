/*
 * Builds Error values for the platform layer. posix turns an errno into an error whose text is the
 * system message. file wraps a file-layer code around such a POSIX error, kept as its underlying
 * error. fromReading and fromWriting pick the file code and a user-facing sentence from an errno.
 * posixNumber later recovers the errno from the error or from its underlying error.
 */
#include "platform/Expected.hpp"

#include <cerrno>
#include <cstring>

namespace vantrel {

// With context "open", the text becomes "open: " followed by the system message; an empty context
// leaves the message bare.
Error Error::posix(int number, std::string context) {
    std::string text = std::strerror(number);
    if (!context.empty()) text = context + ": " + text;
    return Error(posixDomain, number, std::move(text));
}

Error Error::file(int fileCode, int posixNumber, std::string description) {
    // The nested error gets no context, so it carries only the errno that posixNumber reads back.
    return Error(fileDomain, fileCode, std::move(description), std::make_shared<const Error>(posix(posixNumber)));
}

Error Error::fromReading(int number, const std::string& path) {
    constexpr int readUnknown = 256;  // the file layer's "couldn't be read" for any other reason
    // The message names only the last component: "/a/b.plist" gives "b.plist", a path without '/'
    // is used whole, and a path ending in '/' gives an empty name.
    const std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    switch (number) {
    case ENOENT:
        return file(fileReadNoSuchFile, number, "The file \u201c" + name + "\u201d couldn\u2019t be opened because there is no such file.");
    case ENOTDIR:
        // Something stands there, so it is not missing: the item, or an item on the way to it, is a
        // file where a folder was needed.
        return file(readUnknown, number, "The file \u201c" + name + "\u201d couldn\u2019t be opened because it or an item on its path isn\u2019t a folder.");
    // EPERM is reported the same way as EACCES.
    case EACCES:
    case EPERM:
        return file(fileReadNoPermission, number, "The file \u201c" + name + "\u201d couldn\u2019t be opened because you don\u2019t have permission to view it.");
    default:
        return file(readUnknown, number, "The file \u201c" + name + "\u201d couldn\u2019t be opened: " + std::strerror(number) + ".");
    }
}

Error Error::fromWriting(int number, const std::string& path) {
    const std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    switch (number) {
    // A missing item and a non-folder on the path share one code when writing, unlike reading.
    case ENOENT:
    case ENOTDIR:
        return file(fileNoSuchFile, number, "\u201c" + name + "\u201d couldn\u2019t be written because there is no such file or folder.");
    case EACCES:
    case EPERM:
    // A read-only file system is reported as missing permission.
    case EROFS:
        return file(fileWriteNoPermission, number, "You don\u2019t have permission to save the file \u201c" + name + "\u201d.");
    case ENOSPC:
        return file(fileWriteOutOfSpace, number, "The file \u201c" + name + "\u201d couldn\u2019t be saved because there isn\u2019t enough space.");
    case EEXIST:
        return file(fileWriteFileExists, number, "The file \u201c" + name + "\u201d couldn\u2019t be saved because a file with the same name already exists.");
    default:
        return file(fileWriteUnknown, number, "The file \u201c" + name + "\u201d couldn\u2019t be saved: " + std::strerror(number) + ".");
    }
}

Error Error::message(std::string description, int code) { return Error("Vantrel", code, std::move(description)); }

// Only one level of nesting is searched. For example, file(fileReadNoSuchFile, ENOENT, …) returns
// ENOENT through its underlying error. The result is 0 when neither level is a POSIX error.
int Error::posixNumber() const {
    if (domain == posixDomain) return code;
    if (underlying && underlying->domain == posixDomain) return underlying->code;
    return 0;
}

}  // namespace vantrel
