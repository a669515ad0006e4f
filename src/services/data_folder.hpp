#pragma once
// The data folder that holds everything kept between runs, and the safe replacement of
// a file in it: a reader sees the old content or the new, never a part of the new.
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/files.hpp"

namespace quillmere {

// $QUILLMERE_DATA when set and not empty, else "Quillmere" in the user's configuration
// folder (or home folder, or the current folder). Only the path: nothing is created.
std::string dataFolderFromEnvironment();

// The file's path in the folder. The folder (and its parents) is created with 0755 on
// every call, failures ignored, so that a folder removed while the program runs comes
// back at its next use and the failure shows when the file itself is read or written.
std::string dataFile(const std::string& folder, std::string_view name);

// Where a file that cannot be read is set aside: "<path>.damaged-YYYYMMDD-HHMMSS" in local
// time, so that two in one second replace each other rather than pile up.
std::string damagedPath(const std::string& path);

// The steps writeFileSafe takes; tests pass a copy with one step replaced to make it
// fail for real.
struct safeWriteSteps {
    std::function<result<files::handle>(const std::string&, int)> open = files::openTruncated;
    std::function<error(files::handle, std::string_view)> write = files::writeAll;
    std::function<error(files::handle)> sync = files::sync;
    std::function<error(files::handle)> close = files::close;
    std::function<error(const std::string&, const std::string&)> rename = files::renameReplace;
    std::function<error(const std::string&)> syncFolder = files::syncFolderOf;
};

// Writes path + ".tmp" (0600), flushes it to disk, renames it over path and flushes the
// folder, so that a saved change survives a power cut. On failure the ".tmp" is removed.
error writeFileSafe(const std::string& path, std::string_view bytes, const safeWriteSteps& steps = {});

} // namespace quillmere
