#pragma once
// "Start with Windows": the value "Quillmere" under HKEY_CURRENT_USER's Run key, whose data
// is the running program's full path in double quotes followed by " --background".
// The entry is on exactly when a value of that name exists, whatever its type or data.
#include "base/error.hpp"
#include "platform/handles_windows.hpp"

namespace quillmere::runkey {

// Opens HKCU\Software\Microsoft\Windows\CurrentVersion\Run with the access mask
// (KEY_QUERY_VALUE to test, KEY_SET_VALUE to change).
result<ownedRegKey> openRunKey(REGSAM access);
// True when the value exists; false also when the key cannot be read.
bool startupEnabled();
// Writes (on) or deletes (off) the value; deleting a value that is not there succeeds.
error setStartup(bool on);

// The system's text for a Windows error code, in US English where the system has it,
// without the trailing line break; "winapi error #N" where it has none.
std::string winapiErrorText(unsigned long code);

} // namespace quillmere::runkey
