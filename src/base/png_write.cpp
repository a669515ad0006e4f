#include "base/png_write.hpp"

// Static and without stdio: only the in-memory writer is needed, and private symbols
// cannot clash with another copy of the library elsewhere in the program.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

#include <limits>

namespace quillmere {

namespace {

void appendBytes(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

} // namespace

result<std::string> writePng(const std::vector<unsigned char>& pixels, int width, int height, int channels) {
    if (width <= 0 || height <= 0) return {.err = error::make("png: width and height must be positive")};
    if (channels < 1 || channels > 4) return {.err = error::make("png: channels must be 1 to 4")};
    // The row stride is an int inside the writer.
    if (width > std::numeric_limits<int>::max() / channels) return {.err = error::make("png: image too wide")};
    const int stride = width * channels;
    if (pixels.size() != static_cast<size_t>(stride) * static_cast<size_t>(height))
        return {.err = error::make("png: pixel buffer does not match width x height x channels")};
    std::string out;
    if (!stbi_write_png_to_func(appendBytes, &out, width, height, channels, pixels.data(), stride))
        return {.err = error::make("png: encoding failed")};
    return {std::move(out)};
}

} // namespace quillmere
