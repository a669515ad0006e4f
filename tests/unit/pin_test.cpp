#include <gtest/gtest.h>

#include <regex>

#include <sys/stat.h>

#include "base/format.hpp"
#include "base/ip_address.hpp"
#include "base/text.hpp"
#include "services/pin.hpp"
#include "temp_dir.hpp"

using namespace quillmere;
using namespace std::chrono_literals;

namespace {

// regex_match must cover the whole string, so a trailing newline or a seventh digit fails. Leading
// zeros are allowed.
bool sixDigits(const std::string& s) { return std::regex_match(s, std::regex("[0-9]{6}")); }

} // namespace

TEST(loadPin, makesAndKeepsSixDigits) {
    tempDir dir;
    // No umask, so that the bits asked for are the bits the file gets.
    mode_t old = ::umask(0);
    result<std::string> first = loadPin(dir.path());
    ::umask(old);
    ASSERT_FALSE(first.err) << first.err.message();
    EXPECT_TRUE(sixDigits(first.value)) << first.value;
    // The file holds the digits alone, with no newline after them.
    EXPECT_EQ(dir.read("pin.txt"), first.value);
    EXPECT_EQ(modeOf(dir.file("pin.txt")), 0600);

    // The second call finds the file and must return its content instead of making another PIN.
    result<std::string> again = loadPin(dir.path());
    EXPECT_FALSE(again.err);
    EXPECT_EQ(again.value, first.value);
}

TEST(loadPin, createsTheDataFolder) {
    tempDir dir;
    // Neither "new" nor "data" exists, so more than one level has to be created.
    result<std::string> p = loadPin(dir.file("new/data"));
    EXPECT_FALSE(p.err) << p.err.message();
    EXPECT_EQ(dir.read("new/data/pin.txt"), p.value);
}

TEST(loadPin, usesTheFileTrimmed) {
    // White space is trimmed in the Unicode sense: the ideographic space U+3000 and the no-break
    // space U+00A0 go, while the byte-order mark U+FEFF stays. Only the ends are trimmed, so
    // "abc-XY 9" keeps its inner space. The PIN is text and not a number, which is why 012345
    // keeps its zero, and neither its length nor its characters are checked.
    const std::pair<std::string, std::string> cases[] = {
        {"  123456 \n", "123456"},
        {"\r\n\t012345\r\n", "012345"},
        {"\xef\xbb\xbf"
         "123456",
         "\xef\xbb\xbf"
         "123456"},               // a byte-order mark is no white space
        {"abc-XY 9", "abc-XY 9"}, // hand-made, used unchanged
        {"\xe3\x80\x80"
         "4242\xc2\xa0",
         "4242"},
    };
    for (const auto& [content, want] : cases) {
        tempDir dir;
        dir.write("pin.txt", content);
        result<std::string> p = loadPin(dir.path());
        EXPECT_FALSE(p.err) << content;
        EXPECT_EQ(p.value, want) << content;
        EXPECT_EQ(dir.read("pin.txt"), content) << "the file is left as it is";
    }
}

TEST(loadPin, blankFileGetsANewPin) {
    // Each of these trims to nothing, including the ones made of U+3000, U+00A0, U+2028 and
    // U+2003. An empty PIN is not accepted as one: a new PIN replaces the content.
    const std::string blanks[] = {
        "", " ", "\n", " \t\r\n\v\f", "\xe3\x80\x80", "\xc2\xa0\xc2\xa0", " \xe2\x80\xa8 \xe2\x80\x83"};
    for (const auto& content : blanks) {
        tempDir dir;
        dir.write("pin.txt", content);
        result<std::string> p = loadPin(dir.path());
        EXPECT_FALSE(p.err) << quoteText(content);
        EXPECT_TRUE(sixDigits(p.value)) << quoteText(content) << " -> " << p.value;
        EXPECT_EQ(dir.read("pin.txt"), p.value) << quoteText(content);
    }
}

TEST(loadPin, unreadableFileIsReplacedOrReported) {
    tempDir dir;
    // pin.txt is a folder: it cannot be read and a new PIN cannot be written over it.
    std::filesystem::create_directory(dir.file("pin.txt"));
    // A folder in the file's place fails even for root, where permission bits would not. The
    // result carries both an error and a value, so a caller can report the failure and still have
    // a PIN to use.
    result<std::string> p = loadPin(dir.path());
    EXPECT_TRUE(p.err);
    EXPECT_TRUE(sixDigits(p.value)) << p.value << ": the PIN made is still given";
}

