/*
 * Checks log.txt as it lies on disk after logLine and logf have written to it. A test points the
 * log at a temporary folder through a logInto object, writes entries, then reads the file back and
 * compares it with a pattern, since the time of an entry is not known beforehand. Where both are
 * declared side by side, the tempDir comes first so that the logInto is destroyed before its
 * folder. The time zone and the umask belong to the whole process, so tests that change them put
 * them back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "services/log.hpp"
#include "temp_dir.hpp"

using namespace quillmere;

namespace {

// Matches the date, the time and the two spaces that follow. It checks only the shape; whether the
// time is right is left to stampIsLocalTime.
const std::string stamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}  )";

// A newline at the end of the text adds no empty last line, so the number of lines equals the
// number of one-line entries.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Sets TZ for one test; the C library reads it again on tzset().
class timeZone {
public:
    // The old value is copied before setenv, which may invalidate the pointer that getenv
    // returned.
    explicit timeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    // An empty old_ means that TZ was not set at all, so it is removed again and not set to an
    // empty string.
    ~timeZone() {
        if (old_) ::setenv("TZ", old_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> old_;
};

} // namespace

TEST(logLine, lineForm) {
    tempDir dir;
    logInto log(dir.path());
    logLine("version 1.0.0 started");
    logf("update check: %v (%d tries, %q)", error::make("timed out"), 3, "a\"b");
    logLine("first\nsecond");
    logLine("");
    // Four entries are expected. %q adds quotes and escapes the inner one, so a"b becomes "a\"b".
    // A newline inside an entry is written as it is and gets no stamp of its own, and an empty
    // entry still writes a stamp.
    std::regex form("^" + stamp + "version 1\\.0\\.0 started\n" + stamp +
                    "update check: timed out \\(3 tries, \"a\\\\\"b\"\\)\n" + stamp + "first\nsecond\n" + stamp +
                    "\n$");
    std::string text = dir.read("log.txt");
    EXPECT_TRUE(std::regex_match(text, form)) << text;
}

// The sign in a POSIX TZ string is reversed, so TEST-14 lies fourteen hours ahead of UTC. The zone
// must stay set until mktime has turned the stamp back into a time.
TEST(logLine, stampIsLocalTime) {
    // Fourteen hours from UTC, so that UTC written as local time is far off.
    timeZone tz("TEST-14");
    tempDir dir;
    logInto log(dir.path());
    std::time_t before = std::time(nullptr);
    logLine("now");
    std::time_t after = std::time(nullptr);
    std::string text = dir.read("log.txt");
    std::tm tm{};
    // Must stop the test on a mismatch, or the conversion below would work on fields that were
    // never filled.
    ASSERT_EQ(std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                          &tm.tm_min, &tm.tm_sec),
              6)
        << text;
    // struct tm counts years from 1900 and months from 0, so 2024-03 is held as 124 and 2. With
    // tm_isdst at -1, mktime works out daylight saving itself.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    std::time_t logged = std::mktime(&tm);
    EXPECT_GE(logged, before) << text;
    EXPECT_LE(logged, after) << text;
}

TEST(logLine, newLogIsWorldReadable) {
    tempDir dir;
    logInto log(dir.path());
    // No umask, so that the bits asked for are the bits the file gets.
    mode_t old = ::umask(0);
    logLine("x");
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("log.txt").c_str(), &st), 0);
    // The mask drops the file type bits, leaving only the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(logLine, startsAfreshBeyond204800Bytes) {
    // The size is judged before the new entry is added: a file of exactly 204800 bytes is kept and
    // grows past the limit, while one byte more makes the log start again with the new entry
    // alone.
    for (size_t size : {size_t{204800}, size_t{204801}}) {
        tempDir dir;
        logInto log(dir.path());
        const std::string old = std::string(size - 1, 'x') + "\n";
        dir.write("log.txt", old);
        logLine("next");
        std::string text = dir.read("log.txt");
        std::regex entry("^" + stamp + "next\n$");
        if (size == 204800) {
            // Stops here if nothing was added; on a file shorter than the old text, the later
            // substr would throw.
            ASSERT_GT(text.size(), old.size());
            EXPECT_EQ(text.substr(0, old.size()), old);
            EXPECT_TRUE(std::regex_match(text.substr(old.size()), entry)) << text.substr(old.size());
        } else {
            EXPECT_TRUE(std::regex_match(text, entry)) << text.substr(0, 80);
        }
    }
}

TEST(logLine, threadsNeverMixLines) {
    tempDir dir;
    logInto log(dir.path());
    constexpr int threads = 8, entries = 200;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([t] {
            for (int n = 0; n < entries; ++n) logf("thread %d entry %d of a longer message", t, n);
        });
    for (auto& th : pool) th.join();

    std::regex form(stamp + R"(thread (\d) entry (\d+) of a longer message)");
    std::vector<int> next(threads, 0);
    auto lines = linesOf(dir.read("log.txt"));
    // 8 threads times 200 entries make 1600 lines. With the counters below, which expect 0 to 199
    // from each thread, this rules out both lost and repeated entries.
    EXPECT_EQ(lines.size(), size_t(threads * entries));
    for (const auto& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, form)) << line;
        int t = std::stoi(m[1]), n = std::stoi(m[2]);
        // Each thread's entries arrive whole, in its own order, none lost.
        EXPECT_EQ(n, next[size_t(t)]++) << line;
    }
}

TEST(logLine, unwritableLogLosesTheEntrySilently) {
    tempDir dir;
    dir.write("not-a-folder", "plain file");
    {
        // The log folder is a plain file, so no log.txt can be made inside it. Both calls must
        // still return normally.
        logInto log(dir.file("not-a-folder"));
        logLine("lost");
        logf("lost too: %v", error::make("x"));
    }
    EXPECT_EQ(dir.read("not-a-folder"), "plain file");
}

TEST(logLine, folderRemovedWhileRunningComesBack) {
    tempDir dir;
    logInto log(dir.file("data"));
    logLine("one");
    std::filesystem::remove_all(dir.file("data"));
    // "one" went with the folder, so only "two" is expected. A log that held its file open would
    // write to the deleted file, and nothing would appear at the path.
    logLine("two");
    std::regex entry("^" + stamp + "two\n$");
    EXPECT_TRUE(std::regex_match(dir.read("data/log.txt"), entry)) << dir.read("data/log.txt");
}
