#pragma once
// Value-or-error results. An Error carries what the scan-coverage classification needs:
// a domain, a numeric code, an optional underlying error and a user-visible description.

#include <cassert>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vantrel {

struct Error {
    // POSIX errno values (EACCES, ENOENT, ...).
    static constexpr const char* posixDomain = "NSPOSIXErrorDomain";
    // File-system errors of the higher file layer; codes below.
    static constexpr const char* fileDomain = "NSCocoaErrorDomain";
    static constexpr int fileNoSuchFile = 4;
    static constexpr int fileReadNoPermission = 257;
    static constexpr int fileReadNoSuchFile = 260;
    static constexpr int fileWriteUnknown = 512;
    static constexpr int fileWriteNoPermission = 513;
    static constexpr int fileWriteOutOfSpace = 640;
    static constexpr int fileWriteFileExists = 516;

    std::string domain;
    int code = 0;
    std::shared_ptr<const Error> underlying;
    std::string description;

    Error() = default;
    Error(std::string domain, int code, std::string description, std::shared_ptr<const Error> underlying = nullptr)
        : domain(std::move(domain)), code(code), underlying(std::move(underlying)), description(std::move(description)) {}

    // An error in the POSIX domain for errno value `number`, described with strerror text.
    static Error posix(int number, std::string context = {});
    // A file-domain error wrapping the POSIX error `number` as its underlying error.
    static Error file(int fileCode, int posixNumber, std::string description);
    // Maps an errno from reading `path` onto the file domain the way the file layer reports it
    // (ENOENT → 260, EACCES/EPERM → 257, other → 256) with the POSIX error underneath.
    static Error fromReading(int posixNumber, const std::string& path);
    // The same for writing (ENOENT → 4, EACCES/EPERM → 513, ENOSPC → 640, EEXIST → 516, other → 512).
    static Error fromWriting(int posixNumber, const std::string& path);
    // A plain error with a description only (domain "Vantrel").
    static Error message(std::string description, int code = 1);

    bool isPosix(int number) const { return domain == posixDomain && code == number; }
    // The POSIX number of this error or, failing that, of its underlying error.
    int posixNumber() const;
};

struct Unexpected {
    Error error;
};
inline Unexpected unexpected(Error e) { return Unexpected{std::move(e)}; }

template <class T>
class [[nodiscard]] Expected {
public:
    Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Expected(Unexpected u) : state_(std::in_place_index<1>, std::move(u.error)) {}
    Expected(Error e) : state_(std::in_place_index<1>, std::move(e)) {}

    bool hasValue() const { return state_.index() == 0; }
    explicit operator bool() const { return hasValue(); }

    T& value() & { assert(hasValue()); return std::get<0>(state_); }
    const T& value() const& { assert(hasValue()); return std::get<0>(state_); }
    T&& value() && { assert(hasValue()); return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { assert(!hasValue()); return std::get<1>(state_); }

    template <class U>
    T valueOr(U&& fallback) const& { return hasValue() ? value() : static_cast<T>(std::forward<U>(fallback)); }

private:
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Expected<void> {
public:
    Expected() = default;
    Expected(Unexpected u) : error_(std::make_shared<Error>(std::move(u.error))) {}
    Expected(Error e) : error_(std::make_shared<Error>(std::move(e))) {}
    bool hasValue() const { return !error_; }
    explicit operator bool() const { return hasValue(); }
    const Error& error() const { assert(error_); return *error_; }

private:
    std::shared_ptr<Error> error_;
};

}  // namespace vantrel
