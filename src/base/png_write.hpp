#pragma once
// PNG encoding into memory, so callers can serve images without touching the disk.
//
//   writePng(pixels, width, height, channels, png)
//       pixels holds height rows of width * channels bytes, top row first;
//       channels is 1 (gray), 2 (gray + alpha), 3 (RGB) or 4 (RGBA).
//       On success png holds the whole file; on error it is left untouched.
#include "base/error.hpp"

#include <string>
#include <vector>

namespace quillmere {

error writePng(const std::vector<unsigned char>& pixels, int width, int height, int channels,
               std::string& png);

} // namespace quillmere
