#include "platform/tray.hpp"

namespace quillmere::tray {

// Not built yet: the tray thread, window, icon and menu come with the tray issue. Until
// then the program behaves as when the tray fails to come up, and opens the browser at start.
bool start(callbacks) { return false; }

} // namespace quillmere::tray
