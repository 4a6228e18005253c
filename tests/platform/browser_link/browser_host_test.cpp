// The native-messaging host as the browsers run it: a real process fed on its standard input, relaying to
// a socket that stands for the application.

#include "platform/browser_link/extension_identity.h"
#include "platform/browser_link/link_protocol.h"

#include "fakes/child_process.h"
#include "fakes/test_world.h"
#include "link_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>

using namespace morvane;
using namespace morvane::browser_link;
using morvane::test::readFrames;
namespace fs = std::filesystem;

namespace {

void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += std::size_t(n);
    }
}

class BrowserHostTest : public test::WorldTest {
public:
    BrowserHostTest() {
        ::signal(SIGPIPE, SIG_IGN);
        runtime = world.home() / "run";  // the world's MORVANE_HOME, which the host inherits
        fs::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);  // as the application makes it
    }
    ~BrowserHostTest() override {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        for (int fd : {toHost, hostInput, fromHost, app, listener})
            if (fd >= 0) ::close(fd);
    }

    void listen() {
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::string path = (runtime / "browser-link.sock").string();
        std::strcpy(a.sun_path, path.c_str());
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(listener, 4), 0);
    }
    // A socket left at the application's place by an application killed or crashed: nothing listens on it.
    void leaveSocket() {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, (runtime / "browser-link.sock").c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::close(fd);
    }
    // Ends the host, as its browser would, and lets go of its channels.
    void stop() {
        if (pid > 0) ::kill(pid, SIGKILL);
        if (pid > 0) exitStatus();
        for (int* fd : {&toHost, &hostInput, &fromHost})
            if (*fd >= 0) ::close(std::exchange(*fd, -1));
    }
    void acceptApp() {
        pollfd p{listener, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 60000), 1) << "the host did not connect";
        app = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }

    void start(std::vector<std::string> arguments = {chromiumExtensionOrigin}) {
        int in[2], out[2];
        ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            std::vector<char*> argv{const_cast<char*>(MORVANE_BROWSER_HOST)};
            for (auto& a : arguments) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        hostInput = in[0];  // kept, to see what the host has read
        toHost = in[1];
        fromHost = out[0];
    }
    // Whether the host has read everything written to its standard input.
    bool inputTaken() const {
        int unread = 0;
        return ::ioctl(hostInput, FIONREAD, &unread) == 0 && unread == 0;
    }
    // The exit status, or -1 when it still runs after `seconds`.
    int exitStatus(double seconds = 60) {
        int status = 0;
        if (!test::waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; },
                           std::chrono::milliseconds(static_cast<int>(seconds * 1000))))
            return -1;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    fs::path runtime;
    pid_t pid = -1;
    int toHost = -1, hostInput = -1, fromHost = -1, app = -1, listener = -1;
};

