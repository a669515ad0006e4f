/*
 * Switches on SO_REUSEADDR for a socket that stays the caller's, even on failure.
 */
#include "platform/listen_socket.hpp"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace quillmere::sockets {

error prepareListening(std::uintptr_t nativeSocket) {
    int on = 1;
    if (setsockopt(int(nativeSocket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        // Copied first, because building the message could overwrite errno.
        const int code = errno;
        return error::fromErrno(std::string("setsockopt: ") + std::strerror(code), code);
    }
    return {};
}

} // namespace quillmere::sockets
