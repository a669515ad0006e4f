#pragma once
// The bits of HTTP text the server reads and writes around the router: the request
// target's path, the Date header's form and a port number.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// The target's path, percent-decoded and without its query; an absolute target
// ("http://host/path") gives its path, "*" stays as it is. Nothing when the target is
// neither, or an escape is not "%" and two hex digits. Decoded bytes are taken as they
// are (%2F is a '/' inside the path, %00 a zero byte): the router compares whole paths.
std::optional<std::string> decodePath(std::string_view target);

// The time as an HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::chrono::sys_seconds time);

// A port as the settings give it: one to five decimal digits, at most 65535, nothing else
// (no sign, no spaces). 0 is a port here: the system picks one.
std::optional<unsigned short> parsePort(std::string_view port);

} // namespace quillmere
