/*
 * Checks where the data folder is placed, that asking for a data file's path makes that folder,
 * and that a file is replaced whole or left as it was. The folder tests work inside temporary
 * folders and put back the environment, umask and current folder where they change them. The
 * safe-write tests hand `writeFileSafe` a set of replaceable steps: they log the steps' names,
 * look at the temporary file midway or make one step fail, then compare the returned error and
 * what is left on disk.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.hpp"
#include "services/data_folder.hpp"
#include "temp_dir.hpp"

using namespace quillmere;

namespace {

// Puts the named environment variables back as they were.
class envRestore {
public:
    explicit envRestore(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const char* v = std::getenv(name);
            // The value is copied into a string, since a later setenv may overwrite or free what
            // getenv returned. nullopt records that the variable was unset, which is not the same
            // as set to an empty value.
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    ~envRestore() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name, value->c_str(), 1);
            else ::unsetenv(name);
        }
    }

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// An empty string sets the variable to empty and only nullopt removes it; the cases below need
// both states.
void setOrUnset(const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
}

} // namespace

TEST(dataFolder, whereTheFolderIs) {
    struct place {
        const char* what;
        // "$T" stands for the test's temporary folder.
        std::optional<std::string> data, xdg, home;
        std::string want;
    };
    const place cases[] = {
        {"data used as it is", "$T/my data/nested", "$T/xdg", "$T/home", "$T/my data/nested"},
        {"empty data is unset", "", "$T/xdg", "$T/home", "$T/xdg/Quillmere"},
        {"configuration folder", std::nullopt, "$T/xdg", "$T/home", "$T/xdg/Quillmere"},
        {"home's .config", std::nullopt, std::nullopt, "$T/home", "$T/home/.config/Quillmere"},
        {"empty xdg is unset", std::nullopt, "", "$T/home", "$T/home/.config/Quillmere"},
        {"relative xdg is ignored", std::nullopt, "rel/xdg", "$T/home", "$T/home/.config/Quillmere"},
    };
    for (const auto& c : cases) {
        tempDir dir;
        envRestore env{"QUILLMERE_DATA", "XDG_CONFIG_HOME", "HOME"};
        auto fill = [&](const std::optional<std::string>& v) -> std::optional<std::string> {
            // Only a leading $T is replaced: with the folder at /tmp/a, "$T/xdg" becomes
            // "/tmp/a/xdg", while "rel/xdg", "" and nullopt pass through unchanged.
            if (!v || v->rfind("$T", 0) != 0) return v;
            return dir.path() + v->substr(2);
        };
        setOrUnset("QUILLMERE_DATA", fill(c.data));
        setOrUnset("XDG_CONFIG_HOME", fill(c.xdg));
        setOrUnset("HOME", fill(c.home));

        const std::string got = dataFolderFromEnvironment();
        const std::string want = *fill(c.want);
        EXPECT_EQ(got, want) << c.what;
        EXPECT_FALSE(std::filesystem::exists(want)) << c.what << ": only the path, nothing made yet";
        // No umask, so that the bits asked for are the bits the file gets.
        mode_t old = ::umask(0);
        // Parents are made too: for "$T/home/.config/Quillmere" the test itself makes none of the
        // three levels.
        EXPECT_EQ(dataFile(got, "pin.txt"), want + "/pin.txt") << c.what;
        ::umask(old);
        EXPECT_TRUE(std::filesystem::is_directory(want)) << c.what;
        EXPECT_EQ(modeOf(want), 0755) << c.what;
        // Empty also means that `dataFile` gave back the path of pin.txt without creating the
        // file.
        EXPECT_TRUE(std::filesystem::is_empty(want)) << c.what; // no "Quillmere" inside
    }
}

TEST(dataFolder, withoutAnyFolderKnownUsesTheCurrentFolder) {
    tempDir dir;
    envRestore env{"QUILLMERE_DATA", "XDG_CONFIG_HOME", "HOME"};
    ::unsetenv("QUILLMERE_DATA");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    const auto cwd = std::filesystem::current_path();
    // The expected folder is relative, so it is made wherever the process stands. Stopping here if
    // chdir fails keeps it out of the real working folder.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    std::string got = dataFolderFromEnvironment();
    dataFile(got, "log.txt");
    bool made = std::filesystem::is_directory(dir.file("Quillmere"));
    std::filesystem::current_path(cwd);
    EXPECT_EQ(got, "Quillmere");
    EXPECT_TRUE(made);
}

TEST(dataFile, folderIsMadeOnEveryCall) {
    tempDir dir;
    EXPECT_EQ(dataFile(dir.file("data"), "a.json"), dir.file("data/a.json"));
    // This removes a folder only if it is empty, so it also relies on a.json not having been
    // created. The second call must then make the folder again.
    std::filesystem::remove(dir.file("data"));
    EXPECT_EQ(dataFile(dir.file("data"), "a.json"), dir.file("data/a.json"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("data")));
}

TEST(dataFile, folderThatCannotBeMadeStillGivesThePath) {
    tempDir dir;
    // A regular file where a parent folder is needed makes the folder impossible to create; the
    // caller still gets the joined path, with no sign of the failure in it.
    dir.write("file", "x");
    EXPECT_EQ(dataFile(dir.file("file/data"), "pin.txt"), dir.file("file/data/pin.txt"));
}

namespace {

// Each test passes `s`, the real steps with some replaced, to the writes it makes.
class writeFileSafeTest : public ::testing::Test {
protected:
    // Records the name of every step taken, then takes the real step.
    void recordSteps() {
        // Each wrapper calls through `saved`, not `s`: `s.open` is now this very lambda and would
        // call itself without end. All six members are overwritten, so a test that swaps in its
        // own step must do so after this call.
        s.open = [this](const std::string& p, int mode) {
            taken.push_back("open");
            return saved.open(p, mode);
        };
        s.write = [this](files::handle h, std::string_view b) {
            taken.push_back("write");
            return saved.write(h, b);
        };
        s.sync = [this](files::handle h) {
            taken.push_back("sync");
            return saved.sync(h);
        };
        s.close = [this](files::handle h) {
            taken.push_back("close");
            return saved.close(h);
        };
        s.rename = [this](const std::string& a, const std::string& b) {
            taken.push_back("rename");
            return saved.rename(a, b);
        };
        s.syncFolder = [this](const std::string& p) {
            taken.push_back("syncFolder");
            return saved.syncFolder(p);
        };
    }

    const safeWriteSteps saved;
    safeWriteSteps s;
    std::vector<std::string> taken;
    tempDir dir;
};

using steps = std::vector<std::string>;

} // namespace

TEST_F(writeFileSafeTest, writesTheBytesAndReplacesTheFile) {
    // The binary case gives its length, 8, because a string built from the literal alone would
    // stop at the NUL after 3 bytes. The empty case goes first, over 47 old bytes, so any leftover
    // tail would show.
    const std::string contents[] = {"", "{\n \"rev\": 1\n}", std::string("bin\0ary\xff", 8), std::string(100000, 'z')};
    dir.write("progress.json", "old content that is longer than some of the new");
    for (const auto& bytes : contents) {
        EXPECT_FALSE(writeFileSafe(dir.file("progress.json"), bytes, s));
        EXPECT_EQ(dir.read("progress.json"), bytes);
        EXPECT_FALSE(dir.exists("progress.json.tmp"));
    }
}

TEST_F(writeFileSafeTest, stepsInOrderWithTheFolderFlushedLast) {
    recordSteps();
    EXPECT_FALSE(writeFileSafe(dir.file("items.json"), "[]", s));
    // The data is flushed before the rename, so that after a crash the name doesn't lead to
    // content that never reached the disk; the folder is flushed after it, because the rename
    // changes the folder.
    EXPECT_EQ(taken, (steps{"open", "write", "sync", "close", "rename", "syncFolder"}));
}

TEST_F(writeFileSafeTest, tempFileIsPrivate) {
    int tempMode = -1;
    std::string openedAs;
    s.open = [&](const std::string& p, int mode) {
        openedAs = p;
        return saved.open(p, mode);
    };
    s.write = [&](files::handle h, std::string_view b) {
        struct stat st {};
        // Looked at in the write step, while the temporary file still has its own name and before
        // any bytes go in. The mask drops the file type bits, 0100600 to 0600; if stat fails, -1
        // stays and the check below fails.
        if (::stat(dir.file("pin-like.txt.tmp").c_str(), &st) == 0) tempMode = int(st.st_mode & 0777);
        return saved.write(h, b);
    };
    // No umask, so that the bits asked for are the bits the file gets.
    mode_t old = ::umask(0);
    error err = writeFileSafe(dir.file("pin-like.txt"), "secret", s);
    ::umask(old);
    EXPECT_FALSE(err);
    EXPECT_EQ(openedAs, dir.file("pin-like.txt.tmp"));
    EXPECT_EQ(tempMode, 0600);
}

TEST_F(writeFileSafeTest, firstFailureWinsAndTheTargetStays) {
    struct failCase {
        const char* what;
        bool failWrite, failSync, failClose;
        const char* wantErr; // which step's error comes back
        steps wantSteps;
    };
    // After a failed write or sync the later steps are skipped except the close, and no row
    // reaches the rename. Where two steps fail, the earlier error is the one returned.
    const failCase cases[] = {
        {"write", true, false, false, "write", {"open", "write", "close"}},
        {"sync", false, true, false, "sync", {"open", "write", "sync", "close"}},
        {"close", false, false, true, "close", {"open", "write", "sync", "close"}},
        {"write and close", true, false, true, "write", {"open", "write", "close"}},
        {"sync and close", false, true, true, "sync", {"open", "write", "sync", "close"}},
    };
    for (const auto& c : cases) {
        dir.write("progress.json", "old");
        taken.clear();
        // Drops the previous round's lambdas, which refer to error objects that no longer exist.
        s = saved;
        recordSteps();
        error writeErr = error::make("write: disk full");
        error syncErr = error::make("sync: i/o error");
        error closeErr = error::make("close: i/o error");
        if (c.failWrite)
            s.write = [&](files::handle h, std::string_view b) {
                taken.push_back("write");
                // Half of the 11 bytes, rounded down to 5, really go out: "new c" lands in the
                // temporary file and must not reach the target.
                saved.write(h, b.substr(0, b.size() / 2)); // a part got out before the failure
                return writeErr;
            };
        if (c.failSync)
            s.sync = [&](files::handle) {
                taken.push_back("sync");
                return syncErr;
            };
        if (c.failClose)
            s.close = [&](files::handle h) {
                taken.push_back("close");
                // The handle is really closed before the error is reported, so the round doesn't
                // leak it.
                saved.close(h);
                return closeErr;
            };

        error err = writeFileSafe(dir.file("progress.json"), "new content", s);
        const error& want = std::string_view(c.wantErr) == "write"  ? writeErr
                            : std::string_view(c.wantErr) == "sync" ? syncErr
                                                                    : closeErr;
        EXPECT_TRUE(err.is(want)) << c.what << ": " << err.message();
        EXPECT_EQ(taken, c.wantSteps) << c.what;
        EXPECT_EQ(dir.read("progress.json"), "old") << c.what;
        // A restore point's temporary file is named after it: one left per failure would pile up.
        EXPECT_FALSE(dir.exists("progress.json.tmp")) << c.what;

        // The next safe write that works replaces it.
        EXPECT_FALSE(writeFileSafe(dir.file("progress.json"), "fixed")) << c.what;
        EXPECT_EQ(dir.read("progress.json"), "fixed") << c.what;
        EXPECT_FALSE(dir.exists("progress.json.tmp")) << c.what;
    }
}

TEST_F(writeFileSafeTest, failedRenameReturnsItsError) {
    dir.write("items.json", "old");
    error renameErr = error::make("rename: denied");
    // By now the temporary file is complete, so the failure has to remove it as well as keep the
    // old target.
    s.rename = [&](const std::string&, const std::string&) { return renameErr; };
    EXPECT_TRUE(writeFileSafe(dir.file("items.json"), "new", s).is(renameErr));
    EXPECT_EQ(dir.read("items.json"), "old");
    EXPECT_FALSE(dir.exists("items.json.tmp"));

    EXPECT_FALSE(writeFileSafe(dir.file("items.json"), "newer"));
    EXPECT_EQ(dir.read("items.json"), "newer");
    EXPECT_FALSE(dir.exists("items.json.tmp"));
}

TEST_F(writeFileSafeTest, failedFolderFlushStillSucceeds) {
    // The rename has already put the new content in place by this point, so a failed folder flush
    // isn't reported as a failed write.
    s.syncFolder = [](const std::string&) { return error::make("sync folder"); };
    EXPECT_FALSE(writeFileSafe(dir.file("items.json"), "new", s));
    EXPECT_EQ(dir.read("items.json"), "new");
}

TEST_F(writeFileSafeTest, missingFolderFailsAtTheOpen) {
    recordSteps();
    error err = writeFileSafe(dir.file("missing/progress.json"), "x", s);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message().rfind("open ", 0), 0u) << err.message();
    // With no handle opened there is nothing to close, and unlike `dataFile` the safe write
    // doesn't make the missing folder.
    EXPECT_EQ(taken, steps{"open"});
    EXPECT_FALSE(dir.exists("missing"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}
