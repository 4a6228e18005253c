// The application's side of the browser link: hosts connect to its socket (here the test stands for
// them), report their browser's tabs, and the engine's requests are answered from those reports.

#include "platform/browser_link/extension_browser_scripting.h"

#include "fakes/child_process.h"  // waitFor
#include "fakes/test_world.h"
#include "link_test_support.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <deque>
#include <future>
#include <tuple>

using namespace morvane;
using namespace morvane::browser_link;
namespace fs = std::filesystem;

namespace {

class LinkTest : public test::WorldTest {
protected:
    LinkTest() {
        ::signal(SIGPIPE, SIG_IGN);
        fs::path runtime = world.home() / "runtime";
        fs::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        socket = runtime / "morvane" / "browser-link.sock";
    }
    ~LinkTest() override {
        backEnd.reset();
        for (int fd : hosts) ::close(fd);
    }

    // The back end, each connecting host taken for the next browser of `browsers`.
    void open(std::deque<std::optional<std::string>> browsers,
              const std::function<void(ExtensionBrowserScripting::Settings&)>& adjust = {}) {
        pending = std::move(browsers);
        ExtensionBrowserScripting::Settings s;
        s.socket = socket;
        s.clock = [this] { return clock.load(); };
        s.confirmWithin = confirmWithin;
        // Each browser's host is taken for a process of its own, numbered by its place in `browsers`.
        s.identify = [this](std::int32_t) -> std::optional<ExtensionBrowserScripting::BrowserProcess> {
            std::scoped_lock lock(mutex);
            int place = ++identified;
            auto id = pending.empty() ? std::nullopt : pending.front();
            if (!pending.empty()) pending.pop_front();
            if (!id) return std::nullopt;
            return ExtensionBrowserScripting::BrowserProcess{*id, 1000 + place};
        };
        if (adjust) adjust(s);
        backEnd = std::make_unique<ExtensionBrowserScripting>(s);
        backEnd->setOnReport([this](const std::string&) { ++reports; });
        ASSERT_TRUE(backEnd->isListening());
    }

    int connectHost() {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, socket.c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        hosts.push_back(fd);
        return fd;
    }
    void send(int fd, const std::string& json) {
        std::string bytes = frame(json);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Sends a tab list and waits until the back end took it.
    void report(int fd, const std::string& windows) {
        int before = reports;
        send(fd, R"({"type":"tabs","windows":)" + windows + "}");
        ASSERT_TRUE(test::waitFor([&] { return reports > before; }));
    }
    std::vector<std::string> received(int fd, std::size_t count, double seconds = 60) {
        return test::readFrames(fd, count, seconds);
    }
    bool closedByPeer(int fd) {
        return test::waitFor([&] {
            char c;
            return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
        });
    }

    fs::path socket;
    std::unique_ptr<ExtensionBrowserScripting> backEnd;
    std::atomic<double> clock{100};
    double confirmWithin = 30;
    std::atomic<int> reports{0};
    std::atomic<int> identified{0};
    std::mutex mutex;
    std::deque<std::optional<std::string>> pending;
    std::vector<int> hosts;
};

const char* kChromium = "chromium.desktop";
const char* kFirefox = "firefox-esr.desktop";

TEST_F(LinkTest, AnswersReadsInTheLinesTheEngineParses) {
    open({kChromium, kFirefox});
    int chromium = connectHost();
    EXPECT_EQ(received(chromium, 1), (std::vector<std::string>{R"({"type":"list"})"}));  // asked at once
    int firefox = connectHost();
    report(chromium, R"([
        {"id":10,"focused":true,"tabs":[{"id":1,"url":"https://a.com/","active":false},{"id":2,"url":"https://reddit.com/r","active":true}]},
        {"id":11,"minimized":true,"tabs":[{"id":3,"url":"https://b.com/","active":true}]},
        {"id":12,"tabs":[{"id":4,"url":"https://c.com/x","active":true}]},
        {"id":13,"tabs":[{"id":5,"url":"https://d.com/","active":false}]}])");
    report(firefox, R"([{"id":1,"tabs":[{"id":7,"url":"about:blank","active":true}]}])");

