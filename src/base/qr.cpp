#include "base/qr.hpp"

#include "base/png_write.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

namespace quillmere {

namespace {

// Level M block layout per version (index 0 unused): error-correction codewords in each
// block, and how many blocks the codewords are split into.
constexpr std::array<int, 41> eccPerBlock = {0,  10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22,
                                             24, 24, 28, 28, 26, 26, 26, 26, 28, 28, 28, 28, 28, 28,
                                             28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28};
constexpr std::array<int, 41> blockCount = {0,  1,  1,  1,  2,  2,  4,  4,  4,  5,  5,  5,  8,  9,
                                            9,  10, 10, 11, 13, 14, 16, 17, 17, 18, 20, 21, 23, 25,
                                            26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49};

int eccCodewordsPerBlock(int version) { return eccPerBlock[static_cast<size_t>(version)]; }
int blocksOf(int version) { return blockCount[static_cast<size_t>(version)]; }

// Level M is 00 in the two error-correction bits of the format information.
constexpr int levelBitsM = 0;

int symbolSize(int version) { return 17 + 4 * version; }

// Modules left for codewords and remainder bits once the function patterns are drawn.
int rawDataModules(int version) {
    int modules = (16 * version + 128) * version + 64;
    if (version >= 2) {
        const int align = version / 7 + 2;
        modules -= (25 * align - 10) * align - 55;
        if (version >= 7) modules -= 36;
    }
    return modules;
}

int totalCodewords(int version) { return rawDataModules(version) / 8; }

int dataCodewords(int version) { return totalCodewords(version) - eccCodewordsPerBlock(version) * blocksOf(version); }

int countFieldBits(int version) { return version <= 9 ? 8 : 16; }

bool fitsVersion(size_t bytes, int version) {
    const size_t bits = 4 + static_cast<size_t>(countFieldBits(version)) + 8 * bytes;
    return bits <= 8 * static_cast<size_t>(dataCodewords(version));
}

// Centres of the alignment patterns along one axis: evenly spaced back from the far edge,
// except version 32, whose spacing the even rule would get wrong.
std::vector<int> alignmentCentres(int version) {
    if (version == 1) return {};
    const int count = version / 7 + 2;
    const int step = version == 32 ? 26 : (version * 4 + count * 2 + 1) / (count * 2 - 2) * 2;
    std::vector<int> centres(static_cast<size_t>(count));
    centres[0] = 6;
    for (int i = count - 1, pos = symbolSize(version) - 7; i >= 1; --i, pos -= step)
        centres[static_cast<size_t>(i)] = pos;
    return centres;
}

// GF(256) with the field polynomial x^8 + x^4 + x^3 + x^2 + 1.
uint8_t gfMultiply(uint8_t a, uint8_t b) {
    unsigned product = 0;
    unsigned x = a;
    for (unsigned y = b; y != 0; y >>= 1) {
        if (y & 1) product ^= x;
        x <<= 1;
        if (x & 0x100) x ^= 0x11D;
    }
    return static_cast<uint8_t>(product);
}

// Coefficients of (x - a^0)(x - a^1)...(x - a^(degree-1)), highest power first, leading 1 kept.
std::vector<uint8_t> generatorPolynomial(int degree) {
    std::vector<uint8_t> poly = {1};
    uint8_t root = 1;
    for (int i = 0; i < degree; ++i) {
        std::vector<uint8_t> next(poly.size() + 1, 0);
        for (size_t k = 0; k < poly.size(); ++k) {
            next[k] ^= poly[k];
            next[k + 1] ^= gfMultiply(poly[k], root);
        }
        poly = std::move(next);
        root = gfMultiply(root, 2);
    }
    return poly;
}

// Remainder of data * x^degree divided by the generator: the error-correction codewords.
std::vector<uint8_t> reedSolomon(const uint8_t* data, size_t length, const std::vector<uint8_t>& generator) {
    const size_t degree = generator.size() - 1;
    std::vector<uint8_t> remainder(degree, 0);
    for (size_t i = 0; i < length; ++i) {
        const uint8_t factor = data[i] ^ remainder[0];
        remainder.erase(remainder.begin());
        remainder.push_back(0);
        for (size_t k = 0; k < degree; ++k) remainder[k] ^= gfMultiply(generator[k + 1], factor);
    }
    return remainder;
}

class bitWriter {
public:
    void put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (bits_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bits_ % 8));
            ++bits_;
        }
    }
    size_t bits() const { return bits_; }
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t bits_ = 0;
};

