// Whole HTTP requests through the real server and the router: the input's bytes are sent
// on a fresh loopback connection, which is then half-closed; the server must answer with
// well-formed HTTP responses (at least one for any non-empty input, exactly one for one
// whole request), close the connection within its deadlines and give back its socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz_check.hpp"
#include "http/router.hpp"
#include "server/http_server.hpp"
#include "services/characters.hpp"
#include "services/items.hpp"
#include "services/pin.hpp"
#include "services/progress.hpp"
#include "services/settings.hpp"
#include "services/update.hpp"

using namespace quillmere;
namespace http = boost::beast::http;

namespace {

unsigned short listeningPort = 0;
size_t handlesAtStart = 0;

// The start-up steps the program takes before it serves, in one place.
void startServer() {
    // The router's idea of its port stays the default so that seeds can name this PC in
    // their Host header; the socket listens wherever a port is free.
    static settings config{.port = "8787", .dataFolder = fuzz::dataFolder().string()};
    static pinGuard pins;
    pins.setPin("246810");
    static result<std::shared_ptr<const publishedItems>> chosen = loadItems(config.dataFolder);
    FUZZ_CHECK(!chosen.err, "the built-in list loads");
    static itemList items(chosen.value);
    static progressStore progress(config.dataFolder, items);
    static characterRoster characters(config.dataFolder, items, progress, nullptr);
    static updater updates("", config.dataFolder, items);
    static const routeContext live{.config = config,
                                   .pins = pins,
                                   .progress = progress,
                                   .updates = updates,
                                   .items = items,
                                   .lanIP = [] { return std::string("192.168.1.20"); },
                                   .characters = &characters};
    FUZZ_CHECK(!progress.load(), "the empty progress loads");
    FUZZ_CHECK(!characters.load(), "the characters load");
    // Below the kernel's range for outgoing ports, which this target's own connections
    // (and those of another copy running beside it) keep taking; a taken one is skipped.
    std::unique_ptr<server::httpServer> srv;
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 100 && !srv; ++attempt) {
        listeningPort = static_cast<unsigned short>(20000 + random() % 12000);
        srv = std::move(server::httpServer::listen(std::to_string(listeningPort)).value);
    }
    FUZZ_CHECK(srv, "the server listens");
    server::limits l;
    // Short deadlines, so that a request the server waits on shows up as a slow input.
    l.headerTimeout = l.requestTimeout = l.idleTimeout = l.writeTimeout = std::chrono::milliseconds(2000);
    std::thread([s = srv.release(), l] {
        s->serve({.find = findRoute,
                  .respond = [](httpResponse& w, const httpRequest& r, const routeMatch& m) { router(w, r, m, live); }},
                 l);
    }).detach();
}

size_t openHandles();
std::string exchange(std::string_view bytes, bool& ok);

// The handles a serving program holds at rest, counted once every I/O thread (they take
// connections in turn, and open their own handles on the first) and the blocking pool
// have served a request.
void countHandlesAtRest() {
    bool ok = false;
    for (int i = 0; i < 16; ++i) {
        const std::string_view warmUp = i % 2 ? "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n"
                                              : "GET /api/progress HTTP/1.1\r\nHost: x\r\nX-Pin: 246810\r\n\r\n";
        FUZZ_CHECK(exchange(warmUp, ok).starts_with("HTTP/1.1 200") && ok, "the server answers");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    handlesAtStart = openHandles();
}

// Open sockets only: the sanitizers' symbolizer opens pipes of its own mid-run.
size_t openHandles() {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        n += std::filesystem::read_symlink(entry.path(), ec).string().starts_with("socket:");
    }
    return n;
}

// A new loopback source address for every connection (all of 127/8 is this machine), so
// that the wrong-PIN lock-out of one input never shuts the API for the ones after it.
in_addr nextClientAddress() {
    static uint32_t counter = 0;
    const uint32_t n = ++counter % 0xFFFFFE + 1; // never 127.0.0.0 nor 127.255.255.255
    in_addr a{};
    a.s_addr = htonl(0x7F000000u | n);
    return a;
}

