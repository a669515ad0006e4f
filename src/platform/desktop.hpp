#pragma once
// The desktop around the program: the browser and the message box (the tray is in tray.hpp).
#include <string>

#include "base/error.hpp"

namespace quillmere::desktop {

// Hands the address to the user's default browser; fails when no browser could be started
// (on Linux, when the opener ends with an error within a few seconds).
error startBrowser(const std::string& url);
// Shows the text and returns when the user has closed the box (standard error on Linux).
void showMessage(const std::string& title, const std::string& text);
// One line for a person at this PC's console: standard output on Linux, nothing on Windows.
void tellConsole(const std::string& line);

} // namespace quillmere::desktop
