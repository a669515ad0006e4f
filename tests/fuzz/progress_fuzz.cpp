// Loading the progress file: any bytes either load, leaving the file in place, or are set
// aside whole as a damaged copy with empty progress; what loaded, saved in the program's
// form and loaded again, is the same progress.
#include <boost/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "services/items.hpp"
#include "services/progress.hpp"

using namespace quillmere;
namespace fs = std::filesystem;

namespace {

// The calls into the progress module, in one place: a store loads the folder's file and
// gives back the map in the program's own written form (compact, members in byte order,
// so two maps are the same exactly when their forms are).
std::string loadedItems() {
    static const itemList items(loadItems(fuzz::dataFolder().string()).value);
    progressStore store(fuzz::dataFolder().string(), items);
    FUZZ_CHECK(!store.load(), "loading never fails on a folder that can be written");
    return store.snapshot()->items;
}

void writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::dataFolder();
    fuzz::removeDataFolderAtExit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const fs::path folder = fuzz::dataFolder();
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
    const fs::path file = folder / "progress.json";
    writeFile(file, bytes);

    const std::string first = loadedItems();
    std::vector<fs::path> damaged;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("progress.json.damaged-")) damaged.push_back(entry.path());

    if (fs::exists(file)) {
        FUZZ_CHECK(damaged.empty(), "a file that loaded is not also set aside");
        FUZZ_CHECK(readFile(file) == bytes, "loading leaves the file as it was");
        writeFile(file, first);
        const std::string again = loadedItems();
        FUZZ_CHECK(fs::exists(file), "the program's own form loads");
        FUZZ_CHECK(first == again, "saved and loaded again, the progress is the same");
    } else {
        FUZZ_CHECK(damaged.size() == 1, "a damaged file is set aside once");
        FUZZ_CHECK(readFile(damaged[0]) == bytes, "the damaged copy holds the file's bytes");
        FUZZ_CHECK(first == "{}", "a damaged file leaves the progress empty");
    }
    return 0;
}
