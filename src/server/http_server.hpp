#pragma once
// The HTTP/1.1 server: one listening socket on every IPv4 and IPv6 address of the port,
// a few I/O threads with one coroutine per connection, each connection on one thread.
// The handler runs inline on that thread, except for requests that may block (a save
// waits on a lock and a disk flush), which go to a small pool and come back, so that a
// slow save stalls nobody else.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "http/http_types.hpp"

namespace quillmere::server {

struct routes {
    // Looks a request up once, when its headers are in: what serves it, whether that may
    // wait on a disk or on a lock held across one, and how much of a body it may bring
    // above the usual limit. None: every request as one that does not block, with the
    // usual limit.
    std::function<routeMatch(const httpRequest&)> find;
    // Answers the request with what `find` gave for it.
    std::function<void(httpResponse&, const httpRequest&, const routeMatch&)> respond;
    // Called with the headers in, before any body is read, on an I/O thread (so it must
    // not block): true when it has answered a refusal. Its body is then never read, and
    // the connection closes after the answer. None: every request is read whole.
    std::function<bool(httpResponse&, const httpRequest&, const routeMatch&)> refuseBeforeBody = {};
    // Called as each connection's session is set up, within that connection's guard; a
    // test makes it throw to stand for a set-up that fails (memory or threads short).
    std::function<void()> settingUp = {};
};

struct limits {
    std::chrono::milliseconds headerTimeout{10000};  // from the request's first byte
    std::chrono::milliseconds requestTimeout{30000}; // headers and body, from the first byte
    std::chrono::milliseconds idleTimeout{30000};    // a kept-alive connection between requests
    std::chrono::milliseconds writeTimeout{30000};   // a write that makes no progress
    std::size_t bodyLimit = 4096;                    // bytes of a body the handler sees
    std::size_t framingLimit = 8192;                 // chunk framing and trailers beyond the body
    std::size_t bufferLimit = 16384;                 // bytes read ahead of the parser
    // Changes that wait for a save in flight are saved together in the next one, each
    // waiting on a thread of its own; with too few, they queue here one by one instead.
    std::size_t blockingThreads = 16;
};

class httpServer {
public:
    ~httpServer();
    // Binds the port (a decimal number) on every local address; fails when it is taken.
    static result<std::unique_ptr<httpServer>> listen(const std::string& port);
    // Serves for the program's life; a listening socket that breaks is opened again.
    // Returns only when serving itself cannot go on.
    error serve(routes r, limits l = {});

private:
    httpServer();
    struct impl;
    std::unique_ptr<impl> impl_;
};

// True when a copy of this program answers "quillmere" on http://127.0.0.1:PORT/ping
// within two seconds.
bool alreadyRunning(const std::string& port);

} // namespace quillmere::server
