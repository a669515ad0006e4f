/*
 * Tests QR encoding at level M, mask choice and PNG drawing by comparing the results with evidence
 * gathered outside the encoder. The qrDecode tests draw a code, hand the image to zbarimg and
 * compare the bytes that come back. The qrStructure tests read the module grid directly and check
 * it against fixed tables and a small reader written here. The qrPenalty tests score hand-made
 * grids with known totals, then check that the encoder's own mask has the lowest score. The qrPng
 * tests load the image with stb_image and compare pixels with the grid, so a fault in one stage
 * can be told from a fault in another.
 */
#include "base/qr.hpp"

#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../common/qr_masks.hpp"

namespace quillmere {
namespace {

// Printable text that varies enough to give every mask something to work on.
std::string sampleText(size_t length, unsigned seed) {
    // The C++ standard fixes the output of mt19937 for a given seed, and the plain remainder
    // avoids distribution classes, whose results differ between libraries. The same length and
    // seed therefore give the same text everywhere, so a failing case can be repeated.
    static const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,:/#=-?&%";
    std::mt19937 random(seed);
    std::string text;
    for (size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    return text;
}

// Returns 270 bytes: the 256 byte values in order, then 14 more. The appended literal has 13
// characters, so the length of 14 also takes in its closing NUL and the text ends in a zero byte.
// The explicit length is needed because a plain append would stop at the NUL in the middle. With
// 270 bytes the text lands in version 12, which holds 252 to 287.
std::string everyByteValue() {
    std::string text;
    for (int i = 0; i < 256; ++i) text += static_cast<char>(i);
    // Appended in place: g++ 12 misreads `text + std::string(...)` as an overlapping copy.
    text.append("\r\n\0 after NUL", 14);
    return text;
}

// The static local runs the shell command on the first call and keeps the answer, so later tests
// in the same process don't start another one.
bool zbarAvailable() {
    static const bool available = std::system("zbarimg --version >/dev/null 2>&1") == 0;
    return available;
}

// -Sbinary makes zbarimg print the payload bytes untouched, NUL included, with no newline
// after them. Without it zbarimg guesses a charset (Latin-1, Shift JIS, ...), converts the
// bytes to UTF-8 and adds a newline, so bytes >= 0x80 would not come back as they went in.
struct zbarResult {
    // Stays -1 when popen fails; otherwise it holds the wait status from pclose, which is 0 when
    // the command exits normally with code 0.
    int status = -1;
    std::string output;
};

// Passes the image through a temporary file and collects what zbarimg writes to its standard
// output. The random number in the name keeps test processes running side by side from overwriting
// each other's image.
zbarResult decodeWithZbar(const std::string& png) {
    std::random_device entropy;
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("quillmere_qr_" + std::to_string(entropy()) + ".png");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before zbarimg opens it. A named stream could still hold bytes in its buffer at that
    // point.
    std::ofstream(file, std::ios::binary).write(png.data(), static_cast<std::streamsize>(png.size()));
    zbarResult result;
    const std::string command = "zbarimg --raw -q --nodbus -Sbinary '" + file.string() + "' 2>/dev/null";
    // The output is appended by byte count, not as a C string, so NUL bytes in the payload
    // survive.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
        // pclose waits for the command to end, so the file can be removed afterwards without
        // pulling it away from a running zbarimg.
        result.status = pclose(pipe);
    }
    std::filesystem::remove(file);
    return result;
}

class qrDecode : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest leave out the test body, so a missing tool shows
    // up as one clear failure per test and not as a row of decoding errors.
    void SetUp() override {
        if (!zbarAvailable())
            FAIL() << "zbarimg not found: these tests need the zbar-tools package (the setup script installs it)";
    }

