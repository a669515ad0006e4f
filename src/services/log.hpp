#pragma once
// The program's log, "log.txt" in the data folder: one line per entry, local time, two
// spaces, the message. Started afresh once it has grown beyond 204800 bytes.
//
// The one process-wide sink: every module and the server write to it, so it is not
// handed around. Start-up names its folder once, before any other thread starts.
#include <string>
#include <string_view>

#include "base/format.hpp"

namespace quillmere {

// The folder that holds "log.txt" from now on; until a folder is named, entries are lost.
void logToFolder(std::string folder);

// Appends one entry; a log that cannot be written loses it silently.
void logLine(std::string_view message);

// printf-style: logf("update check: %v", err).
template <class... Args>
void logf(std::string_view format, const Args&... args) {
    logLine(formatText(format, {formatArg(args)...}));
}

} // namespace quillmere
