#pragma once
// One gzip member (RFC 1952) made from bytes in memory, for answers sent with
// "Content-Encoding: gzip".
#include <string>
#include <string_view>

namespace quillmere {

// The bytes deflated at `level` (1 fastest to 9 smallest) in a gzip member with no file
// name and no time stamp, as `gzip -n` writes it, so that the same bytes at the same
// level always give the same member on every platform. Empty when it cannot be made
// (no memory for the compressor, an input over 4 GiB): callers then send the plain bytes.
std::string gzipBytes(std::string_view bytes, int level = 6);

} // namespace quillmere
