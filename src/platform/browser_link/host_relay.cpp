#include "platform/browser_link/host_relay.h"

#include "platform/browser_link/extension_identity.h"
#include "platform/browser_link/link_protocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace morvane::browser_link {

bool startedForOurExtension(const std::vector<std::string>& arguments) {
    if (!arguments.empty() && arguments[0] == chromiumExtensionOrigin) return true;
    return arguments.size() >= 2 && arguments[1] == firefoxExtensionID;
}

namespace {

void note(const std::string& text) { std::fprintf(stderr, "%s: %s\n", hostProgram, text.c_str()); }

// The application's socket, connected without waiting: -1 when nothing answers there now (nothing listens, or
// what listens has let connections pile up unaccepted).
int connectTo(const std::filesystem::path& path) {
    if (!isPrivateFolder(path.parent_path())) return -1;  // not the application's: it makes its folder private
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What may wait for the application to read it: a few of the largest messages a browser sends.
constexpr std::size_t kMostWaitingForApp = 8 * maximumIncoming;

// Writes all of `bytes` to the browser, which reads its host's output as it comes.
bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads what is there: the byte count, 0 at the end of the stream, -1 on an error.
ssize_t readSome(int fd, std::string& buffer) {
    buffer.resize(64 * 1024);
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return n;
    }
}

// Tells the browser what the application's record says holds while it is away (`afterQuit`: only what a
// promise that refuses Quit names), in "away" parts that each fit a message: the record is checked whole first,
// so that the browser hears all of a record or that it could not be read. False when the browser went.
bool tellAway(int out, const std::filesystem::path& record, bool afterQuit) {
    const AppCommand unread{.kind = AppCommand::away, .recordUnread = true};
    const FileRead read = readAwayRecordFile(record);
    if (!read.ok() || !readAwayRecord(read.text, {.afterQuit = afterQuit})) {
        note("the application's record of what holds while it is away could not be read" +
             (read.problem.empty() ? std::string() : ": " + read.problem));
        return writeAll(out, frame(encode(unread)));
    }
    // Parts well under the 1 MiB a browser takes from its host in one message.
    constexpr std::size_t kPartBytes = 800 * 1024;
    AppCommand part{.kind = AppCommand::away};
    std::int64_t groups = 0;
    std::size_t bytes = 0;
    bool sent = true;
    auto send = [&](bool more) {
        part.more = more;
        sent = sent && writeAll(out, frame(encode(part)));
        part.blocked.clear();
        part.allowed.reset();
        bytes = 0;
    };
    AwayRecordReader reader;
    reader.afterQuit = afterQuit;
    reader.group = [&](std::int64_t quit, std::int64_t kill) {
        if (part.group) send(true);
        part.group = groups++;
        part.afterQuit = quit;
        part.afterKill = kill;
    };
    reader.lane = [&] { part.allowed.emplace(); };
    reader.domain = [&](const std::string& domain, bool allowed) {
        const std::size_t listed = allowed ? (part.allowed ? part.allowed->size() : 0) : part.blocked.size();
        if (bytes + domain.size() + 3 > kPartBytes || listed >= maximumFrameDomains) {
            const bool lane = part.allowed.has_value();
            send(true);
            if (lane) part.allowed.emplace();  // the lane goes on in the next part
        }
        if (allowed && !part.allowed) part.allowed.emplace();
        (allowed ? *part.allowed : part.blocked).push_back(domain);
        bytes += domain.size() + 3;
    };
    readAwayRecord(read.text, reader);  // checked above: read whole
    send(false);
    return sent;
}

}  // namespace

