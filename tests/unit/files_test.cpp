/*
 * Checks that file reads and size queries return either a value or an error whose cause can be
 * told apart. Each test builds its own files in a tempDir and compares a path that works with ones
 * that fail.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "temp_dir.hpp"

using namespace quillmere;

namespace {

TEST(readAll, aMissingFileIsAnErrorOfItsOwnKind) {
    tempDir dir;
    dir.write("there", "bytes");
    result<std::string> there = files::readAll(dir.file("there"));
    EXPECT_FALSE(there.err);
    EXPECT_EQ(there.value, "bytes");

    result<std::string> missing = files::readAll(dir.file("missing"));
    EXPECT_TRUE(missing.err.notFound()) << missing.err.message();
    EXPECT_EQ(missing.err.code(), ENOENT);
    // Here the parent folder is missing too, which must count as not found just like a missing
    // file.
    result<std::string> missingFolder = files::readAll(dir.file("no/such"));
    EXPECT_TRUE(missingFolder.err.notFound()) << missingFolder.err.message();
    // A folder is there, so reading it fails for another reason, which the code keeps.
    result<std::string> folder = files::readAll(dir.path());
    EXPECT_TRUE(folder.err && !folder.err.notFound()) << folder.err.message();
    EXPECT_EQ(folder.err.code(), EISDIR) << folder.err.message();
}

TEST(sizeOf, theSizeOrWhyThereIsNone) {
    tempDir dir;
    dir.write("empty", "");
    dir.write("five", "12345");
    EXPECT_EQ(files::sizeOf(dir.file("empty")).value, 0);
    // A size of 0 alone could also be a default value beside an error, so the empty file must show
    // that no error was set.
    EXPECT_FALSE(files::sizeOf(dir.file("empty")).err);
    EXPECT_EQ(files::sizeOf(dir.file("five")).value, 5);
    result<int64_t> missing = files::sizeOf(dir.file("missing"));
    EXPECT_TRUE(missing.err.notFound()) << missing.err.message();
    EXPECT_EQ(missing.err.message(), "stat " + dir.file("missing") + ": No such file or directory");
}

} // namespace
