#pragma once
// The one fact about the network that the pairing page needs.
#include <string>

namespace quillmere::net {

// This PC's own IPv4 address on the home network, dotted: the local address that the
// routing table would use towards 10.255.255.255 (found with a connected UDP socket,
// which sends nothing). "127.0.0.1" when there is no such route or anything fails.
std::string lanIP();

} // namespace quillmere::net
