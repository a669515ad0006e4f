#include "platform/tray.hpp"

namespace quillmere::tray {

// Linux has no notification area to join; the browser opens at start instead.
bool start(callbacks, std::string_view) { return false; }

} // namespace quillmere::tray
