#include "server/http_server.hpp"

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "http/http_text.hpp"
#include "platform/listen_socket.hpp"
#include "platform/system.hpp"
#include "services/log.hpp"

namespace quillmere::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
using std::chrono::steady_clock;
constexpr auto noThrow = asio::as_tuple(use_awaitable);

// A few threads are enough for a home network; more would only cost memory, and more
// than the CPUs the process may use would only take turns on them.
size_t ioThreadCount() { return std::clamp<size_t>(sys::allowedCpuCount(), 1, 4); }

struct httpServer::impl {
    std::vector<std::unique_ptr<asio::io_context>> loops;
    std::optional<tcp::acceptor> acceptorStore;
    tcp::acceptor& acceptor;
    tcp::endpoint endpoint; // what the acceptor is bound to, to open it again

    impl() : loops(makeLoops()), acceptor(acceptorStore.emplace(*loops[0])) {}
    static std::vector<std::unique_ptr<asio::io_context>> makeLoops() {
        std::vector<std::unique_ptr<asio::io_context>> loops;
        for (size_t i = 0; i < ioThreadCount(); ++i) loops.push_back(std::make_unique<asio::io_context>(1));
        return loops;
    }
};

httpServer::httpServer() : impl_(std::make_unique<impl>()) {}
httpServer::~httpServer() = default;

