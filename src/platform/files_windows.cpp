/*
 * Does the file work through the wide-character Windows calls: paths come in as UTF-8 and are
 * converted at each call, and names found in a folder are converted back. Failures carry the
 * Windows error code along with its system text. The permission bits are accepted for the shared
 * interface and ignored. One-call functions own their file handle until they return, while
 * openTruncated gives a raw one to the caller, who takes it through writeAll, sync and close
 * before any rename.
 */
#include "platform/files.hpp"

#include <windows.h>

#include <memory>

#include "platform/handles_windows.hpp"
#include "platform/text_windows.hpp"

namespace quillmere::files {

namespace {

error osError(const char* op, const std::string& path, DWORD code) {
    return error::fromWindows(std::string(op) + " " + path + ": " + systemMessage(code), code);
}

using ownedFile = ownedFileHandle;

// The sharing flags let others read, write, rename or delete the file while it is open here;
// without FILE_SHARE_DELETE a rename or removal would fail until the handle is closed. Failure
// gives INVALID_HANDLE_VALUE, not null.
HANDLE openWrite(const std::string& path, DWORD disposition, DWORD access) {
    return CreateFileW(utf16(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

error writeLoop(HANDLE h, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit count, so larger input goes out in pieces of at most 1 GiB: 2.5
        // GiB becomes 1, 1 and 0.5. A plain cast would turn exactly 4 GiB into 0.
        DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : DWORD(bytes.size());
        DWORD written = 0;
        if (!WriteFile(h, bytes.data(), chunk, &written, nullptr)) return osError("write", path, GetLastError());
        // Moves on by what was really written, which may be less than the piece offered.
        bytes.remove_prefix(written);
    }
    return {};
}

} // namespace

result<std::string> readAll(const std::string& path) {
    ownedFile h(CreateFileW(utf16(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) return {.err = osError("open", path, GetLastError())};
    std::string bytes;
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) return {.err = osError("read", path, GetLastError())};
        // A successful read of 0 bytes is how ReadFile reports the end of a file.
        if (n == 0) break;
        bytes.append(buf, n);
    }
    return {std::move(bytes)};
}

error writeWhole(const std::string& path, std::string_view bytes, int) {
    // CREATE_ALWAYS empties an existing file at once, before the first byte is written.
    ownedFile h(openWrite(path, CREATE_ALWAYS, GENERIC_WRITE));
    if (!h) return osError("open", path, GetLastError());
    if (error err = writeLoop(h.get(), bytes, path)) return err;
    // Released first so that the owner does not close the handle again, and closed by hand so that
    // a failure can be reported.
    if (!CloseHandle(h.release())) return osError("close", path, GetLastError());
    return {};
}

error appendOnce(const std::string& path, std::string_view bytes, int) {
    // Append access without general write access makes Windows put the bytes at the current end of
    // the file, wherever that is by then. OPEN_ALWAYS keeps existing content and creates a missing
    // file.
    ownedFile h(openWrite(path, OPEN_ALWAYS, FILE_APPEND_DATA));
    if (!h) return osError("open", path, GetLastError());
    DWORD written = 0;
    if (!WriteFile(h.get(), bytes.data(), DWORD(bytes.size()), &written, nullptr))
        return osError("write", path, GetLastError());
    return {};
}

result<int64_t> sizeOf(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(utf16(path).c_str(), GetFileExInfoStandard, &data))
        return {.err = osError("stat", path, GetLastError())};
    // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301. The high half is
    // widened before the shift, since a 32-bit value cannot be shifted by 32.
    return {(int64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow};
}

error removeFile(const std::string& path) {
    if (!DeleteFileW(utf16(path).c_str())) return osError("remove", path, GetLastError());
    return {};
}

error renameReplace(const std::string& from, const std::string& to) {
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy,
    // so both names must be on the same volume.
    if (!MoveFileExW(utf16(from).c_str(), utf16(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // Read first, because building the message makes further calls that could replace the last
        // error.
        const DWORD code = GetLastError();
        return error::fromWindows("rename " + from + " " + to + ": " + systemMessage(code), code);
    }
    return {};
}

namespace {

// The names in `folder` of one kind: plain files, or folders (without "." and "..").
result<std::vector<std::string>> listEntries(const std::string& folder, bool folders) {
    // A search handle must be closed with FindClose, not CloseHandle, so it needs traits of its
    // own.
    struct findTraits {
        using type = HANDLE;
        static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
        static void close(HANDLE h) { FindClose(h); }
    };
    WIN32_FIND_DATAW found{};
    ownedHandle<findTraits> search(FindFirstFileW(utf16(join(folder, "*")).c_str(), &found));
    if (!search) {
        const DWORD code = GetLastError();
        // Most folders hold at least "." and "..", but a drive's root does not, so an empty root
        // matches nothing. A missing folder gives a different code, ERROR_PATH_NOT_FOUND, and
        // stays an error.
        if (code == ERROR_FILE_NOT_FOUND) return {}; // an empty folder
        return {.err = osError("open", folder, code)};
    }
    std::vector<std::string> names;
    // FindFirstFileW has already filled in the first entry, so it must be handled before the next
    // one is asked for.
    do {
        const std::string name = utf8(found.cFileName);
        const bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // Whatever lacks the directory attribute counts as a plain file.
        if (isFolder == folders && name != "." && name != "..") names.push_back(name);
    } while (FindNextFileW(search.get(), &found));
    return {std::move(names)};
}

} // namespace

result<std::vector<std::string>> listFiles(const std::string& folder) { return listEntries(folder, false); }

result<std::vector<std::string>> listFolders(const std::string& folder) { return listEntries(folder, true); }

error removeFolder(const std::string& path) {
    if (!RemoveDirectoryW(utf16(path).c_str())) return osError("remove", path, GetLastError());
    return {};
}

// Creates missing parents first, by calling itself on the path cut at its last separator. For
// "C:\a\b" on an empty drive it goes to "C:\a", whose cut would be the drive itself, so it creates
// "a" there and then "b".
error makeDirs(const std::string& path, int) {
    if (path.empty()) return {};
    DWORD attr = GetFileAttributesW(utf16(path).c_str());
    if (attr != INVALID_FILE_ATTRIBUTES) {
        if (attr & FILE_ATTRIBUTE_DIRECTORY) return {};
        return error::make("mkdir " + path + ": not a directory");
    }
    // Both separators count, and the last character is left out of the search so that a trailing
    // separator does not give the same folder as its own parent.
    auto cut = path.find_last_of("\\/", path.size() > 1 ? path.size() - 2 : 0);
    // Stop at a drive root such as "C:\".
    if (cut != std::string::npos && cut > 0 && !(cut == 2 && path[1] == ':'))
        if (error err = makeDirs(path.substr(0, cut), 0)) return err;
    // Another process may have created the folder since the check above, so that outcome counts as
    // success.
    if (!CreateDirectoryW(utf16(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return osError("mkdir", path, GetLastError());
    return {};
}

// Either separator at the end is kept as it is: "C:/data/" and "x" give "C:/data/x", while
// "C:\data" gets a backslash. An empty folder leaves the name relative.
std::string join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    char last = folder.back();
    if (last == '\\' || last == '/') return folder + name;
    return folder + "\\" + name;
}

// The caller owns the handle from here and must close it on every path. The integer type is as
// wide as a pointer, so the casts here and in the functions below lose nothing.
result<handle> openTruncated(const std::string& path, int) {
    HANDLE h = openWrite(path, CREATE_ALWAYS, GENERIC_WRITE);
    if (h == INVALID_HANDLE_VALUE) return {.err = osError("open", path, GetLastError())};
    return {reinterpret_cast<handle>(h)};
}

error writeAll(handle h, std::string_view bytes) { return writeLoop(reinterpret_cast<HANDLE>(h), bytes, "file"); }

// FlushFileBuffers needs a handle with write access, which openTruncated asks for.
error sync(handle h) {
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(h))) {
        const DWORD code = GetLastError();
        return error::fromWindows("sync: " + systemMessage(code), code);
    }
    return {};
}

error close(handle h) {
    if (!CloseHandle(reinterpret_cast<HANDLE>(h))) {
        const DWORD code = GetLastError();
        return error::fromWindows("close: " + systemMessage(code), code);
    }
    return {};
}

// MOVEFILE_WRITE_THROUGH already makes the rename durable.
error syncFolderOf(const std::string&) { return {}; }

} // namespace quillmere::files
