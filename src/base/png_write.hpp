#pragma once
// PNG encoding into memory, so callers can serve images without touching the disk.
//
//   writePng(pixels, width, height, channels)
//       pixels holds height rows of width * channels bytes, top row first;
//       channels is 1 (gray), 2 (gray + alpha), 3 (RGB) or 4 (RGBA).
//       The whole file, or why there is none.
#include "base/error.hpp"

#include <string>
#include <vector>

namespace quillmere {

result<std::string> writePng(const std::vector<unsigned char>& pixels, int width, int height, int channels);

} // namespace quillmere