    // Draws the given grid and does not encode the text again, so a mask forced by the caller is
    // what zbarimg sees. At 520 pixels even version 40, 177 modules plus 8 of quiet zone, gets 2
    // pixels per module. The ASSERT leaves this helper but not the calling test.
    void expectDecodes(const qrCode& code, const std::string& text) {
        const result<std::string> png = qrPng(code, 520);
        ASSERT_FALSE(png.err) << "PNG for " << text.size() << " bytes";
        const zbarResult decoded = decodeWithZbar(png.value);
        EXPECT_EQ(decoded.status, 0) << "zbarimg found no code (version " << code.version << ", mask " << code.mask
                                     << ")";
        EXPECT_EQ(decoded.output, text) << "version " << code.version << ", mask " << code.mask;
    }
};

// The lengths sit on both sides of the places where the layout changes: 106 and 107 bytes for the
// version information that starts at version 7, 180 and 181 for the count field that grows from 8
// to 16 bits at version 10. Checking the version first shows that a row still exercises the case
// it is named after.
TEST_F(qrDecode, readsBackExactlyWhatWasEncoded) {
    struct row {
        const char* what;
        std::string text;
        int version;
    };
    const std::vector<row> rows = {
        {"one byte", "Q", 1},
        {"pairing URL", "http://192.168.1.20:8787/#pin=012345", 3},
        {"fills version 1", sampleText(14, 1), 1},
        {"just over version 1", sampleText(15, 2), 2},
        {"fills version 6, no version information", sampleText(106, 3), 6},
        {"first with version information", sampleText(107, 4), 7},
        {"fills version 9, 8-bit count", sampleText(180, 5), 9},
        {"just over version 9, 16-bit count", sampleText(181, 6), 10},
        {"every byte value", everyByteValue(), 12},
        {"two block sizes interleaved", sampleText(450, 7), 16},
        {"fills version 25", sampleText(997, 8), 25},
        {"fills version 40", sampleText(2331, 9), 40},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        qrCode code;
        ASSERT_FALSE(encodeQr(r.text, code));
        EXPECT_EQ(code.version, r.version);
        expectDecodes(code, r.text);
    }
}

TEST_F(qrDecode, everyMaskDecodes) {
    // Versions 2 and 7 put alignment and version modules under every mask.
    for (const std::string& text : {sampleText(20, 10), sampleText(120, 11)}) {
        // Forcing the mask matters here, since the automatic choice would test just one mask per
        // text.
        for (int mask = 0; mask < 8; ++mask) {
            SCOPED_TRACE("mask " + std::to_string(mask) + ", " + std::to_string(text.size()) + " bytes");
            qrCode code;
            ASSERT_FALSE(encodeQr(text, code, mask));
            EXPECT_EQ(code.mask, mask);
            expectDecodes(code, text);
        }
    }
}

// Fills each version to its last byte and then goes one byte over, which pins both ends of its
// range. For version 1, 14 bytes must stay in version 1 and 15 must move to version 2.
TEST(qrCapacity, smallestVersionThatHoldsTheBytes) {
    // The most bytes each of versions 1..40 holds at level M in byte mode.
    const std::array<size_t, 40> capacity = {14,   26,   42,   62,   84,   106,  122,  152,  180,  213,
                                             251,  287,  331,  362,  412,  450,  504,  560,  624,  666,
                                             711,  779,  857,  911,  997,  1059, 1125, 1190, 1264, 1370,
                                             1452, 1538, 1628, 1722, 1809, 1911, 1989, 2099, 2213, 2331};
    for (int version = 1; version <= 40; ++version) {
        SCOPED_TRACE("version " + std::to_string(version));
        const size_t fits = capacity[static_cast<size_t>(version - 1)];
        qrCode code;
        ASSERT_FALSE(encodeQr(sampleText(fits, 20), code));
        EXPECT_EQ(code.version, version);
        // Each version adds four modules per side: 21 for version 1, 177 for version 40.
        EXPECT_EQ(code.size, 17 + 4 * version);
        EXPECT_EQ(code.modules.size(), static_cast<size_t>(code.size * code.size));
        // Version 40 has no successor; the test of 2332 bytes below covers going past it. The
        // second encode reuses the same object, so the version left by the first one must be
        // replaced.
        if (version < 40) {
            ASSERT_FALSE(encodeQr(sampleText(fits + 1, 21), code));
            EXPECT_EQ(code.version, version + 1);
        }
    }
    qrCode empty;
    ASSERT_FALSE(encodeQr("", empty));
    EXPECT_EQ(empty.version, 1);
}

// 2332 is one byte more than version 40 holds, and the larger lengths show that the error does not
// depend on being close to the limit.
TEST(qrCapacity, tooMuchDataIsAnErrorValue) {
    for (size_t length : {size_t{2332}, size_t{5000}, size_t{1} << 20}) {
        SCOPED_TRACE(length);
        const std::string text(length, 'x');
        qrCode code;
        // No successful encode can yield -7, so finding it afterwards proves that the failed call
        // did not write the version.
        code.version = -7;
        const error err = encodeQr(text, code);
        ASSERT_TRUE(err);
        EXPECT_NE(err.message().find("too long"), std::string::npos) << err.message();
        EXPECT_EQ(code.version, -7) << "out must stay untouched on error";

        const result<std::string> png = qrPng(text, 520);
        EXPECT_TRUE(png.err);
        EXPECT_EQ(png.value, "") << "no image on error";
    }
}

TEST(qrCapacity, maskOutOfRangeIsAnErrorValue) {
    qrCode code;
    // -2 and 8 are the nearest values outside the accepted range, because -1 asks the encoder to
    // choose and 0 to 7 name a mask.
    for (int mask : {-2, 8, 1000}) EXPECT_TRUE(encodeQr("x", code, mask)) << mask;
}

// Module (x, y) of a code, read straight from the grid so these tests do not lean on dark().
bool moduleAt(const qrCode& code, int x, int y) { return code.modules[static_cast<size_t>(y * code.size + x)]; }

// Uses EXPECT because the ASSERT macros return without a value and so can't be used in a function
// that returns a code. After a failed encode the caller still gets an object, which is why tests
// that index by position check the version first. The default of -1 leaves the mask to the
// encoder.
qrCode encoded(size_t length, int mask = -1) {
    qrCode code;
    EXPECT_FALSE(encodeQr(sampleText(length, 30), code, mask));
    return code;
}

TEST(qrStructure, timingAndAlignmentPatterns) {
    struct row {
        size_t length;
        int version;
        std::vector<int> centres; // alignment pattern centres on each axis
    };
    const std::vector<row> rows = {
        {10, 1, {}},
        {20, 2, {6, 18}},
        {120, 7, {6, 22, 38}},
        {400, 15, {6, 26, 48, 70}},
        {1500, 32, {6, 34, 60, 86, 112, 138}},
        {1900, 36, {6, 24, 50, 76, 102, 128, 154}},
        {2331, 40, {6, 30, 58, 86, 114, 142, 170}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("version " + std::to_string(r.version));
        const qrCode code = encoded(r.length);
        ASSERT_EQ(code.version, r.version);
        const int n = code.size;
        // The range leaves out the finder patterns and separators at both ends; in version 1, with
        // 21 modules, it runs from 8 to 12. Alignment patterns centred on row or column 6 don't
        // break the rhythm, since their middle line also alternates and the centres are even.
        for (int i = 8; i < n - 8; ++i) {
            EXPECT_EQ(moduleAt(code, i, 6), i % 2 == 0) << "horizontal timing at " << i;
            EXPECT_EQ(moduleAt(code, 6, i), i % 2 == 0) << "vertical timing at " << i;
        }
        EXPECT_TRUE(moduleAt(code, 8, n - 8)) << "the module beside the bottom-left separator is always dark";
        // Version 1 has no centres, so the 0 is just a placeholder and the loops below do nothing.
        const int last = r.centres.empty() ? 0 : r.centres.back();
        for (int cx : r.centres) {
            for (int cy : r.centres) {
                // Three corners of the centre grid are taken by finder patterns and get no
                // alignment pattern; the bottom-right corner does. For version 2, with centres 6
                // and 18, only (18, 18) is left.
                if ((cx == 6 && cy == 6) || (cx == 6 && cy == last) || (cx == last && cy == 6)) continue;
                // The larger of the two distances numbers the square rings around the centre: 0 is
                // the dark centre, 1 the light ring and 2 the dark border.
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx)
                        EXPECT_EQ(moduleAt(code, cx + dx, cy + dy), std::max(std::abs(dx), std::abs(dy)) != 1)
                            << "alignment pattern at (" << cx << ", " << cy << ") offset (" << dx << ", " << dy << ")";
            }
        }
    }
}

TEST(qrStructure, finderPatternsAndSeparators) {
    const qrCode code = encoded(60); // version 4
    const int n = code.size;
    // Top-left, top-right and bottom-left corners; with 33 modules the last two start at 26.
    for (auto [left, top] : {std::pair{0, 0}, std::pair{n - 7, 0}, std::pair{0, n - 7}}) {
        // Going from -1 to 7 takes in the light separator around the 7 x 7 finder. Separator
        // positions that would fall outside the symbol are skipped.
        for (int dy = -1; dy <= 7; ++dy) {
            for (int dx = -1; dx <= 7; ++dx) {
                const int x = left + dx;
                const int y = top + dy;
                if (x < 0 || y < 0 || x >= n || y >= n) continue;
                const bool inside = dx >= 0 && dx <= 6 && dy >= 0 && dy <= 6;
                // This is also true for some separator modules, such as dx = 0 with dy = -1, so it
                // must be combined with `inside` before it means dark.
                const bool outerRing = dx == 0 || dx == 6 || dy == 0 || dy == 6;
                const bool core = dx >= 2 && dx <= 4 && dy >= 2 && dy <= 4;
                EXPECT_EQ(moduleAt(code, x, y), inside && (outerRing || core))
                    << "finder module (" << x << ", " << y << ")";
            }
        }
    }
}

// Both copies must carry the same 15 bits for each mask. For mask 1, 0x5125 XOR 0x5412 is 0x0537,
// whose top five bits are 00001: two level bits 00 for M, then mask 001. Forcing the mask makes
// the expected value known in advance.
TEST(qrStructure, formatInformationInBothCopies) {
    // Level M with masks 0..7, BCH bits added and XORed with 0x5412.
    const std::array<int, 8> expected = {0x5412, 0x5125, 0x5E7C, 0x5B4B, 0x45F9, 0x40CE, 0x4F97, 0x4AA0};
    for (size_t length : {size_t{10}, size_t{150}}) {
        for (int mask = 0; mask < 8; ++mask) {
            SCOPED_TRACE("mask " + std::to_string(mask) + ", " + std::to_string(length) + " bytes");
            const qrCode code = encoded(length, mask);
            const int n = code.size;
            // Positions of bits 14 down to 0 in each copy.
            const std::vector<std::pair<int, int>> nearTopLeft = {{0, 8}, {1, 8}, {2, 8}, {3, 8}, {4, 8},
                                                                  {5, 8}, {7, 8}, {8, 8}, {8, 7}, {8, 5},
                                                                  {8, 4}, {8, 3}, {8, 2}, {8, 1}, {8, 0}};
            // Seven modules run up column 8 from the bottom, then eight run right along row 8. (8,
            // n - 8) is left out because it is the fixed dark module, just as the top-left copy
            // steps over (6, 8) and (8, 6), which belong to the timing patterns.
            const std::vector<std::pair<int, int>> split = {{8, n - 1}, {8, n - 2}, {8, n - 3}, {8, n - 4}, {8, n - 5},
                                                            {8, n - 6}, {8, n - 7}, {n - 8, 8}, {n - 7, 8}, {n - 6, 8},
                                                            {n - 5, 8}, {n - 4, 8}, {n - 3, 8}, {n - 2, 8}, {n - 1, 8}};
            for (const auto* copy : {&nearTopLeft, &split}) {
                int bits = 0;
                // The first position in the list ends up as bit 14 and the last as bit 0, so the
                // order of the lists is part of the check.
                for (auto [x, y] : *copy) bits = bits << 1 | (moduleAt(code, x, y) ? 1 : 0);
                EXPECT_EQ(bits, expected[static_cast<size_t>(mask)])
                    << (copy == &split ? "split copy" : "top-left copy");
            }
        }
    }
}

// The upper six of the 18 bits are the version itself: 0x07C94 shifted right by 12 is 7, and
// 0x28C69 gives 40. The second copy is the first one mirrored across the diagonal.
TEST(qrStructure, versionInformationInBothCopies) {
    struct row {
        size_t length;
        int version;
        int bits; // version and its BCH bits
    };
    for (const row& r : {row{120, 7, 0x07C94}, row{700, 21, 0x15683}, row{2331, 40, 0x28C69}}) {
        SCOPED_TRACE("version " + std::to_string(r.version));
        const qrCode code = encoded(r.length);
        ASSERT_EQ(code.version, r.version);
        const int n = code.size;
        int topRight = 0;
        int bottomLeft = 0;
        // Bit i sits i / 3 modules from the edge, in column (or row) n - 11 + i % 3.
        for (int i = 17; i >= 0; --i) {
            // Bit 17 is read from column n - 9, row 5, and bit 0 from column n - 11, row 0.
            // Counting down lets the shifts put the highest bit first.
            topRight = topRight << 1 | (moduleAt(code, n - 11 + i % 3, i / 3) ? 1 : 0);
            bottomLeft = bottomLeft << 1 | (moduleAt(code, i / 3, n - 11 + i % 3) ? 1 : 0);
        }
        EXPECT_EQ(topRight, r.bits);
        EXPECT_EQ(bottomLeft, r.bits);
    }
}

// An independent reader for the encoder's output. A decoder corrects a few wrong
// codewords silently, so misplaced modules can still decode; this reader must find every
// block to be an exact Reed-Solomon codeword and the data stream laid out to the letter.
struct blockGroup {
    // The reader below relies on two properties of a list of groups: total minus data is the same
    // in each of them, and the last group has the longest data part.
    int blocks;
    int total; // codewords per block
    int data;  // data codewords per block
};

// Marks the modules that carry no data, worked out from the version and centres alone so that an
// encoder's mistake can't hide here. Regions may overlap, since marking twice changes nothing. One
// module too many or too few would shift all data bits read after it.
std::vector<bool> functionModules(int version, int n, const std::vector<int>& centres) {
    std::vector<bool> used(static_cast<size_t>(n * n), false);
    auto mark = [&](int x0, int y0, int w, int h) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) used[static_cast<size_t>(y * n + x)] = true;
    };
    mark(0, 0, 9, 9);     // finder, separator, format
    mark(n - 8, 0, 8, 9); // finder, separator, format
    mark(0, n - 8, 9, 8); // finder, separator, format, dark module
    mark(0, 6, n, 1);     // timing
    mark(6, 0, 1, n);     // timing
    // Skips the three centres that fall on finder patterns. In version 7, with 45 modules and
    // centres 6, 22 and 38, this drops (6, 6), (38, 6) and (6, 38) and keeps six of the nine.
    for (int cx : centres)
        for (int cy : centres)
            if (!((cx < 9 || cx > n - 9) && cy < 9) && !(cx < 9 && cy > n - 9)) mark(cx - 2, cy - 2, 5, 5);
    // Two areas of 18 modules, three wide and six high at the top right and the reverse at the
    // bottom left.
    if (version >= 7) {
        mark(n - 11, 0, 3, 6);
        mark(0, n - 11, 6, 3);
    }
    return used;
}

