#pragma once
// Owners for the desktop's Windows handles (see owned_handle.hpp): each is released by the
// call that Windows pairs with the one that made it.
#include <windows.h>

#include "platform/owned_handle.hpp"

namespace quillmere {

using ownedWindow = ownedHandle<nullHandle<HWND, DestroyWindow>>;
using ownedMenu = ownedHandle<nullHandle<HMENU, DestroyMenu>>;
using ownedIcon = ownedHandle<nullHandle<HICON, DestroyIcon>>;
using ownedBitmap = ownedHandle<nullHandle<HBITMAP, DeleteObject>>;
using ownedRegKey = ownedHandle<nullHandle<HKEY, RegCloseKey>>;

// Kernel objects that CloseHandle releases: files, whose "none" is INVALID_HANDLE_VALUE,
// and processes and threads, whose "none" is null.
struct fileHandleTraits {
    using type = HANDLE;
    static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) { CloseHandle(h); }
};
using ownedFileHandle = ownedHandle<fileHandleTraits>;
using ownedKernelHandle = ownedHandle<nullHandle<HANDLE, CloseHandle>>;

} // namespace quillmere
