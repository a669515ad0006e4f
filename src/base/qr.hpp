#pragma once
// QR codes for the "connect your phone" page, written from scratch so the core has no
// third-party barcode dependency.
//
// What it offers:
//   encodeQr(data, out)       encodes bytes in byte mode at error-correction level M
//                             (about 15 % of the symbol may be damaged), picking the
//                             smallest version 1..40 that holds them and the mask with
//                             the lowest penalty score. Up to 2331 bytes fit; more is an
//                             error value, never a crash.
//   encodeQr(data, out, mask) the same with a fixed mask 0..7, for tests and tools that
//                             want to see every mask.
//   qrPenalty(code)           the score masks are ranked by (lower reads better); works
//                             on any square grid up to 177 x 177, not only on finished
//                             codes (anything else scores 0).
//   qrPng(data, px)           a px x px PNG of the code: black modules on white, a quiet
//                             zone of four modules, whole-pixel modules as large as fit,
//                             the code centred with spare pixels split over the border.
//   qrPng(code, px)           the same for a code already encoded.
//
// Nothing here throws; failures come back as quillmere::error values.
#include "base/error.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

struct qrCode {
    int version = 0;           // 1..40
    int size = 0;              // modules per side: 17 + 4 * version
    int mask = -1;             // 0..7, the mask written in the format information
    std::vector<bool> modules; // row-major, size * size, true = dark

    // x is the column, y the row; anything outside the symbol reads as light, as the quiet zone does.
    bool dark(int x, int y) const {
        if (x < 0 || y < 0 || x >= size || y >= size) return false;
        return modules[static_cast<size_t>(y * size + x)];
    }
};

// The most bytes one code holds (version 40, level M, byte mode).
inline constexpr size_t qrMaxBytes = 2331;

// mask -1 picks the best-scoring mask; 0..7 forces one. On error, out is left untouched.
error encodeQr(std::string_view data, qrCode& out, int mask = -1);

int qrPenalty(const qrCode& code);

// The whole file, grayscale at 8 bits per pixel, or why there is none.
result<std::string> qrPng(std::string_view data, int pixelSize);
result<std::string> qrPng(const qrCode& code, int pixelSize);

} // namespace quillmere
