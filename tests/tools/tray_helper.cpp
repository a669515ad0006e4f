// tray_helper: plays the Windows shell's part for the tray tests, inside the same Wine
// desktop as Quillmere.exe.
//   run STATUSFILE PROGRAM ARGS...  runs the program, waits for it and writes its exit
//                                   status to STATUSFILE (the desktop launcher hides it)
//   drop                            takes the tray's icon out of the notification area, as
//                                   a crashed Explorer loses it, without telling the program
//   broadcast                       posts "TaskbarCreated" to every top-level window, as a
//                                   restarted Explorer does
//   tell dpichanged DPI | displaychange | settingchange
//                                   hands that message to the tray's window as the system
//                                   does on a DPI, display or settings change (a pointer in
//                                   lParam cannot cross processes: 0 there)
//   boxtext OUTFILE                 writes to OUTFILE (UTF-8) how many message boxes titled
//                                   "Quillmere" are open, where the first one's OK button
//                                   is and its texts
//   state OUTFILE X Y               writes to OUTFILE whether a shell's notification area
//                                   is up ("shell 1"), whether the tray's window exists
//                                   ("tray 1"), whether its thread is in a menu or holds the
//                                   mouse ("menu 1") and the class of the window at X, Y
//                                   ("at CLASS", "at -" for none)
//   idle OUTFILE                    waits until the tray's thread has left its menu, then
//                                   until that thread has answered a message from its own
//                                   loop, and writes "idle" to OUTFILE: whatever the menu did
//                                   has been done by then
//   unready READYFILE COUNT         a shell that is not ready yet, as at sign-in before
//                                   Explorer is up: a "Shell_TrayWnd" window that refuses
//                                   the first COUNT icon adds, then goes away; READYFILE is
//                                   written once the window is there
//   relay READYFILE RECORDFILE [N]  a shell in front of Explorer's that passes every icon
//                                   request on and writes a line for each to RECORDFILE
//                                   ("add ok 16x16", "modify refused 24x24", "delete ok":
//                                   for an add or a change, the size of the icon handed
//                                   over), until Wine ends; with N, it refuses the first N
//                                   changes itself, as a busy or restarting shell may
// Every OUTFILE appears whole: it is written under another name first.
// Ends with 0 when it did its part, 1 otherwise.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::wstring quoted(const wchar_t* arg) {
    std::wstring out = L"\"";
    for (const wchar_t* p = arg; *p; ++p) {
        if (*p == L'"') out += L'\\';
        out += *p;
    }
    return out + L"\"";
}

int run(int argc, wchar_t** argv) {
    std::wstring command;
    for (int i = 3; i < argc; ++i) command += (i > 3 ? L" " : L"") + quoted(argv[i]);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 1;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(pi.hProcess, &status);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    FILE* f = _wfopen(argv[2], L"w");
    if (!f) return 1;
    std::fprintf(f, "%lu\n", status);
    std::fclose(f);
    return 0;
}

HWND trayWindow() {
    HWND tray = FindWindowW(L"QuillmereTray", nullptr);
    return tray ? tray : FindWindowExW(HWND_MESSAGE, nullptr, L"QuillmereTray", nullptr);
}

int drop() {
    HWND tray = trayWindow();
    if (!tray) return 1;
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = tray;
    d.uID = 1;
    return Shell_NotifyIconW(NIM_DELETE, &d) ? 0 : 1;
}

int tell(int argc, wchar_t** argv) {
    HWND tray = trayWindow();
    if (!tray) return 1;
    const std::wstring what = argv[2];
    if (what == L"dpichanged" && argc == 4) {
        const WORD dpi = WORD(_wtoi(argv[3]));
        return PostMessageW(tray, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), 0) ? 0 : 1;
    }
    if (what == L"displaychange" && argc == 3)
        return PostMessageW(tray, WM_DISPLAYCHANGE, 32, MAKELPARAM(1024, 768)) ? 0 : 1;
    // Wine posts no message whose lParam may be a pointer across processes; the system
    // sends this one with a time-out anyway.
    if (what == L"settingchange" && argc == 3)
        return SendMessageTimeoutW(tray, WM_SETTINGCHANGE, SPI_SETNONCLIENTMETRICS, 0, SMTO_ABORTIFHUNG, 5000, nullptr)
                   ? 0
                   : 1;
    return 2;
}

