#pragma once
// One HTTP GET with the update site's rules, over libcurl on Linux and WinHTTP on
// Windows:
// - 20 seconds for everything: connecting, redirects, the headers and the body;
// - redirects followed by the client's default rule, at most ten, to http or https only;
// - certificates verified the platform's default way; no headers of the program's own;
// - a final status other than 200 is the error "status N", and its body is not read;
// - at most limit + 1 bytes are read: more than `limit` is the error "file is too big";
// - any other failure carries the client's own error text.
// Safe to call from several threads at once.
#include <cstddef>
#include <string>

#include "base/error.hpp"

namespace quillmere {

// The body; on failure the error alone.
result<std::string> fetch(const std::string& address, std::size_t limit);

} // namespace quillmere
