#pragma once
// What every fuzz target shares: a failed property aborts with its reason, which
// libFuzzer reports as a crash and keeps the input for.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#define FUZZ_CHECK(condition, what)                                                                                    \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", __FILE__, __LINE__, what);                        \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

namespace quillmere::fuzz {

// A data folder of its own for the whole run, on a memory file system when there is one,
// so that a target that must go through files does not wait on a disk. QUILLMERE_DATA
// points at it before any code asks for the data folder.
inline const std::filesystem::path& dataFolder() {
    static const std::filesystem::path folder = [] {
        std::filesystem::path base =
            std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        std::string name = (base / "quillmere-fuzz-XXXXXX").string();
        if (!::mkdtemp(name.data())) std::abort();
        ::setenv("QUILLMERE_DATA", name.c_str(), 1);
        return std::filesystem::path(name);
    }();
    return folder;
}

// Removes the folder when the process ends normally (libFuzzer's -runs ends with exit()).
inline void removeDataFolderAtExit() {
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(dataFolder(), ignored);
    });
}

} // namespace quillmere::fuzz
