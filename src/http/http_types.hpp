#pragma once
// The request and response values that the router works on, free of any socket code.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmere {

// The client's end of the connection. An IPv4 client on the dual-stack socket is given
// in its plain dotted form, so that it is one client whichever way it arrives.
struct peerAddress {
    std::string address; // "192.0.2.1", "2001:db8::1"
    unsigned short port = 0;
};

struct httpRequest {
    std::string method;
    std::string path;  // percent-decoded, without the query
    std::string query; // what follows the target's first '?', as sent
    std::string host;  // the Host header as sent
    peerAddress peer;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body; // at most the route's body limit (routeMatch)

    // The first value of a header, names compared without regard to case; "" if absent.
    std::string_view header(std::string_view name) const;
};

struct httpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    // The body is either bytes made for this answer, or bytes shared by many answers (an
    // embedded file, the item list) that are sent without a copy; `keep` holds the latter
    // alive until the answer is written, even when a new item list is published meanwhile.
    std::string body;
    std::string_view shared;
    std::shared_ptr<const void> keep;

    std::string_view content() const { return shared.data() ? shared : std::string_view(body); }

    // Replaces any earlier value of the header, keeping the order of first setting.
    void setHeader(std::string_view name, std::string_view value);
    std::string_view header(std::string_view name) const;
};

struct route;

// What one look-up of a request found, as soon as its headers are read: the route that
// serves it and the two facts the server needs before that.
struct routeMatch {
    const route* found = nullptr; // none: no route takes the request
    // The answer may wait on a disk flush or a question to the system, so it is made off
    // the I/O threads.
    bool mayBlock = false;
    // How much of the body is read, when more than the server's usual (0: the usual).
    std::size_t bodyLimit = 0;
};

} // namespace quillmere
