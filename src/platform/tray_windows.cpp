#include "platform/tray.hpp"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "base/format.hpp"
#include "base/icon_image.hpp"
#include "platform/handles_windows.hpp"
#include "platform/run_key_windows.hpp"
#include "platform/text_windows.hpp"

namespace quillmere::tray {

namespace {

// The SDK's own records, held to their newest 64-bit layouts (the notification record
// with the balloon icon handle), which the shell reads by CbSize.
using notifyIconData = NOTIFYICONDATAW;
using wndClassEx = WNDCLASSEXW;
using winMsg = MSG;
using winPoint = POINT;
using iconInfo = ICONINFO;
static_assert(sizeof(void*) != 8 || sizeof(notifyIconData) == 976);
static_assert(sizeof(void*) != 8 || sizeof(wndClassEx) == 80);
static_assert(sizeof(void*) != 8 || sizeof(winMsg) == 48);
static_assert(sizeof(winPoint) == 8);
static_assert(sizeof(void*) != 8 || sizeof(iconInfo) == 32);

constexpr UINT trayCallbackMessage = WM_APP + 1;
// Sent by trayWatch, so that every icon request to the shell comes from the tray thread;
// the answer is one of retryAnswer.
constexpr UINT trayRetryMessage = WM_APP + 2;
// Posted by the window to itself: fit the icon to the DPI in wParam (0: the window's).
constexpr UINT trayFitMessage = WM_APP + 3;
constexpr UINT trayIconId = 1;
constexpr wchar_t trayClassName[] = L"QuillmereTray";

enum retryAnswer : LRESULT { notAdded = 0, addedNow = 1, alreadyIn = 2 };

enum menuId : UINT_PTR { openOnPc = 1, showQr = 2, checkUpdates = 3, startWithWindows = 4, quitId = 5 };

// Set before the tray thread starts and never changed.
callbacks actions;
std::string_view iconBytes;
// Written once by the tray thread before its report and before trayWatch starts.
HWND trayWnd = nullptr;
UINT msgTaskbarCreated = 0;

// The icon last handed to the shell and the size it was made for. Only the tray thread
// touches it; it is replaced once the shell holds a new one.
struct shownIcon {
    ownedIcon made; // empty when the standard application icon stands in
    HICON handle = nullptr;
    int size = 0;
};
shownIcon trayIcon;
// Above 0 while the tray thread waits inside Shell_NotifyIconW, where messages that other
// threads send still arrive: icon work that comes in then is put off, never nested.
int shellCallDepth = 0;
// True while the notification icon is taken to be added; every add stores its outcome.
std::atomic<bool> iconAdded{false};
// A failure inside the window procedure, carried out of the Windows callback to the
// thread's catch-all, since an exception must not unwind through user32.
std::exception_ptr procFailure;

// Both came with Windows 10 version 1607; before it only the system DPI is known.
using dpiForWindowFn = UINT(WINAPI*)(HWND);
using metricsForDpiFn = int(WINAPI*)(int, UINT);
dpiForWindowFn dpiForWindow = nullptr;
metricsForDpiFn metricsForDpi = nullptr;

// The start-up report: one slot, filled at most once by the normal path; the catch-all
// only offers false and never waits.
struct reportSlot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<bool> value;