// Mode, count, data, terminator and padding, exactly dataCodewords(version) bytes long.
std::vector<uint8_t> dataSequence(std::string_view data, int version) {
    const size_t capacityBits = 8 * static_cast<size_t>(dataCodewords(version));
    bitWriter writer;
    writer.put(0x4, 4); // byte mode
    writer.put(static_cast<uint32_t>(data.size()), countFieldBits(version));
    for (char c : data) writer.put(static_cast<unsigned char>(c), 8);
    const size_t terminator = capacityBits - writer.bits() < 4 ? capacityBits - writer.bits() : 4;
    writer.put(0, static_cast<int>(terminator));
    writer.put(0, static_cast<int>((8 - writer.bits() % 8) % 8));
    std::vector<uint8_t>& bytes = writer.bytes();
    for (uint8_t pad = 0xEC; bytes.size() < capacityBits / 8; pad ^= 0xEC ^ 0x11) bytes.push_back(pad);
    return std::move(bytes);
}

// Splits into blocks, appends each block's error correction, and interleaves the result.
std::vector<uint8_t> finalCodewords(const std::vector<uint8_t>& data, int version) {
    const int blocks = blocksOf(version);
    const int ecc = eccCodewordsPerBlock(version);
    const int total = totalCodewords(version);
    // The first blocks are one data codeword shorter when the total does not divide evenly.
    const int shortBlocks = blocks - total % blocks;
    const int shortData = total / blocks - ecc;
    const std::vector<uint8_t> generator = generatorPolynomial(ecc);

    std::vector<std::vector<uint8_t>> dataBlocks;
    std::vector<std::vector<uint8_t>> eccBlocks;
    size_t offset = 0;
    for (int b = 0; b < blocks; ++b) {
        const size_t length = static_cast<size_t>(shortData + (b < shortBlocks ? 0 : 1));
        dataBlocks.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(offset),
                                data.begin() + static_cast<std::ptrdiff_t>(offset + length));
        eccBlocks.push_back(reedSolomon(data.data() + offset, length, generator));
        offset += length;
    }

    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(total));
    for (size_t i = 0; i <= static_cast<size_t>(shortData); ++i)
        for (const auto& block : dataBlocks)
            if (i < block.size()) out.push_back(block[i]);
    for (size_t i = 0; i < static_cast<size_t>(ecc); ++i)
        for (const auto& block : eccBlocks) out.push_back(block[i]);
    return out;
}

// 15 bits: level and mask, a BCH(15,5) remainder, then XOR so the bits are never all light.
int formatBits(int mask) {
    const int data = levelBitsM << 3 | mask;
    int remainder = data;
    for (int i = 0; i < 10; ++i) remainder = (remainder << 1) ^ ((remainder >> 9) * 0x537);
    return (data << 10 | remainder) ^ 0x5412;
}

// 18 bits: the version, then a BCH(18,6) remainder.
int versionBits(int version) {
    int remainder = version;
    for (int i = 0; i < 12; ++i) remainder = (remainder << 1) ^ ((remainder >> 11) * 0x1F25);
    return version << 12 | remainder;
}

bool maskHits(int mask, int x, int y) {
    switch (mask) {
    case 0: return (x + y) % 2 == 0;
    case 1: return y % 2 == 0;
    case 2: return x % 3 == 0;
    case 3: return (x + y) % 3 == 0;
    case 4: return (y / 2 + x / 3) % 2 == 0;
    case 5: return x * y % 2 + x * y % 3 == 0;
    case 6: return (x * y % 2 + x * y % 3) % 2 == 0;
    default: return ((x + y) % 2 + x * y % 3) % 2 == 0;
    }
}

// The symbol under construction; reserved marks modules that data and masks must not touch.
struct canvas {
    int size;
    std::vector<bool> dark;
    std::vector<bool> reserved;

    explicit canvas(int n)
        : size(n), dark(static_cast<size_t>(n * n), false), reserved(static_cast<size_t>(n * n), false) {}

    size_t index(int x, int y) const { return static_cast<size_t>(y * size + x); }
    void setFunction(int x, int y, bool isDark) {
        dark[index(x, y)] = isDark;
        reserved[index(x, y)] = true;
    }
};

