#include "platform/browser_link/host_relay.h"

#include "platform/browser_link/extension_identity.h"
#include "platform/browser_link/link_protocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace morvane::browser_link {

bool startedForOurExtension(const std::vector<std::string>& arguments) {
    if (!arguments.empty() && arguments[0] == chromiumExtensionOrigin) return true;
    return arguments.size() >= 2 && arguments[1] == firefoxExtensionID;
}

namespace {

void note(const std::string& text) { std::fprintf(stderr, "%s: %s\n", hostProgram, text.c_str()); }

int connectTo(const std::filesystem::path& path) {
    if (!isPrivateFolder(path.parent_path())) return -1;  // not the application's: it makes its folder private
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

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

// Tells the browser what the application's record says holds while it is away, in "away" parts that each fit
// a message: the record is checked whole first (a line at a time), so that the browser hears all of a record
// or that it could not be read. False when the browser went.
bool tellAway(int out, const std::filesystem::path& record) {
    const AppCommand unread{.kind = AppCommand::away, .recordUnread = true};
    std::ifstream in(record, std::ios::binary);
    std::error_code ec;
    const auto size = std::filesystem::file_size(record, ec);
    if (!in || ec || size > maximumAwayRecord || !readAwayRecord(in, {})) {
        note("the application's record of what holds while it is away could not be read");
        return writeAll(out, frame(encode(unread)));
    }
    in.clear();
    in.seekg(0);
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
    reader.group = [&](std::int64_t afterQuit, std::int64_t afterKill) {
        if (part.group) send(true);
        part.group = groups++;
        part.afterQuit = afterQuit;
        part.afterKill = afterKill;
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
    // The file read is the one checked, whatever replaced it since.
    if (!readAwayRecord(in, reader)) {
        note("the application's record of what holds while it is away changed as it was read");
        return sent && writeAll(out, frame(encode(unread)));
    }
    send(false);
    return sent;
}

}  // namespace

int runHost(int in, int out, const HostSettings& settings) {
    FrameReader fromBrowser(maximumIncoming);
    FrameReader fromApp(maximumOutgoing);
    int app = connectTo(settings.socket);
    if (app < 0 && !tellAway(out, settings.awayRecord)) return 0;  // the browser went
    std::string buffer;
    std::vector<std::string> frames;
    auto closeApp = [&app] {
        if (app >= 0) ::close(app);
        app = -1;
    };

    // A ping relayed to the application is answered at once. Whatever holds the socket and leaves pings
    // unanswered (a program that listened in the application's place while it was away) is left, as an
    // application that went: the browser starts the host again, which then finds the application.
    using Clock = std::chrono::steady_clock;
    // When the oldest ping still unanswered was relayed; the epoch while none waits.
    Clock::time_point unanswered{};
    const auto answerWithin = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(settings.answerWithin));

    for (;;) {
        pollfd fds[2] = {{in, POLLIN, 0}, {app, POLLIN, 0}};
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
                if (app >= 0 && !writeAll(app, frame(encode(*message)))) {
                    closeApp();
                    return 0;  // the application went away
                }
                if (app >= 0 && message->kind == ExtensionMessage::Kind::ping && unanswered == Clock::time_point{})
                    unanswered = Clock::now();
            }
        }

        if (app >= 0 && fds[1].revents) {
            ssize_t n = readSome(app, buffer);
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