int broadcast() {
    UINT msg = RegisterWindowMessageW(L"TaskbarCreated");
    return msg && PostMessageW(HWND_BROADCAST, msg, 0, 0) ? 0 : 1;
}

// The tests poll for the file: they must never read half of it.
bool writeText(const wchar_t* file, const std::string& text) {
    const std::wstring partial = std::wstring(file) + L".part";
    FILE* f = _wfopen(partial.c_str(), L"wb");
    if (!f) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !written) return false;
    return MoveFileExW(partial.c_str(), file, MOVEFILE_REPLACE_EXISTING) != FALSE;
}

BOOL CALLBACK collectText(HWND child, LPARAM out) {
    wchar_t cls[32] = {};
    GetClassNameW(child, cls, 32);
    if (std::wstring(cls) != L"Static") return TRUE;
    wchar_t text[4096] = {};
    int n = GetWindowTextW(child, text, 4096);
    if (n > 0) reinterpret_cast<std::wstring*>(out)->append(text, size_t(n)).append(L"\n");
    return TRUE;
}

BOOL CALLBACK collectBox(HWND w, LPARAM out) {
    wchar_t cls[32] = {}, title[64] = {};
    GetClassNameW(w, cls, 32);
    GetWindowTextW(w, title, 64);
    if (IsWindowVisible(w) && std::wstring(cls) == L"#32770" && std::wstring(title) == L"Quillmere")
        reinterpret_cast<std::vector<HWND>*>(out)->push_back(w);
    return TRUE;
}

// "boxes N", then for the first box "ok X Y" (the middle of its OK button on the screen)
// and its texts.
int boxText(const wchar_t* outFile) {
    std::vector<HWND> boxes;
    EnumWindows(collectBox, reinterpret_cast<LPARAM>(&boxes));
    std::wstring report = L"boxes " + std::to_wstring(boxes.size()) + L"\n";
    if (!boxes.empty()) {
        RECT r{};
        if (HWND ok = GetDlgItem(boxes[0], IDOK)) GetWindowRect(ok, &r);
        report +=
            L"ok " + std::to_wstring((r.left + r.right) / 2) + L" " + std::to_wstring((r.top + r.bottom) / 2) + L"\n";
        EnumChildWindows(boxes[0], collectText, reinterpret_cast<LPARAM>(&report));
    }
    int n = WideCharToMultiByte(CP_UTF8, 0, report.data(), int(report.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, report.data(), int(report.size()), utf8.data(), n, nullptr, nullptr);
    return writeText(outFile, utf8) ? 0 : 1;
}

// The tray thread's input state: in a menu (TrackPopupMenu's loop) or holding the mouse,
// a click on the icon would not reach the icon.
bool trayInMenu(HWND tray) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(tray, nullptr), &info)) return false;
    return (info.flags & GUI_INMENUMODE) || info.hwndMenuOwner || info.hwndCapture;
}

int state(const wchar_t* outFile, const wchar_t* x, const wchar_t* y) {
    HWND tray = trayWindow();
    std::string report = std::string("shell ") + (FindWindowW(L"Shell_TrayWnd", nullptr) ? "1" : "0");
    report += std::string("\ntray ") + (tray ? "1" : "0") + "\nmenu " + (tray && trayInMenu(tray) ? "1" : "0");
    wchar_t cls[64] = {};
    HWND at = WindowFromPoint(POINT{_wtoi(x), _wtoi(y)});
    if (at) GetClassNameW(at, cls, 64);
    char name[64] = {};
    WideCharToMultiByte(CP_UTF8, 0, cls, -1, name, sizeof name, nullptr, nullptr);
    report += std::string("\nat ") + (name[0] ? name : "-") + "\n";
    return writeText(outFile, report) ? 0 : 1;
}

// A message sent to another thread's window is handled only when that thread next looks
// at its queue: once the menu is gone, that is back in the tray's own loop, after the
// chosen command (or none) has run.
int idle(const wchar_t* outFile) {
    HWND tray = trayWindow();
    if (!tray) return 1;
    while (trayInMenu(tray)) Sleep(50);
    if (!SendMessageTimeoutW(tray, WM_NULL, 0, 0, SMTO_NORMAL, 120000, nullptr)) return 1;
    return writeText(outFile, "idle\n") ? 0 : 1;
}