namespace {

error listenError(const std::string& port, const std::string& what) {
    return error::make("listen tcp :" + port + ": " + what);
}

error openAcceptor(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
    boost::system::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (ec) return error::make("socket: " + ec.message());
    if (endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
    if (error err = sockets::prepareListening(acceptor.native_handle())) return err;
    acceptor.bind(endpoint, ec);
    if (ec) return error::make("bind: " + ec.message());
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return error::make("listen: " + ec.message());
    return {};
}

// An IPv4 client on the dual-stack socket arrives IPv4-mapped; it is named in its plain
// dotted form so that it is one client whichever way it arrives.
peerAddress peerOf(const tcp::endpoint& peer) {
    auto address = peer.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return {address.to_string(), peer.port()};
}

// A request whose framing outgrows what one request may take.
bool tooLarge(const boost::system::error_code& ec) {
    return ec == http::error::buffer_overflow || ec == http::error::header_limit || ec == http::error::body_limit;
}

// A body's framing is either a Content-Length or Transfer-Encoding of exactly "chunked"
// in HTTP/1.1. Anything else (another or a doubled coding, both headers, chunking in
// HTTP/1.0) is read differently by different parsers, and a proxy or client that reads
// it otherwise would see this server's next request where it saw a body.
bool plainFraming(const http::request_parser<http::string_body>::value_type& header) {
    size_t codings = 0;
    bool onlyChunked = true;
    for (const auto& field : header) {
        if (!beast::iequals(field.name_string(), "Transfer-Encoding")) continue;
        std::string_view rest = field.value();
        for (;;) {
            auto comma = rest.find(',');
            std::string_view token = rest.substr(0, comma);
            while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
            while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
            ++codings;
            if (!beast::iequals(token, "chunked")) onlyChunked = false;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    if (codings == 0) return true;
    return codings == 1 && onlyChunked && header.version() >= 11 &&
           header.find(http::field::content_length) == header.end();
}

// One formatted Date header per second and thread.
std::string_view dateHeader() {
    thread_local std::chrono::sys_seconds shown{};
    thread_local std::string line;
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    if (now != shown || line.empty()) {
        shown = now;
        line = "Date: " + httpDate(now) + "\r\n";
    }
    return line;
}

class session {
public:
    session(tcp::socket socket, const routes& r, const limits& l, asio::thread_pool& blocking)
        : stream_(std::move(socket)), buffer_(l.bufferLimit), routes_(r), limits_(l), blocking_(blocking) {
        if (routes_.settingUp) routes_.settingUp();
    }

    awaitable<void> run() {
        boost::system::error_code ec;
        auto remote = stream_.socket().remote_endpoint(ec);
        if (ec) co_return;
        peer_ = peerOf(remote);
        // One connection's failure, whatever it is, must never end the server.
        try {
            for (bool first = true;; first = false) {
                if (!first && buffer_.size() == 0 && !(co_await waitForNextRequest())) break;
                if (!(co_await readRequest())) break;
                co_await respond();
                if (!(co_await writeResponse()) || !keepAlive_) break;
            }
            stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
            if (drainOnClose_) co_await drain();
        } catch (const std::exception& e) {
            logf("connection from %s port %d failed: %s", peer_.address, int(peer_.port), e.what());
        }
        stream_.close();
    }

private:
    // A client still sending when the connection closes would get a reset that can
    // destroy the answer before it reads it; so take what it sends, for a short while.
    awaitable<void> drain() {
        stream_.expires_after(std::chrono::seconds(2));
        char sink[4096];
        for (;;) {
            auto [ec, n] = co_await stream_.async_read_some(asio::buffer(sink), noThrow);
            if (ec) break;
        }
    }

    // What the HTTP layer answers by itself to a request it cannot take, then closes.
    awaitable<void> refuse(std::string_view statusLine) {
        std::string text = "HTTP/1.1 " + std::string(statusLine) +
                           "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" +
                           std::string(statusLine);
        stream_.expires_after(std::chrono::seconds(5));
        co_await asio::async_write(stream_, asio::buffer(text), noThrow);
        drainOnClose_ = true;
    }

    // A kept-alive connection waits this long for the first byte of its next request.
    awaitable<bool> waitForNextRequest() {
        stream_.expires_after(limits_.idleTimeout);
        auto [ec, n] =
            co_await stream_.async_read_some(buffer_.prepare(std::min<size_t>(4096, buffer_.max_size())), noThrow);
        if (ec) co_return false;
        buffer_.commit(n);
        co_return true;
    }

    // Reads one request into request_; false when the connection is to close (a refusal,
    // if any, has been sent).
    awaitable<bool> readRequest() {
        // Both deadlines count from the first byte, so that the whole-request limit is
        // the same however long the headers took.
        const auto started = steady_clock::now();
        http::request_parser<http::string_body> parser;
        parser.body_limit(boost::none);
        stream_.expires_at(started + limits_.headerTimeout);
        auto [ec, ignored] = co_await http::async_read_header(stream_, buffer_, parser, noThrow);
        if (tooLarge(ec)) {
            co_await refuse("431 Request Header Fields Too Large");
            co_return false;
        }
        if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == asio::error::eof ||
            ec == asio::error::connection_reset || ec == asio::error::operation_aborted) {
            co_return false;
        }
        if (ec) {
            co_await refuse("400 Bad Request");
            co_return false;
        }
        auto& header = parser.get();
        httpRequest& request = request_;
        request.method.assign(header.method_string());
        request.peer = peer_;
        request.host.clear();
        request.headers.clear();
        size_t hosts = 0;
        for (const auto& field : header) {
            request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
            if (beast::iequals(field.name_string(), "Host")) {
                if (hosts++ == 0) request.host.assign(field.value());
            }
        }
        auto path = decodePath(header.target());
        if (!path || hosts > 1 || (hosts == 0 && header.version() >= 11) || !plainFraming(header)) {
            co_await refuse("400 Bad Request");
            co_return false;
        }
        request.path = std::move(*path);
        const std::string_view target = header.target();
        const size_t query = target.find('?');
        request.query.assign(query == std::string_view::npos ? std::string_view() : target.substr(query + 1));
        version_ = header.version();
        keepAlive_ = header.keep_alive();
        match_ = routes_.find ? routes_.find(request) : routeMatch{};
        bodyLimit_ = std::max(limits_.bodyLimit, match_.bodyLimit);

        response_ = {};
        request.body.clear();
        answered_ = false;
        if (routes_.refuseBeforeBody && routes_.refuseBeforeBody(response_, request, match_)) {
            // The body, if any, is left unread: the connection closes after the answer.
            answered_ = true;
            if (!parser.is_done()) {
                keepAlive_ = false;
                drainOnClose_ = true;
            }
            co_return true;
        }
        if (!parser.is_done()) {
            if (!(co_await readBody(parser, started))) co_return false;
        }
        request.body = std::move(parser.get().body());
        if (request.body.size() > bodyLimit_) request.body.resize(bodyLimit_);
        co_return true;
    }

    awaitable<bool> readBody(http::request_parser<http::string_body>& parser, steady_clock::time_point started) {
        if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
            static const char continueLine[] = "HTTP/1.1 100 Continue\r\n\r\n";
            stream_.expires_at(started + limits_.requestTimeout);
            auto [wec, wn] =
                co_await asio::async_write(stream_, asio::buffer(continueLine, sizeof continueLine - 1), noThrow);
            if (wec) co_return false;
        }
        // The stream's own deadline would close the socket; a late body still gets
        // its answer, so the deadline here only stops the reading.
        stream_.expires_never();
        auto reading = std::make_shared<bool>(true);
        asio::steady_timer deadline(stream_.get_executor(), started + limits_.requestTimeout);
        deadline.async_wait([this, reading](boost::system::error_code ec) {
            boost::system::error_code ignored;
            if (!ec && *reading) stream_.socket().cancel(ignored);
        });
        // The body's raw bytes are counted too, so that chunk framing and trailers,
        // which the body limit does not see, cannot grow without end.
        const size_t rawLimit = bodyLimit_ + limits_.framingLimit;
        size_t raw = 0;
        bool refused = false, gone = false;
        while (!parser.is_done() && parser.get().body().size() < bodyLimit_) {
            auto [rec, rn] = co_await http::async_read_some(stream_, buffer_, parser, noThrow);
            raw += rn;
            // Counted whether or not the body is complete, since a whole oversized
            // trailer can arrive in the read that ends it.
            const size_t body = parser.get().body().size();
            if (tooLarge(rec) || (!rec && raw > rawLimit && body < bodyLimit_) ||
                (!rec && raw > body && raw - body > limits_.framingLimit)) {
                refused = true;
                break;
            }
            if (!rec) continue;
            // Only the request deadline leaves a partial body to answer; a body cut off
            // by the peer's end of sending, or broken framing, is refused and never
            // handed on (a peer that only shut its sending side still reads the 400),
            // and a peer that reset the connection gets nothing.
            if (rec == asio::error::operation_aborted) break;
            if (rec == asio::error::connection_reset) gone = true;
            else refused = true;
            break;
        }
        *reading = false;
        deadline.cancel();
        if (refused) {
            co_await refuse("400 Bad Request");
            co_return false;
        }
        if (gone) co_return false;
        // A body left unread cannot be skipped on this connection: answer, then close.
        if (!parser.is_done()) {
            keepAlive_ = false;
            drainOnClose_ = true;
        }
        co_return true;
    }

    // Runs the handler: on this thread when the request cannot block, else on the
    // blocking pool, so that a slow save never holds up another connection.
    awaitable<void> respond() {
        if (answered_) co_return;
        if (match_.mayBlock) {
            co_await asio::co_spawn(
                blocking_,
                [this]() -> awaitable<void> {
                    handle();
                    co_return;
                },
                use_awaitable);
        } else {
            handle();
        }
        // A large body is done with once answered; an idle connection must not hold it.
        if (request_.body.capacity() > limits_.bodyLimit) std::string().swap(request_.body);
    }

    void handle() {
        try {
            routes_.respond(response_, request_, match_);
        } catch (const std::exception& e) {
            logf("request %s %s failed: %s", request_.method, request_.path, e.what());
            response_ = {};
            response_.status = 500;
            response_.setHeader("Content-Type", "text/plain");
            response_.body = "Internal Server Error";
        }
    }

    // Writes the answer; a write that makes no progress for the write deadline closes the
    // connection, so that a client that never reads cannot hold it.
    awaitable<bool> writeResponse() {
        const std::string_view body = response_.content();
        const bool headOnly = request_.method == "HEAD";
        head_.clear();
        head_ += version_ == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
        head_ += std::to_string(response_.status);
        head_ += ' ';
        head_ += http::obsolete_reason(static_cast<http::status>(response_.status));
        head_ += "\r\n";
        for (const auto& [name, value] : response_.headers) {
            head_ += name;
            head_ += ": ";
            head_ += value;
            head_ += "\r\n";
        }
        head_ += dateHeader();
        head_ += "Content-Length: ";
        head_ += std::to_string(body.size());
        head_ += "\r\n";
        if (version_ == 10 && keepAlive_) head_ += "Connection: keep-alive\r\n";
        if (version_ != 10 && !keepAlive_) head_ += "Connection: close\r\n";
        head_ += "\r\n";

        std::array<asio::const_buffer, 2> parts{asio::buffer(head_),
                                                asio::buffer(headOnly ? std::string_view() : body)};
        beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(parts);
        while (beast::buffer_bytes(rest) > 0) {
            stream_.expires_after(limits_.writeTimeout);
            auto [ec, n] = co_await stream_.async_write_some(rest, noThrow);
            if (ec) co_return false;
            rest.consume(n);
        }
        stream_.expires_never();
        response_ = {}; // lets go of a shared body as soon as it is sent
        co_return true;
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    const routes& routes_;
    const limits& limits_;
    asio::thread_pool& blocking_;
    peerAddress peer_;
    httpRequest request_; // kept between requests so that its buffers are reused
    routeMatch match_;    // of request_
    httpResponse response_;
    std::string head_;
    unsigned version_ = 11;
    bool keepAlive_ = false;
    bool drainOnClose_ = false;
    bool answered_ = false;     // refused before its body was read
    std::size_t bodyLimit_ = 0; // of the request being read
};

// The allocator keeps what a burst of connections freed; once the last one has gone,
// hand it back, at most once a second.
class idleTrim {
public:
    void opened() { open_.fetch_add(1, std::memory_order_relaxed); }
    void closed() {
        if (open_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        const int64_t now =
            std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now().time_since_epoch()).count();
        int64_t last = lastTrim_.load(std::memory_order_relaxed);
        if (now - last < 1000 || !lastTrim_.compare_exchange_strong(last, now)) return;
        sys::releaseFreeMemory();
    }

private:
    std::atomic<int64_t> open_{0};
    std::atomic<int64_t> lastTrim_{0};
};

// An accept() error that says the listening socket itself is no good; every other one
// (out of handles, a network error pending on the new connection) passes.
bool brokenListener(const boost::system::error_code& ec) {
    return ec == asio::error::bad_descriptor || ec == asio::error::not_socket || ec == asio::error::invalid_argument ||
           ec == asio::error::fault;
}

// A log line written when memory may be short: if the writing fails, so be it.
template <typename... Args>
void logQuietly(std::string_view format, const Args&... args) {
    try {
        logf(format, args...);
    } catch (...) {
    }
}

// Counts a connection from its coroutine's start to its frame's end, however that ends
// (a handler that throws destroys the frame without completing it).
class openConnection {
public:
    explicit openConnection(idleTrim& trim) : trim_(trim) { trim_.opened(); }
    ~openConnection() { trim_.closed(); }
    openConnection(const openConnection&) = delete;
    openConnection& operator=(const openConnection&) = delete;

private:
    idleTrim& trim_;
};

// One connection's life. The session is built here, inside the coroutine, so that a
// failure to set it up (out of memory, or of threads for its timers) costs this
// connection alone; the socket closes as the frame unwinds.
awaitable<void> serveConnection(tcp::socket socket, const routes& r, const limits& l, asio::thread_pool& blocking,
                                idleTrim& trim) {
    openConnection counted(trim);
    std::optional<session> s;
    try {
        s.emplace(std::move(socket), r, l, blocking);
    } catch (const std::exception& e) {
        logf("a connection could not be set up: %s", e.what());
        co_return;
    }
    co_await s->run();
}

// Accepts on the first I/O thread and hands each connection to the threads in turn; a
// connection stays on its thread for its whole life, so its coroutine needs no lock.
awaitable<error> acceptLoop(tcp::acceptor& acceptor, const tcp::endpoint& endpoint,
                            std::vector<std::unique_ptr<asio::io_context>>& loops, const routes& r, const limits& l,
                            asio::thread_pool& blocking, idleTrim& trim, bool restarted, std::function<void()> lost) {
    // However this frame ends (an exception, or destroyed by a handler that threw out of
    // run() while it waited), accepting is started again.
    struct whenLost {
        std::function<void()> f;
        ~whenLost() {
            try {
                f();
            } catch (...) {
            }
        }
    } guard{std::move(lost)};
    auto executor = co_await asio::this_coro::executor;
    if (restarted) {
        // A failure that repeats (memory still short) must not spin the thread.
        asio::steady_timer pause(executor, std::chrono::milliseconds(100));
        co_await pause.async_wait(noThrow);
    }
    auto backoff = std::chrono::milliseconds(5);
    size_t next = 0;
    bool reopenLogged = false;
    for (;;) {
        // Anything thrown while accepting or handing on one connection (memory short)
        // costs that connection: its socket closes as it goes out of scope.
        bool failed = false;
        try {
            asio::io_context& loop = *loops[next];
            auto [ec, socket] = co_await acceptor.async_accept(loop, noThrow);
            if (ec && brokenListener(ec)) {
                // Opened again on the same port; until that works, tried again with the back-off.
                boost::system::error_code ignored;
                acceptor.close(ignored);
                if (error err = openAcceptor(acceptor, endpoint)) {
                    if (!reopenLogged)
                        logQuietly("the listening socket failed (%s); opening it again failed: %v", ec.message(), err);
                    reopenLogged = true;
                    acceptor.close(ignored);
                } else {
                    logQuietly("the listening socket failed (%s); it was opened again", ec.message());
                    reopenLogged = false;
                }
                failed = true;
            } else if (ec) {
                failed = true; // out of file handles, a network error pending, and the like
            } else {
                backoff = std::chrono::milliseconds(5);
                next = (next + 1) % loops.size();
                boost::system::error_code ignored;
                socket.set_option(tcp::no_delay(true), ignored);
                asio::co_spawn(loop, serveConnection(std::move(socket), r, l, blocking, trim),
                               [](std::exception_ptr e) {
                                   // run() catches what a request throws; this is the last guard.
                                   if (e) logQuietly("a connection stopped unexpectedly");
                               });
            }
        } catch (const std::exception& e) {
            failed = true;
            logQuietly("a connection could not be set up: %s", e.what());
        }
        if (!failed) continue;
        // Wait a little and go on serving (without the pause, if even that fails).
        try {
            asio::steady_timer pause(executor, backoff);
            co_await pause.async_wait(noThrow);
        } catch (const std::exception&) {
        }
        backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
    }
}

// Runs a loop until it is stopped. What a handler throws out of run() (an allocation
// inside a read operation) has cost the connections it touched as it unwound; the loop
// runs on, which Asio allows without a restart().
void runLoop(asio::io_context& loop) {
    for (;;) {
        try {
            loop.run();
            return;
        } catch (const std::exception& e) {
            logQuietly("an I/O thread recovered from: %s", e.what());
        } catch (...) {
            logQuietly("an I/O thread recovered from an unknown failure");
        }
    }
}

} // namespace

result<std::unique_ptr<httpServer>> httpServer::listen(const std::string& port) {
    auto number = parsePort(port);
    if (!number) return {.err = listenError(port, "unknown port")};
    std::unique_ptr<httpServer> server(new httpServer());
    tcp::acceptor& acceptor = server->impl_->acceptor;
    tcp::endpoint& endpoint = server->impl_->endpoint;
    endpoint = tcp::endpoint(asio::ip::address_v6::any(), *number);
    error err = openAcceptor(acceptor, endpoint);
    if (err) {
        boost::system::error_code ignored;
        acceptor.close(ignored);
        // Only a system without IPv6 falls back; a taken port is a failure either way.
        boost::system::error_code probe;
        tcp::socket v6(*server->impl_->loops[0]);
        v6.open(tcp::v6(), probe);
        if (!probe) return {.err = listenError(port, err.message())};
        endpoint = tcp::endpoint(asio::ip::address_v4::any(), *number);
        if (error v4 = openAcceptor(acceptor, endpoint)) return {.err = listenError(port, v4.message())};
    }
    return {std::move(server)};
}

error httpServer::serve(routes r, limits l) {
    asio::thread_pool blocking(l.blockingThreads);
    idleTrim trim;
    auto& loops = impl_->loops;
    error result;
    // Each loop's timer machinery is set up now (on Windows it starts a thread per loop),
    // so that running out of threads is a start-up failure, not a connection's.
    try {
        for (auto& loop : loops) asio::steady_timer warm(*loop);
    } catch (const std::exception& e) {
        return error::make(std::string("starting the I/O threads: ") + e.what());
    }
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;
    for (auto& loop : loops) keepRunning.push_back(asio::make_work_guard(*loop));
    // Only the listening socket's own failure ends serving; anything thrown out of the
    // accept loop (an allocation, a log line) restarts it.
    std::function<void(bool)> startAccepting;
    auto acceptAgain = [&] {
        asio::post(*loops[0], [&] {
            logQuietly("accepting failed unexpectedly; accepting again");
            // Memory may still be short: this thread waits for it rather than give up
            // serving, or spin.
            for (;;) {
                try {
                    startAccepting(true);
                    return;
                } catch (const std::exception&) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }
        });
    };
    startAccepting = [&](bool restarted) {
        asio::co_spawn(
            *loops[0],
            acceptLoop(impl_->acceptor, impl_->endpoint, loops, r, l, blocking, trim, restarted, acceptAgain),
            [&](std::exception_ptr e, error err) {
                // A failure: the loop's frame has started accepting again as it ended.
                if (e) return;
                result = err;
                for (auto& loop : loops) loop->stop();
            });
    };
    startAccepting(false);
    std::vector<std::thread> threads;
    for (size_t i = 1; i < loops.size(); ++i) threads.emplace_back([&loop = *loops[i]] { runLoop(loop); });
    runLoop(*loops[0]);
    for (auto& t : threads) t.join();
    blocking.stop();
    blocking.join();
    return result;
}

bool alreadyRunning(const std::string& port) {
    auto number = parsePort(port);
    if (!number) return false;
    asio::io_context io;
    bool answered = false;
    asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
            beast::tcp_stream stream(io);
            stream.expires_after(std::chrono::seconds(2));
            auto [cec] =
                co_await stream.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), *number), noThrow);
            if (cec) co_return;
            http::request<http::empty_body> req{http::verb::get, "/ping", 11};
            req.set(http::field::host, "127.0.0.1:" + port);
            req.set(http::field::connection, "close");
            auto [wec, wn] = co_await http::async_write(stream, req, noThrow);
            if (wec) co_return;
            beast::flat_buffer buffer;
            http::response_parser<http::string_body> parser;
            parser.body_limit(boost::none);
            auto [hec, hn] = co_await http::async_read_header(stream, buffer, parser, noThrow);
            if (hec) co_return;
            // At most 32 bytes of the body are looked at; a read error ends the reading.
            while (!parser.is_done() && parser.get().body().size() < 32) {
                auto [rec, rn] = co_await http::async_read_some(stream, buffer, parser, noThrow);
                if (rec) break;
            }
            std::string body = parser.get().body().substr(0, 32);
            answered = body == "quillmere";
        },
        asio::detached);
    io.run();
    return answered;
}

} // namespace quillmere::server
