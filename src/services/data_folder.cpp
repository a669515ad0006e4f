#include "services/data_folder.hpp"

#include <cstdio>

#include "platform/system.hpp"

namespace quillmere {

std::string dataFolderFromEnvironment() {
    std::string dir = sys::getEnv("QUILLMERE_DATA");
    if (!dir.empty()) return dir;
    std::string base = sys::userConfigDir();
    if (base.empty()) base = sys::userHomeDir();
    return base.empty() ? "Quillmere" : files::join(base, "Quillmere");
}

std::string dataFile(const std::string& folder, std::string_view name) {
    files::makeDirs(folder, 0755);
    return files::join(folder, std::string(name));
}

std::string damagedPath(const std::string& path) {
    sys::localTime t = sys::localNow();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return path + ".damaged-" + stamp;
}

error writeFileSafe(const std::string& path, std::string_view bytes, const safeWriteSteps& steps) {
    const std::string temp = path + ".tmp";
    result<files::handle> opened = steps.open(temp, 0600);
    if (opened.err) return opened.err;
    const files::handle h = opened.value;
    error failure = steps.write(h, bytes);
    if (!failure) failure = steps.sync(h);
    error closed = steps.close(h);
    if (!failure) failure = closed;
    if (!failure) failure = steps.rename(temp, path);
    // A failed write leaves nothing behind: a restore point's temporary file is named
    // after it, so each failure would leave one more.
    if (failure) {
        files::removeFile(temp);
        return failure;
    }
    // The rename is done; a folder that cannot be flushed still holds the new file, and
    // a later flush (of this or any other save) makes it durable.
    steps.syncFolder(path);
    return {};
}

} // namespace quillmere
