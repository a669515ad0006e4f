/*
 * Gives the same services through the Windows API and its C runtime, turning text to UTF-16 on the
 * way in and back to UTF-8 on the way out. Starting a program joins the separate arguments into
 * one command line, which quoteArgument prepares so that the child can split it again.
 */
#include "platform/system.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>
#include <malloc.h>

#include "platform/handles_windows.hpp"
#include "platform/text_windows.hpp"

namespace quillmere::sys {

std::string getEnv(const char* name) {
    std::wstring wide = utf16(name);
    const wchar_t* v = _wgetenv(wide.c_str());
    return v ? utf8(v) : "";
}

std::string userConfigDir() { return getEnv("AppData"); }

std::string userHomeDir() { return getEnv("USERPROFILE"); }

localTime localNow() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

// bound must be above 0, since it divides. Draws at or past the limit are repeated: for 6 the
// limit is 4294967292, a multiple of 6.
result<uint32_t> randomBelow(uint32_t bound) {
    const uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
    for (;;) {
        uint32_t v;
        NTSTATUS rc = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&v), sizeof v, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        // An NTSTATUS is not a Windows error code, so the error keeps no code.
        if (rc != 0)
            return {.err = error::make("random: BCryptGenRandom failed with status " + std::to_string(long(rc)))};
        if (v < limit) return {v % bound};
    }
}

namespace {

// Quotes one argument so that the C runtime's command-line splitting gives it back whole.
std::wstring quoteArgument(const std::wstring& arg) {
    // An empty argument needs its quotes, or it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote: one backslash and a quote become three
        // backslashes and the quote.
        if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
        else out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // Doubled so that the last one does not escape the closing quote: a text ending in one
    // backslash gets two.
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

} // namespace

error startDetached(const std::string& program, const std::vector<std::string>& args) {
    std::wstring commandLine = quoteArgument(utf16(program));
    for (const auto& a : args) commandLine += L" " + quoteArgument(utf16(a));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, hence the mutable buffer. With no
    // application name it takes the program from the first token and searches for it.
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                        &pi)) {
        const DWORD code = GetLastError();
        return error::fromWindows("start " + program + ": " + systemMessage(code), code);
    }
    // Nobody waits for the program: both handles are closed at once.
    ownedKernelHandle thread(pi.hThread), process(pi.hProcess);
    return {};
}

unsigned allowedCpuCount() {
    // The process's mask covers its own processor group, which is where its threads run.
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned n = 0;
        // Each round clears the lowest set bit, so a mask of binary 1011 counts 3.
        for (; process; process &= process - 1) ++n;
        return n;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? unsigned(info.dwNumberOfProcessors) : 1;
}

void releaseFreeMemory() { _heapmin(); }

} // namespace quillmere::sys
