#pragma once
// The eight QR mask conditions, written from the standard's table apart from the
// encoder's own, for the tests and fuzzers that read codes back.

namespace quillmere::reference {

// True where mask `mask` flips the module at row i, column j.
inline bool qrMaskBit(int mask, int i, int j) {
    switch (mask) {
    case 0: return (i + j) % 2 == 0;
    case 1: return i % 2 == 0;
    case 2: return j % 3 == 0;
    case 3: return (i + j) % 3 == 0;
    case 4: return (i / 2 + j / 3) % 2 == 0;
    case 5: return (i * j) % 2 + (i * j) % 3 == 0;
    case 6: return ((i * j) % 2 + (i * j) % 3) % 2 == 0;
    default: return ((i + j) % 2 + (i * j) % 3) % 2 == 0;
    }
}

} // namespace quillmere::reference