    // One line per window with a shown tab; a minimised window keeps its place in the order.
    EXPECT_EQ(backEnd->readTabs({kFirefox, "brave-browser.desktop", kChromium}, "script"),
              "0\t2:1:7\t1\t\tabout:blank\n"
              "2\t1:10:2\t1\t\thttps://reddit.com/r\n"
              "2\t1:12:4\t3\t\thttps://c.com/x\n");
    EXPECT_EQ(backEnd->readTabs({"brave-browser.desktop"}, "script"), std::nullopt);
    EXPECT_EQ(backEnd->frontAddress(kChromium, "script"), std::nullopt);
    EXPECT_EQ(backEnd->run("tell application \"Safari\""), std::nullopt);
}

TEST_F(LinkTest, ABrowserCanBeReadWhileItsExtensionSpokeInTheLastThreeSeconds) {
    open({kChromium, std::nullopt});
    EXPECT_FALSE(backEnd->readabilityKnown());  // hosts of running browsers may not have found the socket yet
    clock = 103;
    EXPECT_TRUE(backEnd->readabilityKnown());

    int chromium = connectHost();
    EXPECT_FALSE(backEnd->canRead(kChromium));  // connected, but not heard yet
    report(chromium, "[]");
    EXPECT_TRUE(backEnd->canRead(kChromium));
    clock = 106;
    EXPECT_TRUE(backEnd->canRead(kChromium));
    clock = 106.5;
    EXPECT_FALSE(backEnd->canRead(kChromium));
    EXPECT_EQ(backEnd->readTabs({kChromium}, ""), std::nullopt);  // an old report is not answered from

    send(chromium, R"({"type":"ping"})");
    EXPECT_EQ(received(chromium, 2), (std::vector<std::string>{R"({"type":"list"})", R"({"type":"pong"})"}));
    EXPECT_TRUE(backEnd->canRead(kChromium));

    // A host whose browser is not known speaks for no browser.
    int unknown = connectHost();
    send(unknown, R"({"type":"ping"})");
    EXPECT_EQ(received(unknown, 2).size(), 2u);  // it is answered all the same
    EXPECT_EQ(backEnd->connectedBrowsers(), (std::vector<std::optional<std::string>>{kChromium, std::nullopt}));
    EXPECT_FALSE(backEnd->canRead(kFirefox));

    // Gone: still readable for what is left of its three seconds, then not.
    ::close(chromium);
    hosts.erase(hosts.begin());
    ASSERT_TRUE(test::waitFor([&] { return backEnd->connectedBrowsers().size() == 1; }));
    EXPECT_TRUE(backEnd->canRead(kChromium));
    clock = 110;
    EXPECT_FALSE(backEnd->canRead(kChromium));
}

TEST_F(LinkTest, SendsATabToTheBlockPageThroughItsOwnLink) {
    open({kChromium, kChromium});
    int first = connectHost();
    int second = connectHost();
    report(first, R"([{"id":10,"tabs":[{"id":2,"url":"https://reddit.com/","active":true}]}])");
    report(second, R"([{"id":10,"tabs":[{"id":2,"url":"https://a.com/","active":true}]}])");
    ASSERT_EQ(received(first, 1).size(), 1u);
    ASSERT_EQ(received(second, 1).size(), 1u);

    const std::string page = "http://127.0.0.1:52700/?r=focus&d=reddit.com";
    backEnd->show(kChromium, "1:10:2", page, "");
    EXPECT_EQ(received(first, 1),
              (std::vector<std::string>{R"({"tab":2,"type":"show","url":")" + page + R"(","window":10})"}));
    // Ids that name no link of that browser, ids that are not ours, and addresses off the block page go nowhere.
    backEnd->show(kFirefox, "1:10:2", page, "");
    backEnd->show(kChromium, "", page, "");
    backEnd->show(kChromium, "1:10", page, "");
    backEnd->show(kChromium, "1:10:2:9", page, "");
    backEnd->show(kChromium, "1:x:2", page, "");
    backEnd->show(kChromium, "1:10:2", "file:///etc/passwd", "");
    EXPECT_TRUE(received(first, 1, 0.3).empty());
    EXPECT_TRUE(received(second, 1, 0.3).empty());
}

TEST_F(LinkTest, RedirectsEveryMatchingTabAndWaitsForTheExtensionToSayWhereItWent) {
    const std::string wall = "http://127.0.0.1:52700/?r=creator&d=example.com&c=recording_only";
    std::vector<TabRedirect> redirects{{{"example.com", "www.example.com"}, wall}};
    confirmWithin = 2;  // the one run left unanswered waits this long
    open({kChromium});
    EXPECT_EQ(backEnd->redirect(kChromium, redirects, "").status, ScriptRun::Status::unreachable);
    int host = connectHost();
    report(host, R"([{"id":10,"tabs":[{"id":1,"url":"https://Sub.Example.com/a","active":true},)"
                 R"({"id":2,"url":"https://notexample.com/"},{"id":3,"url":"ftp://example.com/"},)"
                 R"({"id":4,"url":"http://user@example.com:8080/x"}]},)"
                 R"({"id":11,"tabs":[{"id":5,"url":")" + wall + R"("},{"id":6,"url":"https://www.example.com"},)"
                 R"({"id":7,"url":"http://127.0.0.1:52700/?r=focus&d=example.com"}]}])");
    ASSERT_EQ(received(host, 1).size(), 1u);  // the list request
    auto run = [&] { return std::async(std::launch::async, [&] { return backEnd->redirect(kChromium, redirects, ""); }); };
    auto answer = [&](const std::string& json) { send(host, json); };

    // The matching tabs go; those already on the block page server stay. The run ends once every tab is
    // answered for: one that did not move is a failure, with its host and the extension's reason.
    auto first = run();
    auto sent = received(host, 3);
    ASSERT_EQ(sent.size(), 3u);
    for (auto [i, tab, window] : {std::tuple{0, 1, 10}, std::tuple{1, 4, 10}, std::tuple{2, 6, 11}})
        EXPECT_EQ(sent[i], R"({"tab":)" + std::to_string(tab) + R"(,"type":"show","url":")" + wall + R"(","window":)" +
                               std::to_string(window) + "}");
    answer(R"({"type":"shown","tab":1})");
    answer(R"({"type":"failed","tab":4,"reason":"it stayed on example.com:8080"})");
    EXPECT_EQ(first.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);  // tab 6 is still out
    answer(R"({"type":"shown","tab":6})");
    auto result = first.get();
    EXPECT_EQ(result.status, ScriptRun::Status::failed);
    EXPECT_EQ(result.detail, "a tab on example.com did not move: it stayed on example.com:8080.");
    EXPECT_TRUE(received(host, 1, 0.3).empty());

    // Every tab moved: success. A tab the extension says nothing of is a failure once the wait is over.
    auto second = run();
    ASSERT_EQ(received(host, 3).size(), 3u);
    for (int tab : {1, 4}) answer(R"({"type":"shown","tab":)" + std::to_string(tab) + "}");
    result = second.get();
    EXPECT_EQ(result.status, ScriptRun::Status::failed);
    EXPECT_EQ(result.detail, "a tab on www.example.com did not move: no answer from the browser extension.");
    answer(R"({"type":"shown","tab":6})");  // too late for that run; no other takes it

    auto third = run();
    ASSERT_EQ(received(host, 3).size(), 3u);
    for (int tab : {1, 4, 6}) answer(R"({"type":"shown","tab":)" + std::to_string(tab) + "}");
    EXPECT_EQ(third.get().status, ScriptRun::Status::succeeded);

    // The browser quitting while its tabs are out leaves nothing shown there: no failure either.
    auto fourth = run();
    ASSERT_EQ(received(host, 3).size(), 3u);
    ::close(host);
    hosts.clear();
    EXPECT_EQ(fourth.get().status, ScriptRun::Status::succeeded);
    EXPECT_EQ(backEnd->redirect(kFirefox, redirects, "").status, ScriptRun::Status::unreachable);
}

TEST_F(LinkTest, ARedirectWithNothingToMoveEndsAtOnce) {
    open({kChromium});
    int host = connectHost();
    report(host, R"([{"id":10,"tabs":[{"id":1,"url":"https://a.com/","active":true}]}])");
    std::vector<TabRedirect> redirects{{{"example.com"}, "http://127.0.0.1:52700/?r=creator&d=example.com"},
                                       {{"a.com"}, "data:text/html;base64,PGgxPldhbGw8L2gxPg=="}};  // not ours to show
    EXPECT_EQ(backEnd->redirect(kChromium, redirects, "").status, ScriptRun::Status::succeeded);
    ASSERT_EQ(received(host, 1).size(), 1u);  // the list request, and nothing after it
    EXPECT_TRUE(received(host, 1, 0.3).empty());
}

TEST_F(LinkTest, ALinkThatBreaksTheRulesIsDroppedAndOthersGoOn) {
    open({kChromium, kFirefox});
    int rude = connectHost();
    int fine = connectHost();
    send(rude, R"({"type":)");  // broken: dropped, the link stays
    report(rude, R"([{"id":1,"tabs":[{"id":2,"url":"https://a.com/","active":true}]}])");
    EXPECT_TRUE(backEnd->readTabs({kChromium}, ""));
    std::string huge(4, '\xFF');  // announces 4 GiB
    ASSERT_EQ(::write(rude, huge.data(), 4), 4);
    EXPECT_TRUE(closedByPeer(rude));
    report(fine, R"([{"id":1,"tabs":[{"id":2,"url":"https://b.com/","active":true}]}])");
    EXPECT_EQ(backEnd->readTabs({kFirefox}, ""), "0\t2:1:2\t1\t\thttps://b.com/\n");
}

// Another program of the user can connect as often as it likes: whose host it is is asked once per
// connection and only once it speaks (each asking looks through every process), and a host that sends but
// never reads is dropped before what waits for it grows without bound.
TEST_F(LinkTest, HostsAreAskedForOnceAndDroppedWhenTheyStopReading) {
    open({kChromium}, [](auto& s) {
        s.maximumLinks = 3;
        s.maximumQueued = 4096;
        s.identifyWithin = 600;
    });
    std::vector<int> links;
    for (int i = 0; i < 3; ++i) links.push_back(connectHost());
    ASSERT_TRUE(test::waitFor([&] { return backEnd->connectedBrowsers().size() == 3; }));
    EXPECT_EQ(identified, 0);  // nobody spoke yet

    for (int round = 0; round < 3; ++round) send(links[0], R"({"type":"ping"})");
    report(links[0], "[]");
    EXPECT_EQ(identified, 1);
    EXPECT_TRUE(backEnd->canRead(kChromium));
    for (int round = 0; round < 3; ++round) send(links[1], R"({"type":"ping"})");
    ASSERT_TRUE(test::waitFor([&] { return identified == 2; }));
    clock = clock.load() + 5;  // no second asking, however long it stays unknown
    for (int round = 0; round < 3; ++round) send(links[1], R"({"type":"ping"})");
    EXPECT_EQ(received(links[1], 7).size(), 7u);  // the list request and six answers
    EXPECT_EQ(identified, 2);

    // A host that pings and never reads: its answers pile up in the socket, then in the queue, then it goes.
    std::string pings;
    for (int i = 0; i < 30000; ++i) pings += frame(R"({"type":"ping"})");
    std::thread writer([fd = links[2], &pings] {
        for (std::size_t at = 0; at < pings.size();) {
            ssize_t n = ::send(fd, pings.data() + at, pings.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return;
            at += static_cast<std::size_t>(n);
        }
    });
    ASSERT_TRUE(test::waitFor([&] { return backEnd->connectedBrowsers().size() == 2; }, std::chrono::seconds(20)));
    writer.join();
    EXPECT_TRUE(world.logged("the extension of an unknown browser stopped reading; its link is closed"));
    int again = connectHost();  // a place is free again
    send(again, R"({"type":"ping"})");
    EXPECT_EQ(received(again, 2).size(), 2u);
}

// Connections that hold a place without speaking for a browser cannot keep the browsers out: one that says
// nothing is closed after a few seconds, and while the places are all taken a browser's host takes the
// place of the quietest such connection. Only hosts that speak for browsers keep their places.
TEST_F(LinkTest, IdleConnectionsCannotKeepTheBrowsersOut) {
    open({kChromium, kFirefox, "brave-browser.desktop"}, [](auto& s) { s.maximumLinks = 3; });
    std::vector<int> idle;
    for (int i = 0; i < 3; ++i) idle.push_back(connectHost());
    ASSERT_TRUE(test::waitFor([&] { return backEnd->connectedBrowsers().size() == 3; }));

    int chromium = connectHost();
    EXPECT_TRUE(closedByPeer(idle[0]));  // the oldest silent one gave its place
    report(chromium, "[]");
    EXPECT_TRUE(backEnd->canRead(kChromium));

    // Five seconds on, the silent ones are closed (the next connection wakes the socket's thread); the
    // host that spoke stays, though it has not spoken since.
    clock = clock.load() + 5.1;
    int firefox = connectHost();
    EXPECT_TRUE(closedByPeer(idle[1]));
    EXPECT_TRUE(closedByPeer(idle[2]));
    EXPECT_TRUE(world.logged("a connection to the browser link said nothing in its first seconds and was closed"));
    report(firefox, "[]");
    report(chromium, "[]");
    int brave = connectHost();
    report(brave, "[]");
    EXPECT_EQ(backEnd->connectedBrowsers(),
              (std::vector<std::optional<std::string>>{kChromium, kFirefox, "brave-browser.desktop"}));

    // Every place speaks for a browser: a further connection is turned away.
    int extra = connectHost();
    EXPECT_TRUE(closedByPeer(extra));
    EXPECT_TRUE(world.logged("more browser hosts connected than browsers run; further connections are closed"));

    // A browser whose host has gone quiet is no longer read through it, and gives its place.
    clock = clock.load() + 3.5;
    report(firefox, "[]");
    report(brave, "[]");
    int late = connectHost();
    EXPECT_TRUE(closedByPeer(chromium));
    send(late, R"({"type":"ping"})");
    EXPECT_EQ(received(late, 2).size(), 2u);  // the list request and the answer
}

TEST_F(LinkTest, TheSocketIsTheUsersAloneAndNotTakenFromARunningInstance) {
    open({});
    struct stat st {};
    ASSERT_EQ(::stat(socket.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(socket.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ExtensionBrowserScripting::Settings s;
    s.socket = socket;
    ExtensionBrowserScripting second(s);
    EXPECT_FALSE(second.isListening());
    EXPECT_TRUE(world.logged("browser tabs are read by another running instance of Morvane"));
    EXPECT_TRUE(second.readabilityKnown());  // it will never hear of a browser
    EXPECT_FALSE(second.canRead(kChromium));

    backEnd.reset();  // the socket goes with the back end; a stale one is replaced
    EXPECT_FALSE(fs::exists(socket));
    ExtensionBrowserScripting third(s);
    EXPECT_TRUE(third.isListening());
}

}  // namespace