TEST(sameSecret, exactBytesOfEqualLength) {
    // The last row differs only by a NUL at the end, which a comparison of C strings would miss.
    // Other rows are a prefix of their partner or differ in just the first or just the last byte.
    const std::tuple<std::string, std::string, bool> cases[] = {
        {"123456", "123456", true},
        {"", "", true},
        {"123456", "123457", false},
        {"023456", "123456", false},
        {"12345", "123456", false},
        {"1234567", "123456", false},
        {"", "1", false},
        {"abcdef", "ABCDEF", false},
        {std::string("12\0", 3), "12", false},
    };
    for (const auto& [a, b, want] : cases) {
        // Both orders are tried because a comparison that ran over the length of one side only
        // could accept a prefix in one direction.
        EXPECT_EQ(sameSecret(a, b), want) << quoteText(a) << " " << quoteText(b);
        EXPECT_EQ(sameSecret(b, a), want) << quoteText(b) << " " << quoteText(a);
    }
}

namespace {

// {matched, locked}, in a form that the assertions can compare and print.
using verdict = std::pair<bool, bool>;
verdict asVerdict(pinCheck c) { return {c.matched, c.locked}; }
// wrong means that the PIN was compared and did not match. locked means that it was refused
// without a comparison, so matched is false there even when the right PIN was sent.
const verdict wrong{false, false};
const verdict right{true, false};
const verdict locked{false, true};

// A guard on a clock that moves only when the test says so.
class pinGuardTest : public ::testing::Test {
protected:
    // Uses the form of check that is handed the expected PIN; the form with two arguments takes
    // the one stored by setPin.
    verdict send(std::string_view client, std::string_view sent) {
        return asVerdict(guard.check(client, sent, "123456"));
    }
    // Expects each attempt to be compared, so it also proves that no lock was in force. An ASSERT
    // here leaves only this helper, and the test itself goes on.
    void wrongTimes(std::string_view client, int n) {
        for (int i = 0; i < n; ++i) ASSERT_EQ(send(client, "000000"), wrong) << "wrong PIN " << i + 1;
    }

    // Declared before guard, whose clock reads it; the other way round, a clock call during
    // construction would read an uninitialised member.
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1000h;
    // The clock captures this and looks up now at each call, so a test only has to change the
    // member.
    pinGuard guard{[this] { return now; }};
};

} // namespace

TEST_F(pinGuardTest, fiveWrongLockForFiveMinutes) {
    wrongTimes("10.0.0.2", 5);
    // The lock runs from the fifth wrong PIN. The attempts made during it do not extend it: 4min
    // 59s is still locked, so is one nanosecond before five minutes, and at exactly five minutes
    // the PIN is compared again.
    const auto lockedAt = now;
    now += 1s;
    EXPECT_EQ(send("10.0.0.2", "123456"), locked) << "the right PIN is not looked at";
    now = lockedAt + 4min + 59s;
    EXPECT_EQ(send("10.0.0.2", "000000"), locked);
    EXPECT_EQ(send("10.0.0.2", "123456"), locked) << "a right PIN did not lift the lock";
    now = lockedAt + 5min - 1ns;
    EXPECT_EQ(send("10.0.0.2", "123456"), locked);
    now = lockedAt + 5min;
    EXPECT_EQ(send("10.0.0.2", "123456"), right);

    // The record is gone: four wrong and a right one never lock.
    wrongTimes("10.0.0.2", 4);
    EXPECT_EQ(send("10.0.0.2", "123456"), right);
    wrongTimes("10.0.0.2", 4);
    EXPECT_EQ(send("10.0.0.2", "123456"), right);
}

TEST_F(pinGuardTest, afterALockCountingStartsFromNothing) {
    wrongTimes("c", 5);
    // Requests during the lock are not counted.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(send("c", "000000"), locked);
    // The clock has stood still since the lock began, so this reaches its end exactly. Had the ten
    // refused attempts been counted, the four wrong PINs that follow could not all come back as
    // wrong.
    now += 5min;
    wrongTimes("c", 4);
    EXPECT_EQ(send("c", "000000"), wrong) << "the fifth wrong PIN is still answered as wrong";
    EXPECT_EQ(send("c", "123456"), locked) << "and locks again";
    now += 5min;
    EXPECT_EQ(send("c", "123456"), right);
}