// Value of the codeword polynomial at a^power in GF(256) with x^8 + x^4 + x^3 + x^2 + 1.
int syndrome(const std::vector<int>& codeword, int power) {
    std::array<int, 256> exp{};
    std::array<int, 256> log{};
    // Builds the powers of 2 and their logarithms. When the top bit is set, the XOR with 0x11D
    // also clears the bit shifted out of the byte: 0x80 becomes 0x100, then 0x1D. The 255 steps
    // reach each nonzero value once.
    for (int i = 0, v = 1; i < 255; ++i, v = (v << 1) ^ (v & 0x80 ? 0x11D : 0)) {
        exp[static_cast<size_t>(i)] = v;
        log[static_cast<size_t>(v)] = i;
    }
    int value = 0;
    for (int c : codeword) {
        // Horner's rule: multiply what has been gathered by a^power, then add the next codeword
        // with XOR. Multiplying adds logarithms modulo 255. Zero has no logarithm and must be
        // handled apart, or it would be treated like 1, because both have 0 in the table.
        value = value == 0 ? 0 : exp[static_cast<size_t>((log[static_cast<size_t>(value)] + power) % 255)];
        value ^= c;
    }
    return value;
}

// Runs the encoder's steps backwards: collect the unmasked bits, form codewords, undo the
// interleaving, check each block, then parse the data stream. Block sizes and remainder bits come
// from the table, not from the encoder. The early ASSERTs matter, as later steps index by the
// sizes they confirm.
TEST(qrStructure, readsBackAsExactCodewords) {
    struct row {
        const char* what;
        std::string text;
        int version;
        std::vector<int> centres;       // alignment pattern centres on each axis
        std::vector<blockGroup> groups; // block structure at level M
        int remainderBits;
    };
    const std::vector<row> rows = {
        {"one byte", "Q", 1, {}, {{1, 26, 16}}, 0},
        {"two equal blocks", sampleText(80, 50), 5, {6, 30}, {{2, 67, 43}}, 7},
        {"version information", sampleText(120, 51), 7, {6, 22, 38}, {{4, 49, 31}}, 0},
        {"every byte value", everyByteValue(), 12, {6, 32, 58}, {{6, 58, 36}, {2, 59, 37}}, 0},
        {"16-bit count, two block sizes", sampleText(440, 52), 16, {6, 26, 50, 74}, {{7, 73, 45}, {3, 74, 46}}, 3},
        {"version 25", sampleText(997, 53), 25, {6, 32, 58, 84, 110}, {{8, 75, 47}, {13, 76, 48}}, 4},
        {"version 40", sampleText(2331, 54), 40, {6, 30, 58, 86, 114, 142, 170}, {{18, 75, 47}, {31, 76, 48}}, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        qrCode code;
        ASSERT_FALSE(encodeQr(r.text, code));
        ASSERT_EQ(code.version, r.version);
        const int n = code.size;
        const std::vector<bool> used = functionModules(r.version, n, r.centres);

        // Unmasked bits in placement order: two-column strips from the right, up then down.
        std::vector<int> bits;
        bool up = true;
        // Side lengths are odd, so the right column of each strip is even until column 6. Stepping
        // to 5 there makes the last strips 5/4, 3/2 and 1/0, which lets the loop reach column 0
        // although it stops at right > 0.
        for (int right = n - 1; right > 0; right -= 2) {
            if (right == 6) right = 5; // the vertical timing column is not part of any strip
            for (int k = 0; k < n; ++k) {
                const int y = up ? n - 1 - k : k;
                // The right module of a pair comes before the left one. Comparing with != acts as
                // XOR and takes the mask off again. Note that qrMaskBit is passed y before x,
                // while moduleAt takes x first.
                for (int x : {right, right - 1})
                    if (!used[static_cast<size_t>(y * n + x)])
                        bits.push_back((moduleAt(code, x, y) != reference::qrMaskBit(code.mask, y, x)) ? 1 : 0);
            }
            up = !up;
        }
        int totalCodewords = 0;
        for (const blockGroup& g : r.groups) totalCodewords += g.blocks * g.total;
        // Confirms the map of function modules and the block table together. Version 5 must give 2
        // * 67 * 8 + 7 = 1079 bits. It also guards the indexing of `bits` and `stream` below.
        ASSERT_EQ(bits.size(), static_cast<size_t>(totalCodewords * 8 + r.remainderBits));
        for (size_t i = static_cast<size_t>(totalCodewords) * 8; i < bits.size(); ++i)
            EXPECT_EQ(bits[i], 0) << "remainder bit " << i;
        std::vector<int> stream;
        for (int i = 0; i < totalCodewords; ++i) {
            int byte = 0;
            for (int b = 0; b < 8; ++b) byte = byte << 1 | bits[static_cast<size_t>(i * 8 + b)];
            stream.push_back(byte);
        }

        // Undo the interleaving: data codewords column by column, then error correction likewise.
        std::vector<std::vector<int>> data;
        std::vector<std::vector<int>> ecc;
        std::vector<int> dataLength;
        // Expands the groups to one entry per block, in the order in which the blocks take turns
        // in the stream.
        for (const blockGroup& g : r.groups)
            for (int b = 0; b < g.blocks; ++b) dataLength.push_back(g.data);
        const int eccLength = r.groups[0].total - r.groups[0].data;
        data.resize(dataLength.size());
        ecc.resize(dataLength.size());
        size_t next = 0;
        // Runs to the longest data length, and shorter blocks drop out of the last round. In
        // version 12 six blocks have 36 data codewords and two have 37, so the final round takes
        // one codeword from each of the last two blocks only.
        for (int i = 0; i < r.groups.back().data; ++i)
            for (size_t b = 0; b < data.size(); ++b)
                if (i < dataLength[b]) data[b].push_back(stream[next++]);
        for (int i = 0; i < eccLength; ++i)
            for (size_t b = 0; b < ecc.size(); ++b) ecc[b].push_back(stream[next++]);
        for (size_t b = 0; b < data.size(); ++b) {
            std::vector<int> block = data[b];
            block.insert(block.end(), ecc[b].begin(), ecc[b].end());
            // A Reed-Solomon codeword gives zero at as many consecutive powers as it has error
            // correction codewords, starting at power 0 here. A block of version 1 has 26 - 16 =
            // 10 of them, so a single wrong codeword can't pass.
            for (int power = 0; power < eccLength; ++power)
                ASSERT_EQ(syndrome(block, power), 0) << "block " << b << " is no Reed-Solomon codeword";
        }

        // The data stream: byte mode, count, the bytes, terminator, zero bits to a byte, pad bytes.
        std::vector<int> dataBits;
        // The blocks are joined one after another, not interleaved, with the highest bit of each
        // byte first.
        for (const auto& block : data)
            for (int byte : block)
                for (int b = 7; b >= 0; --b) dataBits.push_back((byte >> b) & 1);
        size_t at = 0;
        // Takes the next `count` bits, highest first, and moves `at` forward, so the order of the
        // calls below is the order of the fields.
        auto read = [&](int count) {
            int value = 0;
            for (int i = 0; i < count; ++i) value = value << 1 | dataBits[at++];
            return value;
        };
        EXPECT_EQ(read(4), 0b0100);
        // The count field has 8 bits up to version 9 and 16 from version 10.
        EXPECT_EQ(read(r.version <= 9 ? 8 : 16), static_cast<int>(r.text.size()));
        std::string payload;
        for (size_t i = 0; i < r.text.size(); ++i) payload += static_cast<char>(read(8));
        EXPECT_EQ(payload, r.text);
        // Up to four terminator bits, fewer only when the symbol is full.
        const size_t terminatorEnd = std::min(at + 4, dataBits.size());
        // For "Q" the header and byte take 4 + 8 + 8 = 20 bits, the terminator ends at 24, and 13
        // pad bytes fill the 16 data codewords. At 2331 bytes the terminator ends exactly at the
        // last data bit and no pad bytes follow.
        for (const size_t padStart = (terminatorEnd + 7) / 8 * 8; at < padStart; ++at)
            EXPECT_EQ(dataBits[at], 0) << "terminator or filler bit " << at;
        for (int pad = 0; at < dataBits.size(); ++pad)
            EXPECT_EQ(read(8), pad % 2 == 0 ? 0xEC : 0x11) << "pad byte " << pad;
    }
}

// A grid to score: n x n with modules from dark(x, y).
qrCode gridOf(int n, const std::function<bool(int, int)>& dark) {
    // Fills only the size and the modules, row by row in the layout moduleAt reads; the other
    // fields keep their defaults.
    qrCode grid;
    grid.size = n;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) grid.modules.push_back(dark(x, y));
    return grid;
}

