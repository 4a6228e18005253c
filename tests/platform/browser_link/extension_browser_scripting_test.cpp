// The application's side of the browser link: hosts connect to its socket (here the test stands for
// them), report their browser's tabs, and the engine's requests are answered from those reports.

#include "platform/browser_link/extension_browser_scripting.h"
#include "platform/browser_link/extension_identity.h"

#include "fakes/child_process.h"  // waitFor
#include "fakes/fake_desktop.h"
#include "fakes/test_world.h"
#include "link_test_support.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstring>
#include <fstream>
#include <set>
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
    // The socket as an application killed or crashed leaves it: nothing listens on it.
    void leaveSocket() {
        fs::create_directories(socket.parent_path());
        ::chmod(socket.parent_path().c_str(), 0700);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, socket.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::close(fd);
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
// What a browser's link gets once it speaks, while no rule keeps a site out: the rules in force, none.
const std::string kNoRules = R"({"blocked":[],"more":false,"serial":0,"type":"frames"})";

TEST_F(LinkTest, AnswersReadsInTheLinesTheEngineParses) {
    open({kChromium, kFirefox});
    int chromium = connectHost();
    EXPECT_EQ(received(chromium, 1), (std::vector<std::string>{R"({"type":"list"})"}));  // asked at once
    int firefox = connectHost();
    report(chromium, R"([
        {"id":10,"focused":true,"tabs":[{"id":1,"url":"https://a.com/","active":false},{"id":2,"url":"https://reddit.com/r","active":true}]},
        {"id":11,"minimized":true,"tabs":[{"id":3,"url":"https://b.com/","active":true}]},
        {"id":12,"left":-8,"top":20,"width":508,"height":147,"tabs":[{"id":4,"url":"https://c.com/x","active":true}]},
        {"id":13,"tabs":[{"id":5,"url":"https://d.com/","active":false}]},
        {"id":14,"tabs":[{"id":6,"url":"https://e.com/","split":1},{"id":8,"url":"https://f.com/","active":true,"split":2},
                         {"id":9,"url":"https://g.com/","split":1},{"id":15,"url":"https://h.com/","split":2}]}])");
    report(firefox, R"([{"id":1,"tabs":[{"id":7,"url":"about:blank","active":true}]}])");

    // One line per tab on screen, with its window's place where the browser gave it: the active tab of
    // each window, and each other pane of its split view (not those of a split view behind it); a window
    // the browser calls minimised is marked so (the engine asks the window server whether it shows).
    EXPECT_EQ(backEnd->readTabs({kFirefox, "brave-browser.desktop", kChromium}, "script"),
              "0\t2:1:7\t1\t\tabout:blank\n"
              "2\t1:10:2\t1\t\thttps://reddit.com/r\n"
              "2\t1:11:3\t2\t\thttps://b.com/\tminimized\n"
              "2\t1:12:4\t3\t-8 20 500 167\thttps://c.com/x\n"
              "2\t1:14:8\t5\t\thttps://f.com/\n"
              "2\t1:14:15\t5\t\thttps://h.com/\n");
    EXPECT_EQ(backEnd->readTabs({"brave-browser.desktop"}, "script"), std::nullopt);
    EXPECT_EQ(backEnd->frontAddress(kChromium, "script"), std::nullopt);
    EXPECT_EQ(backEnd->run("tell application \"Safari\""), std::nullopt);
}

