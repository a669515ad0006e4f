#include "base/gzip.hpp"

#include <climits>
#include <cstdint>
#include <memory>

#include <zlib.h>

namespace quillmere {

namespace {
struct deflateEnder {
    void operator()(z_stream* z) const { deflateEnd(z); }
};

void putLittle32(std::string& out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>(v >> (8 * k) & 0xff));
}
} // namespace

std::string gzipBytes(std::string_view bytes, int level) {
    if (bytes.size() > UINT_MAX) return {};
    z_stream z{};
    // Raw deflate with the header written here: zlib's own gzip header names the
    // system it was built for, which would make the two builds answer different bytes.
    if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    std::unique_ptr<z_stream, deflateEnder> owner(&z);

    // The extra-flags byte says "slowest" for level 9 and "fastest" for 1, as gzip sets it;
    // the system byte is 3 (Unix), which is what `gzip -n` writes on the build host.
    const char xfl = level == 9 ? 2 : level == 1 ? 4 : 0;
    const char header[10] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, xfl, 3};
    std::string out(header, sizeof header);
    const size_t headerSize = out.size();
    out.resize(headerSize + deflateBound(&z, static_cast<uLong>(bytes.size())));

    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data() + headerSize);
    z.avail_out = static_cast<uInt>(out.size() - headerSize);
    // deflateBound leaves room for the whole stream, so one call finishes it.
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) return {};
    out.resize(headerSize + z.total_out);
    // The bound is about the input's size; a published list must not hold that much.
    out.shrink_to_fit();

    putLittle32(out, static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size())));
    putLittle32(out, static_cast<uint32_t>(bytes.size()));
    return out;
}

} // namespace quillmere
