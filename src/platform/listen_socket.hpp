#pragma once
// Socket options a listening socket needs before it is bound, which differ by platform.
#include <cstdint>

#include "base/error.hpp"

namespace quillmere::sockets {

// POSIX: allow a quick restart on the port. Windows: take the port exclusively, so
// that no other program can bind it over this one.
error prepareListening(std::uintptr_t nativeSocket);

} // namespace quillmere::sockets
