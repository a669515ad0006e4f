#include "platform/firewall.hpp"

namespace quillmere::net {

// Only Windows has a network category and a firewall that the page can name a setting for.
reachability reachabilityOf(const std::string&, unsigned short) { return {}; }

} // namespace quillmere::net
