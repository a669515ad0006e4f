// The QR encoder: every text of up to the limit encodes, in the smallest version that
// holds it, and reads back exactly with a reader written here from the QR standard's
// tables (format and version information, function patterns, Reed-Solomon blocks, the
// byte-mode stream); longer texts are refused without touching the output.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../common/qr_masks.hpp"
#include "base/qr.hpp"
#include "fuzz_check.hpp"

using namespace quillmere;

namespace {

// Level M, per version: error correction codewords per block, and the number of blocks.
constexpr int eccPerBlock[41] = {0,  10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
                                 26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28};
// Both tables are indexed by version, with entry 0 as filler. Version 8 has 4 blocks of 22
// correction codewords, so 88 of its 242 codewords carry no data.
constexpr int blockCount[41] = {0,  1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,  9,  10, 10, 11, 13, 14, 16,
                                17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49};

// Modules left for data and error correction once the function patterns are placed.
int rawModules(int v) {
    // Version 1 gives (16 + 128) * 1 + 64 = 208 modules, which is 26 codewords.
    int n = (16 * v + 128) * v + 64;
    if (v >= 2) {
        const int align = v / 7 + 2;
        // With a = align there are a * a - 3 patterns of 25 modules, and 2 * (a - 2) of them share
        // 5 modules with a timing line, which must not be subtracted twice: 25 * (a * a - 3) - 10
        // * (a - 2) is this expression.
        n -= (25 * align - 10) * align - 55;
        // Two version information areas of 3 by 6 modules.
        if (v >= 7) n -= 36;
    }
    return n;
}
// The division drops the up to 7 remainder bits. Version 1 keeps 26 - 10 * 1 = 16 data codewords.
int dataCodewords(int v) { return rawModules(v) / 8 - eccPerBlock[v] * blockCount[v]; }
// Bits of payload that a version holds in byte mode.
int capacityBits(int v) { return dataCodewords(v) * 8 - 4 - (v <= 9 ? 8 : 16); }

std::vector<int> alignmentCentres(int v) {
    if (v == 1) return {};
    const int count = v / 7 + 2;
    // The spacing is rounded to an even number, and any unevenness falls in the gap after the
    // first centre, since positions are filled from the far end down. Version 7 has step 70 / 8 *
    // 2 = 16 and centres 6, 22, 38; version 32 has step 26 but a first gap of 28, from 6 to 34.
    const int step = (v * 8 + count * 3 + 5) / (count * 4 - 4) * 2;
    std::vector<int> centres(static_cast<size_t>(count));
    centres[0] = 6;
    for (int i = count - 1, pos = 17 + 4 * v - 7; i >= 1; --i, pos -= step) centres[size_t(i)] = pos;
    return centres;
}

int formatBits(int mask) { // level M is 00
    const int data = mask;
    int rem = data;
    // Polynomial division over single bits: whenever bit 9 is about to be shifted out, the
    // generator 0x537 is subtracted by XOR. Mask 1 leaves 0x137, so the word is 0x537, or 0x5125
    // after the final XOR.
    for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
    return (data << 10 | (rem & 0x3FF)) ^ 0x5412;
}

int versionBits(int v) {
    int rem = v;
    // The same division with a 12-bit remainder and no final XOR. Version 7 gives 0x07C94.
    for (int i = 0; i < 12; ++i) rem = (rem << 1) ^ ((rem >> 11) * 0x1F25);
    return v << 12 | (rem & 0xFFF);
}

// Evaluates the codeword as a polynomial over GF(256) at the generator element raised to power,
// the first codeword being the highest coefficient. A correct block gives zero at each power below
// its number of correction codewords.
int syndrome(const std::vector<int>& codeword, int power) {
    static const auto tables = [] {
        std::array<std::array<int, 256>, 2> t{};
        // Walks the powers of 2, reducing by 0x11D when the top bit overflows: 0x80 becomes 0x100
        // ^ 0x11D = 0x1D. Log entry 0 stays meaningless, because zero is no power of 2.
        for (int i = 0, v = 1; i < 255; ++i, v = (v << 1) ^ (v & 0x80 ? 0x11D : 0)) {
            t[0][size_t(i)] = v;
            t[1][size_t(v)] = i;
        }
        return t;
    }();
    const auto& exp = tables[0];
    const auto& log = tables[1];
    int value = 0;
    for (int c : codeword) {
        // Multiplying is adding logarithms modulo 255. Zero has no logarithm, so it is handled
        // apart.
        value = value == 0 ? 0 : exp[size_t((log[size_t(value)] + power) % 255)];
        value ^= c;
    }
    return value;
}

// Reads the code back; a failed check aborts with its reason.
std::string readBack(const qrCode& code) {
    const int v = code.version;
    // These checks come first because the table lookups and the unchecked cell access below rely
    // on them.
    FUZZ_CHECK(v >= 1 && v <= 40 && code.size == 17 + 4 * v, "version and size agree");
    FUZZ_CHECK(code.modules.size() == size_t(code.size) * size_t(code.size), "one module per cell");
    FUZZ_CHECK(code.mask >= 0 && code.mask <= 7, "a mask is chosen");
    const int n = code.size;
    auto at = [&](int x, int y) { return bool(code.modules[size_t(y * n + x)]); };

    for (auto [left, top] : {std::pair{0, 0}, std::pair{n - 7, 0}, std::pair{0, n - 7}})
        for (int dy = 0; dy < 7; ++dy)
            for (int dx = 0; dx < 7; ++dx) {
                const bool ring = dx == 0 || dx == 6 || dy == 0 || dy == 6;
                const bool core = dx >= 2 && dx <= 4 && dy >= 2 && dy <= 4;
                FUZZ_CHECK(at(left + dx, top + dy) == (ring || core), "finder pattern");
            }
    for (int i = 8; i < n - 8; ++i) FUZZ_CHECK(at(i, 6) == (i % 2 == 0) && at(6, i) == (i % 2 == 0), "timing pattern");
    FUZZ_CHECK(at(8, n - 8), "the dark module");

    // Positions run from the highest format bit to the lowest. Both the row and the column part
    // step over index 6, which belongs to the timing lines.
    const std::array<std::pair<int, int>, 15> nearTopLeft = {{{0, 8},
                                                              {1, 8},
                                                              {2, 8},
                                                              {3, 8},
                                                              {4, 8},
                                                              {5, 8},
                                                              {7, 8},
                                                              {8, 8},
                                                              {8, 7},
                                                              {8, 5},
                                                              {8, 4},
                                                              {8, 3},
                                                              {8, 2},
                                                              {8, 1},
                                                              {8, 0}}};
    const std::array<std::pair<int, int>, 15> split = {{{8, n - 1},
                                                        {8, n - 2},
                                                        {8, n - 3},
                                                        {8, n - 4},
                                                        {8, n - 5},
                                                        {8, n - 6},
                                                        {8, n - 7},
                                                        {n - 8, 8},
                                                        {n - 7, 8},
                                                        {n - 6, 8},
                                                        {n - 5, 8},
                                                        {n - 4, 8},
                                                        {n - 3, 8},
                                                        {n - 2, 8},
                                                        {n - 1, 8}}};
    for (const auto* copy : {&nearTopLeft, &split}) {
        int bits = 0;
        for (auto [x, y] : *copy) bits = bits << 1 | int(at(x, y));
        FUZZ_CHECK(bits == formatBits(code.mask), "format information names level M and the mask");
    }
    if (v >= 7) {
        int topRight = 0, bottomLeft = 0;
        // Bit i sits at column i % 3 and row i / 3 of the top right area, and the bottom left area
        // is its transpose. Counting down reads the highest bit first.
        for (int i = 17; i >= 0; --i) {
            topRight = topRight << 1 | int(at(n - 11 + i % 3, i / 3));
            bottomLeft = bottomLeft << 1 | int(at(i / 3, n - 11 + i % 3));
        }
        FUZZ_CHECK(topRight == versionBits(v) && bottomLeft == versionBits(v), "version information");
    }

    std::vector<bool> used(size_t(n * n), false);
    auto mark = [&](int x0, int y0, int w, int h) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) used[size_t(y * n + x)] = true;
    };
    // The three corner areas take in the finder, its light border and the format modules; the
    // bottom left one also holds the dark module. Overlaps with the timing lines are harmless, as
    // marking twice changes nothing.
    mark(0, 0, 9, 9);
    mark(n - 8, 0, 8, 9);
    mark(0, n - 8, 9, 8);
    mark(0, 6, n, 1);
    mark(6, 0, 1, n);
    const std::vector<int> centres = alignmentCentres(v);
    for (int cx : centres)
        for (int cy : centres) {
            // Three corner combinations would land on finder patterns and have no alignment
            // pattern. Version 2, with centres 6 and 18, keeps only (18, 18). Version 1 has no
            // centres, so back() is never reached on an empty vector.
            if ((cx == 6 && cy == 6) || (cx == 6 && cy == centres.back()) || (cx == centres.back() && cy == 6))
                continue;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    FUZZ_CHECK(at(cx + dx, cy + dy) == (std::max(std::abs(dx), std::abs(dy)) != 1),
                               "alignment pattern");
            mark(cx - 2, cy - 2, 5, 5);
        }
    if (v >= 7) {
        mark(n - 11, 0, 3, 6);
        mark(0, n - 11, 6, 3);
    }

    std::vector<int> bits;
    bool up = true;
    for (int right = n - 1; right > 0; right -= 2) {
        // The vertical timing column belongs to no pair, so the pairs shift left by one from here.
        // With n = 21 the right columns are 20, 18 and so on to 8, then 5, 3, 1.
        if (right == 6) right = 5;
        for (int k = 0; k < n; ++k) {
            const int y = up ? n - 1 - k : k;
            // Within a row the right module comes before the left. The mask was applied to data
            // modules only, so XOR with it here restores the bit; the mask function takes the row
            // first.
            for (int x : {right, right - 1})
                if (!used[size_t(y * n + x)]) bits.push_back(int(at(x, y) != reference::qrMaskBit(code.mask, y, x)));
        }
        up = !up;
    }
    // Ties the marked areas to the formula: an area marked too large or too small would shift
    // every later bit.
    FUZZ_CHECK(bits.size() == size_t(rawModules(v)), "every data module is placed");
    const int total = rawModules(v) / 8;
    // Version 2 has 359 data modules: 44 codewords and 7 remainder bits.
    for (size_t i = size_t(total) * 8; i < bits.size(); ++i) FUZZ_CHECK(bits[i] == 0, "remainder bits are zero");
    std::vector<int> stream;
    for (int i = 0; i < total; ++i) {
        int byte = 0;
        for (int b = 0; b < 8; ++b) byte = byte << 1 | bits[size_t(i * 8 + b)];
        stream.push_back(byte);
    }

    const int blocks = blockCount[v], ecc = eccPerBlock[v];
    // Short blocks come first, and each later block has one more data codeword. Version 8 has 242
    // codewords in 4 blocks: 242 % 4 = 2, so 2 blocks hold 60 - 22 = 38 data codewords and 2 hold
    // 39.
    const int shortBlocks = blocks - total % blocks;
    const int shortData = total / blocks - ecc;
    std::vector<std::vector<int>> block(static_cast<size_t>(blocks));
    size_t next = 0;
    // Codewords are interleaved, one per block in each round. The last round, i == shortData,
    // serves only the long blocks.
    for (int i = 0; i <= shortData; ++i)
        for (int b = 0; b < blocks; ++b)
            if (i < shortData || b >= shortBlocks) block[size_t(b)].push_back(stream[next++]);
    // The data is joined in block order before the correction codewords are appended to the same
    // vectors; later it would pick those up as well.
    std::vector<int> dataStream;
    for (const auto& b : block) dataStream.insert(dataStream.end(), b.begin(), b.end());
    for (int i = 0; i < ecc; ++i)
        for (auto& b : block) b.push_back(stream[next++]);
    FUZZ_CHECK(next == stream.size(), "the blocks take every codeword");
    for (const auto& b : block)
        for (int power = 0; power < ecc; ++power)
            FUZZ_CHECK(syndrome(b, power) == 0, "every block is a Reed-Solomon codeword");

    size_t pos = 0;
    // Reads the highest bit first and advances the shared pos. It has no bounds check, so the
    // length is compared with dataBits before the payload is read.
    auto read = [&](int count) {
        int value = 0;
        for (int i = 0; i < count; ++i, ++pos) value = value << 1 | ((dataStream[pos / 8] >> (7 - pos % 8)) & 1);
        return value;
    };
    const size_t dataBits = dataStream.size() * 8;
    FUZZ_CHECK(read(4) == 0b0100, "byte mode");
    const int length = read(v <= 9 ? 8 : 16);
    FUZZ_CHECK(pos + size_t(length) * 8 <= dataBits, "the count fits the symbol");
    std::string payload;
    for (int i = 0; i < length; ++i) payload += char(read(8));
    // One byte of text in version 1 ends at bit 4 + 8 + 8 = 20, the terminator at 24, and 13 pad
    // bytes fill the 16 codewords.
    const size_t terminatorEnd = std::min(pos + 4, dataBits);
    const size_t padStart = (terminatorEnd + 7) / 8 * 8;
    while (pos < padStart) {
        const int bit = read(1);
        FUZZ_CHECK(bit == 0, "terminator and filler");
    }
    for (int pad = 0; pos < dataBits;) {
        const int byte = read(8);
        FUZZ_CHECK(byte == (pad++ % 2 == 0 ? 0xEC : 0x11), "pad bytes");
    }
    return payload;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    qrCode code;
    code.version = 99; // an error must leave this as it is
    const error err = encodeQr(text, code);
    if (size > qrMaxBytes) {
        FUZZ_CHECK(err && code.version == 99 && code.modules.empty(),
                   "a text over the limit is refused, the output untouched");
        return 0;
    }
    FUZZ_CHECK(!err, "every text up to the limit encodes");
    FUZZ_CHECK(readBack(code) == text, "the code reads back as the text");
    // Version 1 has 16 * 8 - 4 - 8 = 116 payload bits: 14 bytes need 112 and fit, 15 need 120 and
    // must go to version 2.
    const int bitsNeeded = int(size) * 8;
    FUZZ_CHECK(capacityBits(code.version) >= bitsNeeded &&
                   (code.version == 1 || capacityBits(code.version - 1) < bitsNeeded),
               "the smallest version that holds the text");
    // Every forced mask reads back too, and none scores better than the chosen one; short
    // texts only, to keep the run fast.
    if (size <= 64) {
        const int best = qrPenalty(code);
        for (int mask = 0; mask < 8; ++mask) {
            qrCode forced;
            FUZZ_CHECK(!encodeQr(text, forced, mask) && forced.mask == mask, "a forced mask encodes");
            FUZZ_CHECK(readBack(forced) == text, "a code with a forced mask reads back as the text");
            // The loop also forces the mask already chosen, and others may tie with it, so equal
            // scores pass.
            FUZZ_CHECK(qrPenalty(forced) >= best, "the chosen mask scores lowest");
        }
    }
    return 0;
}
