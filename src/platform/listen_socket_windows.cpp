#include "platform/listen_socket.hpp"

#include <winsock2.h>

#include "platform/text_windows.hpp"

namespace quillmere::sockets {

error prepareListening(std::uintptr_t nativeSocket) {
    BOOL on = TRUE;
    if (setsockopt(SOCKET(nativeSocket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&on), sizeof on) != 0)
        return error::make("setsockopt: " + windowsErrorText(unsigned(WSAGetLastError())));
    return {};
}

} // namespace quillmere::sockets
