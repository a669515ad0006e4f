#pragma once
// Text at the Windows boundary: UTF-8 inside the program, UTF-16 for Windows.
#include <string>
#include <string_view>

namespace quillmere {

// A NUL-terminated UTF-16 copy of a UTF-8 text.
std::wstring utf16(std::string_view s);
std::string utf8(std::wstring_view s);

// Where a Windows error code's text is looked up and how it is trimmed. The default is
// the system's table in the user's language, without the closing full stop.
struct systemMessageStyle {
    const wchar_t* module = nullptr; // a DLL that keeps the texts of its own codes (winhttp.dll)
    bool usEnglishFirst = false;     // US English where the system has it, else the user's language
    bool keepFullStop = false;
    const char* fallback = "error "; // followed by the code, when no text is found
};
// The text for a Windows error code, without the trailing line break.
std::string systemMessage(unsigned long code, const systemMessageStyle& style = {});

} // namespace quillmere
