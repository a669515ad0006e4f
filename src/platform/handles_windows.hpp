#pragma once
// Owners for the desktop's Windows handles (see owned_handle.hpp): each is released by the
// call that Windows pairs with the one that made it.
#include <windows.h>

#include "platform/owned_handle.hpp"

namespace quillmere {

struct windowTraits {
    using type = HWND;
    static HWND invalid() { return nullptr; }
    static void close(HWND h) { DestroyWindow(h); }
};
struct menuTraits {
    using type = HMENU;
    static HMENU invalid() { return nullptr; }
    static void close(HMENU h) { DestroyMenu(h); }
};
struct iconTraits {
    using type = HICON;
    static HICON invalid() { return nullptr; }
    static void close(HICON h) { DestroyIcon(h); }
};
struct bitmapTraits {
    using type = HBITMAP;
    static HBITMAP invalid() { return nullptr; }
    static void close(HBITMAP h) { DeleteObject(h); }
};
struct regKeyTraits {
    using type = HKEY;
    static HKEY invalid() { return nullptr; }
    static void close(HKEY h) { RegCloseKey(h); }
};

using ownedWindow = ownedHandle<windowTraits>;
using ownedMenu = ownedHandle<menuTraits>;
using ownedIcon = ownedHandle<iconTraits>;
using ownedBitmap = ownedHandle<bitmapTraits>;
using ownedRegKey = ownedHandle<regKeyTraits>;

} // namespace quillmere
