#pragma once
// printf-style formatting with the verbs that the log and the error texts use:
// %v (a value's plain text; an error's message, "<nil>" for a null error), %s (text),
// %d (decimal integer), %q (a double-quoted text with escapes) and %% (a percent sign).
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.hpp"

namespace quillmere {

class formatArg {
public:
    formatArg(std::string_view s) : value_(std::string(s)) {}
    formatArg(const std::string& s) : value_(s) {}
    formatArg(const char* s) : value_(std::string(s)) {}
    template <std::integral T>
    requires(!std::is_same_v<T, bool> && !std::is_same_v<T, char>) formatArg(T n) : value_(static_cast<int64_t>(n)) {}
    formatArg(const error& e) : value_(e.message()) {}

    std::string text() const;
    bool isNumber() const { return std::holds_alternative<int64_t>(value_); }

private:
    std::variant<std::string, int64_t> value_;
};

std::string formatText(std::string_view format, std::initializer_list<formatArg> args);

// A double-quoted copy of s: quotes, backslashes and non-printable characters are
// written as backslash escapes, so the text stays on one line and shows hidden bytes.
std::string quoteText(std::string_view s);

} // namespace quillmere