void drawFinder(canvas& c, int cx, int cy) {
    // Radius 4 takes in the light separator; parts outside the symbol are the quiet zone.
    for (int dy = -4; dy <= 4; ++dy) {
        for (int dx = -4; dx <= 4; ++dx) {
            const int x = cx + dx;
            const int y = cy + dy;
            if (x < 0 || y < 0 || x >= c.size || y >= c.size) continue;
            const int ring = std::max(std::abs(dx), std::abs(dy));
            c.setFunction(x, y, ring != 2 && ring != 4);
        }
    }
}

void drawFormat(canvas& c, int mask) {
    const int bits = formatBits(mask);
    auto bit = [bits](int i) { return ((bits >> i) & 1) != 0; };
    const int n = c.size;
    // Copy beside the top-left finder, stepping around the timing patterns.
    for (int i = 0; i <= 5; ++i) c.setFunction(8, i, bit(i));
    c.setFunction(8, 7, bit(6));
    c.setFunction(8, 8, bit(7));
    c.setFunction(7, 8, bit(8));
    for (int i = 9; i < 15; ++i) c.setFunction(14 - i, 8, bit(i));
    // Copy split between the other two finders.
    for (int i = 0; i < 8; ++i) c.setFunction(n - 1 - i, 8, bit(i));
    for (int i = 8; i < 15; ++i) c.setFunction(8, n - 15 + i, bit(i));
    c.setFunction(8, n - 8, true); // the dark module, always dark
}

void drawFunctionPatterns(canvas& c, int version) {
    const int n = c.size;
    for (int i = 0; i < n; ++i) {
        c.setFunction(6, i, i % 2 == 0);
        c.setFunction(i, 6, i % 2 == 0);
    }
    drawFinder(c, 3, 3);
    drawFinder(c, n - 4, 3);
    drawFinder(c, 3, n - 4);

    const std::vector<int> centres = alignmentCentres(version);
    const size_t last = centres.empty() ? 0 : centres.size() - 1;
    for (size_t i = 0; i < centres.size(); ++i) {
        for (size_t j = 0; j < centres.size(); ++j) {
            // The three corners already hold finders.
            if ((i == 0 && j == 0) || (i == 0 && j == last) || (i == last && j == 0)) continue;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    c.setFunction(centres[i] + dx, centres[j] + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
        }
    }

    drawFormat(c, 0); // reserves the area; the real mask is written later
    if (version >= 7) {
        const int bits = versionBits(version);
        for (int i = 0; i < 18; ++i) {
            const bool isDark = ((bits >> i) & 1) != 0;
            const int a = n - 11 + i % 3;
            const int b = i / 3;
            c.setFunction(a, b, isDark); // top right
            c.setFunction(b, a, isDark); // bottom left
        }
    }
}

// Two-module-wide columns from the right edge, snaking up and down, skipping the vertical
// timing column; modules left over are remainder bits and stay light.
void placeCodewords(canvas& c, const std::vector<uint8_t>& codewords) {
    const size_t totalBits = codewords.size() * 8;
    size_t next = 0;
    bool upward = true;
    for (int right = c.size - 1; right >= 1; right -= 2) {
        if (right == 6) right = 5;
        for (int step = 0; step < c.size; ++step) {
            const int y = upward ? c.size - 1 - step : step;
            for (int x = right; x >= right - 1; --x) {
                if (c.reserved[c.index(x, y)]) continue;
                if (next < totalBits) {
                    c.dark[c.index(x, y)] = ((codewords[next / 8] >> (7 - next % 8)) & 1) != 0;
                    ++next;
                }
            }
        }
        upward = !upward;
    }
}

void applyMask(canvas& c, int mask) {
    for (int y = 0; y < c.size; ++y)
        for (int x = 0; x < c.size; ++x)
            if (!c.reserved[c.index(x, y)] && maskHits(mask, x, y)) c.dark[c.index(x, y)] = !c.dark[c.index(x, y)];
}

// Run and finder-like penalties of one row or column: n modules, `stride` apart.
int linePenalty(const unsigned char* line, std::ptrdiff_t stride, int n) {
    // Outside the symbol is the quiet zone, which a reader sees as light.
    auto at = [&](int i) { return i >= 0 && i < n && line[i * stride] != 0; };
    int score = 0;
    int run = 0;
    for (int i = 0; i <= n; ++i) {
        if (i > 0 && i < n && at(i) == at(i - 1)) {
            ++run;
            continue;
        }
        if (run >= 5) score += 3 + (run - 5);
        run = 1;
    }
    // Dark-light-dark-dark-dark-light-dark with four light modules before or after it.
    for (int i = 0; i + 7 <= n; ++i) {
        if (!(at(i) && !at(i + 1) && at(i + 2) && at(i + 3) && at(i + 4) && !at(i + 5) && at(i + 6))) continue;
        const bool lightBefore = !at(i - 1) && !at(i - 2) && !at(i - 3) && !at(i - 4);
        const bool lightAfter = !at(i + 7) && !at(i + 8) && !at(i + 9) && !at(i + 10);
        score += (lightBefore ? 40 : 0) + (lightAfter ? 40 : 0);
    }
    return score;
}

} // namespace

