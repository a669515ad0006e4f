#pragma once
// The program's start: the run modes, the start-up order, opening pages in the browser
// and the one way of ending on an error the program cannot live with.
#include <string>
#include <vector>

#include "base/error.hpp"

namespace quillmere {

// The arguments after the program name; returns the exit status.
int runMain(const std::vector<std::string>& args);

// Shows the address in the user's browser without waiting ($QUILLMERE_NO_BROWSER only
// logs it, without the "#" part that carries the PIN).
void openURL(const std::string& url);

// Logs, shows the message and the error's text, and ends the process with status 1.
[[noreturn]] void fatal(const std::string& message, const error& err);

} // namespace quillmere
