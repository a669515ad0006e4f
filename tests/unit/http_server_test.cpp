#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "server/http_server.hpp"
#include "temp_dir.hpp"

using namespace quillmere;

namespace {

// What a client on 127.0.0.1 gets for the bytes it sends: everything until the server
// closes, or until five seconds pass (then `closed` stays false).
struct exchangeResult {
    std::string received;
    bool closed = false;
};

exchangeResult exchange(unsigned short port, std::string_view request) {
    exchangeResult out;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return out;
    timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return out;
    }
    if (!request.empty()) (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            out.received.append(buf, size_t(n));
            continue;
        }
        // A close with our request unread arrives as a reset; either way the server closed.
        out.closed = n == 0 || errno == ECONNRESET;
        break;
    }
    ::close(fd);
    return out;
}

// A server on a free port with one route; it serves for the rest of the test run, since
// nothing but its listening socket's failure ends serving.
unsigned short startServer(server::routes r) {
    std::unique_ptr<server::httpServer> srv;
    std::mt19937 random(std::random_device{}());
    unsigned short port = 0;
    for (int attempt = 0; attempt < 100 && !srv; ++attempt) {
        port = static_cast<unsigned short>(20000 + random() % 12000);
        result<std::unique_ptr<server::httpServer>> listening = server::httpServer::listen(std::to_string(port));
        if (!listening.err) srv = std::move(listening.value);
    }
    if (!srv) return 0;
    std::thread([s = srv.release(), r = std::move(r)] { s->serve(r); }).detach();
    return port;
}

TEST(httpServer, aSessionThatFailsToSetUpCostsOnlyItsConnection) {
    tempDir data;
    logInto log(data.path());
    auto setUps = std::make_shared<std::atomic<int>>(0);
    server::routes r{
        .find = {},
        .respond =
            [](httpResponse& w, const httpRequest&, const routeMatch&) {
                w.status = 200;
                w.body = "ok";
            },
        .settingUp =
            [setUps] {
                if (setUps->fetch_add(1) == 0) throw std::runtime_error("no thread for the timers");
            },
    };
    const unsigned short port = startServer(std::move(r));
    ASSERT_NE(port, 0);

    // The first connection is closed without an answer...
    exchangeResult first = exchange(port, "");
    EXPECT_TRUE(first.closed);
    EXPECT_EQ(first.received, "");

    // ...and the server goes on: the next ones are answered.
    for (int i = 0; i < 2; ++i) {
        exchangeResult next = exchange(port, "GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        EXPECT_TRUE(next.closed);
        EXPECT_TRUE(next.received.starts_with("HTTP/1.1 200 OK\r\n")) << next.received;
        EXPECT_TRUE(next.received.ends_with("\r\n\r\nok")) << next.received;
    }

    // The failure was the connection's own: logged as such, and accepting never had to be
    // started again.
    const std::string logged = data.read("log.txt");
    EXPECT_NE(logged.find("a connection could not be set up: no thread for the timers"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("accepting failed"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("stopped unexpectedly"), std::string::npos) << logged;
}

TEST(httpServer, aRequestRefusedOnItsHeadersIsAnsweredWithoutItsBodyAndNeverHandled) {
    auto handled = std::make_shared<std::atomic<int>>(0);
    server::routes r{
        .find = {},
        .respond =
            [handled](httpResponse& w, const httpRequest& q, const routeMatch&) {
                handled->fetch_add(1);
                w.body = "served " + std::to_string(q.body.size());
            },
        .refuseBeforeBody =
            [](httpResponse& w, const httpRequest& q, const routeMatch&) {
                if (q.header("X-Refuse").empty()) return false;
                w.status = 403;
                w.body = "refused";
                return true;
            },
    };
    const unsigned short port = startServer(std::move(r));
    ASSERT_NE(port, 0);

    // The body announced is never sent: only an answer made before reading it can come.
    exchangeResult refused =
        exchange(port, "POST /x HTTP/1.1\r\nHost: x\r\nX-Refuse: 1\r\nContent-Length: 100000\r\n\r\n");
    EXPECT_TRUE(refused.received.starts_with("HTTP/1.1 403 Forbidden\r\n")) << refused.received;
    EXPECT_TRUE(refused.received.ends_with("\r\nConnection: close\r\n\r\nrefused")) << refused.received;
    EXPECT_TRUE(refused.closed);
    EXPECT_EQ(handled->load(), 0);

    // Not refused: read whole and handled.
    exchangeResult served =
        exchange(port, "POST /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 3\r\n\r\nabc");
    EXPECT_TRUE(served.received.ends_with("\r\n\r\nserved 3")) << served.received;
    EXPECT_EQ(handled->load(), 1);
}

} // namespace
