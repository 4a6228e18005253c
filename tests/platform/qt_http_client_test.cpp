#include "platform/qt/qt_http_client.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

using namespace morvane;

namespace {

// A loopback HTTP server on its own thread: one answer per path, the request headers kept.
class LoopbackServer {
public:
    LoopbackServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(fd_, 8);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::string lastRequest() {
        std::scoped_lock lock(mutex_);
        return last_;
    }

private:
    void serve() {
        while (!stopping_) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::read(c, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            // A connection closed before a whole request (Qt may open one it then leaves unused) gets nothing.
            if (!request.starts_with("GET ") || request.find("\r\n\r\n") == std::string::npos) {
                ::close(c);
                continue;
            }
            {
                std::scoped_lock lock(mutex_);
                last_ = request;
            }
            auto path = request.substr(4, request.find(' ', 4) - 4);
            auto send = [c](const std::string& s) { ::send(c, s.data(), s.size(), MSG_NOSIGNAL); };
            if (path == "/ok") send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
            else if (path == "/missing") send("HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno");
            else if (path == "/announced-big")
                send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n" + std::string(100000, 'x'));
            else if (path == "/streamed-big") {
                send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
                for (int i = 0; i < 50 && !stopping_; ++i) send(std::string(1000, 'x'));
            } else if (path == "/stalled") {
                // The rest never comes: only the client's deadline ends this transfer, by closing it.
                send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nab");
                for (char byte; !stopping_;) {
                    pollfd p{c, POLLIN, 0};
                    if (::poll(&p, 1, 50) > 0 && ::read(c, &byte, 1) <= 0) break;
                }
            }
            ::close(c);
        }
    }
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::string last_;
    std::thread thread_;
};

}  // namespace

TEST(QtHttpClientTest, AnswersWithinTheDeadlineAndTheSizeLimit) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    LoopbackServer server;
    QtHttpClient client;

    auto fetch = [&](const std::string& path, double timeout = 5, std::size_t limit = 1000) {
        HttpRequest request;
        request.url = server.url(path);
        request.headers["User-Agent"] = "Morvane/1.2 (Linux)";
        request.timeout = timeout;
        request.maximumBodySize = limit;
        std::optional<HttpResponse> response;
        QEventLoop loop;
        client.get(request, [&](HttpResponse r) {
            response = std::move(r);
            loop.quit();
        });
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);  // a hang fails instead of blocking
        if (!response) loop.exec();
        return response.value_or(HttpResponse{false, 0, {}, "no answer at all"});
    };

    auto ok = fetch("/ok");
    EXPECT_TRUE(ok.received);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "hello");
    EXPECT_NE(server.lastRequest().find("User-Agent: Morvane/1.2 (Linux)\r\n"), std::string::npos);

    auto missing = fetch("/missing");
    EXPECT_TRUE(missing.received);
    EXPECT_EQ(missing.status, 404);

    for (const char* path : {"/announced-big", "/streamed-big"}) {
        SCOPED_TRACE(path);
        auto big = fetch(path);
        EXPECT_FALSE(big.received);
        EXPECT_EQ(big.error, "body too large");
    }

    // The server holds a stalled transfer open until the client gives up: an answer at all is the deadline's.
    auto stalled = fetch("/stalled", 0.3);
    EXPECT_FALSE(stalled.received);
    EXPECT_NE(stalled.error, "no answer at all");
}