// Four, a right one and four more make eight wrong PINs but never five without a right one between
// them, so no lock follows. The five at the end do lock.
TEST_F(pinGuardTest, rightPinStartsTheCountAfresh) {
    wrongTimes("c", 4);
    EXPECT_EQ(send("c", "123456"), right);
    wrongTimes("c", 4);
    EXPECT_EQ(send("c", "123456"), right);
    wrongTimes("c", 5);
    EXPECT_EQ(send("c", "123456"), locked);
}

TEST_F(pinGuardTest, clientsAreIndependent) {
    wrongTimes("192.168.1.20", 5);
    wrongTimes("", 5); // peers that do not split share the empty key
    EXPECT_EQ(send("192.168.1.20", "123456"), locked);
    EXPECT_EQ(send("", "123456"), locked);
    EXPECT_EQ(send("192.168.1.21", "123456"), right);
    EXPECT_EQ(send("::1", "000000"), wrong);
    EXPECT_EQ(send("::1", "123456"), right);
    // Keys are plain strings, so the same address in capitals counts as another client. A caller
    // must use one spelling for each client or its count is split.
    wrongTimes("fe80::a", 5);
    EXPECT_EQ(send("FE80::A", "123456"), right) << "keys are compared as they are";
}

TEST_F(pinGuardTest, comparisonIsExact) {
    // The last entry ends in a full-width six, which looks like a digit but takes three bytes.
    // Each text gets a key of its own, because six wrong PINs under one key would lock it at the
    // fifth.
    const std::string sent[] = {"", "12345", "1234567", " 123456", "123456 ", "12345６"};
    for (const auto& s : sent) EXPECT_EQ(asVerdict(guard.check("x" + s, s, "123456")), wrong) << s;
    EXPECT_EQ(asVerdict(guard.check("y", "abcDEF", "abcdef")), wrong);
    EXPECT_EQ(asVerdict(guard.check("y", "abcdef", "abcdef")), right);
    // loadPin keeps a byte-order mark, so a PIN that contains one has to match when the same bytes
    // are sent.
    EXPECT_EQ(asVerdict(guard.check("y",
                                    "\xef\xbb\xbf"
                                    "123456",
                                    "\xef\xbb\xbf"
                                    "123456")),
              right);
}

TEST_F(pinGuardTest, recordsAreDroppedOnceTheirLockAndCountHaveRunOut) {
    // A budget wide enough that only the per-address rule is at work here.
    pinGuard wide{[this] { return now; }, {.wrongBudget = 1 << 20}};
    // This send and the wrongTimes below hide the fixture's helpers of the same names, which would
    // go to guard instead of wide.
    auto send = [&](std::string_view client, std::string_view sent) {
        return asVerdict(wide.check(client, sent, "123456"));
    };
    auto wrongTimes = [&](std::string_view client, int n) {
        for (int i = 0; i < n; ++i) ASSERT_EQ(send(client, "000000"), wrong) << "wrong PIN " << i + 1;
    };
    wrongTimes("a", 4);
    now += 5min;
    // The four old wrong PINs no longer count.
    EXPECT_EQ(send("a", "000000"), wrong);
    // Had the four earlier wrong PINs still counted, the one just sent would have been the fifth
    // and this would come back as locked.
    EXPECT_EQ(send("a", "123456"), right);

    for (int i = 0; i < 1000; ++i) wrongTimes("2001:db8:" + std::to_string(i) + "::/64", 1);
    wrongTimes("locked", 5);
    // The thousand keys and "locked" make 1001; "a" has no record left, because its right PIN
    // removed it.
    EXPECT_EQ(wide.records(), 1001u);
    now += 4min;
    wrongTimes("recent", 1);
    EXPECT_EQ(wide.records(), 1002u) << "nothing has run out yet";
    // The first 1001 records are now 5min 1s old and have run out, while "recent" is 1min 1s old.
    // The right PIN from "other" adds no record of its own.
    now += 1min + 1s;
    EXPECT_EQ(send("other", "123456"), right);
    EXPECT_EQ(wide.records(), 1u) << "only the recent failure is left";
    EXPECT_EQ(send("locked", "123456"), right) << "its lock ended with its record";
}