int runHost(int in, int out, const HostSettings& settings) {
    FrameReader fromBrowser(maximumIncoming);
    FrameReader fromApp(maximumOutgoing);
    int app = connectTo(settings.socket);
    // Nothing answers: an application that quit took its socket away, one killed or crashed left it.
    if (app < 0 && !tellAway(out, settings.awayRecord, !socketRemains(settings.socket))) return 0;  // the browser went
    std::string buffer;
    std::vector<std::string> frames;
    // What waits for the application to read it: the host never waits on the application, so that it hears
    // at once when its browser goes.
    std::string toApp;
    auto closeApp = [&app, &toApp] {
        if (app >= 0) ::close(app);
        app = -1;
        toApp.clear();
    };
    // Hands the application what it takes now; false when it went.
    auto flushApp = [&] {
        while (!toApp.empty()) {
            ssize_t n = ::send(app, toApp.data(), toApp.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            if (n <= 0) return false;
            toApp.erase(0, static_cast<std::size_t>(n));
        }
        return true;
    };

    // A ping relayed to the application is answered at once. Whatever holds the socket and leaves pings
    // unanswered (a program that listened in the application's place while it was away) is left, as an
    // application that went: the browser starts the host again, which then finds the application.
    using Clock = std::chrono::steady_clock;
    // When the oldest ping still unanswered was relayed; the epoch while none waits.
    Clock::time_point unanswered{};
    const auto answerWithin = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(settings.answerWithin));

    for (;;) {
        pollfd fds[2] = {{in, POLLIN, 0}, {app, static_cast<short>(POLLIN | (toApp.empty() ? 0 : POLLOUT)), 0}};
        int timeout = app < 0 ? static_cast<int>(settings.reconnectInterval * 1000) : -1;
        if (app >= 0 && unanswered != Clock::time_point{}) {
            const auto left = unanswered + answerWithin - Clock::now();
            if (left <= Clock::duration::zero()) {
                note("the application's socket does not answer; left");
                closeApp();
                return 0;
            }
            timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        }
        int ready = ::poll(fds, app < 0 ? 1 : 2, timeout);
        if (ready < 0 && errno != EINTR) {
            closeApp();
            return 0;
        }
        if (app < 0) {
            app = connectTo(settings.socket);
            if (app >= 0) fromApp = FrameReader(maximumOutgoing);
        }

        if (fds[0].revents) {
            ssize_t n = readSome(in, buffer);
            if (n <= 0) {  // the browser closed the channel: it quit, or the extension let go
                closeApp();
                return 0;
            }
            frames.clear();
            if (!fromBrowser.feed(buffer, frames)) {
                note("a message from the browser is over the size limit");
                closeApp();
                return 1;
            }
            for (auto& payload : frames) {
                std::string why;
                auto message = parseExtensionMessage(payload, &why);
                if (!message) {
                    note("dropped a message from the browser: " + why);
                    continue;
                }
                if (app < 0) continue;
                toApp += frame(encode(*message));
                if (message->kind == ExtensionMessage::Kind::ping && unanswered == Clock::time_point{})
                    unanswered = Clock::now();
            }
            // An application that lets several full messages wait unread has stopped, or is not one.
            if (app >= 0 && toApp.size() > kMostWaitingForApp) {
                note("the application does not take what the browser says; left");
                closeApp();
                return 0;
            }
            if (app >= 0 && !flushApp()) {
                closeApp();
                return 0;  // the application went away
            }
        }

        if (app >= 0 && fds[1].revents & POLLOUT && !flushApp()) {
            closeApp();
            return 0;  // the application went away
        }
        if (app >= 0 && fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = readSome(app, buffer);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n <= 0) {
                closeApp();
                return 0;
            }
            unanswered = {};
            frames.clear();
            if (!fromApp.feed(buffer, frames)) {
                note("a message from the application is over the size limit");
                closeApp();
                return 0;
            }
            for (auto& payload : frames) {
                std::string why;
                auto command = parseAppCommand(payload, &why);
                if (!command) {
                    note("dropped a message from the application: " + why);
                    continue;
                }
                if (!writeAll(out, frame(encode(*command)))) {
                    closeApp();
                    return 0;
                }
            }
        }
    }
}

}  // namespace morvane::browser_link