    void offer(bool v) {
        std::lock_guard lock(mu);
        if (value) return;
        value = v;
        cv.notify_one();
    }
};

void log(const std::string& line) {
    if (actions.log) actions.log(line);
}

notifyIconData notifyData(HICON icon) {
    notifyIconData d{};
    d.cbSize = sizeof d;
    d.hWnd = trayWnd;
    d.uID = trayIconId;
    d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    d.uCallbackMessage = trayCallbackMessage;
    d.hIcon = icon;
    const std::wstring tip = utf16("Quillmere");
    tip.copy(d.szTip, std::min(tip.size(), std::size(d.szTip) - 1));
    return d;
}

bool shellCall(DWORD request, HICON icon) {
    notifyIconData d = notifyData(icon);
    ++shellCallDepth;
    const bool ok = Shell_NotifyIconW(request, &d) != FALSE;
    --shellCallDepth;
    return ok;
}

void findDpiFunctions() {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (!user32) return;
    dpiForWindow = reinterpret_cast<dpiForWindowFn>(reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")));
    metricsForDpi =
        reinterpret_cast<metricsForDpiFn>(reinterpret_cast<void*>(GetProcAddress(user32, "GetSystemMetricsForDpi")));
}

// 0 where Windows cannot say: the system DPI is used then.
UINT windowDpi() { return dpiForWindow ? dpiForWindow(trayWnd) : 0; }

int iconSizeAt(UINT dpi) {
    int width = 0;
    if (dpi == 0) width = GetSystemMetrics(SM_CXSMICON);
    else if (metricsForDpi) width = metricsForDpi(SM_CXSMICON, dpi);
    else width = smallIconWidthForDpi(dpi);
    return trayIconSize(width);
}

HICON makeHIcon(std::string_view png, int size) {
    result<iconBuffers> pixels = iconPixels(png, size);
    if (pixels.err) return nullptr;
    ownedBitmap color(CreateBitmap(size, size, 1, 32, pixels.value.color.data()));
    ownedBitmap mask(CreateBitmap(size, size, 1, 1, pixels.value.mask.data()));
    if (!color || !mask) return nullptr;
    iconInfo info{};
    info.fIcon = TRUE;
    info.hbmMask = mask.get();
    info.hbmColor = color.get();
    // The icon keeps copies of both bitmaps; the owners delete ours on the way out.
    return CreateIconIndirect(&info);
}

shownIcon iconOfSize(int size) {
    shownIcon icon;
    icon.size = size;
    icon.made.reset(makeHIcon(iconBytes, size));
    icon.handle = icon.made ? icon.made.get() : LoadIconW(nullptr, IDI_APPLICATION);
    return icon;
}

// Hands the shell the icon made for dpi (NIM_ADD or NIM_MODIFY). A new icon takes the
// old one's place only once the shell has it; one the shell refused is dropped.
bool handOver(DWORD request, UINT dpi) {
    const int size = iconSizeAt(dpi);
    if (trayIcon.handle && trayIcon.size == size) return shellCall(request, trayIcon.handle);
    shownIcon next = iconOfSize(size);
    if (!shellCall(request, next.handle)) return false;
    trayIcon = std::move(next); // destroys the old icon
    return true;
}

bool trayAdd() {
    const bool ok = handOver(NIM_ADD, windowDpi());
    iconAdded.exchange(ok);
    return ok;
}

void trayRemove() {
    if (!trayWnd || !iconAdded.load()) return;
    shellCall(NIM_DELETE, trayIcon.handle);
    iconAdded.exchange(false);
}

// A DPI or display change: a shown icon of another size is replaced; a refused one stays.
void trayFit(UINT dpi) {
    if (!iconAdded.load()) return; // the next add makes it at the size of its moment
    if (dpi == 0) dpi = windowDpi();
    if (iconSizeAt(dpi) != trayIcon.size) handOver(NIM_MODIFY, dpi);
}

// Adds the icon once the shell is ready: every 1.5 seconds, without end, through the tray
// thread, which owns the icon.
void trayWatch() {
    for (int tries = 1;; ++tries) {
        if (iconAdded.load() || !IsWindow(trayWnd)) return;
        const LRESULT answer = SendMessageW(trayWnd, trayRetryMessage, 0, 0);
        if (answer == alreadyIn) return;
        if (answer == addedNow) {
            log(formatText("tray: icon added after %d tries", {formatArg(tries)}));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
}

void followMovedProgram() {
    result<runkey::programMove> moved = runkey::followMovedProgram();
    if (moved.err) log("start with Windows: " + moved.err.message());
    else if (moved.value.rewritten)
        log(formatText("start with Windows: the program was moved from %q to %q; the Run value now names the new place",
                       {moved.value.from, moved.value.to}));
}

void trayMenu() {
    ownedMenu menu(CreatePopupMenu());
    if (!menu) return;
    const UINT startupFlags = MF_STRING | (runkey::startupEnabled() ? MF_CHECKED : 0);
    AppendMenuW(menu.get(), MF_STRING, openOnPc, utf16("Open on PC").c_str());
    AppendMenuW(menu.get(), MF_STRING, showQr, utf16("Show phone QR code").c_str());
    AppendMenuW(menu.get(), MF_STRING, checkUpdates, utf16("Check for updates").c_str());
    AppendMenuW(menu.get(), startupFlags, startWithWindows, utf16("Start with Windows").c_str());
    AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu.get(), MF_STRING, quitId, utf16("Quit").c_str());

    winPoint at{0, 0};
    GetCursorPos(&at);
    // Without the foreground the menu would not close when the user clicks elsewhere.
    SetForegroundWindow(trayWnd);
    const UINT_PTR chosen = UINT_PTR(TrackPopupMenu(
        menu.get(), TPM_RIGHTBUTTON | TPM_BOTTOMALIGN | TPM_NONOTIFY | TPM_RETURNCMD, at.x, at.y, 0, trayWnd, nullptr));
    // Lets the menu's own loop finish before the command runs (a documented shell quirk).
    PostMessageW(trayWnd, WM_NULL, 0, 0);

    switch (chosen) {
    case openOnPc: actions.openPhonePage(); break;
    case showQr: actions.showPairingPage(); break;
    case checkUpdates: actions.checkForUpdates(); break;
    case startWithWindows:
        if (error err = runkey::setStartup(!runkey::startupEnabled())) log("start with Windows: " + err.message());
        break;
    case quitId:
        log("quit from the tray menu");
        trayRemove();
        actions.quit();
        break;
    default: break; // dismissed
    }
}

LRESULT CALLBACK trayWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    try {
        if (msg == WM_DESTROY) return 0;
        if (msg == trayCallbackMessage) {
            switch (LOWORD(lParam)) {
            case WM_CONTEXTMENU:
            case WM_RBUTTONUP: trayMenu(); break;
            case WM_LBUTTONUP: actions.openPhonePage(); break;
            default: break;
            }
            return 0;
        }
        if (msgTaskbarCreated != 0 && msg == msgTaskbarCreated) {
            if (shellCallDepth > 0) PostMessageW(hwnd, msg, 0, 0);
            else trayAdd(); // the shell restarted; its outcome is not retried
            return 0;
        }
        if (msg == trayRetryMessage) {
            if (iconAdded.load()) return alreadyIn;
            return shellCallDepth > 0 ? notAdded : trayAdd() ? addedNow : notAdded;
        }
        if (msg == trayFitMessage) {
            trayFit(UINT(wParam));
            return 0;
        }
        // The changes that can change the small-icon size; the work is posted, so that it
        // never runs inside a call to the shell. The window is hidden: the suggested
        // rectangle of WM_DPICHANGED is of no use to it.
        if (msg == WM_DPICHANGED) {
            PostMessageW(hwnd, trayFitMessage, LOWORD(wParam), 0);
            return 0;
        }
        if (msg == WM_DISPLAYCHANGE || msg == WM_SETTINGCHANGE) PostMessageW(hwnd, trayFitMessage, 0, 0);
    } catch (...) {
        procFailure = std::current_exception();
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void runTray(const std::shared_ptr<reportSlot>& report) {
    followMovedProgram();
    HINSTANCE instance = GetModuleHandleW(nullptr);
    msgTaskbarCreated = RegisterWindowMessageW(utf16("TaskbarCreated").c_str());
    findDpiFunctions();

    const std::wstring className = trayClassName;
    wndClassEx cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = trayWndProc;
    cls.hInstance = instance;
    cls.lpszClassName = className.c_str();
    if (RegisterClassExW(&cls) == 0) {
        log("tray: could not register window class");
        report->offer(false);
        return;
    }
    // A hidden top-level window, never shown: a message-only window would not receive the
    // shell's "TaskbarCreated" broadcast, and the icon would not come back after Explorer
    // restarts. The tool-window style keeps it off the taskbar and out of Alt+Tab.
    ownedWindow window(CreateWindowExW(WS_EX_TOOLWINDOW, className.c_str(), utf16("Quillmere").c_str(), 0, 0, 0, 0, 0,
                                       nullptr, nullptr, instance, nullptr));
    if (!window) {
        log("tray: could not create window");
        report->offer(false);
        return;
    }
    trayWnd = window.get();
    // The icon is made at the first add, once the window's DPI can be asked.
    if (!trayAdd()) log("tray: icon not added yet, will keep trying");
    report->offer(true);
    std::thread(trayWatch).detach();

    winMsg m{};
    while (int(GetMessageW(&m, nullptr, 0, 0)) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    if (procFailure) std::rethrow_exception(procFailure);
    // Nothing posts WM_QUIT otherwise, so the loop runs until the process ends; the icon
    // and the window outlive it on purpose.
    window.release();
}

std::string describe(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

} // namespace

bool start(callbacks given, std::string_view iconPng) {
    actions = std::move(given);
    iconBytes = iconPng;
    auto report = std::make_shared<reportSlot>();
    // The window, its messages, the window procedure and the menu all live on this one thread.
    std::thread([report] {
        try {
            runTray(report);
        } catch (...) {
            log("tray stopped: " + describe(std::current_exception()));
            report->offer(false);
        }
    }).detach();

    std::unique_lock lock(report->mu);
    if (!report->cv.wait_for(lock, std::chrono::seconds(4), [&] { return report->value.has_value(); })) return false;
    return *report->value;
}

} // namespace quillmere::tray
