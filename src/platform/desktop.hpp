#pragma once
// The desktop around the program: the browser and the message box (the tray is in tray.hpp).
#include <string>

#include "core/error.hpp"

namespace quillmere::desktop {

// Hands the address to the user's default browser without waiting for it.
error startBrowser(const std::string& url);
// Shows the text and returns when the user has closed the box (standard error on Linux).
void showMessage(const std::string& title, const std::string& text);

} // namespace quillmere::desktop
