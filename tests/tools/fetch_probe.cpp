// fetch_probe ADDRESS LIMIT: runs one fetch and prints its outcome as one JSON line,
// {"ok":true,"size":N,"sha256":"...","ms":N} or {"ok":false,"error":"...","ms":N}, so that
// tests can drive the HTTP client of either build from outside. ms is how long the fetch
// itself took: a deadline is read from it, without the start of the process (long under
// Wine on a busy machine).
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/json_write.hpp"
#include "platform/http_client.hpp"

namespace {

// SHA-256 (FIPS 180-4), so that the probe needs nothing beyond the program's own parts.
std::string sha256Hex(std::string_view data) {
    // One constant per round, read as k[i] in the 64-round loop, so the order of the entries is
    // part of the result.
    static constexpr std::array<uint32_t, 64> k = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    std::array<uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    // n must stay between 1 and 31, since a shift by 0 or 32 would make one of the two shifts as
    // wide as the word, which is undefined; the calls here use 2 to 25.
    auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };

    std::string msg(data);
    // Taken from data, not msg, because the length field counts the message without its padding.
    uint64_t bits = uint64_t(data.size()) * 8;
    // Padding brings the text to 56 bytes past a multiple of 64, leaving 8 for the length. Three
    // bytes become 4 with the marker, 56 with zeros and 64 in all; 56 bytes are already 57 with
    // the marker, so they run on to 120 and fill two blocks.
    msg.push_back(char(0x80));
    while (msg.size() % 64 != 56) msg.push_back('\0');
    // Highest byte first, as the words are read below.
    for (int i = 7; i >= 0; --i) msg.push_back(char(bits >> (8 * i)));

    for (std::size_t off = 0; off < msg.size(); off += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i) {
            // Read as unsigned, or bytes from 0x80 up would be sign-extended where char is signed
            // and spoil the word.
            const auto* p = reinterpret_cast<const unsigned char*>(msg.data() + off + 4 * i);
            w[i] = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        }
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        // These are copies: h keeps the state from before the block, which is added back after the
        // rounds.
        auto [a, b, c, d, e, f, g, hh] = h;
        for (int i = 0; i < 64; ++i) {
            uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // The order matters: each variable takes its neighbour's old value, so e must use d
            // before d is overwritten.
            hh = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
        }
        uint32_t add[8] = {a, b, c, d, e, f, g, hh};
        for (int i = 0; i < 8; ++i) h[i] += add[i];
    }
    std::string hex;
    // Eight digits and the terminating null; the zero padding keeps the hash at 64 characters.
    char buf[9];
    for (uint32_t v : h) {
        std::snprintf(buf, sizeof buf, "%08x", unsigned(v));
        hex += buf;
    }
    return hex;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fetch_probe ADDRESS LIMIT\n");
        return 2;
    }
    const auto started = std::chrono::steady_clock::now();
    quillmere::result<std::string> r = quillmere::fetch(argv[1], std::stoull(argv[2]));
    // Measured before the hashing below, so ms leaves that out.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    std::string line;
    if (r.err) {
        line = "{\"ok\":false,\"error\":";
        // The message is free text and needs JSON escaping; the size and hex hash do not.
        quillmere::appendJsonString(line, r.err.message());
    } else {
        line = "{\"ok\":true,\"size\":" + std::to_string(r.value.size()) + ",\"sha256\":\"" + sha256Hex(r.value) + "\"";
    }
    line += ",\"ms\":" + std::to_string(ms) + "}";
    std::printf("%s\n", line.c_str());
    // A failed fetch also exits with 0; the caller tells it by "ok".
    return 0;
}
