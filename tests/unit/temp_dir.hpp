#pragma once
// A temporary folder of its own for one test, to build the objects under test on, and
// the log pointed into it for a test that reads what was logged.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "services/log.hpp"

namespace quillmere {

class tempDir {
public:
    tempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~tempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    tempDir(const tempDir&) = delete;
    tempDir& operator=(const tempDir&) = delete;

    const std::string& path() const { return path_; }
    // The path of a file (or folder) inside the temporary folder.
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

    void write(std::string_view name, std::string_view bytes) const {
        std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + file(name));
    }
    // The whole file; the empty text when it cannot be read.
    std::string read(std::string_view name) const {
        std::ifstream in(file(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    bool exists(std::string_view name) const { return std::filesystem::exists(file(name)); }

private:
    std::string path_;
};

// Sends the program's log to "log.txt" in a folder while it lives; afterwards entries
// are lost again, so that no test writes into another test's folder.
class logInto {
public:
    explicit logInto(const std::string& folder) { logToFolder(folder); }
    ~logInto() { logToFolder(""); }
    logInto(const logInto&) = delete;
    logInto& operator=(const logInto&) = delete;
};

// A file's permission bits, or -1 when it cannot be looked at.
inline int modeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return int(st.st_mode & 0777);
}

} // namespace quillmere
