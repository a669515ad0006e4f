#pragma once
// Errors are values: null on success, a shared message otherwise. Two errors are the
// same error only when they come from the same make() call, so sentinels such as
// errNotInList are recognised by identity, never by their text. A function that makes a
// value as well returns result<T>: the value and the error side by side.
#include <memory>
#include <string>
#include <utility>

namespace quillmere {

class error {
public:
    error() = default;
    static error make(std::string message) {
        error e;
        e.message_ = std::make_shared<const std::string>(std::move(message));
        return e;
    }
    explicit operator bool() const { return message_ != nullptr; }
    // The text of a null error is "<nil>", which is what the log prints for it.
    const std::string& message() const {
        static const std::string nil = "<nil>";
        return message_ ? *message_ : nil;
    }
    bool is(const error& other) const { return message_ && message_ == other.message_; }

private:
    std::shared_ptr<const std::string> message_;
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
