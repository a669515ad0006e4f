/*
 * Hands out the files linked into the program as views over their bytes, each measured from a pair
 * of labels around the data. No call copies or opens anything, and the views stay valid until the
 * process ends.
 */
#include "assets/assets.hpp"

// Defined by the generated embedded_assets.S.
extern "C" const char phone_page_begin[], phone_page_end[];
// Declared as arrays, so that a name stands for the address of its label; a pointer declaration
// would read the file's first bytes as an address. C linkage keeps the names unmangled to match
// the assembler's.
extern "C" const char connect_template_begin[], connect_template_end[];
extern "C" const char connect_script_begin[], connect_script_end[];
extern "C" const char backups_page_begin[], backups_page_end[];
extern "C" const char icon_png_begin[], icon_png_end[];
extern "C" const char touch_icon_png_begin[], touch_icon_png_end[];
extern "C" const char builtin_items_begin[], builtin_items_end[];
extern "C" const char phone_page_gz_begin[], phone_page_gz_end[];
extern "C" const char icon_png_gz_begin[], icon_png_gz_end[];
extern "C" const char touch_icon_png_gz_begin[], touch_icon_png_gz_end[];
extern "C" const char builtin_items_gz_begin[], builtin_items_gz_end[];

namespace quillmere::assets {

namespace {
// Both labels must belong to the same file. The length is their distance, not the place of a zero
// byte, so binary data with zeros inside comes through whole.
std::string_view span(const char* begin, const char* end) { return {begin, size_t(end - begin)}; }
} // namespace

std::string_view phonePage() { return span(phone_page_begin, phone_page_end); }
std::string_view connectTemplate() { return span(connect_template_begin, connect_template_end); }
std::string_view connectScript() { return span(connect_script_begin, connect_script_end); }
std::string_view backupsPage() { return span(backups_page_begin, backups_page_end); }
std::string_view iconPng() { return span(icon_png_begin, icon_png_end); }
std::string_view touchIconPng() { return span(touch_icon_png_begin, touch_icon_png_end); }
std::string_view builtinItems() { return span(builtin_items_begin, builtin_items_end); }

std::string_view phonePageGzip() { return span(phone_page_gz_begin, phone_page_gz_end); }
std::string_view iconPngGzip() { return span(icon_png_gz_begin, icon_png_gz_end); }
std::string_view touchIconPngGzip() { return span(touch_icon_png_gz_begin, touch_icon_png_gz_end); }
std::string_view builtinItemsGzip() { return span(builtin_items_gz_begin, builtin_items_gz_end); }

} // namespace quillmere::assets
