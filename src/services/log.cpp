/*
 * Appends timestamped lines to a text file, with one mutex held over the folder name, the size
 * check and the append, so entries from several threads follow one another whole.
 */
#include "services/log.hpp"

#include <cstdio>
#include <mutex>

#include "platform/files.hpp"
#include "platform/system.hpp"
#include "services/data_folder.hpp"

namespace quillmere {

namespace {
std::mutex logMu;
std::string logFolder; // guarded by logMu
constexpr int64_t logLimit = 204800;
} // namespace

void logToFolder(std::string folder) {
    std::lock_guard lock(logMu);
    logFolder = std::move(folder);
}

void logLine(std::string_view message) {
    std::lock_guard lock(logMu);
    if (logFolder.empty()) return;
    const std::string path = dataFile(logFolder, "log.txt");
    // Checked before the append, so the file can pass the limit by its last entry and is removed
    // when the next one arrives.
    if (result<int64_t> size = files::sizeOf(path); size.ok() && size.value > logLimit) files::removeFile(path);
    sys::localTime t = sys::localNow();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d  ", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    std::string entry = stamp;
    entry.append(message);
    entry += '\n';
    files::appendOnce(path, entry, 0644);
}

} // namespace quillmere
