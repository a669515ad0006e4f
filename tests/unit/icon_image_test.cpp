#include "base/icon_image.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "assets/assets.hpp"
#include "base/png_write.hpp"

namespace quillmere {
namespace {

// A width x height image whose pixel (x, y) is pixel(x, y).
template <class F>
rgbaImage imageOf(int width, int height, F pixel) {
    rgbaImage image{width, height, std::vector<uint8_t>(size_t(width * height) * 4)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const nrgba c = pixel(x, y);
            uint8_t* p = &image.pixels[size_t(y * width + x) * 4];
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
        }
    return image;
}

nrgba outPixel(const iconBuffers& icon, int row, int col) {
    const uint8_t* p = &icon.color[size_t(row * icon.size + col) * 4];
    return {p[2], p[1], p[0], p[3]}; // stored blue, green, red, alpha
}

TEST(iconImage, smallIconWidthPicksTheSize) {
    const struct {
        int width, size;
    } cases[] = {
        {16, 16}, {20, 20}, {24, 24}, {32, 32}, {64, 64}, // used as they are
        {12, 16}, {0, 16},  {-1, 16}, {15, 16},           // too small
        {65, 16}, {80, 16},                               // too large falls back to 16, not 64
    };
    for (auto c : cases) EXPECT_EQ(trayIconSize(c.width), c.size) << "width " << c.width;
}

// Where Windows cannot say, the width is scaled from 16 at 96 DPI as Windows scales it;
// the tray's rule then picks the icon's size from it.
TEST(iconImage, theSmallIconWidthAtADpi) {
    const struct {
        unsigned dpi;
        int width, size;
    } cases[] = {
        {96, 16, 16},  {120, 20, 20}, {144, 24, 24}, {168, 28, 28},
        {192, 32, 32}, {288, 48, 48}, {384, 64, 64}, {100, 17, 17}, // to the nearest pixel: 16.67
        {99, 17, 17},  {93, 16, 16},  {87, 15, 16},                 // 16.5 rounds up; below 16 the icon stays 16
        {480, 80, 16},                                              // above 64 the rule falls back to 16
        {0, 0, 16},
    };
    for (auto c : cases) {
        EXPECT_EQ(smallIconWidthForDpi(c.dpi), c.width) << "dpi " << c.dpi;
        EXPECT_EQ(trayIconSize(smallIconWidthForDpi(c.dpi)), c.size) << "dpi " << c.dpi;
    }
}

// Red is the source column and green the source row, so each output pixel names the mean
// of the columns and rows that its block covered.
TEST(iconImage, blocksCoverTheSourceColumnsAndRows) {
    const rgbaImage source = imageOf(64, 64, [](int x, int y) { return nrgba{uint8_t(x), uint8_t(y), 7, 255}; });
    const struct {
        int size;
        std::vector<int> means; // floor of the mean source column for output columns 0, 1, ...
        int lastMean;           // ... and for the last one
        const char* blocks;
    } cases[] = {
        {16, {1, 5, 9, 13}, 61, "4 x 4 blocks: 0-3, 4-7, 8-11, 12-15, ..., 60-63"},
        {20, {1, 4, 7, 10, 13}, 61, "columns 0-2, 3-5, 6-8, 9-11, 12-15, ..., 60-63"},
        {24, {0, 3, 6, 8}, 62, "columns 0-1, 2-4, 5-7, 8-9, ..., 61-63"},
        {64, {0, 1, 2, 3, 4, 5}, 63, "pixel by pixel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocks);
        const iconBuffers icon = boxFilter(source, c.size);
        ASSERT_EQ(icon.color.size(), size_t(c.size * c.size * 4));
        for (size_t j = 0; j < c.means.size(); ++j) {
            EXPECT_EQ(outPixel(icon, 0, int(j)).r, c.means[j]) << "column " << j;
            EXPECT_EQ(outPixel(icon, int(j), 0).g, c.means[j]) << "row " << j;
        }
        const nrgba last = outPixel(icon, c.size - 1, c.size - 1);
        EXPECT_EQ(last.r, c.lastMean);
        EXPECT_EQ(last.g, c.lastMean);
        EXPECT_EQ(last.b, 7);
        EXPECT_EQ(last.a, 255);
    }
}

TEST(iconImage, transparentPixelsWeighNothing) {
    // 2 x 2 blocks at size 16: the top-left block is fully transparent (with colour that
    // must not show), the next one holds two opaque orange pixels over two transparent white ones.
    const rgbaImage source = imageOf(32, 32, [](int x, int y) -> nrgba {
        if (x < 2 && y < 2) return {255, 255, 255, 0};
        if (x < 4 && y < 2) return y == 0 ? nrgba{250, 140, 20, 255} : nrgba{255, 255, 255, 0};
        return {10, 20, 30, 255};
    });
    const iconBuffers icon = boxFilter(source, 16);
    EXPECT_EQ(outPixel(icon, 0, 0), (nrgba{0, 0, 0, 0}));
    EXPECT_EQ(outPixel(icon, 0, 1), (nrgba{250, 140, 20, 127})) << "510 / 4, rounded down";
    EXPECT_EQ(outPixel(icon, 0, 2), (nrgba{10, 20, 30, 255}));
    EXPECT_EQ(outPixel(icon, 5, 5), (nrgba{10, 20, 30, 255}));
}

TEST(iconImage, toNRGBAGoesThroughTheSixteenBitPremultipliedForm) {
    const struct {
        nrgba stored, read;
    } cases[] = {
        {{250, 140, 20, 255}, {250, 140, 20, 255}}, // opaque comes back unchanged
        {{200, 100, 37, 128}, {200, 100, 37, 128}},
        {{1, 2, 255, 127}, {0, 2, 255, 127}}, // red is one unit lower after the round trip
        {{5, 6, 100, 21}, {4, 5, 100, 21}},
        {{128, 64, 32, 0}, {0, 0, 0, 0}}, // fully transparent is all zero
    };
    for (const auto& c : cases) {
        const rgbaImage one = imageOf(1, 1, [&](int, int) { return c.stored; });
        EXPECT_EQ(toNRGBA(one, 0, 0), c.read)
            << int(c.stored.r) << "," << int(c.stored.g) << "," << int(c.stored.b) << "," << int(c.stored.a);
    }
    // The weighted mean uses the rounded colour: one opaque pixel and a faint one.
    const rgbaImage pair = imageOf(2, 1, [](int x, int) { return x == 0 ? nrgba{0, 0, 0, 255} : nrgba{5, 5, 5, 21}; });
    // Sizes below 16 never reach the filter from the tray; 1 here just merges the pair.
    const iconBuffers merged = boxFilter(pair, 1);
    EXPECT_EQ(outPixel(merged, 0, 0), (nrgba{0, 0, 0, 138})) << "4 * 21 / 276 = 0; (255 + 21) / 2 = 138";
}

TEST(iconImage, theEmbeddedIconDecodesAndScales) {
    result<rgbaImage> decoded = decodePng(assets::iconPng());
    ASSERT_TRUE(decoded.ok()) << decoded.err.message();
    EXPECT_EQ(decoded.value.width, 64);
    EXPECT_EQ(decoded.value.height, 64);

    for (int size : {16, 20, 24, 32, 64}) {
        result<iconBuffers> icon = iconPixels(assets::iconPng(), size);
        ASSERT_TRUE(icon.ok());
        EXPECT_EQ(icon.value.color.size(), size_t(size * size * 4));
        EXPECT_EQ(icon.value.mask.size(), size_t(size * ((size + 15) / 16) * 2));
        for (uint8_t m : icon.value.mask) ASSERT_EQ(m, 0);
        EXPECT_EQ(outPixel(icon.value, 0, 0).a, 0) << "the rounded corner stays transparent at " << size;
        EXPECT_EQ(outPixel(icon.value, size / 2, size / 2).a, 255) << "the middle is opaque at " << size;
    }
    // At 64 every opaque pixel is copied as it is.
    const iconBuffers same = iconPixels(assets::iconPng(), 64).value;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const uint8_t* src = &decoded.value.pixels[size_t(y * 64 + x) * 4];
            if (src[3] != 255) continue;
            ASSERT_EQ(outPixel(same, y, x), (nrgba{src[0], src[1], src[2], 255})) << x << "," << y;
        }
    EXPECT_EQ(iconPixels(assets::iconPng(), 17).value.mask.size(), size_t(17 * 4)) << "rows padded to 16 bits";
}

TEST(iconImage, aDamagedImageIsAnError) {
    const std::string png(assets::iconPng());
    EXPECT_FALSE(iconPixels("", 16).ok());
    EXPECT_FALSE(iconPixels("not a png", 16).ok());
    EXPECT_FALSE(iconPixels(png.substr(0, 40), 16).ok()) << "cut short";
    // A PNG of another colour type is turned into RGBA first.
    result<std::string> gray = writePng(std::vector<unsigned char>(8 * 8, 200), 8, 8, 1);
    ASSERT_FALSE(gray.err);
    result<iconBuffers> g = iconPixels(gray.value, 16);
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(outPixel(g.value, 3, 3), (nrgba{200, 200, 200, 255}));
}

TEST(writePng, theFileOrWhyThereIsNone) {
    const struct {
        int width, height, channels;
        size_t bytes;
        const char* error; // null: a PNG comes back
    } cases[] = {
        {8, 8, 1, 64, nullptr},
        {3, 2, 4, 24, nullptr},
        {0, 8, 1, 0, "png: width and height must be positive"},
        {8, -1, 1, 64, "png: width and height must be positive"},
        {8, 8, 5, 320, "png: channels must be 1 to 4"},
        {INT_MAX, 1, 2, 0, "png: image too wide"},
        {8, 8, 1, 63, "png: pixel buffer does not match width x height x channels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.channels << ", " << c.bytes
                                        << " bytes");
        result<std::string> png = writePng(std::vector<unsigned char>(c.bytes, 90), c.width, c.height, c.channels);
        if (c.error) {
            EXPECT_EQ(png.err.message(), c.error);
            EXPECT_TRUE(png.value.empty());
        } else {
            ASSERT_FALSE(png.err) << png.err.message();
            EXPECT_EQ(png.value.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        }
    }
}

} // namespace
} // namespace quillmere
