#pragma once
// Text at the Windows boundary: UTF-8 inside the program, UTF-16 for Windows.
#include <string>
#include <string_view>

namespace quillmere {

// A NUL-terminated UTF-16 copy of a UTF-8 text.
std::wstring utf16(std::string_view s);
std::string utf8(std::wstring_view s);
// The system's message for a Windows error code, without the trailing line break.
std::string windowsErrorText(unsigned long code);

} // namespace quillmere
