// run_key_probe enabled|on|off|moved|errortext N: drives the "Start with Windows" value as the
// tray does, so a test can read the registry back with `reg query` around each step.
//   enabled  prints "true" or "false"
//   on, off  print "ok", or the error's text and end with status 1
//   moved    the check the tray makes at start: prints "unchanged", or "moved from OLD to NEW"
//            when it wrote the Run value again; the error's text and status 1 on failure
//   errortext N  prints the text that an error with Windows code N is logged with
//   systemtext N prints the text that the program's other Windows errors (files, sockets) give code N
#include <cstdio>
#include <string>

#include "platform/run_key_windows.hpp"
#include "platform/text_windows.hpp"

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
    if (command == "moved" && argc == 2) {
        result<runkey::programMove> moved = runkey::followMovedProgram();
        if (moved.err) {
            std::puts(moved.err.message().c_str());
            return 1;
        }
        if (moved.value.rewritten)
            std::printf("moved from %s to %s\n", moved.value.from.c_str(), moved.value.to.c_str());
        else std::puts("unchanged");
        return 0;
    }
    if ((command == "errortext" || command == "systemtext") && argc == 3) {
        const unsigned long code = std::stoul(argv[2]);
        std::puts((command == "errortext" ? systemMessage(code, runkey::messageStyle) : systemMessage(code)).c_str());
        return 0;
    }
    std::fputs("usage: run_key_probe enabled|on|off|moved|errortext N|systemtext N\n", stderr);
    return 2;
}
