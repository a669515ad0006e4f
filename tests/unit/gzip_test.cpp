#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "assets/assets.hpp"
#include "base/gzip.hpp"
#include "gunzip.hpp"

using namespace quillmere;

namespace {

// Bytes that deflate cannot shrink, so that stored blocks are exercised too.
std::string noise(size_t n) {
    std::string s(n, '\0');
    uint32_t x = 2463534242u;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

// What the build's zopfli makes of a file.
std::string gzipOfFile(const std::string& path) {
    std::string out;
    FILE* p = popen(("zopfli -c '" + path + "'").c_str(), "r");
    if (!p) return out;
    char chunk[16384];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, p)) > 0;) out.append(chunk, n);
    pclose(p);
    return out;
}

} // namespace

TEST(gzipBytes, zlibReadsBackEveryInputAtEveryLevel) {
    const std::pair<std::string, std::string> inputs[] = {
        {"empty", ""},
        {"one byte", "a"},
        {"every byte value",
         [] {
             std::string s;
             for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
             return s;
         }()},
        {"noise, 300 kB", noise(300'000)},
        {"a repeated line, 2 MiB",
         [] {
             std::string s;
             while (s.size() < 2 * 1024 * 1024) s += "{\"id\":1,\"state\":\"chasing\"}\n";
             return s;
         }()},
        {"the built-in list", std::string(assets::builtinItems())},
    };
    for (const auto& [what, bytes] : inputs) {
        for (int level : {1, 6, 9}) {
            const std::string member = gzipBytes(bytes, level);
            EXPECT_EQ(gunzip(member), bytes) << what << ", level " << level;
            EXPECT_EQ(gzipBytes(bytes, level), member) << what << ", level " << level << ": not the same twice";
        }
    }
    // Compressible text does shrink, and a higher level is no larger.
    const std::string list(assets::builtinItems());
    EXPECT_LT(gzipBytes(list, 6).size(), list.size() / 5);
    EXPECT_LE(gzipBytes(list, 9).size(), gzipBytes(list, 1).size());
}

TEST(gzipBytes, headerHasNoNameNoTimeAndTheSameSystemOnEveryBuild) {
    // ID1 ID2, deflate, no flags, MTIME 0, XFL, OS 3 (Unix): what `gzip -n` writes.
    const std::pair<int, std::string> cases[] = {
        {6, std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10)},
        {1, std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x04\x03", 10)},
        {9, std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03", 10)},
    };
    for (const auto& [level, header] : cases) EXPECT_EQ(gzipBytes("hello", level).substr(0, 10), header) << level;
    // The trailer: CRC-32 of "hello" (0x3610a686) and the length 5, both little-endian.
    const std::string member = gzipBytes("hello");
    EXPECT_EQ(member.substr(member.size() - 8), std::string("\x86\xa6\x10\x36\x05\x00\x00\x00", 8));
}

TEST(embeddedGzip, eachCompressedFileIsItsPlainTwin) {
    // The page is the copy the build stripped; the others are the source files.
    const std::string source = QUILLMERE_SOURCE_DIR, built = QUILLMERE_BINARY_DIR;
    const std::tuple<std::string, std::string_view, std::string_view> files[] = {
        {built + "/web/index.html", assets::phonePage(), assets::phonePageGzip()},
        {source + "/assets/icon.png", assets::iconPng(), assets::iconPngGzip()},
        {source + "/assets/apple-touch-icon.png", assets::touchIconPng(), assets::touchIconPngGzip()},
        {source + "/assets/items.json", assets::builtinItems(), assets::builtinItemsGzip()},
    };
    for (const auto& [file, plain, gzipped] : files) {
        EXPECT_EQ(gunzip(gzipped), std::string(plain)) << file;
        // Byte for byte what zopfli makes of the file: no name, no time.
        EXPECT_EQ(gzipped, gzipOfFile(file)) << file;
    }
}
