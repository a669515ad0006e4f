/*
 * Turns PNG bytes into the colour and mask buffers of a small icon. iconPixels checks the size,
 * has decodePng unpack the file, and hands the pixels to boxFilter, which reads each one through
 * toNRGBA and averages them block by block. boxFilter reports no errors, so it relies on a
 * positive size and on a pixel buffer matching width and height.
 */
#include "base/icon_image.hpp"

// Static: the tests link their own copy of the decoder.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

#include <limits>
#include <memory>

namespace quillmere {

result<rgbaImage> decodePng(std::string_view png) {
    if (png.empty() || png.size() > size_t(std::numeric_limits<int>::max()))
        return {.err = error::make("png: no image")};
    int w = 0, h = 0, channels = 0;
    // Asking for 4 channels makes stb_image expand whatever the file holds, so the copy below can
    // count four bytes a pixel.
    std::unique_ptr<stbi_uc, void (*)(void*)> data(
        stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), int(png.size()), &w, &h, &channels, 4),
        stbi_image_free);
    if (!data || w <= 0 || h <= 0) return {.err = error::make("png: cannot decode the image")};
    rgbaImage image{w, h, {}};
    image.pixels.assign(data.get(), data.get() + size_t(w) * size_t(h) * 4);
    return {std::move(image)};
}

nrgba toNRGBA(const rgbaImage& image, int x, int y) {
    const uint8_t* p = &image.pixels[(size_t(y) * size_t(image.width) + size_t(x)) * 4];
    // The 16-bit premultiplied form, and back: the same rounding as a decoder's colour model.
    const uint32_t a = uint32_t(p[3]) * 257;
    if (a == 0) return {};
    // Both divisions round down: colour 1 at alpha 1 becomes 257 / 255 = 1, then 65535 / 257 =
    // 255, and 255 >> 8 is 0.
    auto channel = [&](uint8_t c) {
        const uint32_t premultiplied = uint32_t(c) * 257 * p[3] / 255;
        return uint8_t(((premultiplied * 65535) / a) >> 8);
    };
    return {channel(p[0]), channel(p[1]), channel(p[2]), uint8_t(a >> 8)};
}

// Adding half of 96 rounds to nearest: 100 dpi gives 1648 / 96 = 17.
int smallIconWidthForDpi(unsigned dpi) { return int((uint64_t(dpi) * 16 + 48) / 96); }

int trayIconSize(int smallIconWidth) { return smallIconWidth >= 16 && smallIconWidth <= 64 ? smallIconWidth : 16; }

iconBuffers boxFilter(const rgbaImage& image, int size) {
    iconBuffers out;
    out.size = size;
    out.color.assign(size_t(size) * size_t(size) * 4, 0);
    out.mask.assign(size_t(size) * size_t((size + 15) / 16) * 2, 0);
    const int w = image.width, h = image.height;
    for (int i = 0; i < size; ++i) {
        // Shrinking 3 rows to 2 gives blocks 0-1 and 1-3, end excluded. When enlarging, a block
        // can come out empty and is widened to one pixel.
        int y0 = i * h / size, y1 = (i + 1) * h / size;
        if (y1 <= y0) y1 = y0 + 1;
        for (int j = 0; j < size; ++j) {
            int x0 = j * w / size, x1 = (j + 1) * w / size;
            if (x1 <= x0) x1 = x0 + 1;
            uint64_t sumR = 0, sumG = 0, sumB = 0, sumA = 0, count = 0;
            for (int y = y0; y < y1 && y < h; ++y)
                for (int x = x0; x < x1 && x < w; ++x) {
                    const nrgba c = toNRGBA(image, x, y);
                    sumR += uint64_t(c.r) * c.a;
                    sumG += uint64_t(c.g) * c.a;
                    sumB += uint64_t(c.b) * c.a;
                    sumA += c.a;
                    ++count;
                }
            uint8_t* px = &out.color[(size_t(i) * size_t(size) + size_t(j)) * 4];
            // Opaque red beside a clear pixel stays full red, with alpha 255 / 2 = 127. A wholly
            // clear block keeps its zeros, which also avoids dividing by zero.
            if (sumA != 0) {
                px[0] = uint8_t(sumB / sumA);
                px[1] = uint8_t(sumG / sumA);
                px[2] = uint8_t(sumR / sumA);
            }
            if (count != 0) px[3] = uint8_t(sumA / count);
        }
    }
    return out;
}

result<iconBuffers> iconPixels(std::string_view png, int size) {
    if (size <= 0) return {.err = error::make("icon: size must be positive")};
    result<rgbaImage> image = decodePng(png);
    if (image.err) return {.err = image.err};
    return {boxFilter(image.value, size)};
}

} // namespace quillmere
