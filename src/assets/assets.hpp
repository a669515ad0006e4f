#pragma once
// Files compiled into the program, byte for byte as they are in web/ and assets/, and
// those that answers may send compressed also as `gzip -6 -n` made them at build time.
#include <string_view>

namespace quillmere::assets {

std::string_view phonePage();       // web/index.html
std::string_view connectTemplate(); // web/connect.html
std::string_view connectScript();   // web/connect_live.js, put inline into the pairing page
std::string_view backupsPage();     // web/backups.html
std::string_view iconPng();         // assets/icon.png, 64 x 64 RGBA
std::string_view touchIconPng();    // assets/apple-touch-icon.png, 180 x 180 RGB
std::string_view builtinItems();    // assets/items.json

std::string_view phonePageGzip();
std::string_view iconPngGzip();
std::string_view touchIconPngGzip();
std::string_view builtinItemsGzip();

} // namespace quillmere::assets
