/*
 * Checks that an error keeps its code together with the system the code came from, so that equal
 * numbers can mean different things. A table covers errors without a code, errno values and
 * Windows codes; a second test covers the message and the identity shared by copies.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "base/error.hpp"

using namespace quillmere;

TEST(error, predicatesReadTheCodeInItsOwnSpace) {
    const struct {
        const char* what;
        error err;
        // Code 0 goes with fromSystem false in these rows, yet notFound can still be true, because
        // the program's own errors carry a kind instead of a code.
        long code;
        bool fromSystem, notFound;
    } cases[] = {
        {"no error", error{}, 0, false, false},
        {"the program's own", error::make("bad list"), 0, false, false},
        {"the program's own, missing", error::make("no restore point", errorKind::notFound), 0, false, true},
        {"errno ENOENT", error::fromErrno("open x: No such file", ENOENT), ENOENT, true, true},
        {"errno EACCES", error::fromErrno("open x: Permission denied", EACCES), EACCES, true, false},
        // 3 is ESRCH as an errno, though it is ERROR_PATH_NOT_FOUND for Windows.
        {"errno 3", error::fromErrno("kill: No such process", 3), 3, true, false},
        {"ERROR_FILE_NOT_FOUND", error::fromWindows("open x: not found", 2), 2, true, true},
        {"ERROR_PATH_NOT_FOUND", error::fromWindows("open x: no path", 3), 3, true, true},
        {"ERROR_ACCESS_DENIED", error::fromWindows("open x: denied", 5), 5, true, false},
        {"a WinHTTP code", error::fromWindows("The operation timed out", 12002), 12002, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.err.code(), c.code);
        EXPECT_EQ(c.err.fromSystem(), c.fromSystem);
        EXPECT_EQ(c.err.notFound(), c.notFound);
    }
}

TEST(error, theMessageAndTheIdentityStayWithTheCode) {
    const error made = error::fromErrno("open x: No such file or directory", ENOENT);
    const error copy = made;
    EXPECT_EQ(copy.message(), "open x: No such file or directory");
    // is() compares identity, which a copy keeps; building a second error from equal parts gives a
    // new one.
    EXPECT_TRUE(copy.is(made));
    EXPECT_FALSE(error::fromErrno(made.message(), ENOENT).is(made)) << "the same text and code is another error";
    EXPECT_EQ(error{}.message(), "<nil>");
}
