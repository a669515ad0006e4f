#pragma once
// Files compiled into the program, byte for byte as they are in web/ and assets/.
#include <string_view>

namespace quillmere::assets {

std::string_view phonePage();     // web/index.html
std::string_view connectTemplate(); // web/connect.html
std::string_view iconPng();       // assets/icon.png, 64 x 64 RGBA
std::string_view touchIconPng();  // assets/apple-touch-icon.png, 180 x 180 RGB
std::string_view builtinItems();  // assets/items.json

} // namespace quillmere::assets
