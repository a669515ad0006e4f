#pragma once
// "Start with Windows": the value "Quillmere" under HKEY_CURRENT_USER's Run key, whose data
// is the running program's full path in double quotes followed by " --background", and
// the value of the same name that Task Manager keeps under Explorer\StartupApproved\Run
// when the user switches the entry off there (a missing one means enabled).
// The entry is on when the Run value exists, whatever its type or data, and Task Manager
// does not mark it disabled.
#include <string>

#include "base/error.hpp"
#include "platform/handles_windows.hpp"
#include "platform/text_windows.hpp"

namespace quillmere::runkey {

// Opens HKCU\Software\Microsoft\Windows\CurrentVersion\Run with the access mask
// (KEY_QUERY_VALUE to test, KEY_SET_VALUE to change).
result<ownedRegKey> openRunKey(REGSAM access);
// True when the Run value exists and Task Manager does not mark the entry disabled; false
// also when the Run key cannot be read.
bool startupEnabled();
// On: writes the Run value and, when Task Manager marks the entry disabled, marks it
// enabled. Off: deletes the Run value and Task Manager's mark, so nothing of the entry is
// left; deleting values that are not there succeeds.
error setStartup(bool on);

// When the Run value is a text naming another program file than the running one (the
// program was moved or copied), writes the value again for the running one; Task
// Manager's mark is left as it is.
struct programMove {
    bool rewritten = false;
    std::string from; // the program the value named
    std::string to;   // the running program
};
result<programMove> followMovedProgram();

// How the entry's errors word a Windows error code: the system's text in US English where
// the system has it, without the trailing line break; "winapi error #N" where it has none.
inline constexpr systemMessageStyle messageStyle{
    .usEnglishFirst = true, .keepFullStop = true, .fallback = "winapi error #"};

} // namespace quillmere::runkey