// The stand-in shells: a "Shell_TrayWnd" window of the helper's own. Shell_NotifyIconW
// hands each request to the first such window it finds, and one made after Explorer's
// comes first.
int addsToRefuse = 0;        // unready: refuse this many adds, then go away
HWND explorerTray = nullptr; // relay: where every request is passed on
FILE* record = nullptr;      // relay: one line per request
int modifiesToRefuse = 0;    // relay: refuse this many changes without passing them on

const char* requestName(ULONG_PTR code) {
    switch (code) {
    case NIM_ADD: return "add";
    case NIM_MODIFY: return "modify";
    case NIM_DELETE: return "delete";
    default: return "other";
    }
}

// The icon's size in a request, read from the form in which Wine's Shell_NotifyIconW hands
// it over: its width and height follow the four leading fields in newer Wine, the item's
// GUID in older Wine, whose tooltip ("Quillmere") comes right after those four fields.
std::string iconSize(const COPYDATASTRUCT* data) {
    if (data->cbData < 960) return "?";
    const BYTE* p = static_cast<const BYTE*>(data->lpData);
    wchar_t tipStart = 0;
    std::memcpy(&tipStart, p + 16, sizeof tipStart);
    const size_t at = tipStart == L'Q' ? 944 : 16;
    UINT size[2] = {};
    std::memcpy(size, p + at, sizeof size);
    return std::to_string(size[0]) + "x" + std::to_string(size[1]);
}

LRESULT CALLBACK standInProc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != WM_COPYDATA) return DefWindowProcW(w, msg, wParam, lParam);
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    const ULONG_PTR code = data->dwData;
    if (record) {
        const bool refuse = code == NIM_MODIFY && modifiesToRefuse > 0 && modifiesToRefuse--;
        const LRESULT answer = refuse ? FALSE : SendMessageW(explorerTray, WM_COPYDATA, wParam, lParam);
        std::fprintf(record, "%s %s", requestName(code), answer ? "ok" : "refused");
        if (code == NIM_ADD || code == NIM_MODIFY) std::fprintf(record, " %s", iconSize(data).c_str());
        std::fputc('\n', record);
        std::fflush(record);
        return answer;
    }
    // Gone before the last refused call returns: the program's next try finds Explorer's.
    if (code == NIM_ADD && --addsToRefuse == 0) {
        DestroyWindow(w);
        PostQuitMessage(0);
    }
    return FALSE;
}

int standIn(const wchar_t* readyFile) {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = standInProc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"Shell_TrayWnd";
    if (!RegisterClassExW(&cls)) return 1;
    HWND w = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, L"Shell_TrayWnd", L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                             nullptr, cls.hInstance, nullptr);
    if (!w || !writeText(readyFile, "ready\n")) return 1;
    MSG m{};
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    if (IsWindow(w)) DestroyWindow(w);
    return 0;
}

int unready(const wchar_t* readyFile, const wchar_t* count) {
    addsToRefuse = _wtoi(count);
    return addsToRefuse > 0 ? standIn(readyFile) : 1;
}

int relay(const wchar_t* readyFile, const wchar_t* recordFile, const wchar_t* refusals) {
    modifiesToRefuse = refusals ? _wtoi(refusals) : 0;
    explorerTray = FindWindowW(L"Shell_TrayWnd", nullptr); // before ours exists
    record = _wfopen(recordFile, L"wb");
    return explorerTray && record ? standIn(readyFile) : 1;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring command = argc >= 2 ? argv[1] : L"";
    if (command == L"run" && argc >= 4) return run(argc, argv);
    if (command == L"drop" && argc == 2) return drop();
    if (command == L"broadcast" && argc == 2) return broadcast();
    if (command == L"tell" && argc >= 3) return tell(argc, argv);
    if (command == L"boxtext" && argc == 3) return boxText(argv[2]);
    if (command == L"state" && argc == 5) return state(argv[2], argv[3], argv[4]);
    if (command == L"idle" && argc == 3) return idle(argv[2]);
    if (command == L"unready" && argc == 4) return unready(argv[2], argv[3]);
    if (command == L"relay" && (argc == 4 || argc == 5)) return relay(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
    std::fputs("usage: tray_helper run STATUSFILE PROGRAM ARGS... | drop | broadcast | boxtext OUTFILE\n"
               "       | state OUTFILE X Y | idle OUTFILE\n"
               "       | tell dpichanged DPI | tell displaychange | tell settingchange\n"
               "       | unready READYFILE COUNT | relay READYFILE RECORDFILE [N]\n",
               stderr);
    return 2;
}
