#pragma once
// The tray icon's pixels, made from the embedded PNG without any OS call, so that the
// scaling is tested on every build:
//   decodePng(png)            straight 8-bit RGBA, rows top to bottom
//   toNRGBA(image, x, y)      the pixel's straight colour, read through the 16-bit
//                             premultiplied form a decoder hands out (a partly transparent
//                             pixel may come back one unit lower)
//   smallIconWidthForDpi(d)   the small-icon width at d dots per inch (16 at 96, to the
//                             nearest pixel), for where the system cannot say
//   trayIconSize(n)           the small-icon width n when 16 <= n <= 64, else 16
//   iconPixels(png, size)     the box-filtered colour buffer (blue, green, red, alpha) and
//                             the all-zero 1-bit mask that a Windows icon is made from
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace quillmere {

struct rgbaImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels; // 4 bytes a pixel: red, green, blue, alpha (not premultiplied)
};

struct nrgba {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const nrgba&) const = default;
};

result<rgbaImage> decodePng(std::string_view png);

nrgba toNRGBA(const rgbaImage& image, int x, int y);

int smallIconWidthForDpi(unsigned dpi);
int trayIconSize(int smallIconWidth);

struct iconBuffers {
    int size = 0;
    std::vector<uint8_t> color; // size x size pixels, 4 bytes each (B, G, R, A), no row padding
    std::vector<uint8_t> mask;  // size rows of ((size + 15) / 16) * 2 bytes, all zero
};

// Each output pixel is the alpha-weighted mean colour and the plain mean alpha of the
// source block it covers (at least one source pixel), rounded down.
iconBuffers boxFilter(const rgbaImage& image, int size);
result<iconBuffers> iconPixels(std::string_view png, int size);

} // namespace quillmere
