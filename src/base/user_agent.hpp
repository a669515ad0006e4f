#pragma once
// What a User-Agent says about the device and browser, in words a player knows their
// phone by: "Android, Chrome", "iPhone, Safari", "Windows, Edge".
#include <string>
#include <string_view>

namespace quillmere {

// The system and the browser the text names, joined by ", "; either alone when the other
// is not known, "Unknown device" when neither is.
std::string deviceKind(std::string_view userAgent);

} // namespace quillmere
