#pragma once
// The website mode: writes the two files that the update site serves, "items.json" (the
// built-in item list byte for byte) and "version.json" ({"data":N,"version":"1.0.0"}).
#include <string>

#include "base/error.hpp"

namespace quillmere {

// Writes both files into the folder, which must exist; checks the built-in list first.
// "version.json" is not written when "items.json" could not be.
error writeSite(const std::string& folder);

} // namespace quillmere
