#include "platform/tray.hpp"

namespace quillmere::tray {

// Linux has no notification area to join; the browser opens at start instead.
bool start(callbacks) { return false; }

} // namespace quillmere::tray