TEST_F(pinGuardTest, aSharedBudgetBoundsGuessingFromAnyNumberOfAddresses) {
    // A phone that paired before the guessing began.
    EXPECT_EQ(send("192.168.1.20", "123456"), right);
    // Sixty wrong PINs from sixty /64s of one network, each below its own lock.
    const auto guess = [&](std::string_view client, std::string_view sent) {
        return asVerdict(guard.checkFrom(client, "2001:db8::/48", sent, "123456"));
    };
    for (int i = 0; i < 60; ++i) EXPECT_EQ(guess("2001:db8:0:" + std::to_string(i) + "::/64", "000000"), wrong) << i;
    // Then that network is not even compared, right PIN or not...
    EXPECT_EQ(guess("2001:db8:0:ffff::/64", "123456"), locked);
    EXPECT_EQ(guess("2001:db8:0:0::/64", "123456"), locked) << "one of the guessers";
    // ...while the paired phone is still checked, and its own rule still holds.
    EXPECT_EQ(send("192.168.1.20", "123456"), right);
    EXPECT_EQ(send("192.168.1.20", "000000"), wrong);
    EXPECT_EQ(send("192.168.1.20", "123456"), right);

    // From ever new networks, one wrong PIN comes back every five seconds, and the quiet
    // networks' small debt is paid back from it: an hour allows 60 + 720 + 6.
    int compared = 0;
    for (int s = 0; s < 3600; ++s) {
        now += 1s;
        for (int k = 0; k < 3; ++k)
            if (send("2001:db8:" + std::to_string(1000 + (s * 3 + k) % 5000) + "::/64", "000000") == wrong) ++compared;
    }
    EXPECT_GE(compared, 700);
    EXPECT_LE(compared, 730);
    EXPECT_LE(guard.records(), 200u) << "records are made only from the budget";

    // A new PIN gives the guessers no fresh budget; the paired phone must send it first.
    guard.setPin("654321");
    EXPECT_EQ(asVerdict(guard.check("2001:db8:9999::/64", "000000")), locked);
    EXPECT_EQ(asVerdict(guard.check("192.168.1.20", "123456")), locked) << "the old PIN proved nothing now";
}

TEST_F(pinGuardTest, aRightPinGetsInFromANetworkThatIsNotGuessing) {
    guard.setPin("123456");
    const auto guess = [&](int n, std::string_view sent = "000000") {
        return asVerdict(guard.checkFrom("2001:db8:48:" + std::to_string(n) + "::/64", "2001:db8:48::/48", sent));
    };
    for (int i = 0; i < 60; ++i) ASSERT_EQ(guess(i), wrong) << i;
    // The guessing network keeps on, far faster than the budget comes back, and gets only
    // what comes back.
    int compared = 0, n = 60;
    const auto keepGuessing = [&](std::chrono::seconds span) {
        const int before = compared;
        for (auto end = now + span; now < end; now += 50ms)
            if (guess(n++ % 65536) == wrong) ++compared;
        EXPECT_LE(compared - before, span / 5s + 1);
    };
    keepGuessing(30s);

    // A phone that never paired gets in at once, and so does the PC itself.
    EXPECT_EQ(asVerdict(guard.checkFrom("2001:db8:ffff:1::/64", "2001:db8:ffff::/48", "123456")), right);
    EXPECT_EQ(asVerdict(guard.checkFrom("192.168.1.30", "192.168.1.30", "123456")), right);
    EXPECT_EQ(asVerdict(guard.checkFrom("::1", "::1", "123456")), right);
    keepGuessing(30s);

    // A new PIN: the same again, with the budget as spent as it was.
    guess(n++);
    guard.setPin("654321");
    EXPECT_EQ(guess(7, "654321"), locked) << "no fresh budget for the guessing network";
    EXPECT_EQ(asVerdict(guard.checkFrom("2001:db8:ffff:1::/64", "2001:db8:ffff::/48", "654321")), right);
    EXPECT_EQ(asVerdict(guard.checkFrom("192.168.1.31", "192.168.1.31", "654321")), right);
    keepGuessing(3600s);
    EXPECT_EQ(asVerdict(guard.checkFrom("192.168.1.32", "192.168.1.32", "654321")), right);
}

