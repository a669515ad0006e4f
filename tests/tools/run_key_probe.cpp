// run_key_probe enabled|on|off|errortext N: drives the "Start with Windows" value as the tray menu does,
// so a test can read the registry back with `reg query` around each step.
//   enabled  prints "true" or "false"
//   on, off  print "ok", or the error's text and end with status 1
//   errortext N  prints the text that an error with Windows code N is logged with
#include <cstdio>
#include <string>

#include "platform/run_key_windows.hpp"

using namespace quillmere;

int main(int argc, char** argv) {
    const std::string command = argc >= 2 ? argv[1] : "";
    if (command == "enabled" && argc == 2) {
        std::puts(runkey::startupEnabled() ? "true" : "false");
        return 0;
    }
    if ((command == "on" || command == "off") && argc == 2) {
        error err = runkey::setStartup(command == "on");
        std::puts(err ? err.message().c_str() : "ok");
        return err ? 1 : 0;
    }
    if (command == "errortext" && argc == 3) {
        std::puts(runkey::winapiErrorText(std::stoul(argv[2])).c_str());
        return 0;
    }
    std::fputs("usage: run_key_probe enabled|on|off|errortext N\n", stderr);
    return 2;
}
