#pragma once
// Errors are values: null on success, a shared message otherwise. Two errors are the
// same error only when they come from the same make() call, so sentinels such as
// errNotInList are recognised by identity, never by their text. An error that the
// operating system reported keeps its code beside the message (errno on POSIX, the
// GetLastError value on Windows), and a caller that must tell a few common failures
// apart asks a predicate such as notFound() rather than reading codes or texts. A
// function that makes a value as well returns result<T>: the value or the error.
#include <cerrno>
#include <memory>
#include <string>
#include <utility>

namespace quillmere {

// For errors of the program's own that mean what an OS code would (a restore point that
// is not there is as missing as a file).
enum class errorKind {
    other,
    notFound,
};

class error {
public:
    error() = default;
    static error make(std::string message, errorKind kind = errorKind::other) {
        return error(payload{std::move(message), kind, space::none, 0});
    }
    // The C library's and POSIX's errno values.
    static error fromErrno(std::string message, int code) {
        return error(payload{std::move(message), errorKind::other, space::posix, code});
    }
    // Windows' error codes: GetLastError, a registry call's status, WSAGetLastError, WinHTTP's.
    static error fromWindows(std::string message, unsigned long code) {
        return error(payload{std::move(message), errorKind::other, space::windows, long(code)});
    }

    explicit operator bool() const { return payload_ != nullptr; }
    // The text of a null error is "<nil>", which is what the log prints for it.
    const std::string& message() const {
        static const std::string nil = "<nil>";
        return payload_ ? payload_->message : nil;
    }
    bool is(const error& other) const { return payload_ && payload_ == other.payload_; }

    // The operating system's code; 0 for the program's own errors and for no error.
    long code() const { return payload_ ? payload_->code : 0; }
    bool fromSystem() const { return payload_ && payload_->from != space::none; }
    // The file or folder (or the program's own thing) does not exist.
    bool notFound() const {
        if (!payload_) return false;
        switch (payload_->from) {
        case space::posix: return payload_->code == ENOENT;
        case space::windows: return payload_->code == fileNotFound || payload_->code == pathNotFound;
        case space::none: break;
        }
        return payload_->kind == errorKind::notFound;
    }

private:
    enum class space { none, posix, windows };
    struct payload {
        std::string message;
        errorKind kind;
        space from;
        long code;
    };
    // ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND, by value so that this header does
    // not need <windows.h>.
    static constexpr long fileNotFound = 2;
    static constexpr long pathNotFound = 3;

    explicit error(payload p) : payload_(std::make_shared<const payload>(std::move(p))) {}
    std::shared_ptr<const payload> payload_;
};

// A value and the error that came with it: `return {value};` on success, `return {.err = e};`
// on failure. The value is default-made on failure unless the function documents otherwise.
template <class T>
struct result {
    T value{};
    error err{};

    bool ok() const { return !err; }
};

} // namespace quillmere
