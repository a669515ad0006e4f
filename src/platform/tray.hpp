#pragma once
// The notification-area icon and its menu. Start-up builds the callbacks; the tray calls
// them on its own thread, so each must return quickly and be safe from any thread.
#include <functional>
#include <string>
#include <string_view>

namespace quillmere::tray {

struct callbacks {
    std::function<void()> openPhonePage;         // a left click, and the menu's phone entry
    std::function<void()> showPairingPage;       // the menu's QR code entry
    std::function<void()> checkForUpdates;       // starts a check on a thread of its own and shows its text
    std::function<void()> quit;                  // ends the process with status 0 at once; never returns
    std::function<void(const std::string&)> log; // one line for the program's log
};

// Starts the tray thread; true when its window came up (and the icon was added or is being
// retried) within four seconds. False where there is no notification area (Linux) or the
// tray failed; the program then runs on without it and opens the browser at start.
// "Quit" in the menu logs, takes the icon out of the notification area, then calls quit.
// iconPng: the icon's PNG, drawn at every size the shell asks for; its bytes must last as
// long as the process (the embedded copy does). A PNG that cannot be read shows the
// standard application icon.
bool start(callbacks actions, std::string_view iconPng);

} // namespace quillmere::tray
