#pragma once
// The program's log, "log.txt" in the data folder: one line per entry, local time, two
// spaces, the message. Started afresh once it has grown beyond 204800 bytes.
#include <string>
#include <string_view>

#include "core/format.hpp"

namespace quillmere {

// Appends one entry; a log that cannot be written loses it silently.
void logLine(std::string_view message);

// printf-style: logf("update check: %v", err).
template <class... Args>
void logf(std::string_view format, const Args&... args) {
    logLine(formatText(format, {formatArg(args)...}));
}

} // namespace quillmere