// Sends the bytes, half-closes, and reads until the server closes; "" with ok unset
// when the server does not close within the deadline.
std::string exchange(std::string_view bytes, bool& ok) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    FUZZ_CHECK(s >= 0, "a client socket");
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr = nextClientAddress();
    ::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(listeningPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    FUZZ_CHECK(::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0, "the server accepts");
    timeval wait{5, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // A reset instead of TIME_WAIT, so that long runs do not use up the ports.
    linger hard{1, 0};
    ::setsockopt(s, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    // The server may answer and close before it has read everything; that is allowed.
    for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(s, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += size_t(n);
    }
    ::shutdown(s, SHUT_WR);
    std::string answer;
    char buffer[65536];
    ok = false;
    for (;;) {
        const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
        if (n > 0) {
            answer.append(buffer, size_t(n));
            continue;
        }
        ok = n == 0 || errno == ECONNRESET;
        break;
    }
    ::close(s);
    return answer;
}

// The methods of the requests that the server's parser finds in the bytes, in order, up
// to the first it cannot read whole; one whose header it read but not its body counts,
// since the server answers it too.
std::vector<std::string> requestMethods(std::string_view bytes) {
    std::vector<std::string> methods;
    while (!bytes.empty()) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(boost::none);
        parser.eager(true);
        boost::beast::error_code ec;
        const size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
        if (parser.is_header_done()) methods.emplace_back(parser.get().method_string());
        if (ec || !parser.is_done()) break;
        bytes.remove_prefix(used);
    }
    return methods;
}

// The final (non-1xx) responses the bytes hold, or -1 when they are not a sequence of
// complete, well-formed responses. A HEAD answer announces a length but has no body, and
// only the request says which answers those are.
int countResponses(std::string_view bytes, const std::vector<std::string>& methods) {
    int count = 0;
    while (!bytes.empty()) {
        http::response_parser<http::string_body> parser;
        parser.body_limit(boost::none);
        parser.eager(true);
        if (size_t(count) < methods.size() && methods[size_t(count)] == "HEAD") parser.skip(true);
        boost::beast::error_code ec;
        size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
        if (ec && ec != http::error::need_more) return -1;
        bytes.remove_prefix(used);
        // The HTTP layer's own refusals ("400 Bad Request", "431 ...") carry their text
        // whatever the method, which a request it cannot read gives no reason to trust;
        // they have no length and close the connection, so the text runs to the close.
        if (parser.skip() && parser.is_done() && !bytes.empty() && !parser.get().has_content_length() &&
            !parser.get().keep_alive() && parser.get().result_int() >= 400)
            bytes = {};
        // An answer without a length (a refusal with "Connection: close") ends at the close.
        if (!parser.is_done()) {
            if (!parser.is_header_done()) return -1;
            parser.put_eof(ec);
            if (ec || !bytes.empty()) return -1;
        }
        if (parser.get().result_int() >= 200) ++count; // not "100 Continue"
    }
    return count;
}

// True when the bytes are exactly one complete request, as the server's parser reads it.
bool oneWholeRequest(std::string_view bytes) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    parser.eager(true);
    boost::beast::error_code ec;
    const size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec && parser.is_done() && used == bytes.size();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::dataFolder();
    fuzz::removeDataFolderAtExit();
    startServer();
    countHandlesAtRest();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    bool closed = false;
    const std::string answer = exchange(bytes, closed);
    FUZZ_CHECK(closed, "the server closes the connection within its deadlines");
    const int responses = countResponses(answer, requestMethods(bytes));
    FUZZ_CHECK(responses >= 0, "the server writes only well-formed HTTP responses");
    FUZZ_CHECK(size == 0 || responses >= 1, "a non-empty input gets an answer");
    FUZZ_CHECK(responses == 1 || !oneWholeRequest(bytes), "one request gets one answer");
    // The server closes its end just after the client sees the end of the answer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (openHandles() != handlesAtStart && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    FUZZ_CHECK(openHandles() == handlesAtStart, "the connection's socket is given back");
    return 0;
}