// Swaps rows and columns, so that a fixture drawn along a row also tests the scoring of columns.
qrCode transposed(const qrCode& grid) {
    return gridOf(grid.size, [&](int x, int y) { return grid.modules[static_cast<size_t>(x * grid.size + y)]; });
}

qrCode inverted(const qrCode& grid) {
    return gridOf(grid.size, [&](int x, int y) { return !grid.modules[static_cast<size_t>(y * grid.size + x)]; });
}

// Neighbours in a row or column differ, so there is no run longer than one and no 2 x 2 block, and
// with an even side exactly half the modules are dark.
bool checker(int x, int y) { return (x + y) % 2 == 0; }

TEST(qrPenalty, scoresEachRule) {
    // Fixtures are a 20 x 20 checkerboard (scoring 0) with one feature drawn in, so each
    // expected score comes from a single rule.
    struct row {
        const char* what;
        qrCode grid;
        int score;
    };
    // On row 0 the checkerboard is dark at even x, so an odd length is followed by a light module,
    // while an even length would join the next dark one. The longest run, 19, adds nine dark
    // modules: 209 of 400 is 52.25%, too little to score for balance.
    auto rowZeroRun = [](int length) { // the run is exactly `length` long for odd lengths
        return gridOf(20, [=](int x, int y) { return (y == 0 && x < length) || checker(x, y); });
    };
    auto block = [](int w, int h) {
        return gridOf(20, [=](int x, int y) { return (x < w && y < h) || checker(x, y); });
    };
    // Replaces the modules instead of only darkening them, since the pattern needs its light ones
    // too. Starting at 5, it has a dark module just before it at x = 4. The expected 40 points
    // therefore rest on the eleven modules themselves, not on the length of the dark run they
    // begin in.
    auto rowZeroPattern = [](int at, const std::string& pattern) {
        return gridOf(20, [=](int x, int y) {
            if (y == 0 && x >= at && x < at + static_cast<int>(pattern.size()))
                return pattern[static_cast<size_t>(x - at)] == '1';
            return checker(x, y);
        });
    };
    // A 30 x 30 checkerboard (450 dark) with `count` light squares made dark, four apart
    // along rows and columns so they form no long runs or blocks, and far enough from the
    // edges that no finder-like pattern can lean on the outside.
    auto extraDark = [](int count) {
        qrCode grid = gridOf(30, checker);
        // Even y with odd x hits light squares. Ten rows of five places allow for at most 50 extra
        // dark modules; a higher count would be cut short without notice.
        for (int y = 6; y <= 24; y += 2)
            for (int x = y % 4 == 0 ? 5 : 7; x <= 24 && count > 0; x += 4, --count)
                grid.modules[static_cast<size_t>(y * 30 + x)] = true;
        return grid;
    };
    // A run of five or more scores its length minus 2, a 2 x 2 block 3, a finder-like pattern 40
    // for each light side, and balance 10 for each full 5% away from half. At the left edge the
    // pattern has the outside before it and four light modules after it, hence 80.
    const std::vector<row> rows = {
        {"checkerboard", gridOf(20, checker), 0},
        {"all light: 10 runs of 5, 16 blocks, 0% dark", gridOf(5, [](int, int) { return false; }), 30 + 48 + 100},
        {"run of 3", rowZeroRun(3), 0},
        {"run of 5", rowZeroRun(5), 3},
        {"run of 7", rowZeroRun(7), 5},
        {"run of 19", rowZeroRun(19), 17},
        {"2 x 2 block", block(2, 2), 3},
        {"3 x 3 block counts its four 2 x 2 blocks", block(3, 3), 12},
        {"finder-like pattern, light after", rowZeroPattern(5, "10111010000"), 40},
        {"finder-like pattern, light before", rowZeroPattern(5, "00001011101"), 40},
        {"finder-like pattern with only three light after", rowZeroPattern(5, "10111010001"), 0},
        {"finder-like pattern at the edge, the outside counts as light", rowZeroPattern(0, "101110100001"), 80},
        {"494 of 900 dark, 54.9%", extraDark(44), 0},
        {"495 of 900 dark, 55.0%", extraDark(45), 10},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(qrPenalty(r.grid), r.score);
        EXPECT_EQ(qrPenalty(transposed(r.grid)), r.score) << "columns score like rows";
    }
    // Runs, blocks and balance do not depend on the colour; the finder-like pattern does.
    for (const row& r : rows) {
        const std::string what = r.what;
        // The skip goes by the label, so a new fixture of this kind needs "finder-like" in its
        // name. Balance is symmetric: 495 dark of 900 becomes 405, or 45.0%, and still scores 10.
        if (what.find("finder-like") != std::string::npos) continue;
        SCOPED_TRACE(what + ", inverted");
        EXPECT_EQ(qrPenalty(inverted(r.grid)), r.score);
    }
}

