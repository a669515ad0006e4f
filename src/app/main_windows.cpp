#include <windows.h>

#include "app/startup.hpp"
#include "platform/text_windows.hpp"

// Built with -municode, so the arguments arrive as UTF-16 and are turned into UTF-8 once.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(quillmere::utf8(argv[i]));
    return quillmere::runMain(args);
}
