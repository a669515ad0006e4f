/*
 * Pins down how two startup values are read: a byte string whose first byte tells whether the
 * entry is disabled, and a command line from which the program path is taken. Both tests run a
 * table of inputs, with short and empty ones included.
 */
#include "base/startup_entry.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillmere {
namespace {

// Appends byte by byte, so zeros stay in the string instead of ending it, as they would in a plain
// literal.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += char(v);
    return out;
}

// Bit 0 alone decides: 2 and 6 are even, so enabled, while 3, 7 and 0x63 are odd, so disabled.
// 0x82 is negative as a signed char but still even.
TEST(startupEntry, theLowBitOfTheFirstByteMarksDisabled) {
    const struct {
        std::string data;
        bool disabled;
        const char* what;
    } cases[] = {
        {bytes({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), false, "enabled, as Windows writes it"},
        {bytes({6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), false, "enabled, the other form seen"},
        {bytes({3, 0, 0, 0, 0xd4, 0x0d, 0x43, 0x8d, 0xc8, 0x3b, 0xd9, 0x01}), true,
         "disabled, with the time of the change"},
        {bytes({7, 0, 0, 0, 0x71, 0xc9, 0x33, 0xae, 0x16, 0xd9, 0xd1, 0x01}), true, "disabled, the other form seen"},
        {bytes({0x63, 0x60, 0x60, 0x60}), true, "an odd first byte whatever follows"},
        {bytes({0x82}), false, "only the low bit counts, not the sign"},
        {bytes({3}), true, "a mark cut short still says disabled"},
        {"", false, "no bytes mark nothing"},
    };
    for (const auto& c : cases) EXPECT_EQ(startupEntryDisabled(c.data), c.disabled) << c.what;
}

// A leading quote makes the path run to the next quote, or to the end if there is none. Without
// one it stops at the first space.
TEST(startupEntry, theProgramOfARunCommand) {
    const struct {
        const char* command;
        const char* program;
    } cases[] = {
        {R"("C:\Program Files\Quillmere\Quillmere.exe" --background)", R"(C:\Program Files\Quillmere\Quillmere.exe)"},
        {R"("C:\Games\Quillmere.exe")", R"(C:\Games\Quillmere.exe)"},
        {R"(C:\Games\Quillmere.exe --background)", R"(C:\Games\Quillmere.exe)"},
        {R"(C:\Games\Quillmere.exe)", R"(C:\Games\Quillmere.exe)"},
        {R"(C:\My Games\Quillmere.exe --background)", R"(C:\My)"},   // unquoted, so the value is written again quoted
        {R"("C:\Games\Quillmere.exe)", R"(C:\Games\Quillmere.exe)"}, // the closing quote missing
        {R"("" --background)", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(runCommandProgram(c.command), c.program) << c.command;
}

} // namespace
} // namespace quillmere
