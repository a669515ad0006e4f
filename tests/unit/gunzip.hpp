#pragma once
// zlib's own reading of a gzip member, to check what the program compresses: the header,
// the deflate stream, the CRC-32 and the length must all be right, and nothing may follow.
#include <zlib.h>

#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

inline std::optional<std::string> gunzip(std::string_view member) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt; // gzip wrapper only
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
    z.avail_in = static_cast<uInt>(member.size());
    std::string out;
    char chunk[16384];
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        status = inflate(&z, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - z.avail_out);
    }
    const bool whole = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    if (!whole) return std::nullopt;
    return out;
}

} // namespace quillmere
