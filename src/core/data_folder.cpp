#include "core/data_folder.hpp"

#include "platform/system.hpp"

namespace quillmere {

std::string dataDir() {
    std::string dir = sys::getEnv("QUILLMERE_DATA");
    if (dir.empty()) {
        std::string base = sys::userConfigDir();
        if (base.empty()) base = sys::userHomeDir();
        dir = base.empty() ? "Quillmere" : files::join(base, "Quillmere");
    }
    files::makeDirs(dir, 0755);
    return dir;
}

safeWriteSteps& safeWriteStepsInUse() {
    static safeWriteSteps steps;
    return steps;
}

error writeFileSafe(const std::string& path, std::string_view bytes) {
    const safeWriteSteps& steps = safeWriteStepsInUse();
    const std::string temp = path + ".tmp";
    files::handle h{};
    if (error err = steps.open(temp, 0600, h)) return err;
    error failure = steps.write(h, bytes);
    if (!failure) failure = steps.sync(h);
    error closed = steps.close(h);
    if (!failure) failure = closed;
    if (failure) return failure;
    if (error err = steps.rename(temp, path)) return err;
    // The rename is done; a folder that cannot be flushed still holds the new file, and
    // a later flush (of this or any other save) makes it durable.
    steps.syncFolder(path);
    return {};
}

} // namespace quillmere
