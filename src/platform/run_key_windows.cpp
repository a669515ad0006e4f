#include "platform/run_key_windows.hpp"

#include <string>

#include "platform/text_windows.hpp"

namespace quillmere::runkey {

namespace {

constexpr wchar_t runSubkey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t valueName[] = L"Quillmere";

error winapiError(unsigned long code) { return error::make(winapiErrorText(code)); }

result<std::wstring> runningProgramPath() {
    // Long paths need more than MAX_PATH: grow until the name fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (n == 0) return {.err = winapiError(GetLastError())};
        if (n < path.size()) {
            path.resize(n);
            return {std::move(path)};
        }
        if (path.size() >= 32768) return {.err = winapiError(ERROR_INSUFFICIENT_BUFFER)};
        path.resize(path.size() * 2);
    }
}

} // namespace

std::string winapiErrorText(unsigned long code) {
    wchar_t* buf = nullptr;
    auto lookUp = [&](DWORD language) {
        return FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                  FORMAT_MESSAGE_IGNORE_INSERTS,
                              nullptr, code, language, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    };
    DWORD n = lookUp(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (n == 0) n = lookUp(0);
    std::string text = n ? utf8(std::wstring_view(buf, n)) : std::string();
    if (buf) LocalFree(buf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text.empty() ? "winapi error #" + std::to_string(code) : text;
}

result<ownedRegKey> openRunKey(REGSAM access) {
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, runSubkey, 0, access, &key);
    if (status != ERROR_SUCCESS) return {.err = winapiError(DWORD(status))};
    return {ownedRegKey(key)};
}

bool startupEnabled() {
    result<ownedRegKey> key = openRunKey(KEY_QUERY_VALUE);
    if (key.err) return false;
    DWORD type = 0, size = 0;
    return RegQueryValueExW(key.value.get(), valueName, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
}

error setStartup(bool on) {
    result<ownedRegKey> key = openRunKey(KEY_SET_VALUE);
    if (key.err) return key.err;
    if (!on) {
        LSTATUS status = RegDeleteValueW(key.value.get(), valueName);
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return winapiError(DWORD(status));
        return {};
    }
    result<std::wstring> path = runningProgramPath();
    if (path.err) return path.err;
    std::string command = "\"";
    command.append(utf8(path.value)).append("\" --background");
    if (command.find('\0') != std::string::npos) return error::make("the program's path holds a NUL character");
    const std::wstring data = utf16(command);
    LSTATUS status = RegSetValueExW(key.value.get(), valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                    DWORD((data.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) return winapiError(DWORD(status));
    return {};
}

} // namespace quillmere::runkey
