/*
 * Converts text between UTF-8 and UTF-16 by measuring first and then filling a string of that
 * size, and turns Windows error codes into UTF-8 messages, falling back to the bare number.
 */
#include "platform/text_windows.hpp"

#include <windows.h>

namespace quillmere {

std::wstring utf16(std::string_view s) {
    // The Windows call treats a length of 0 as an error.
    if (s.empty()) return {};
    // With an explicit length, NULs inside the text are carried over and no terminator is counted.
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n);
    return out;
}

std::string utf8(std::wstring_view s) {
    if (s.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string systemMessage(unsigned long code, const systemMessageStyle& style) {
    const HMODULE module = style.module ? GetModuleHandleW(style.module) : nullptr;
    const DWORD source = module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
    wchar_t* buf = nullptr;
    auto lookUp = [&](DWORD language) {
        // Windows allocates the buffer and stores its address in buf; inserts such as %1 stay as
        // written, since no arguments are given.
        return FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | source | FORMAT_MESSAGE_IGNORE_INSERTS, module, code,
                              language, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    };
    DWORD n = style.usEnglishFirst ? lookUp(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)) : 0;
    if (n == 0) n = lookUp(0);
    std::string text = n ? utf8(std::wstring_view(buf, n)) : std::string();
    // Freed only after the text has been copied out.
    if (buf) LocalFree(buf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || (!style.keepFullStop && text.back() == '.')))
        text.pop_back();
    return text.empty() ? style.fallback + std::to_string(code) : text;
}

} // namespace quillmere