TEST_F(pinGuardTest, quietNetworksGetOneWrongPinEachWithinTheDebt) {
    pinGuard small{[this] { return now; }, {.wrongBudget = 2, .refill = 1h, .wrongDebt = 3}};
    auto send = [&](std::string_view client, std::string_view group, std::string_view sent) {
        return asVerdict(small.checkFrom(client, group, sent, "123456"));
    };
    EXPECT_EQ(send("a1", "a", "000000"), wrong);
    EXPECT_EQ(send("a2", "a", "000000"), wrong);
    // Spent: a network that just sent a wrong PIN is refused, a quiet one is compared once.
    const pinCheck noisy = small.checkFrom("a3", "a", "123456", "123456");
    EXPECT_TRUE(noisy.locked);
    EXPECT_EQ(noisy.wait, 1h) << "until the budget is above nothing";
    EXPECT_EQ(send("b1", "b", "000000"), wrong);
    EXPECT_EQ(send("b2", "b", "123456"), locked) << "b is no longer quiet";
    EXPECT_EQ(send("c1", "c", "000000"), wrong);
    EXPECT_EQ(send("d1", "d", "000000"), wrong);
    // Three below nothing: even a quiet network waits until the refill pays one back.
    const pinCheck floor = small.checkFrom("e1", "e", "123456", "123456");
    EXPECT_TRUE(floor.locked);
    EXPECT_EQ(floor.wait, 1h);
    EXPECT_EQ(small.checkFrom("a3", "a", "123456", "123456").wait, 4h);
    now += 1h;
    EXPECT_EQ(send("e1", "e", "123456"), right);
    EXPECT_EQ(send("e2", "e", "123456"), right) << "a right PIN costs nothing";
}

TEST_F(pinGuardTest, aNetworkIsQuietFiveMinutesAfterItsLastWrongOrRefusedPin) {
    pinGuard small{[this] { return now; }, {.wrongBudget = 1, .refill = 24h, .wrongDebt = 10}};
    auto send = [&](std::string_view client, std::string_view group, std::string_view sent) {
        return asVerdict(small.checkFrom(client, group, sent, "123456"));
    };
    EXPECT_EQ(send("a1", "a", "000000"), wrong);
    EXPECT_EQ(send("b1", "b", "000000"), wrong);
    now += 3min;
    EXPECT_EQ(send("b2", "b", "123456"), locked);
    now += 2min;
    EXPECT_EQ(send("a2", "a", "123456"), right);
    EXPECT_EQ(send("b3", "b", "123456"), locked) << "its refused try counts as a wrong one";
    now += 5min;
    EXPECT_EQ(send("b4", "b", "123456"), right);
}

TEST_F(pinGuardTest, guessingFromManyAddressesIsToldWhileItLasts) {
    guard.setPin("123456");
    wrongTimes("10.0.0.9", 4);
    EXPECT_FALSE(guard.attack().underWay) << "one address alone cannot spend the budget";
    for (int i = 0; i < 80; ++i)
        guard.checkFrom("2001:db8:48:" + std::to_string(i) + "::/64", "2001:db8:48::/48", "000000");
    pinAttack now1 = guard.attack();
    EXPECT_TRUE(now1.underWay);
    EXPECT_EQ(now1.lastHour, 84) << "the wrong PINs and those refused unchecked";
    // Five minutes after the budget was last found spent, it is no longer said.
    now += 4min + 59s;
    EXPECT_TRUE(guard.attack().underWay);
    now += 1s;
    EXPECT_FALSE(guard.attack().underWay);
    EXPECT_EQ(guard.attack().lastHour, 84);
    now += 56min;
    EXPECT_EQ(guard.attack().lastHour, 0) << "an hour later they are forgotten";
}

