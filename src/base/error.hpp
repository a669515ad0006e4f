#pragma once
// Errors are values: null on success, a shared message otherwise. Two errors are the
// same error only when they come from the same make() call, so sentinels such as
// errNotInList are recognised by identity, never by their text; a caller that must tell
// a few common failures apart asks for the error's kind. A function that makes a
// value as well returns result<T>: the value and the error side by side.
#include <memory>
#include <string>
#include <utility>

namespace quillmere {

enum class errorKind {
    other,
    notFound, // the file or folder does not exist
};

class error {
public:
    error() = default;
    static error make(std::string message, errorKind kind = errorKind::other) {
        error e;
        e.payload_ = std::make_shared<const payload>(payload{std::move(message), kind});
        return e;
    }
    explicit operator bool() const { return payload_ != nullptr; }
    // The text of a null error is "<nil>", which is what the log prints for it.
    const std::string& message() const {
        static const std::string nil = "<nil>";
        return payload_ ? payload_->message : nil;
    }
    bool is(const error& other) const { return payload_ && payload_ == other.payload_; }
    bool is(errorKind kind) const { return payload_ && payload_->kind == kind; }

private:
    struct payload {
        std::string message;
        errorKind kind;
    };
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