TEST_F(BrowserHostTest, PassesOnWhatIsValidAndDropsTheRest) {
    listen();
    start();
    acceptApp();
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> relayed;  // none: dropped
    } cases[] = {
        {"ping", frame(R"({"type":"ping"})"), R"({"type":"ping"})"},
        {"broken JSON", frame(R"({"type":)"), std::nullopt},
        {"unknown type", frame(R"({"type":"exec","command":"cat /etc/shadow"})"), std::nullopt},
        {"empty message", frame(""), std::nullopt},
        {"tabs, written anew",
         frame(R"({"windows":[{"id":3,"focused":true,"tabs":[{"id":4,"url":"https://a.com/","active":true,"x":1}]}],"type":"tabs"})"),
         R"({"type":"tabs","windows":[{"focused":true,"id":3,"minimized":false,"tabs":[{"active":true,"id":4,"title":"","url":"https://a.com/"}]}]})"},
        {"split over several writes", frame(R"({"type":"shown","tab":5})"), R"({"tab":5,"type":"shown"})"},
    };
    for (auto& c : cases) {
        if (std::string(c.name) == "split over several writes") {
            for (char ch : c.bytes) writeAll(toHost, std::string(1, ch));
        } else {
            writeAll(toHost, c.bytes);
        }
        // A ping after each case marks where it ends.
        writeAll(toHost, frame(R"({"type":"ping"})"));
        auto got = readFrames(app, c.relayed ? 2 : 1);
        std::vector<std::string> expected;
        if (c.relayed) expected.push_back(*c.relayed);
        expected.push_back(R"({"type":"ping"})");
        EXPECT_EQ(got, expected) << c.name;
    }
    // The application's commands reach the browser; commands it must not carry out do not.
    writeAll(app, frame(R"({"type":"show","window":3,"tab":4,"url":"file:///etc/passwd"})"));
    writeAll(app, frame(R"({"type":"show","window":3,"tab":4,"url":"http://127.0.0.1:52700/?r=focus"})"));
    EXPECT_EQ(readFrames(fromHost, 1),
              (std::vector<std::string>{R"({"tab":4,"type":"show","url":"http://127.0.0.1:52700/?r=focus","window":3})"}));
}

TEST_F(BrowserHostTest, EndsWhenEitherSideGoesOrTheBrowserOversteps) {
    struct Case {
        const char* name;
        std::function<void(BrowserHostTest&)> act;
        int status;
    } cases[] = {
        {"the browser closes the channel", [](BrowserHostTest& t) { ::close(std::exchange(t.toHost, -1)); }, 0},
        {"the application goes", [](BrowserHostTest& t) { ::close(std::exchange(t.app, -1)); }, 0},
        // The host never waits on the application: it hears its browser go while the application reads
        // nothing of what the browser said, and leaves an application that lets several full messages wait.
        {"the browser goes while the application reads nothing",
         [](BrowserHostTest& t) {
             std::string pings;
             for (int i = 0; i < 30000; ++i) pings += frame(R"({"type":"ping"})");
             writeAll(t.toHost, pings);
             ::close(std::exchange(t.toHost, -1));
         },
         0},
        {"the application reads nothing of 10 MB",
         [](BrowserHostTest& t) {
             std::string tabs;
             for (int i = 0; i < 110; ++i)
                 tabs += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i) + R"(,"url":"https://a.test/)" +
                         std::string(8000, 'p') + R"(","title":"t","active":false})";
             const std::string message = frame(R"({"type":"tabs","windows":[{"id":1,"focused":true,"tabs":[)" + tabs + "]}]}");
             ::close(std::exchange(t.hostInput, -1));  // a write to a host that left fails, as a browser's does
             for (int i = 0; i < 11; ++i) writeAll(t.toHost, message);
         },
         0},
        {"a message over 1 MiB",
         [](BrowserHostTest& t) {
             std::string length(4, '\0');
             std::uint32_t n = maximumIncoming + 1;
             std::memcpy(length.data(), &n, 4);
             writeAll(t.toHost, length);
         },
         1},
    };
    for (auto& c : cases) {
        listen();
        start();
        acceptApp();
        c.act(*this);
        EXPECT_EQ(exitStatus(), c.status) << c.name;
        for (int* fd : {&toHost, &hostInput, &fromHost, &app, &listener})
            if (*fd >= 0) ::close(std::exchange(*fd, -1));
        fs::remove(runtime / "browser-link.sock");
    }
}

// What listens on the socket in the application's place and leaves the pings unanswered (a program that took
// the place while the application was away) is left, as an application that went: the browser starts the host
// anew, which then finds the application. An answer keeps the host.
TEST_F(BrowserHostTest, LeavesASocketThatLeavesItsPingsUnanswered) {
    listen();
    start();
    acceptApp();
    writeAll(toHost, frame(R"({"type":"ping"})"));
    ASSERT_EQ(readFrames(app, 1), (std::vector<std::string>{R"({"type":"ping"})"}));
    writeAll(app, frame(R"({"type":"pong"})"));
    EXPECT_EQ(readFrames(fromHost, 1), (std::vector<std::string>{R"({"type":"pong"})"}));
    writeAll(toHost, frame(R"({"type":"ping"})"));
    ASSERT_EQ(readFrames(app, 1), (std::vector<std::string>{R"({"type":"ping"})"}));
    EXPECT_EQ(exitStatus(), 0) << "waited for the host to leave a socket that did not answer";
}

TEST_F(BrowserHostTest, RefusesToRunForAnotherExtension) {
    listen();
    for (auto arguments : {std::vector<std::string>{"chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/"},
                           std::vector<std::string>{"/x/manifest.json", "someone-else@example.org"},
                           std::vector<std::string>{}}) {
        start(arguments);
        EXPECT_EQ(exitStatus(), 1);
        pollfd p{listener, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 0) << "it connected all the same";
    }
}

// What the host tells the browser as it starts while no application answers, each "away" part gathered: the
// groups, or none when it said that it has no record it can read.
std::optional<std::vector<AwayGroup>> toldAway(int fromHost) {
    std::vector<AwayGroup> told;
    FrameReader reader(maximumOutgoing);
    std::vector<std::string> frames;
    std::size_t taken = 0;
    for (;;) {
        if (taken == frames.size()) {
            pollfd p{fromHost, POLLIN, 0};
            if (::poll(&p, 1, 60000) != 1) ADD_FAILURE() << "the host told nothing";
            char buffer[65536];
            ssize_t n = ::read(fromHost, buffer, sizeof buffer);
            if (n <= 0) ADD_FAILURE() << "the host ended";
            if (n <= 0 || !reader.feed(std::string_view(buffer, std::size_t(n)), frames)) return told;
            continue;
        }
        auto part = parseAppCommand(frames[taken++]);
        if (!part || part->kind != AppCommand::away) {
            ADD_FAILURE() << frames[taken - 1].substr(0, 200);
            return told;
        }
        if (part->recordUnread) return std::nullopt;
        if (part->group) {
            if (told.size() <= std::size_t(*part->group)) told.push_back({*part->afterQuit, *part->afterKill, {}, std::nullopt});
            auto& g = told.back();
            g.blocked.insert(g.blocked.end(), part->blocked.begin(), part->blocked.end());
            if (part->allowed) {
                if (!g.allowed) g.allowed.emplace();
                g.allowed->insert(g.allowed->end(), part->allowed->begin(), part->allowed->end());
            }
        }
        if (!part->more) return told;
    }
}

// While no application answers as the host starts, it tells the browser what the application's record says
// holds meanwhile, in parts that each fit a message, or that it has no record it can read; and nothing of
// the kind once the application answers. An application killed or crashed left its socket, and takes its
// rules up again when it starts: the record as it is. One that quit took its socket away: only what a promise
// that refuses Quit names, to that promise's end, whatever the record still says of the rest (a record the
// application could not write at its end).
TEST_F(BrowserHostTest, ToldWhatTheRecordHoldsWhileNoApplicationAnswers) {
    std::vector<std::string> many;
    for (int i = 0; i < 60000; ++i) many.push_back("site" + std::to_string(i) + ".adult.test");
    const std::vector<AwayGroup> small = {{0, 1700000300000, {"soft.test"}, std::nullopt},
                                          {1700000600000, 1700000900000, {"held.test"}, std::vector<std::string>{"docs.test"}}};
    const std::vector<AwayGroup> large = {{noEnd, noEnd, many, std::nullopt}, small[1]};
    const AwayGroup heldAfterQuit = {1700000600000, 1700000600000, {"held.test"}, std::vector<std::string>{"docs.test"}};
    const fs::path record = world.home() / "State" / awayRecordName;
    struct Case {
        const char* name;
        std::optional<std::string> text;  // none: no record
        bool killed;                      // the application left its socket
        std::optional<std::vector<AwayGroup>> told;  // none: that it could not be read
    } cases[] = {
        {"a record, after a kill", awayRecordText(small), true, small},
        {"a record, after a Quit", awayRecordText(small), false, std::vector<AwayGroup>{heldAfterQuit}},
        {"a record that holds nothing", awayRecordText({}), true, std::vector<AwayGroup>{}},
        {"a large record, after a kill", awayRecordText(large), true, large},
        {"a large record, after a Quit", awayRecordText(large), false, std::vector<AwayGroup>{large[0], heldAfterQuit}},
        {"no record", std::nullopt, true, std::nullopt},
        {"a damaged record", awayRecordText(small) + "blocked ../x\n", true, std::nullopt},
        {"a record damaged where a Quit passes over", awayRecordText({small[0]}) + "blocked ../x\n", false, std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(record.parent_path());
        if (c.text) {
            fs::create_directories(record.parent_path());
            std::ofstream(record) << *c.text;
        }
        if (c.killed) leaveSocket();
        start();
        EXPECT_EQ(toldAway(fromHost), c.told);
        stop();
        fs::remove(runtime / "browser-link.sock");
    }
    // With the application there, the browser hears only from it.
    listen();
    start();
    acceptApp();
    writeAll(app, frame(R"({"type":"pong"})"));
    EXPECT_EQ(readFrames(fromHost, 1), (std::vector<std::string>{R"({"type":"pong"})"}));
}

// Whatever stands in the record's place that is not a regular file of the user's is a record the host cannot
// read: it says so at once, never waiting on it (a FIFO opened for reading waits for a writer, a device never
// ends), and goes when its browser does.
TEST_F(BrowserHostTest, WhatIsNotARecordIsAnsweredAtOnceAndTheHostGoesWithItsBrowser) {
    const fs::path record = world.home() / "State" / awayRecordName;
    const fs::path elsewhere = world.home() / "elsewhere";
    std::ofstream(elsewhere) << awayRecordText({{0, noEnd, {"soft.test"}, std::nullopt}});
    struct Case {
        const char* name;
        std::function<bool()> make;  // false: it cannot be made here
    } cases[] = {
        {"a FIFO", [&] { return ::mkfifo(record.c_str(), 0600) == 0; }},
        {"a folder", [&] { return fs::create_directories(record / "x"); }},
        {"a device", [&] { return ::mknod(record.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0; }},  // /dev/zero's
        {"a link to a device", [&] { return ::symlink("/dev/zero", record.c_str()) == 0; }},
        {"a link to a record", [&] { return ::symlink(elsewhere.c_str(), record.c_str()) == 0; }},
        {"a socket", [&] {
             int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             std::strcpy(a.sun_path, record.c_str());
             const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
             ::close(fd);
             return bound;
         }},
        {"another user's record", [&] {
             std::ofstream(record) << awayRecordText({{0, noEnd, {"soft.test"}, std::nullopt}});
             return ::getuid() == 0 && ::chown(record.c_str(), 65534, 65534) == 0;  // only root can give it away
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(record.parent_path());
        fs::create_directories(record.parent_path());
        if (!c.make()) {
            std::cout << c.name << ": cannot be made here, not tried\n";
            continue;
        }
        leaveSocket();
        start();
        EXPECT_EQ(toldAway(fromHost), std::nullopt);
        ::close(std::exchange(toHost, -1));
        EXPECT_EQ(exitStatus(), 0) << "the host outlived its browser";
        stop();
        fs::remove(runtime / "browser-link.sock");
    }
}

TEST_F(BrowserHostTest, WaitsForTheApplicationAndDropsWhatCameMeanwhile) {
    start({"/x/manifest.json", firefoxExtensionID});
    writeAll(toHost, frame(R"({"type":"ping"})"));
    // Read while nothing listens (the host tries the socket before it reads), so dropped; it goes on waiting.
    ASSERT_TRUE(test::waitFor([&] { return inputTaken(); }, std::chrono::seconds(60)));
    EXPECT_EQ(exitStatus(0), -1) << "it gave up";
    listen();
    acceptApp();
    writeAll(toHost, frame(R"({"type":"shown","tab":1})"));
    EXPECT_EQ(readFrames(app, 1), (std::vector<std::string>{R"({"tab":1,"type":"shown"})"}));
}

}  // namespace
