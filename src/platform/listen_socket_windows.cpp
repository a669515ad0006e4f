/*
 * Switches on SO_EXCLUSIVEADDRUSE for the caller's socket; Winsock must already be started.
 */
#include "platform/listen_socket.hpp"

#include <winsock2.h>

#include "platform/text_windows.hpp"

namespace quillmere::sockets {

error prepareListening(std::uintptr_t nativeSocket) {
    BOOL on = TRUE;
    if (setsockopt(SOCKET(nativeSocket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                   sizeof on) != 0) {
        // Winsock reports failures here, not in errno; read at once, before another call can
        // replace the code.
        const unsigned long code = unsigned(WSAGetLastError());
        return error::fromWindows("setsockopt: " + systemMessage(code), code);
    }
    return {};
}

} // namespace quillmere::sockets