// Encodes the same text with each mask forced, scores the results with qrPenalty and compares the
// winner with the encoder's own choice.
TEST(qrPenalty, encoderKeepsTheLowestScoringMask) {
    for (size_t length : {size_t{5}, size_t{36}, size_t{300}}) {
        SCOPED_TRACE(std::to_string(length) + " bytes");
        const qrCode chosen = encoded(length);
        std::set<std::vector<bool>> distinct;
        int bestMask = -1;
        int bestScore = 0;
        for (int mask = 0; mask < 8; ++mask) {
            const qrCode forced = encoded(length, mask);
            distinct.insert(forced.modules);
            const int score = qrPenalty(forced);
            // The strict comparison keeps the lower mask number on a tie, so the encoder is
            // expected to settle ties the same way.
            if (bestMask < 0 || score < bestScore) {
                bestMask = mask;
                bestScore = score;
            }
            // An automatic choice and the same mask given by hand must produce identical grids.
            if (mask == chosen.mask) {
                EXPECT_EQ(forced.modules, chosen.modules);
            }
        }
        EXPECT_EQ(distinct.size(), 8u) << "each mask must change the symbol";
        EXPECT_EQ(chosen.mask, bestMask);
        EXPECT_EQ(qrPenalty(chosen), bestScore);
    }
}

