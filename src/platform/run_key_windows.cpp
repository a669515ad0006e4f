/*
 * Reads and writes the two per-user registry values that decide whether the program starts at
 * sign-in: the command in the Run key and the mark in StartupApproved. Nothing is kept between
 * calls, so each answer comes from the registry as it stands. Switching on finds the running
 * program's path, writes the command and then overwrites a mark that says disabled; switching off
 * deletes the command, then the mark. A moved program is followed by reading the command back,
 * comparing its program part with the running path and writing it again through the same helper.
 */
#include "platform/run_key_windows.hpp"

#include <optional>
#include <string>

#include "base/startup_entry.hpp"
#include "platform/text_windows.hpp"

namespace quillmere::runkey {

namespace {

constexpr wchar_t runSubkey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t approvedSubkey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
// Both keys hold their value under this one name, so readValue needs only the key.
constexpr wchar_t valueName[] = L"Quillmere";

error winapiError(unsigned long code) { return error::fromWindows(systemMessage(code, messageStyle), code); }

result<ownedRegKey> openKey(const wchar_t* subkey, REGSAM access) {
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, subkey, 0, access, &key);
    if (status != ERROR_SUCCESS) return {.err = winapiError(DWORD(status))};
    return {ownedRegKey(key)};
}

struct regValue {
    DWORD type = 0;
    std::string bytes;
};

// The value's type and data, or nothing when there is no such value or it cannot be read.
std::optional<regValue> readValue(HKEY key) {
    for (int tries = 0; tries < 3; ++tries) { // the value may grow between the two calls
        regValue v;
        DWORD size = 0;
        if (RegQueryValueExW(key, valueName, nullptr, &v.type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
        v.bytes.resize(size);
        LSTATUS status =
            RegQueryValueExW(key, valueName, nullptr, &v.type, reinterpret_cast<BYTE*>(v.bytes.data()), &size);
        // Another round asks for the new size; after three the value counts as unreadable.
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS) return std::nullopt;
        // The second call sets size to the bytes it stored, which can be fewer than the first one
        // announced.
        v.bytes.resize(size);
        return v;
    }
    return std::nullopt;
}

// A registry text as stored: UTF-16, up to its first NUL (the terminator may be missing).
std::wstring valueText(const std::string& bytes) {
    // The division drops an odd last byte: 7 bytes give 3 characters.
    std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
    bytes.copy(reinterpret_cast<char*>(text.data()), text.size() * sizeof(wchar_t));
    // Without a NUL, find gives npos and the whole text is kept.
    return text.substr(0, text.find(L'\0'));
}

// An absent key or value counts as not disabled; the value's type is not looked at, only its
// bytes.
bool markedDisabled() {
    result<ownedRegKey> key = openKey(approvedSubkey, KEY_QUERY_VALUE);
    if (key.err) return false;
    std::optional<regValue> mark = readValue(key.value.get());
    return mark && startupEntryDisabled(mark->bytes);
}

result<std::wstring> runningProgramPath() {
    // Long paths need more than MAX_PATH: grow until the name fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // A name that was cut off returns the full buffer size, so only an n below it proves a
        // fit. The buffer doubles from 260, and the try at 33280, the first size past the limit
        // below, is the last: eight calls at most.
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

error writeRunValue(const std::wstring& path) {
    result<ownedRegKey> key = openRunKey(KEY_SET_VALUE);
    if (key.err) return key.err;
    std::string command = "\"";
    command.append(utf8(path)).append("\" --background");
    // Readers of a REG_SZ stop at the first NUL, which would cut the command short.
    if (command.find('\0') != std::string::npos) return error::make("the program's path holds a NUL character");
    const std::wstring data = utf16(command);
    // The size is in bytes and counts the terminator: 30 characters are stored as 62 bytes.
    LSTATUS status = RegSetValueExW(key.value.get(), valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                    DWORD((data.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) return winapiError(DWORD(status));
    return {};
}

error markEnabled() {
    if (!markedDisabled()) return {}; // no mark, or one that already says enabled
    result<ownedRegKey> key = openKey(approvedSubkey, KEY_SET_VALUE);
    if (key.err) return key.err;
    LSTATUS status = RegSetValueExW(key.value.get(), valueName, 0, REG_BINARY, enabledStartupMark.data(),
                                    DWORD(enabledStartupMark.size()));
    if (status != ERROR_SUCCESS) return winapiError(DWORD(status));
    return {};
}

// Without the Run value the mark means nothing; left behind, an old "disabled" would be
// the first thing Task Manager showed for an entry made later by other means.
error forgetMark() {
    // Opened without openKey because the bare status is needed to tell an absent key, which is
    // success here, from other failures.
    HKEY raw = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, approvedSubkey, 0, KEY_SET_VALUE, &raw);
    if (status == ERROR_FILE_NOT_FOUND) return {};
    if (status != ERROR_SUCCESS) return winapiError(DWORD(status));
    ownedRegKey key(raw);
    status = RegDeleteValueW(key.get(), valueName);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return winapiError(DWORD(status));
    return {};
}

} // namespace

result<ownedRegKey> openRunKey(REGSAM access) { return openKey(runSubkey, access); }

bool startupEnabled() {
    result<ownedRegKey> key = openRunKey(KEY_QUERY_VALUE);
    if (key.err) return false;
    DWORD type = 0, size = 0;
    // The null data pointer asks only whether the value is there.
    if (RegQueryValueExW(key.value.get(), valueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    return !markedDisabled();
}

error setStartup(bool on) {
    if (!on) {
        result<ownedRegKey> key = openRunKey(KEY_SET_VALUE);
        if (key.err) return key.err;
        LSTATUS status = RegDeleteValueW(key.value.get(), valueName);
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return winapiError(DWORD(status));
        return forgetMark();
    }
    result<std::wstring> path = runningProgramPath();
    if (path.err) return path.err;
    // The command goes first: when writing it fails, the mark has not been touched.
    if (error err = writeRunValue(path.value)) return err;
    return markEnabled();
}

result<programMove> followMovedProgram() {
    std::optional<regValue> value;
    {
        // The block closes this query handle before writeRunValue opens its own for writing.
        result<ownedRegKey> key = openRunKey(KEY_QUERY_VALUE);
        if (key.err) return {};
        value = readValue(key.value.get());
    }
    // A value of another type is left alone and reported as not rewritten, without an error.
    if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ)) return {};
    const std::string command = utf8(valueText(value->bytes));
    const std::string named(runCommandProgram(command));
    const std::wstring namedWide = utf16(named);
    result<std::wstring> running = runningProgramPath();
    if (running.err) return {.err = running.err};
    // Windows file names ignore case.
    if (CompareStringOrdinal(namedWide.data(), int(namedWide.size()), running.value.data(), int(running.value.size()),
                             TRUE) == CSTR_EQUAL)
        return {};
    if (error err = writeRunValue(running.value)) return {.err = err};
    return {programMove{true, named, utf8(running.value)}};
}

} // namespace quillmere::runkey
