#pragma once

// A loopback HTTP server on its own thread for the tests of the HTTP clients: one answer per path, the last
// whole request (head and body) kept.

#include "fakes/loopback_listener.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace morvane::test {

class LoopbackHttpServer {
public:
    LoopbackHttpServer() {
        fd_ = listenOnLoopback(8, port_);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackHttpServer() {
        // Set before the shutdown, which wakes a blocked accept(). The descriptor is closed only
        // after the join, because the thread uses it until then.
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::string lastRequest() {
        std::scoped_lock lock(mutex_);
        return last_;
    }

private:
    // The request's head and the body its Content-Length announces; empty when the connection closed first.
    static std::string readRequest(int c) {
        std::string request;
        char buffer[4096];
        std::size_t headEnd;
        while ((headEnd = request.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = ::read(c, buffer, sizeof buffer);
            if (n <= 0) return {};
            request.append(buffer, static_cast<std::size_t>(n));
        }
        // Stays 0 without a Content-Length, as in a plain GET. The line break in the searched name
        // ties it to the start of a header line, and the headEnd test keeps text in the body from
        // counting.
        std::size_t bodySize = 0;
        for (const char* name : {"\r\nContent-Length: ", "\r\ncontent-length: "})
            if (auto at = request.find(name); at != std::string::npos && at < headEnd)
                bodySize = std::strtoul(request.c_str() + at + std::char_traits<char>::length(name), nullptr, 10);
        // The 4 is the blank line that ends the head: with headEnd 60 and a length of 5 it reads
        // until 69 bytes are there.
        while (request.size() < headEnd + 4 + bodySize) {
            ssize_t n = ::read(c, buffer, sizeof buffer);
            if (n <= 0) return {};
            request.append(buffer, static_cast<std::size_t>(n));
        }
        return request;
    }

    void serve() {
        while (!stopping_) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            // A connection closed before a whole request (Qt may open one it then leaves unused) gets nothing.
            std::string request = readRequest(c);
            if (request.empty()) {
                ::close(c);
                continue;
            }
            {
                // Stored before the answer goes out, so a client that has its answer finds its
                // request in lastRequest().
                std::scoped_lock lock(mutex_);
                last_ = request;
            }
            // In "POST /echo HTTP/1.1" the spaces are at 4 and 10, so pathStart is 5 and 5
            // characters are taken.
            auto pathStart = request.find(' ') + 1;
            auto path = request.substr(pathStart, request.find(' ', pathStart) - pathStart);
            auto send = [c](const std::string& s) { ::send(c, s.data(), s.size(), MSG_NOSIGNAL); };
            if (path == "/ok") send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
            else if (path == "/missing")
                send("HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno");
            else if (path == "/echo") {
                auto body = request.substr(request.find("\r\n\r\n") + 4);
                send("HTTP/1.1 201 Created\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n\r\n" + body);
            } else if (path == "/announced-big") {
                send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n" +
                     std::string(100000, 'x'));
            } else if (path == "/streamed-big") {
                // Without a Content-Length the client learns the size only by reading: up to 50 x
                // 1000 bytes, ended by the close.
                send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
                for (int i = 0; i < 50 && !stopping_; ++i) send(std::string(1000, 'x'));
            } else if (path == "/stalled") {
                // The rest never comes: only the client's deadline ends this transfer, by closing it.
                send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nab");
                // Waits in steps of 50 ms so that stopping_ is noticed too. Bytes the client still
                // sends are dropped; a read of 0 or less means it has gone.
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

}  // namespace morvane::test
