#include "assets/assets.hpp"

// Defined by the generated embedded_assets.S.
extern "C" const char phone_page_begin[], phone_page_end[];
extern "C" const char connect_template_begin[], connect_template_end[];
extern "C" const char icon_png_begin[], icon_png_end[];
extern "C" const char touch_icon_png_begin[], touch_icon_png_end[];
extern "C" const char builtin_items_begin[], builtin_items_end[];

namespace quillmere::assets {

namespace {
std::string_view span(const char* begin, const char* end) { return {begin, size_t(end - begin)}; }
} // namespace

std::string_view phonePage() { return span(phone_page_begin, phone_page_end); }
std::string_view connectTemplate() { return span(connect_template_begin, connect_template_end); }
std::string_view iconPng() { return span(icon_png_begin, icon_png_end); }
std::string_view touchIconPng() { return span(touch_icon_png_begin, touch_icon_png_end); }
std::string_view builtinItems() { return span(builtin_items_begin, builtin_items_end); }

} // namespace quillmere::assets