// A busy browser's extension falls silent for seconds without letting go (another browser starting, a
// session restored on a loaded machine): its open link stays readable, from its last report, for
// `busyFor`; a link that let go stays so for `readableFor` (an extension starting again comes back).
TEST_F(LinkTest, ABrowserCanBeReadWhileItsLinkIsOpenAndHeardLately) {
    open({kChromium, std::nullopt});
    EXPECT_FALSE(backEnd->readabilityKnown());  // hosts of running browsers may not have found the socket yet
    clock = 103;
    EXPECT_TRUE(backEnd->readabilityKnown());

    int chromium = connectHost();
    EXPECT_FALSE(backEnd->canRead(kChromium));  // connected, but not heard yet
    report(chromium, R"([{"id":10,"tabs":[{"id":2,"url":"https://a.com/","active":true}]}])");
    EXPECT_TRUE(backEnd->canRead(kChromium));
    clock = 103 + 15;  // busy: silent, its link open
    EXPECT_TRUE(backEnd->canRead(kChromium));
    EXPECT_EQ(backEnd->readTabs({kChromium}, ""), "0\t1:10:2\t1\t\thttps://a.com/\n");
    ASSERT_TRUE(backEnd->readWindows());
    EXPECT_EQ(*backEnd->readWindows(),
              (std::vector<BrowserScripting::ReadWindows>{{kChromium, 1001, 1, std::nullopt, true, {std::nullopt}}}));
    clock = 103 + 20.5;  // silent for longer than any busy browser: no longer taken for read
    EXPECT_FALSE(backEnd->canRead(kChromium));
    EXPECT_EQ(backEnd->readTabs({kChromium}, ""), std::nullopt);  // an old report is not answered from
    EXPECT_EQ(backEnd->whyUnreadable(kChromium), "its Morvane extension stopped answering");

    send(chromium, R"({"type":"ping"})");
    EXPECT_EQ(received(chromium, 3), (std::vector<std::string>{R"({"type":"list"})", kNoRules, R"({"type":"pong"})"}));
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
    clock = clock.load() + 3.5;
    EXPECT_FALSE(backEnd->canRead(kChromium));
}

// Asked for fresh reports, every host gets the request's serial, and a report carrying it answers it: the
// windows a browser reports after being asked are all it had once it was asked. A report made before (or
// never asked for) answers nothing newer, nor can a report claim to answer a request not made yet. A host
// connecting later is asked with the latest serial.
TEST_F(LinkTest, AReportAnswersTheLatestRequestForItThatItCarries) {
    open({kChromium, kFirefox});
    int chromium = connectHost();
    EXPECT_EQ(received(chromium, 1), (std::vector<std::string>{R"({"type":"list"})"}));
    report(chromium, R"([{"id":10,"tabs":[]}])");
    auto answers = [&] { return backEnd->readWindows().value_or(std::vector<BrowserScripting::ReadWindows>{}).at(0).answers; };
    EXPECT_EQ(answers(), 0);

    EXPECT_EQ(backEnd->askForWindows(), 1);
    EXPECT_EQ(received(chromium, 2), (std::vector<std::string>{kNoRules, R"({"serial":1,"type":"list"})"}));
    report(chromium, R"([{"id":10,"tabs":[]}])");  // made before the request came
    EXPECT_EQ(answers(), 0);
    int before = reports;
    send(chromium, R"({"type":"tabs","serial":1,"windows":[{"id":10,"tabs":[]},{"id":11,"tabs":[]}]})");
    ASSERT_TRUE(test::waitFor([&] { return reports > before; }));
    EXPECT_EQ(answers(), 1);
    before = reports;
    send(chromium, R"({"type":"tabs","serial":9,"windows":[]})");
    ASSERT_TRUE(test::waitFor([&] { return reports > before; }));
    EXPECT_EQ(answers(), 1);

    int firefox = connectHost();
    EXPECT_EQ(received(firefox, 1), (std::vector<std::string>{R"({"serial":1,"type":"list"})"}));
}

TEST_F(LinkTest, SendsATabToTheBlockPageThroughItsOwnLink) {
    open({kChromium, kChromium});
    int first = connectHost();
    int second = connectHost();
    report(first, R"([{"id":10,"tabs":[{"id":2,"url":"https://reddit.com/","active":true}]}])");
    report(second, R"([{"id":10,"tabs":[{"id":2,"url":"https://a.com/","active":true}]}])");
    ASSERT_EQ(received(first, 2).size(), 2u);  // the list request and the rules in force
    ASSERT_EQ(received(second, 2).size(), 2u);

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
    ASSERT_EQ(received(host, 2).size(), 2u);  // the list request and the rules in force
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
    ASSERT_EQ(received(host, 2).size(), 2u);  // the list request and the rules in force, and nothing after them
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

    // A browser whose host has gone quiet for longer than a busy one is no longer read through it, and
    // gives its place.
    clock = clock.load() + 20.5;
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

    // Another instance of this very program (this test, here) keeps its socket; one started later waits.
    ExtensionBrowserScripting::Settings s;
    s.socket = socket;
    s.socketWatch = 0.05;
    auto second = std::make_unique<ExtensionBrowserScripting>(s);
    EXPECT_FALSE(second->isListening());
    EXPECT_TRUE(world.logged("browser tabs are read by another running instance of Morvane"));
    EXPECT_EQ(second->linkProblem(), "browser tabs are read by another running instance of Morvane");
    EXPECT_TRUE(second->readabilityKnown());  // it hears of no browser meanwhile
    EXPECT_FALSE(second->canRead(kChromium));

    // The socket goes with its back end, and the one that waited takes the place.
    backEnd.reset();
    EXPECT_TRUE(test::waitFor([&] { return second->isListening(); })) << "waited for the second back end to open the socket";
    EXPECT_FALSE(second->linkProblem());
    second.reset();
    EXPECT_FALSE(fs::exists(socket));
    ExtensionBrowserScripting third(s);
    EXPECT_TRUE(third.isListening());
}

// One user's browsers talk to one instance. The one of the user's real home takes the socket from an instance
// of other folders (another XDG_CONFIG_HOME), which from then on leaves it alone at every look; one of other
// folders started later never takes it from either.
TEST_F(LinkTest, TheRealHomesInstanceHoldsTheSocketAndNoOtherTakesItBack) {
    // How often each instance of other folders found the socket held by an instance and asked itself.
    auto firstAsked = std::make_shared<std::atomic<int>>(0), laterAsked = std::make_shared<std::atomic<int>>(0);
    open({}, [firstAsked](ExtensionBrowserScripting::Settings& s) {
        s.socketWatch = 0.05;
        s.holdsRealHome = [firstAsked] { return ++*firstAsked, false; };
    });
    ASSERT_TRUE(backEnd->isListening());
    auto settings = [&](bool realHome, std::shared_ptr<std::atomic<int>> asked = {}) {
        ExtensionBrowserScripting::Settings s;
        s.socket = socket;
        s.socketWatch = 0.05;
        s.holdsRealHome = [realHome, asked] {
            if (asked) ++*asked;
            return realHome;
        };
        return s;
    };
    const std::string yielded = "browser tabs are read by another running instance of Morvane";
    auto real = std::make_unique<ExtensionBrowserScripting>(settings(true));
    EXPECT_TRUE(real->isListening());
    EXPECT_TRUE(world.logged("another instance of Morvane, of other folders than the user's own, listened on the browsers' socket " +
                             socket.string() + "; it is taken back"));
    struct stat taken {};
    ASSERT_EQ(::lstat(socket.c_str(), &taken), 0);
    // The one it was taken from looks, finds it gone, and yields; as does one started later, at every look.
    EXPECT_TRUE(test::waitFor([&] { return backEnd->linkProblem() == yielded; })) << "waited for the first to yield";
    auto later = std::make_unique<ExtensionBrowserScripting>(settings(false, laterAsked));
    EXPECT_EQ(later->linkProblem(), yielded);
    const int firstBefore = *firstAsked;
    EXPECT_TRUE(test::waitFor([&] { return *firstAsked >= firstBefore + 3 && *laterAsked >= 3; }))
        << "waited for both to look again a few times";
    EXPECT_EQ(backEnd->linkProblem(), yielded);
    EXPECT_EQ(later->linkProblem(), yielded);
    struct stat now {};
    ASSERT_EQ(::lstat(socket.c_str(), &now), 0);
    EXPECT_EQ(std::pair(now.st_dev, now.st_ino), std::pair(taken.st_dev, taken.st_ino));
    EXPECT_FALSE(real->linkProblem());

    // With the real home's instance gone, one of the others takes the place again.
    real.reset();
    EXPECT_TRUE(test::waitFor([&] { return !backEnd->linkProblem() || !later->linkProblem(); }))
        << "waited for another instance to open the socket again";
}

// The hosts find the socket by its place, in a folder of the user's alone. What a user can do to that place
// while the application runs is mended by the socket's thread: the socket removed, replaced by a file, its
// folder replaced by a link or opened to others. Only a folder the application cannot make its own keeps the
// link shut, and that is said.
TEST_F(LinkTest, TheSocketIsMadeAgainWhereTheHostsLookForIt) {
    open({kChromium}, [](ExtensionBrowserScripting::Settings& s) { s.socketWatch = 0.05; });
    auto reachable = [&] {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, socket.c_str());
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return ok;
    };
    auto mended = [&] { return test::waitFor([&] { return reachable() && backEnd->isListening(); }); };
    const fs::path folder = socket.parent_path();

    fs::remove(socket);
    EXPECT_TRUE(mended()) << "waited for the removed socket to be made again";
    fs::remove(socket);
    std::ofstream(socket) << "not a socket";
    EXPECT_TRUE(mended()) << "waited for the file in its place to give way";
    // A link in the folder's place gives way to the folder.
    fs::remove_all(folder);
    fs::create_directories(world.home() / "elsewhere");
    fs::create_directory_symlink(world.home() / "elsewhere", folder);
    EXPECT_TRUE(test::waitFor([&] { return fs::is_directory(fs::symlink_status(folder)) && reachable(); }))
        << "waited for the folder and the socket to be made again";
    EXPECT_TRUE(fs::is_symlink(fs::path(folder.string() + ".moved-aside")));
    ::chmod(folder.c_str(), 0755);
    EXPECT_TRUE(test::waitFor([&] {
        struct stat st {};
        return ::stat(folder.c_str(), &st) == 0 && (st.st_mode & 0777) == 0700;
    })) << "waited for the folder to be closed to others again";
    EXPECT_TRUE(mended());

    EXPECT_FALSE(backEnd->linkProblem());

    // A folder that is not the user's own keeps the link shut, and says so, until it is again.
    if (::getuid() != 0) GTEST_SKIP() << "only root can give the folder to another user";
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    EXPECT_TRUE(test::waitFor([&] { return backEnd->linkProblem().has_value(); })) << "waited for the link to say why it is shut";
    EXPECT_EQ(backEnd->linkProblem(), "browser tabs cannot be read: " + folder.string() + " is not a private folder of this user");
    ASSERT_EQ(::chown(folder.c_str(), ::getuid(), ::getgid()), 0);
    EXPECT_TRUE(test::waitFor([&] { return !backEnd->linkProblem(); })) << "waited for the link to open again";
    EXPECT_TRUE(mended());
}

// A program that is not Morvane listening on the socket's place before the application opens it (a
// stand-in that would keep the browsers' hosts talking to it) is taken from: known by the program the
// kernel says listens, not by anything it says.
TEST_F(LinkTest, AStrangerListeningInItsPlaceIsTakenFrom) {
    const char* python = "/usr/bin/python3";
    if (::access(python, X_OK) != 0) GTEST_SKIP() << python << " is not installed";
    fs::create_directories(socket.parent_path());
    ::chmod(socket.parent_path().c_str(), 0700);
    test::Child stranger({python, "-c",
                    "import socket, sys, time\n"
                    "s = socket.socket(socket.AF_UNIX)\n"
                    "s.bind(sys.argv[1]); s.listen(4)\n"
                    "time.sleep(600)\n",
                    socket.string()});
    ASSERT_TRUE(test::waitFor([&] { return fs::exists(socket) || stranger.ended(); })) << "waited for the stand-in to listen";
    ASSERT_TRUE(stranger.running()) << stranger.outcome();
    open({});
    EXPECT_TRUE(world.logged("a program other than Morvane listened on the browsers' socket " + socket.string() + "; it is taken back"));
    EXPECT_FALSE(backEnd->linkProblem());
}

}  // namespace

namespace {

using Json = nlohmann::json;

// The frames a peer receives, one at a time: large ones arrive in pieces, and one reader keeps what a
// piece brings of the next.
class FrameStream {
public:
    explicit FrameStream(int fd) : fd_(fd) {}
    std::optional<std::string> next(double seconds = 60) {
        for (int i = 0; i < int(seconds * 20) && pending_.empty(); ++i) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buffer[65536];
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            std::vector<std::string> frames;
            reader_.feed(std::string_view(buffer, std::size_t(n)), frames);
            pending_.insert(pending_.end(), frames.begin(), frames.end());
        }
        if (pending_.empty()) return std::nullopt;
        std::string out = std::move(pending_.front());
        pending_.pop_front();
        return out;
    }

private:
    int fd_;
    FrameReader reader_{maximumOutgoing};
    std::deque<std::string> pending_;
};

// The sites kept out of frames go to every browser's extension as they change, in parts that fit a
// message, and to a browser that connects later; a connection that speaks for no browser gets none. Each
// rule gives its own part; the union is what the browsers keep out.
TEST_F(LinkTest, FrameRulesGoToEveryBrowserAsTheyChange) {
    open({kChromium, std::nullopt, kFirefox});
    // A browser that connects gets the rules in force, none at all included: its extension drops what it
    // kept from an earlier run.
    int chromium = connectHost();
    report(chromium, "[]");
    EXPECT_EQ(received(chromium, 2), (std::vector<std::string>{R"({"type":"list"})", kNoRules}));
    EXPECT_TRUE(received(chromium, 1, 0.3).empty());

    backEnd->setFrameBlocks("focus", FrameBlocks{{"blocked.test", "Not A Domain"}, std::nullopt});
    auto sent = received(chromium, 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Json::parse(sent[0]), (Json{{"type", "frames"}, {"serial", 1}, {"blocked", {"blocked.test"}}, {"more", false},
                                          {"group", 0}, {"afterQuit", 0}, {"afterKill", 0}}));
    backEnd->setFrameBlocks("focus", FrameBlocks{{"blocked.test"}, std::nullopt});  // the same set: nothing sent
    EXPECT_TRUE(received(chromium, 1, 0.3).empty());

    // A large set (the adult catalogue) comes in parts; the parts and the rules of the others make one set.
    std::vector<std::string> adult;
    for (int i = 0; i < 60000; ++i) adult.push_back("site" + std::to_string(i) + ".adult.test");
    backEnd->setFrameBlocks("adult", FrameBlocks{adult, std::nullopt});
    backEnd->setFrameBlocks("focus", FrameBlocks{{}, std::vector<std::string>{"docs.test", "morvane.app"}});
    backEnd->setFrameBlocks("creator gate", FrameBlocks{{"gated.test", "blocked.test"}, std::nullopt});
    std::set<std::string> blocked;
    std::int64_t serial = 0;
    std::optional<Json> allowed;
    FrameStream fromChromium(chromium);
    for (bool more = true; more;) {
        auto part0 = fromChromium.next();
        ASSERT_TRUE(part0) << "after serial " << serial << " of " << backEnd->framesSerial();
        EXPECT_LE(part0->size(), std::size_t(900 * 1024));
        Json part = Json::parse(*part0);
        if (part["serial"].get<std::int64_t>() != serial) blocked.clear();  // a newer set starts over
        serial = part["serial"];
        for (auto& d : part["blocked"]) blocked.insert(d.get<std::string>());
        if (part.contains("allowed")) allowed = part["allowed"];
        more = part["more"].get<bool>() || serial < backEnd->framesSerial();
    }
    EXPECT_EQ(serial, backEnd->framesSerial());
    EXPECT_EQ(blocked.size(), 60002u);
    EXPECT_TRUE(blocked.count("gated.test") && blocked.count("site59999.adult.test"));
    EXPECT_TRUE(blocked.count("blocked.test"));  // the gate's, though the focus rule is a lane's now
    EXPECT_EQ(allowed, (Json{"docs.test", "morvane.app"}));

    // The extension says the set is in force, or why the browser refused it.
    send(chromium, Json{{"type", "frames"}, {"serial", serial}, {"reason", ""}}.dump());
    ASSERT_TRUE(test::waitFor([&] { return backEnd->framesStates().front().applied == serial; }));
    send(chromium, Json{{"type", "frames"}, {"serial", serial}, {"reason", "too many rules"}}.dump());
    ASSERT_TRUE(test::waitFor([&] { return backEnd->framesStates().front().refused == "too many rules"; }));
    EXPECT_TRUE(world.logged("chromium.desktop refused the frame rules: too many rules"));

    // A connection of no browser gets none; a browser that comes later gets the whole set at once.
    int stranger = connectHost();
    send(stranger, R"({"type":"ping"})");
    EXPECT_EQ(received(stranger, 3, 1).size(), 2u);  // the list request and the answer
    int firefox = connectHost();
    report(firefox, "[]");
    FrameStream fromFirefox(firefox);
    ASSERT_EQ(fromFirefox.next(), R"({"type":"list"})");
    auto first = fromFirefox.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(Json::parse(*first)["serial"], serial);

    // A rule that lets go takes its sites out: the last set the browser gets is the gate's alone.
    backEnd->setFrameBlocks("adult", FrameBlocks{});
    backEnd->setFrameBlocks("focus", FrameBlocks{});
    Json last;
    while (!last.is_object() || last["serial"] != backEnd->framesSerial()) {
        auto next = fromFirefox.next();
        ASSERT_TRUE(next);
        last = Json::parse(*next);
    }
    EXPECT_EQ(last, (Json{{"type", "frames"}, {"serial", serial + 2}, {"blocked", {"blocked.test", "gated.test"}}, {"more", false},
                          {"group", 0}, {"afterQuit", 0}, {"afterKill", 0}}));
}

// The rules in force go in groups that hold alike while Morvane is away (a site two rules name, as long as the
// longer), kept in the record a host reads while Morvane does not answer. As Morvane ends, the extensions get,
// and the record keeps, only what a promise that refuses Quit names; the orders lifted afterwards change
// nothing. The next launch keeps what the record holds until its orders are in place.
TEST_F(LinkTest, WhatHoldsWhileMorvaneIsAwayIsKeptAndAtItsEndOnlyWhatAPromiseNames) {
    const Date now = Date::fromUnix(1'700'000'000);
    const std::int64_t nowMs = 1'700'000'000'000;
    auto dated = [now](ExtensionBrowserScripting::Settings& s) { s.date = [now] { return now; }; };
    open({kChromium}, dated);
    int chromium = connectHost();
    report(chromium, "[]");
    FrameStream fromChromium(chromium);
    ASSERT_EQ(fromChromium.next(), R"({"type":"list"})");
    ASSERT_EQ(fromChromium.next(), kNoRules);

    backEnd->setFrameBlocks("focus", FrameBlocks{.blocked = {"soft.test", "both.test"}, .hold = AwayHold::takenUp(now + 300)});
    backEnd->setFrameBlocks("adult", FrameBlocks{.blocked = {"adult.test", "both.test"}, .hold = AwayHold::held(Date::distantFuture())});
    backEnd->setFrameBlocks("budget", FrameBlocks{.blocked = {"spent.test"}, .heldApart = {{"spent.test", AwayHold::takenUp(now + 1800.5)}}});
    backEnd->setFrameBlocks("creator gate", FrameBlocks{.blocked = {"gated.test", "soft.test"}});
    const std::vector<AwayGroup> inForce = {
        {0, 0, {"gated.test"}, std::nullopt},
        {0, nowMs + 300'000, {"soft.test"}, std::nullopt},
        {0, nowMs + 1'801'000, {"spent.test"}, std::nullopt},  // to the second, up
        {noEnd, noEnd, {"adult.test", "both.test"}, std::nullopt},
    };
    EXPECT_EQ(backEnd->frameGroups(), inForce);
    const fs::path record = world.home() / "State" / awayRecordName;
    auto recorded = [&] {
        std::ifstream in(record);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_TRUE(test::waitFor([&] { return recorded() == awayRecordText(inForce); })) << recorded();
    struct stat st {};
    ASSERT_EQ(::stat(record.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the user's sites, for the user alone";

    // Each group in its own parts, with its holds.
    Json last;
    std::set<std::int64_t> groups;
    while (!last.is_object() || last["serial"] != backEnd->framesSerial() || last["more"] == true) {
        auto next = fromChromium.next();
        ASSERT_TRUE(next);
        last = Json::parse(*next);
        if (last["serial"] == backEnd->framesSerial()) groups.insert(last["group"].get<std::int64_t>());
    }
    EXPECT_EQ(groups.size(), 4u);

    // Morvane ends: only the promise's group, which the services' lifting orders leave as it is.
    const std::vector<AwayGroup> held = {inForce[3]};
    backEnd->applicationEnds();
    backEnd->setFrameBlocks("adult", FrameBlocks{});
    EXPECT_EQ(backEnd->frameGroups(), held);
    EXPECT_EQ(recorded(), awayRecordText(held)) << "written before the end returns";
    auto told = fromChromium.next();
    ASSERT_TRUE(told);
    EXPECT_EQ(Json::parse(*told), (Json{{"type", "frames"}, {"serial", backEnd->framesSerial()}, {"group", 0}, {"afterQuit", noEnd},
                                        {"afterKill", noEnd}, {"blocked", {"adult.test", "both.test"}}, {"more", false}}));

    // The next launch: what the record holds until its orders are in place. After a Quit (the socket went with
    // the end) only what a promise names, whatever else a record the end could not write says; after a kill
    // (the socket left in place) a session's group too, not one already past.
    backEnd.reset();
    EXPECT_FALSE(socketRemains(socket));
    std::ofstream(record) << awayRecordText({inForce[1], {0, nowMs - 1000, {"past.test"}, std::nullopt}, inForce[3]});
    open({kChromium}, dated);
    EXPECT_EQ(backEnd->frameGroups(), (std::vector<AwayGroup>{inForce[3]}));
    backEnd.reset();
    leaveSocket();
    open({kChromium}, dated);
    EXPECT_EQ(backEnd->frameGroups(), (std::vector<AwayGroup>{inForce[1], inForce[3]}));
    backEnd->setFrameBlocks("focus", FrameBlocks{.blocked = {"soft.test"}, .hold = AwayHold::takenUp(now + 300)});
    EXPECT_EQ(backEnd->frameGroups(), (std::vector<AwayGroup>{inForce[1], inForce[3]}));
    backEnd->ordersInPlace();
    EXPECT_EQ(backEnd->frameGroups(), (std::vector<AwayGroup>{inForce[1]}));
    EXPECT_TRUE(test::waitFor([&] { return recorded() == awayRecordText({inForce[1]}); })) << recorded();
}

// As Morvane ends, its socket goes once the extensions have its last word, even from a folder the user closed
// to themself: a host started later finds none and knows that Morvane quit, so that its browser keeps only what
// a promise that refuses Quit names, whether or not the record could be written (here its folder is a file).
// The socket is not made again while Morvane ends.
TEST_F(LinkTest, AsMorvaneEndsItsSocketGoesWhetherOrNotTheRecordCanBeWritten) {
    const fs::path blocked = world.home() / "not a folder";
    std::ofstream(blocked) << "";
    open({kChromium}, [&](ExtensionBrowserScripting::Settings& s) {
        s.awayRecord = blocked / awayRecordName;
        s.socketWatch = 0.05;
    });
    int chromium = connectHost();
    report(chromium, "[]");
    backEnd->setFrameBlocks("focus", FrameBlocks{.blocked = {"soft.test"}, .hold = AwayHold::takenUp(Date::distantFuture())});
    EXPECT_TRUE(socketRemains(socket));
    ::chmod(socket.parent_path().c_str(), 0500);
    backEnd->applicationEnds();
    EXPECT_TRUE(world.logged("the record of what the browsers keep out while Morvane is away could not be written (" +
                             (blocked / awayRecordName).string() +
                             ": making a temporary file beside it: Not a directory (errno 20)); until it is, a browser started "
                             "after Morvane was killed goes by the record written before, and after a Quit by what a "
                             "promise names"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
    EXPECT_EQ(fs::status(socket.parent_path()).permissions(), fs::perms::owner_all);
    // The link open at the end holds until the end; the socket's watch makes nothing again meanwhile.
    const std::string alive = frame(R"({"type":"ping"})");
    EXPECT_EQ(::write(chromium, alive.data(), alive.size()), ssize_t(alive.size()));
    auto answers = received(chromium, 1);
    while (!answers.empty() && answers.back() != R"({"type":"pong"})") answers = received(chromium, 1);
    EXPECT_FALSE(answers.empty()) << "the link did not hold";
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
}

// A browser's host that is not Morvane's (another build's, left running after an update, or the program an
// edited manifest names) speaks for no browser: it is closed as soon as it speaks, so that the extension
// connects again and the browser starts the host its manifest names, and the pages say what happened.
TEST_F(LinkTest, ABrowsersHostThatIsNotMorvanesIsClosedSoThatTheBrowserStartsAnother) {
    open({}, [](auto& s) {
        s.hostProgram = "/opt/morvane/bin/morvane-browser-host";
        s.identify = [](std::int32_t) {
            return std::optional(ExtensionBrowserScripting::BrowserProcess{kChromium, 1001, fs::path("/opt/old/morvane-browser-host")});
        };
    });
    for (int round = 0; round < 2; ++round) {
        int other = connectHost();
        send(other, R"({"type":"tabs","windows":[]})");
        EXPECT_TRUE(closedByPeer(other)) << round;
    }
    EXPECT_TRUE(backEnd->connectedBrowsers().empty());
    EXPECT_FALSE(backEnd->canRead(kChromium));
    EXPECT_EQ(backEnd->whyUnreadable(kChromium),
              "its link to Morvane started /opt/old/morvane-browser-host, which is not this Morvane's host (another "
              "build's, or one an edited manifest named); Morvane closed it so that the browser starts its own, and the "
              "extension connects within a few seconds");
    EXPECT_TRUE(world.logged("chromium.desktop started /opt/old/morvane-browser-host as its Morvane host, which is not this "
                             "Morvane's (/opt/morvane/bin/morvane-browser-host); its link is closed so that the browser "
                             "starts this one"));
}

// Why a running browser cannot be read, in words that say what to do about it.
TEST_F(LinkTest, SaysWhyABrowserCannotBeRead) {
    fs::path manifest = world.home() / "chromium/NativeMessagingHosts/com.morvane.browser_host.json";
    bool writable = true;
    open({kChromium}, [&](auto& s) {
        s.maximumLinks = 1;
        s.hostManifest = [&](const std::string& id) -> std::optional<fs::path> {
            if (id == kChromium) return manifest;
            return std::nullopt;
        };
        s.writeHostManifests = [&]() -> std::vector<fs::path> {
            std::ifstream in(manifest);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (!writable || text == "{}") return {};
            fs::create_directories(manifest.parent_path());
            std::ofstream(manifest) << "{}";
            return {manifest};
        };
    });
    EXPECT_EQ(backEnd->whyUnreadable(kChromium),
              "its link to Morvane (" + manifest.string() + ") was missing; it is written again, and the extension "
                                                           "connects within a few seconds");
    EXPECT_TRUE(fs::exists(manifest));
    // Edited, it is written again at the engine's next look; the pages say so while the extension connects.
    clock = clock.load() + 31;
    backEnd->keepLinkInPlace();
    EXPECT_EQ(backEnd->whyUnreadable(kChromium),
              "the Morvane extension is not connected (it is not added to this browser, or it is switched off on the "
              "browser's extensions page)");
    std::ofstream(manifest) << R"({"path": "/bin/true"})";
    backEnd->keepLinkInPlace();
    EXPECT_EQ(backEnd->whyUnreadable(kChromium),
              "its link to Morvane (" + manifest.string() + ") was removed or changed; it is written again, and the "
                                                           "extension connects within a few seconds");
    EXPECT_TRUE(world.logged("the browsers' host manifest " + manifest.string() + " was missing or changed; it is written again"));
    clock = clock.load() + 31;
    EXPECT_EQ(backEnd->whyUnreadable("brave-browser.desktop"),
              "the Morvane extension is not connected (it is not added to this browser, or it is switched off on the "
              "browser's extensions page)");
    fs::remove(manifest);
    writable = false;
    clock = clock.load() + 10;
    EXPECT_EQ(backEnd->whyUnreadable(kChromium),
              "its link to Morvane (" + manifest.string() + ") is missing and cannot be written again");

    // Its one place held by a browser's link, a further browser's host cannot get in.
    int held = connectHost();
    report(held, "[]");
    EXPECT_EQ(backEnd->whyUnreadable(kChromium), "");
    int late = connectHost();
    EXPECT_TRUE(closedByPeer(late));
    EXPECT_EQ(backEnd->whyUnreadable(kFirefox), "the browser link is full, so its Morvane extension could not connect");
}

}  // namespace

namespace {

// Only Morvane's own host, started by a browser, speaks for that browser. Programs posing as one (a script
// that connects and pings from a terminal, the real host started from a terminal) fill the link as they
// like, but hold no browser's place: a browser that comes meanwhile gets in, and is read.
class LinkPosersTest : public test::WorldTest {
protected:
    void SetUp() override {
        if (::access(MORVANE_BROWSER_HOST, X_OK) != 0) GTEST_SKIP() << "the host is not built";
        ::signal(SIGPIPE, SIG_IGN);
        workspace = &test::FakeWorkspace::install();
        std::ofstream(world.home() / "ping", std::ios::binary) << frame(R"({"type":"ping"})");
    }
    // A shell, its pid the application that starts the real host, which pings every second once `go` exists.
    std::unique_ptr<test::Child> hostFrom(const std::string& name) {
        fs::path go = world.home() / ("go-" + name);
        std::string ping = (world.home() / "ping").string();
        return std::make_unique<test::Child>(std::vector<std::string>{
            "/bin/sh", "-c",
            "while [ ! -e '" + go.string() + "' ]; do sleep 0.05; done; "
            "while :; do cat '" + ping + "'; sleep 1; done | '" MORVANE_BROWSER_HOST "' '" +
                std::string(chromiumExtensionOrigin) + "' > /dev/null; true"});
    }
    void go(const std::string& name) { std::ofstream(world.home() / ("go-" + name)).flush(); }

    test::FakeWorkspace* workspace = nullptr;
};

TEST_F(LinkPosersTest, ProgramsPosingAsBrowsersNeverTakeABrowsersPlace) {
    ExtensionBrowserScripting::Settings s;
    s.socket = socketPath();  // where the host looks, in the test's MORVANE_HOME
    s.hostProgram = MORVANE_BROWSER_HOST;
    s.isBrowser = [](const std::string& id) { return id == "chromium.desktop"; };
    s.maximumLinks = 3;
    ExtensionBrowserScripting link(s);
    ASSERT_TRUE(link.isListening());

    auto terminal = hostFrom("terminal");
    auto browser = hostFrom("browser");
    workspace->apps = {test::FakeWorkspace::app(terminal->pid(), "debian-xterm.desktop"),
                       test::FakeWorkspace::app(browser->pid(), "chromium.desktop")};

    // A script of the user's connects twice and pings; the real host, started from the terminal, too.
    std::vector<int> script;
    for (int i = 0; i < 2; ++i) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, socketPath().c_str());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        std::string ping = frame(R"({"type":"ping"})");
        ASSERT_EQ(::write(fd, ping.data(), ping.size()), ssize_t(ping.size()));
        script.push_back(fd);
    }
    go("terminal");
    ASSERT_TRUE(test::waitFor([&] { return link.connectedBrowsers().size() == 3; })) << "the posers never connected";
    ASSERT_TRUE(test::waitFor([&] {
        return world.logged("a program that is not the Morvane host started by a browser connected to the browser link; "
                            "it speaks for no browser");
    })) << "the posers never spoke";

    // The link is full of connections that speak for no browser: the browser's host takes a place at once.
    go("browser");
    ASSERT_TRUE(test::waitFor([&] { return link.canRead("chromium.desktop"); })) << "the browser's host was kept out";
    auto connected = link.connectedBrowsers();
    EXPECT_EQ(std::count(connected.begin(), connected.end(), std::optional<std::string>("chromium.desktop")), 1);
    EXPECT_FALSE(link.canRead("debian-xterm.desktop"));
    for (int fd : script) ::close(fd);
}

}  // namespace