TEST(qrPng, sizeQuietZoneAndCentring) {
    struct row {
        const char* what;
        std::string text;
        int pixels;
        int version;
        int module; // pixels per module
        int origin; // first pixel of the code, counted from the top and from the left
    };
    const std::string url = "http://192.168.1.20:8787/#pin=012345";
    // The width counted is the code plus four quiet modules on each side. Version 3 has 29 + 8 =
    // 37; 520 / 37 gives 14 pixels per module with 2 left over, so the origin is 2 / 2 + 4 * 14 =
    // 57. With 521 pixels the 3 left over also halve to 1, and the odd pixel goes right and below.
    const std::vector<row> rows = {
        {"37 modules in 520 px: 2 spare", url, 520, 3, 14, 57},
        {"37 modules in 521 px: 3 spare, the odd one right and below", url, 521, 3, 14, 57},
        {"one pixel per module, no spare", url, 37, 3, 1, 4},
        {"29 modules in 520 px: 27 spare", "Q", 520, 1, 17, 81},
        {"185 modules in 520 px: 150 spare", sampleText(2331, 40), 520, 40, 2, 83},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        qrCode code;
        ASSERT_FALSE(encodeQr(r.text, code));
        ASSERT_EQ(code.version, r.version);
        const result<std::string> file = qrPng(r.text, r.pixels);
        ASSERT_FALSE(file.err);
        const std::string& png = file.value;

        int width = 0;
        int height = 0;
        int channels = 0;
        // The final 1 asks stb_image for a single grey channel whatever the file holds, so one
        // byte is one pixel. The buffer belongs to this test until stbi_image_free below.
        unsigned char* image = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()),
                                                     static_cast<int>(png.size()), &width, &height, &channels, 1);
        ASSERT_NE(image, nullptr) << stbi_failure_reason();
        EXPECT_EQ(width, r.pixels);
        EXPECT_EQ(height, r.pixels);
        auto pixel = [&](int x, int y) { return image[static_cast<size_t>(y * width + x)]; };

        // The top-left finder starts exactly at the origin, with white above and to the left.
        EXPECT_EQ(pixel(r.origin, r.origin), 0);
        EXPECT_EQ(pixel(r.origin - 1, r.origin), 255);
        EXPECT_EQ(pixel(r.origin, r.origin - 1), 255);

        int wrong = 0;
        // Bounding the loops by both sizes keeps the reads inside the buffer if the size checks
        // above have failed, as those let the test go on.
        for (int y = 0; y < height && y < r.pixels; ++y) {
            for (int x = 0; x < width && x < r.pixels; ++x) {
                const int mx = x - r.origin;
                const int my = y - r.origin;
                const int span = code.size * r.module;
                // The range tests must come before the division, because -1 / 14 is 0 in C++ and
                // would turn a quiet-zone pixel into module 0. They also keep moduleAt within the
                // grid.
                const bool dark =
                    mx >= 0 && my >= 0 && mx < span && my < span && moduleAt(code, mx / r.module, my / r.module);
                const unsigned char want = dark ? 0 : 255;
                // Counts each wrong pixel but reports only the first five, so a shifted image
                // doesn't flood the log with up to 271,441 messages.
                if (pixel(x, y) != want && wrong++ < 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int(pixel(x, y)) << ", want "
                                  << int(want);
            }
        }
        EXPECT_EQ(wrong, 0);
        stbi_image_free(image);
    }
}

TEST(qrPng, refusesWhatCannotBeDrawn) {
    struct row {
        const char* what;
        std::string text;
        int pixels;
    };
    // The first two rows are one pixel short of one pixel per module: version 3 needs 29 + 8 = 37
    // and version 1 needs 21 + 8 = 29.
    const std::vector<row> rows = {
        {"version 3 needs 37 px", "http://192.168.1.20:8787/#pin=012345", 36},
        {"version 1 needs 29 px", "Q", 28},
        {"zero", "Q", 0},
        {"negative", "Q", -520},
        {"absurdly large", "Q", 1000000},
        {"too much data", std::string(2332, 'x'), 520},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const result<std::string> png = qrPng(r.text, r.pixels);
        EXPECT_TRUE(png.err);
        EXPECT_EQ(png.value, "") << "no image on error";
    }
    // Counterpart to the 28-pixel row: the smallest size that fits must succeed, so the limit is
    // pinned from both sides.
    EXPECT_FALSE(qrPng("Q", 29).err) << "one pixel per module is enough";
    EXPECT_TRUE(qrPng(qrCode{}, 520).err) << "an empty code is not drawable";
}

} // namespace
} // namespace quillmere