int qrPenalty(const qrCode& code) {
    const int n = code.size;
    if (n <= 0 || n > 177 || code.modules.size() != static_cast<size_t>(n * n)) return 0;
    // A byte grid is much cheaper to scan eight times over than vector<bool>.
    const std::vector<unsigned char> grid(code.modules.begin(), code.modules.end());
    const unsigned char* g = grid.data();
    int score = 0;
    for (int i = 0; i < n; ++i) {
        score += linePenalty(g + static_cast<std::ptrdiff_t>(i) * n, 1, n); // row i
        score += linePenalty(g + i, n, n);                                  // column i
    }

    long long darkCount = 0;
    for (int y = 0; y < n; ++y) {
        const unsigned char* row = g + static_cast<std::ptrdiff_t>(y) * n;
        for (int x = 0; x < n; ++x) {
            darkCount += row[x];
            if (y + 1 < n && x + 1 < n && row[x + 1] == row[x] && row[x + n] == row[x] && row[x + n + 1] == row[x])
                score += 3;
        }
    }
    const long long total = static_cast<long long>(n) * n;
    score += static_cast<int>(10 * (std::llabs(darkCount * 20 - total * 10) / total));
    return score;
}

error encodeQr(std::string_view data, qrCode& out, int mask) {
    if (mask < -1 || mask > 7) return error::make("qr: mask must be -1 (best) or 0 to 7");
    if (data.size() > qrMaxBytes) return error::make("qr: data too long for a QR code");
    int version = 1;
    while (!fitsVersion(data.size(), version)) ++version; // stops by 40: the size was checked above

    canvas base(symbolSize(version));
    drawFunctionPatterns(base, version);
    placeCodewords(base, finalCodewords(dataSequence(data, version), version));

    qrCode best;
    int bestScore = 0;
    for (int m = 0; m < 8; ++m) {
        if (mask != -1 && m != mask) continue;
        canvas candidate = base;
        applyMask(candidate, m);
        drawFormat(candidate, m);
        qrCode code{version, candidate.size, m, std::move(candidate.dark)};
        const int score = mask == -1 ? qrPenalty(code) : 0;
        if (best.size == 0 || score < bestScore) {
            best = std::move(code);
            bestScore = score;
        }
    }
    out = std::move(best);
    return error{};
}

result<std::string> qrPng(const qrCode& code, int pixelSize) {
    // Far beyond any screen; keeps a bad argument from asking for gigabytes.
    constexpr int largestImage = 8192;
    if (pixelSize <= 0 || pixelSize > largestImage)
        return {.err = error::make("qr: image size must be 1 to 8192 pixels")};
    if (code.size <= 0 || code.size > 177 || code.modules.size() != static_cast<size_t>(code.size * code.size))
        return {.err = error::make("qr: not an encoded QR code")};
    const int modulesAcross = code.size + 8; // four light modules of quiet zone on each side
    const int module = pixelSize / modulesAcross;
    if (module < 1) return {.err = error::make("qr: image too small for the QR code")};
    const int spare = pixelSize - modulesAcross * module;
    const int origin = 4 * module + spare / 2;

    std::vector<unsigned char> pixels(static_cast<size_t>(pixelSize * pixelSize), 255);
    for (int y = 0; y < code.size; ++y) {
        for (int x = 0; x < code.size; ++x) {
            if (!code.dark(x, y)) continue;
            for (int py = 0; py < module; ++py) {
                unsigned char* row = &pixels[static_cast<size_t>((origin + y * module + py) * pixelSize)];
                for (int px = 0; px < module; ++px) row[origin + x * module + px] = 0;
            }
        }
    }
    return writePng(pixels, pixelSize, pixelSize, 1);
}

result<std::string> qrPng(std::string_view data, int pixelSize) {
    qrCode code;
    if (error err = encodeQr(data, code)) return {.err = err};
    return qrPng(code, pixelSize);
}

} // namespace quillmere
