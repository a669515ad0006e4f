#include "platform/desktop.hpp"

#include <cstdio>

#include "platform/system.hpp"

namespace quillmere::desktop {

error startBrowser(const std::string& url) { return sys::startDetached("xdg-open", {url}); }

void showMessage(const std::string& title, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
}

} // namespace quillmere::desktop
