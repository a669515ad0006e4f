#pragma once
// The parts of "Start with Windows" that need no OS call, so that they are tested on
// every build:
//   startupEntryDisabled(data)  whether Task Manager's StartupApproved data for the entry
//                               marks it disabled: the low bit of its first byte (Windows
//                               writes 02 or 06 for enabled, 03 or 07 followed by the time
//                               of the change for disabled); no data marks nothing
//   enabledStartupMark          the 12 bytes Windows writes for an enabled entry
//   runCommandProgram(command)  the program that a Run command line starts: the text inside
//                               leading double quotes, else the text up to the first space
#include <array>
#include <cstdint>
#include <string_view>

namespace quillmere {

bool startupEntryDisabled(std::string_view data);

inline constexpr std::array<uint8_t, 12> enabledStartupMark{2};

std::string_view runCommandProgram(std::string_view command);

} // namespace quillmere
