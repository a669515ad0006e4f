/*
 * Does the file work with plain POSIX calls and turns each failure into an error that names the
 * operation and carries the errno value. Functions that open and finish in one call hold their
 * descriptor in an owner, so early returns need no cleanup. The handle functions instead pass a
 * raw descriptor through the caller's hands. For a durable replacement the order is openTruncated,
 * writeAll, sync and close on a temporary name, then renameReplace and syncFolderOf: the bytes
 * must be on disk before the name points to them.
 */
#include "platform/files.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/owned_handle.hpp"

namespace quillmere::files {

namespace {

// Takes the code as an argument so that errno is read before the message is built, which may
// allocate and change it.
error osError(const char* op, const std::string& path, int code) {
    return error::fromErrno(std::string(op) + " " + path + ": " + std::strerror(code), code);
}

struct fdTraits {
    using type = int;
    // Not 0, which is a valid descriptor.
    static int invalid() { return -1; }
    static void close(int f) { ::close(f); }
};
using fd = ownedHandle<fdTraits>;

// A write may take only part of the bytes: if 4 of 10 are accepted, the next round offers the
// other 6. A signal that interrupts before anything is written only repeats the round. Empty input
// succeeds without a call.
error writeLoop(int f, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        ssize_t n = ::write(f, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return osError("write", path, errno);
        }
        bytes.remove_prefix(size_t(n));
    }
    return {};
}

} // namespace

// Reads until the end instead of asking for the size first, so a file that grows meanwhile, or
// reports no size, is still read through. An error drops what was read so far.
result<std::string> readAll(const std::string& path) {
    fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!f) return {.err = osError("open", path, errno)};
    std::string bytes;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(f.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return {.err = osError("read", path, errno)};
        }
        if (n == 0) break;
        bytes.append(buf, size_t(n));
    }
    return {std::move(bytes)};
}

// The bits count only when the file is created, and the umask still narrows them; an existing file
// keeps its own. The old content is gone once the open succeeds.
error writeWhole(const std::string& path, std::string_view bytes, int mode) {
    fd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!f) return osError("open", path, errno);
    if (error err = writeLoop(f.get(), bytes, path)) return err;
    // Released first so that the owner does not close the descriptor a second time. The result
    // matters because some file systems report a failed write only here.
    if (::close(f.release()) != 0) return osError("close", path, errno);
    return {};
}

error appendOnce(const std::string& path, std::string_view bytes, int mode) {
    // With O_APPEND the move to the end is part of the write itself, so writers with separate
    // descriptors do not overwrite each other's bytes.
    fd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode));
    if (!f) return osError("open", path, errno);
    ssize_t n = ::write(f.get(), bytes.data(), bytes.size());
    if (n < 0) return osError("write", path, errno);
    return {};
}

result<int64_t> sizeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {.err = osError("stat", path, errno)};
    return {int64_t(st.st_size)};
}

error removeFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return osError("remove", path, errno);
    return {};
}

error renameReplace(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        // Saved before the strings are joined, which could change errno.
        const int code = errno;
        return error::fromErrno("rename " + from + " " + to + ": " + std::strerror(code), code);
    }
    return {};
}

namespace {

// The names in `folder` of one kind: plain files, or folders (without "." and "..").
result<std::vector<std::string>> listEntries(const std::string& folder, bool folders) {
    struct dirTraits {
        using type = DIR*;
        static DIR* invalid() { return nullptr; }
        static void close(DIR* d) { ::closedir(d); }
    };
    ownedHandle<dirTraits> dir(::opendir(folder.c_str()));
    if (!dir) return {.err = osError("open", folder, errno)};
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // stat follows symbolic links, so a link counts as what it points to. A dangling link, or
        // an entry removed since it was read, is left out without an error.
        if (::stat(join(folder, name).c_str(), &st) == 0 && (folders ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)))
            names.push_back(name);
    }
    return {std::move(names)};
}

} // namespace

result<std::vector<std::string>> listFiles(const std::string& folder) { return listEntries(folder, false); }

result<std::vector<std::string>> listFolders(const std::string& folder) { return listEntries(folder, true); }

error removeFolder(const std::string& path) {
    if (::rmdir(path.c_str()) != 0) return osError("remove", path, errno);
    return {};
}

// Works from the deepest folder upwards: for "/a/b/c" with only "/a" present it calls itself for
// "/a/b", which finds "/a" and creates "b", and then creates "c". New parents get the same mode.
error makeDirs(const std::string& path, int mode) {
    if (path.empty()) return {};
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return error::make("mkdir " + path + ": not a directory");
    }
    // The search starts before the last character, so a trailing slash is skipped: "/a/b/" has the
    // parent "/a". A slash at position 0 is the root, which needs no creating.
    auto slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
    if (slash != std::string::npos && slash > 0)
        if (error err = makeDirs(path.substr(0, slash), mode)) return err;
    // EEXIST is accepted because another process may create the folder after the check above.
    if (::mkdir(path.c_str(), mode_t(mode)) != 0 && errno != EEXIST) return osError("mkdir", path, errno);
    return {};
}

std::string join(const std::string& folder, const std::string& name) {
    // Without this an empty folder would turn "x" into "/x", a name in the root.
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// The descriptor has no owner here: the caller must pass it to `close` on every path, also after a
// failed write or sync.
result<handle> openTruncated(const std::string& path, int mode) {
    int f = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (f < 0) return {.err = osError("open", path, errno)};
    return {f};
}

// The path is not known from a handle, so errors say "file" in its place.
error writeAll(handle h, std::string_view bytes) { return writeLoop(int(h), bytes, "file"); }

error sync(handle h) {
    if (::fsync(int(h)) != 0) {
        const int code = errno;
        return error::fromErrno(std::string("sync: ") + std::strerror(code), code);
    }
    return {};
}

// The handle must not be used or closed again, even after an error: Linux has freed the number by
// then, and another open may already have it.
error close(handle h) {
    if (::close(int(h)) != 0) {
        const int code = errno;
        return error::fromErrno(std::string("close: ") + std::strerror(code), code);
    }
    return {};
}

// A rename changes the folder, not the file, so syncing the file does not cover it; call this
// after the rename. "/d/x" syncs "/d", "/x" syncs "/", and "x" syncs the current folder.
error syncFolderOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    fd f(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!f) return osError("open", folder, errno);
    if (::fsync(f.get()) != 0) return osError("sync", folder, errno);
    return {};
}

} // namespace quillmere::files
