#pragma once
// Whole-file operations on UTF-8 paths, with the permission bits and flushes that the
// program's files need. Errors read like "open PATH: reason".
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace quillmere::files {

// The whole file; for a missing file the error's notFound() holds.
result<std::string> readAll(const std::string& path);

// Creates or truncates the file with the given permission bits and writes it directly.
error writeWhole(const std::string& path, std::string_view bytes, int mode);
// Appends the bytes with one write, creating the file with the given bits when missing.
error appendOnce(const std::string& path, std::string_view bytes, int mode);
// The size in bytes; an error when the file does not exist or cannot be looked at.
result<int64_t> sizeOf(const std::string& path);
error removeFile(const std::string& path);
// Renames over any file that has the new name.
error renameReplace(const std::string& from, const std::string& to);
// Creates the folder and its missing parents; an existing folder is no failure.
error makeDirs(const std::string& path, int mode);
// The names of the plain files in the folder, in no particular order; a missing folder
// is an error whose notFound() holds.
result<std::vector<std::string>> listFiles(const std::string& folder);
// The names of the folders in the folder, "." and ".." left out, in no particular order.
result<std::vector<std::string>> listFolders(const std::string& folder);
// Removes an empty folder.
error removeFolder(const std::string& path);
// The folder and the name joined with the platform's separator.
std::string join(const std::string& folder, const std::string& name);

// The steps of a safe write, one by one, so that each can be made to fail in tests.
using handle = intptr_t;
result<handle> openTruncated(const std::string& path, int mode);
error writeAll(handle h, std::string_view bytes);
error sync(handle h);
error close(handle h);
// Makes a rename in the file's folder durable; nothing to do where renames are.
error syncFolderOf(const std::string& path);

} // namespace quillmere::files
