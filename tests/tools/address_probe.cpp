// address_probe: prints net::localAddresses() of either build, one line per address,
// "NAME ADDRESS KIND", so that tests can set up interfaces and read what the program sees.
// A name with a space in it (Windows' "Ethernet 2") comes with its spaces as they are:
// the address and kind are always the last two words.
#include <cstdio>

#include "platform/network.hpp"

namespace {

const char* kindName(quillmere::net::linkKind k) {
    using quillmere::net::linkKind;
    switch (k) {
    case linkKind::wifi: return "wifi";
    case linkKind::ethernet: return "ethernet";
    case linkKind::tunnel: return "tunnel";
    case linkKind::virtualAdapter: return "virtual";
    case linkKind::other: return "other";
    }
    return "?";
}

} // namespace

int main() {
    for (const auto& a : quillmere::net::localAddresses())
        std::printf("%s %s %s\n", a.interfaceName.c_str(), a.address.c_str(), kindName(a.kind));
    return 0;
}
