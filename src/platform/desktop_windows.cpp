#include "platform/desktop.hpp"

#include <windows.h>

#include "platform/system.hpp"
#include "platform/text_windows.hpp"

namespace quillmere::desktop {

error startBrowser(const std::string& url) {
    return sys::startDetached("rundll32", {"url.dll,FileProtocolHandler", url});
}

void showMessage(const std::string& title, const std::string& text) {
    MessageBoxW(nullptr, utf16(text).c_str(), utf16(title).c_str(), MB_ICONINFORMATION);
}

// The Windows program has no console; the tray is where a player looks.
void tellConsole(const std::string&) {}

} // namespace quillmere::desktop