TEST_F(pinGuardTest, whenTheBudgetIsSpentOnlyKeysThatSentTheRightPinAreChecked) {
    pinGuard small{[this] { return now; }, {.wrongBudget = 2, .maxTrusted = 2}};
    // All on one network, which spends the budget itself.
    auto send = [&](std::string_view client, std::string_view sent) {
        return asVerdict(small.checkFrom(client, "lan", sent, "123456"));
    };
    EXPECT_EQ(send("phone1", "123456"), right);
    EXPECT_EQ(send("phone2", "123456"), right);
    EXPECT_EQ(send("x", "000000"), wrong);
    EXPECT_EQ(send("y", "000000"), wrong);
    EXPECT_EQ(send("phone1", "123456"), right);
    EXPECT_EQ(send("phone2", "123456"), right);
    EXPECT_EQ(send("phone3", "123456"), locked) << "never sent it before the budget ran out";
    now += 5s;
    EXPECT_EQ(send("phone3", "123456"), right) << "one wrong PIN came back";
    // Only two keys are remembered: phone3 made the oldest, phone1, forgotten.
    EXPECT_EQ(send("z", "000000"), wrong);
    EXPECT_EQ(send("phone1", "123456"), locked);
    EXPECT_EQ(send("phone2", "123456"), right);
    EXPECT_EQ(send("phone3", "123456"), right);
}

TEST_F(pinGuardTest, failureRecordsAreCappedOldestFirst) {
    pinGuard capped{[this] { return now; }, {.wrongBudget = 1 << 20, .maxRecords = 3}};
    auto send = [&](std::string_view client, std::string_view sent) {
        return asVerdict(capped.check(client, sent, "123456"));
    };
    // Four wrong PINs leave "old" one short of a lock, so a record that survived would show itself
    // at the next wrong PIN.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(send("old", "000000"), wrong);
    now += 1s;
    for (const char* c : {"b", "c", "d"}) {
        EXPECT_EQ(send(c, "000000"), wrong);
        now += 1s;
    }
    // "d" was the fourth key and pushed out the oldest record. The one-second steps give each
    // record a different age, so which one is oldest is not in doubt.
    EXPECT_EQ(capped.records(), 3u);
    // "old" was dropped with its four wrong PINs: a fifth does not lock it.
    EXPECT_EQ(send("old", "000000"), wrong);
    EXPECT_EQ(send("old", "123456"), right);
    // "c" kept its record: four more lock it.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(send("c", "000000"), wrong);
    // Its first wrong PIN and these four make five. When "old" came back, the oldest record was
    // that of "b", so "c" was not the one to go.
    EXPECT_EQ(send("c", "123456"), locked);
}

TEST(renewPin, savesSixNewDigitsSafelyOrChangesNothing) {
    tempDir dir;
    dir.write("pin.txt", "111111");
    // Replaces a PIN that is perfectly usable, where loadPin would have returned it.
    result<std::string> made = renewPin(dir.path());
    ASSERT_FALSE(made.err) << made.err.message();
    EXPECT_TRUE(std::regex_match(made.value, std::regex("[0-9]{6}")));
    EXPECT_EQ(dir.read("pin.txt"), made.value);
    EXPECT_EQ(modeOf(dir.file("pin.txt")), 0600);
    EXPECT_EQ(loadPin(dir.path()).value, made.value);

    safeWriteSteps failing;
    // Only the rename step is replaced, so the attempt fails at the moment when the new file would
    // take the old one's place. The PIN on disk must then still be the earlier one.
    failing.rename = [](const std::string&, const std::string&) { return error::make("read-only"); };
    result<std::string> refused = renewPin(dir.path(), failing);
    EXPECT_TRUE(refused.err);
    EXPECT_EQ(dir.read("pin.txt"), made.value);
}

TEST_F(pinGuardTest, aNewPinIsTheOnlyOneAcceptedAndLiftsEveryLock) {
    // Stores the PIN that the two-argument check compares with.
    guard.setPin("123456");
    EXPECT_EQ(asVerdict(guard.check("a", "123456")), right);
    wrongTimes("locked", 5);
    EXPECT_EQ(asVerdict(guard.check("locked", "123456")), locked);
    guard.setPin("654321");
    EXPECT_EQ(guard.pin(), "654321");
    EXPECT_EQ(guard.records(), 0u);
    // Sending the right PIN earlier gives "a" no claim on the new one: the old PIN is compared and
    // found wrong.
    EXPECT_EQ(asVerdict(guard.check("a", "123456")), wrong);
    // The clock has not moved since the lock, so setPin itself must have lifted it.
    EXPECT_EQ(asVerdict(guard.check("locked", "654321")), right);
}

TEST_F(pinGuardTest, eachAnswerSaysTheTriesLeftOrTheTimeLeft) {
    struct row {
        std::chrono::milliseconds later; // on the clock, before this request
        const char* client;
        const char* sent;
        bool matched, locked;
        int triesLeft;
        bool lockBegan;
        std::chrono::milliseconds wait;
    };
    const row rows[] = {
        {0s, "a", "000000", false, false, 4, false, 0s},
        {0s, "a", "", false, false, 3, false, 0s},
        {10s, "a", "000000", false, false, 2, false, 0s},
        {0s, "a", "000000", false, false, 1, false, 0s},
        {0s, "a", "000000", false, false, 0, true, 0s}, // the fifth begins the lock
        {0s, "a", "123456", false, true, 0, false, 300s},
        {90500ms, "a", "000000", false, true, 0, false, 209500ms}, // not counted, not lengthened
        {0s, "b", "000000", false, false, 4, false, 0s},           // another address counts apart
        {209500ms, "a", "000000", false, false, 4, false, 0s},     // the lock is over: counting again
        {0s, "a", "123456", true, false, 0, false, 0s},
        {0s, "a", "000000", false, false, 4, false, 0s}, // the right PIN removed the count
    };
    int n = 0;
    for (const row& r : rows) {
        now += r.later;
        const pinCheck c = guard.check(r.client, r.sent, "123456");
        const std::string what = "row " + std::to_string(++n);
        EXPECT_EQ(c.matched, r.matched) << what;
        EXPECT_EQ(c.locked, r.locked) << what;
        EXPECT_EQ(c.triesLeft, r.triesLeft) << what;
        EXPECT_EQ(c.lockBegan, r.lockBegan) << what;
        EXPECT_EQ(c.wait, r.wait) << what;
    }
}

TEST_F(pinGuardTest, aSpentBudgetSaysWhenItGivesAWrongPinBack) {
    pinGuard small{[this] { return now; }, {.wrongBudget = 2}};
    EXPECT_FALSE(small.checkFrom("x", "lan", "000000", "123456").locked);
    now += 2s;
    EXPECT_FALSE(small.checkFrom("y", "lan", "000000", "123456").locked);
    // The first wrong PIN comes back 5 s after it was sent.
    now += 500ms;
    const pinCheck spent = small.checkFrom("z", "lan", "123456", "123456");
    EXPECT_TRUE(spent.locked);
    EXPECT_EQ(spent.wait, 2500ms);
    now += 2500ms;
    EXPECT_TRUE(small.checkFrom("z", "lan", "123456", "123456").matched);
}

TEST(pinGuardRenew, savesThenSetsOrChangesNeither) {
    tempDir dir;
    pinGuard guard;
    guard.setPin("111111");
    ASSERT_FALSE(guard.check("phone", "111111").locked);
    result<std::string> made = guard.renew(dir.path());
    ASSERT_FALSE(made.err) << made.err.message();
    EXPECT_EQ(guard.pin(), made.value);
    EXPECT_EQ(dir.read("pin.txt"), made.value);

    safeWriteSteps failing;
    failing.rename = [](const std::string&, const std::string&) { return error::make("read-only"); };
    EXPECT_TRUE(guard.renew(dir.path(), failing).err);
    EXPECT_EQ(guard.pin(), made.value);
    EXPECT_EQ(dir.read("pin.txt"), made.value);
}

TEST_F(pinGuardTest, theLockedOutAreListedWithTheirTimeLeftLongestFirst) {
    EXPECT_TRUE(guard.lockedOut().empty());
    wrongTimes("10.0.0.2", 5);
    now += 1min;
    wrongTimes("10.0.0.3", 5);
    wrongTimes("10.0.0.4", 4); // counting, not locked
    now += 30s;
    const std::vector<pinLockout> locked = guard.lockedOut();
    ASSERT_EQ(locked.size(), 2u);
    EXPECT_EQ(locked[0].client, "10.0.0.3");
    EXPECT_EQ(locked[0].left, 270s);
    EXPECT_EQ(locked[1].client, "10.0.0.2");
    EXPECT_EQ(locked[1].left, 210s);
    now += 210s;
    ASSERT_EQ(guard.lockedOut().size(), 1u) << "a lock that has run out is not listed";
    now += 1min;
    EXPECT_TRUE(guard.lockedOut().empty());
}
