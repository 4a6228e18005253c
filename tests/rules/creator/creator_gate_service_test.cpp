#include "rules/creator/creator_gate_service.h"

#include "platform/browser_scripting.h"
#include "platform/preferences.h"
#include "platform/process_runner.h"
#include "platform/serial_queue.h"
#include "platform/shared_instances.h"
#include "rules/creator/creator_gate_store.h"
#include "rules/creator/creator_gate_wall.h"
#include "rules/creator/obs_web_socket_service.h"

#include "fakes/fake_desktop.h"
#include "fakes/fake_secret_store.h"
#include "fakes/fake_web_socket_client.h"
#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <map>

#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

using namespace morvane;

namespace {

std::string golden(const std::string& name) { return test::readFile(test::fixturePath("rules/creator/golden/" + name)); }

// A stand-in for the script tool: it keeps each browser's script, and answers as that browser's mode file
// says ("fail" with an error text, "silent" failing without one, "hang" never ending); no mode succeeds.
class FakeScriptTool {
public:
    explicit FakeScriptTool(const std::filesystem::path& dir) : dir_(dir) {
        std::filesystem::create_directories(dir_);
        std::ofstream(program()) << "#!/bin/sh\n"
                                    "name=$(printf '%s\\n' \"$2\" | sed -n 's/^tell application \"\\(.*\\)\"$/\\1/p')\n"
                                    "dir='" + dir_.string() + "'\n"
                                    "printf '%s' \"$2\" > \"$dir/script-$name\"\n"
                                    "mode=$(cat \"$dir/mode-$name\" 2>/dev/null)\n"
                                    "case \"$mode\" in\n"
                                    "  fail) printf '  %s got an error: Not authorised.\\n' \"$name\" >&2; exit 1;;\n"
                                    "  silent) exit 1;;\n"
                                    "  hang) exec sleep 60;;\n"
                                    "esac\n";
        ::chmod(program().c_str(), 0755);
    }
    std::filesystem::path program() const { return dir_ / "osascript"; }
    void setMode(const std::string& browser, const std::string& mode) { std::ofstream(dir_ / ("mode-" + browser)) << mode; }
    std::string script(const std::string& browser) const { return test::readFile(dir_ / ("script-" + browser)); }
    bool ran(const std::string& browser) const { return std::filesystem::exists(dir_ / ("script-" + browser)); }

private:
    std::filesystem::path dir_;
};

class CreatorRedirectTest : public test::WorldTest {
protected:
    CreatorRedirectTest() : tool(world.home() / "tool"), workspace(test::FakeWorkspace::install()) {
        SharedInstances::install<ProcessRunner>(std::make_unique<SystemProcessRunner>());
        OsascriptBrowserScripting::Settings settings;
        settings.program = tool.program().string();
        settings.deadline = 3;  // long enough for a loaded machine; only the hanging tool waits it out
        SharedInstances::install<BrowserScripting>(std::make_unique<OsascriptBrowserScripting>(settings));
    }
    void running(std::initializer_list<const char*> ids) {
        int pid = 100;
        for (auto id : ids) workspace.apps.push_back(test::FakeWorkspace::app(pid++, id));
    }

    FakeScriptTool tool;
    test::FakeWorkspace& workspace;
};

}  // namespace

TEST(CreatorWallPage, IsTheGoldenPageAndEscapesWhatItInserts) {
    EXPECT_EQ(CreatorGateWall::page("example.com", "Recording or Streaming"), golden("wall-example.com.html"));

    auto page = CreatorGateWall::page("a'b\"<img src=x onerror=alert(1)>", "<b>&");
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_NE(page.find("A&#39;B&quot;&lt;IMG SRC=X ONERROR=ALERT(1)&gt;"), std::string::npos);
    EXPECT_NE(page.find("location.href='https://a\\u0027b\\u0022\\u003Cimg\\u0020src\\u003Dx"), std::string::npos);
    EXPECT_NE(page.find("Unlock rule: &lt;b&gt;&amp;</div>"), std::string::npos);
}

TEST(CreatorWallPage, IsAskedForOnTheBlockPageServerAndReadsItsAddressWarily) {
    EXPECT_EQ(CreatorGateWall::address("example.com", "Recording only"),
              "http://127.0.0.1:52700/?r=creator&d=example.com&c=recording_only");
    EXPECT_EQ(CreatorGateWall::address("b\u00fccher.de", "Recording and Streaming"),
              "http://127.0.0.1:52700/?r=creator&d=b%C3%BCcher.de&c=recording_and_streaming");
    EXPECT_EQ(CreatorGateWall::address("a.com", "No such rule"), "http://127.0.0.1:52700/?r=creator&d=a.com");

    // Every address the gate writes gives back the page it stands for.
    for (auto condition : allCreatorGateConditions()) {
        std::string url = CreatorGateWall::address("example.com", title(condition));
        EXPECT_EQ(CreatorGateWall::pageFor(url.substr(url.find('/', 7))), CreatorGateWall::page("example.com", title(condition)));
    }
    std::string longDomain;
    while (longDomain.size() < 300) longDomain += "abcdefghi.";
    struct Case {
        std::string path;
        std::optional<std::pair<std::string, std::string>> wall;  // the domain and rule it shows; none: not the wall
    };
    const Case cases[] = {
        {"/?r=creator&d=b%C3%BCcher.de&c=streaming_only", std::pair{"b\u00fccher.de", "Streaming only"}},
        {"/x?c=recording_only&r=creator&d=Sub.Example.COM#frag", std::pair{"Sub.Example.COM", "Recording only"}},
        // A stranger's address: markup and blanks are dropped from the domain, an unknown rule is the default.
        {"/?r=creator&d=%3Cimg%20src%3Dx%3Ebad.com%22&c=Recording%20only", std::pair{"imgsrcxbad.com", "Recording or Streaming"}},
        {"/?r=creator&d=%FF%FEa.com", std::pair{"", "Recording or Streaming"}},  // not UTF-8
        // Controls that turn the text's direction would show another name than the one gated.
        {"/?r=creator&d=%E2%80%AEmoc.evil%E2%81%A6%D8%9C.b%C3%BCcher%E2%80%8F.de", std::pair{"moc.evil.b\u00fccher.de", "Recording or Streaming"}},
        {"/?r=creator&d=" + longDomain, std::pair{longDomain.substr(0, 253), "Recording or Streaming"}},
        {"/?r=creator", std::pair{"", "Recording or Streaming"}},
        {"/?r=focus&d=a.com", std::nullopt},
        {"/?r=CREATOR&d=a.com", std::nullopt},
        {"/creator", std::nullopt},
        {"/", std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto page = CreatorGateWall::pageFor(c.path);
        ASSERT_EQ(page.has_value(), c.wall.has_value());
        if (c.wall) {
            EXPECT_EQ(*page, CreatorGateWall::page(c.wall->first, c.wall->second));
        }
    }
}

TEST(CreatorRedirectScript, IsTheGoldenScriptWithTheHostFamilies) {
    EXPECT_EQ(CreatorGateService::redirectScript("Google Chrome", {"example.com", "x.com"}, "Recording only"),
              golden("redirect-chrome.applescript"));
    EXPECT_EQ(CreatorGateService::hostsOf("twitter.com").size(), 5u);
    EXPECT_EQ(CreatorGateService::hostsOf("t.co"), (std::vector<std::string>{"t.co", "www.t.co"}));
}

TEST_F(CreatorRedirectTest, RunsEachRunningBrowserAndReportsFailuresInTableOrder) {
    EXPECT_EQ(CreatorGateService::redirect({"example.com"}, "Recording only"), std::nullopt);  // no browser runs

    running({"microsoft-edge.desktop", "google-chrome.desktop", "brave-browser.desktop", "firefox.desktop", "com.apple.Safari"});
    tool.setMode("Google Chrome", "fail");
    tool.setMode("Microsoft Edge", "silent");
    tool.setMode("Brave Browser", "hang");
    auto failures = CreatorGateService::redirect({"example.com", "x.com"}, "Recording only");
    EXPECT_EQ(failures, "Brave Browser: timed out. Google Chrome: Google Chrome got an error: Not authorised. "
                        "Microsoft Edge: AppleScript failed.");
    EXPECT_EQ(tool.script("Google Chrome"), golden("redirect-chrome.applescript"));
    EXPECT_TRUE(tool.ran("Firefox"));
    EXPECT_FALSE(tool.ran("Safari"));  // no Linux build: not in the table

    for (auto name : {"Google Chrome", "Microsoft Edge", "Brave Browser"}) tool.setMode(name, "");
    EXPECT_EQ(CreatorGateService::redirect({"example.com"}, "Recording only"), std::nullopt);

    SharedInstances::install<BrowserScripting>(std::make_unique<OsascriptBrowserScripting>(
        OsascriptBrowserScripting::Settings{(world.home() / "missing").string(), 0.5}));
    auto notStarted = CreatorGateService::redirect({"example.com"}, "Recording only");
    ASSERT_TRUE(notStarted);
    EXPECT_TRUE(notStarted->starts_with("Brave Browser: ")) << *notStarted;
}

// A browser whose tabs cannot be reached is named, with the reason the tab reader gives (the extension not
// connected, its host manifest missing, the link full), so that a closed gate never looks enforced.
TEST_F(CreatorRedirectTest, SaysWhichBrowsersCannotBeReachedAndWhy) {
    auto& scripting = test::FakeBrowserScripting::install();  // reaches no browser to redirect
    scripting.unreadableWhy["firefox-esr.desktop"] = "the browser link is full, so its Morvane extension could not connect";
    running({"google-chrome.desktop", "firefox-esr.desktop"});
    EXPECT_EQ(CreatorGateService::redirect({"example.com"}, "Recording only"),
              "Google Chrome: its tabs cannot be redirected until the browser extension is installed. Firefox: its tabs "
              "cannot be redirected, as the browser link is full, so its Morvane extension could not connect.");
}

namespace {

// A redirect back end that counts its runs and may hold them until released.
class CountingScripting : public BrowserScripting {
public:
    std::optional<std::string> run(const std::string&) override { return std::nullopt; }
    ScriptRun redirect(const std::string&, const std::vector<TabRedirect>& redirects, const std::string&) override {
        ++runs;
        lastRedirects = redirects;
        return {};
    }
    void setFrameBlocks(const std::string& source, FrameBlocks blocks) override {
        if (blocks.empty()) frames.erase(source);
        else frames[source] = std::move(blocks);
    }
    int runs = 0;
    std::vector<TabRedirect> lastRedirects;
    std::map<std::string, FrameBlocks> frames;
};

class CreatorGateLoopTest : public test::WorldTest {
protected:
    CreatorGateLoopTest()
        : sockets(SharedInstances::install<WebSocketClient>(std::make_unique<test::FakeWebSocketClient>())),
          scripting(SharedInstances::install<BrowserScripting>(std::make_unique<CountingScripting>())) {
        SharedInstances::install<SecretStore>(std::make_unique<test::FakeSecretStore>());
        SerialQueue::setRunInlineForTesting(true);
        test::FakeWorkspace::install().apps.push_back(test::FakeWorkspace::app(1, "google-chrome.desktop"));
        store = std::make_unique<CreatorGateStore>();
        gate.bind(*store, obs);
        world.loop().runPending();
    }
    ~CreatorGateLoopTest() override { SerialQueue::setRunInlineForTesting(false); }

    // OBS greets on the current connection and reports its outputs.
    void obsSays(bool recording, bool streaming) {
        auto c = sockets.last();
        ASSERT_TRUE(c);
        if (!obs.isIdentified.get()) {
            c->receive(R"({"op":0,"d":{}})");
            c->receive(R"({"op":2,"d":{}})");
        }
        auto response = [](const char* type, bool on) {
            return std::string(R"({"op":7,"d":{"requestType":")") + type +
                   R"(","requestStatus":{"result":true},"responseData":{"outputActive":)" + (on ? "true" : "false") + "}}}";
        };
        c->receive(response("GetRecordStatus", recording));
        c->receive(response("GetStreamStatus", streaming));
        world.loop().runPending();
    }

    test::FakeWebSocketClient& sockets;
    CountingScripting& scripting;
    OBSWebSocketService obs;
    std::unique_ptr<CreatorGateStore> store;
    CreatorGateService gate;
};

}  // namespace

// While the gate is closed its sites stay out of the frames of other pages too; open, or switched off,
// they may show there again. Whoever keeps unread browsers out while a rule closes sites is told as it
// closes and opens.
TEST_F(CreatorGateLoopTest, WhileClosedTheGatedSitesStayOutOfFrames) {
    std::vector<bool> closing;
    gate.setClosingHook([&](bool closes) { closing.push_back(closes); });
    for (auto& site : store->gatedSites.get()) store->removeSite(site);
    store->addSite("Gated.test");
    world.loop().runPending();
    EXPECT_TRUE(scripting.frames.empty());  // the gate is off
    store->setEnabled(true);
    world.loop().runPending();
    ASSERT_TRUE(scripting.frames.count("creator gate"));
    EXPECT_EQ(scripting.frames["creator gate"].blocked, (std::vector<std::string>{"gated.test", "www.gated.test"}));
    obsSays(true, false);
    EXPECT_TRUE(gate.isGateUnlocked.get());
    EXPECT_FALSE(scripting.frames.count("creator gate"));
    store->setGracePeriodSeconds(0);
    obsSays(false, false);
    EXPECT_TRUE(scripting.frames.count("creator gate"));
    store->setEnabled(false);
    world.loop().runPending();
    EXPECT_FALSE(scripting.frames.count("creator gate"));
    EXPECT_EQ(closing, (std::vector<bool>{false, true, false, true, false}));
}

TEST_F(CreatorGateLoopTest, OffItDoesNothingOnItClosesAndRedirectsEveryTick) {
    EXPECT_FALSE(gate.isTicking());
    EXPECT_TRUE(sockets.opened.empty());
    world.advance(10);
    EXPECT_EQ(scripting.runs, 0);

    store->setEnabled(true);
    world.loop().runPending();
    EXPECT_TRUE(gate.isTicking());
    ASSERT_EQ(sockets.opened.size(), 1u);
    EXPECT_EQ(sockets.last()->request.url, "ws://127.0.0.1:4455");
    EXPECT_FALSE(gate.isGateUnlocked.get());
    EXPECT_EQ(scripting.runs, 0);  // switching on starts the clock; its first tick starts the first run
    world.advance(2.5);
    EXPECT_EQ(scripting.runs, 1);
    ASSERT_EQ(scripting.lastRedirects.size(), 1u);
    EXPECT_EQ(scripting.lastRedirects[0].hosts.size(), 5u);
    EXPECT_EQ(gate.lastRedirectError.get(), std::nullopt);
    EXPECT_TRUE(gate.lastRedirectAt.get().has_value());

    world.advance(2.5);
    EXPECT_EQ(scripting.runs, 2);
    store->addSite("youtube.com");  // a new site starts a run at once
    world.loop().runPending();
    EXPECT_EQ(scripting.runs, 3);

    store->setEnabled(false);
    world.loop().runPending();
    EXPECT_FALSE(gate.isTicking());
    EXPECT_EQ(sockets.last(), nullptr);  // the client let its connection go
    world.advance(10);
    EXPECT_EQ(scripting.runs, 3);
}

TEST_F(CreatorGateLoopTest, OpensWhileOBSMatchesAndForTheGracePeriodAfter) {
    store->setCondition(CreatorGateCondition::recordingAndStreaming);
    store->setEnabled(true);
    world.loop().runPending();
    int runs = scripting.runs;
    obsSays(true, false);
    EXPECT_FALSE(gate.isGateUnlocked.get());
    obsSays(true, true);
    EXPECT_TRUE(gate.isGateUnlocked.get());
    world.advance(2.5);
    EXPECT_EQ(scripting.runs, runs);

    // Grace of 6 s, counted from the last evaluation that saw OBS matching.
    obsSays(true, false);
    world.advance(5.0);  // two ticks, at 2.5 and 5.0 s after the match
    EXPECT_TRUE(gate.isGateUnlocked.get());
    EXPECT_EQ(scripting.runs, runs);
    world.advance(2.5);
    EXPECT_FALSE(gate.isGateUnlocked.get());
    EXPECT_EQ(scripting.runs, runs + 1);

    // Grace 0 closes at the first evaluation that does not match; a lost connection reads as stopped.
    store->setGracePeriodSeconds(0);
    obsSays(true, true);
    EXPECT_TRUE(gate.isGateUnlocked.get());
    sockets.last()->end({"Connection reset", 0, 0});
    world.loop().runPending();
    EXPECT_FALSE(gate.isGateUnlocked.get());
    EXPECT_EQ(obs.lastError.get(), "OBS connection lost: Connection reset.");
}

namespace {

class BlockingScripting : public BrowserScripting {
public:
    std::optional<std::string> run(const std::string&) override { return std::nullopt; }
    ScriptRun redirect(const std::string&, const std::vector<TabRedirect>&, const std::string&) override {
        ++runs;
        return {ScriptRun::Status::timedOut, {}};
    }
    std::atomic<int> runs = 0;
};

}  // namespace

TEST_F(CreatorGateLoopTest, ATimedOutRunReportsAndFreesTheGate) {
    auto& slow = SharedInstances::install<BrowserScripting>(std::make_unique<BlockingScripting>());
    store->setEnabled(true);
    world.advance(2.5);
    EXPECT_EQ(gate.lastRedirectError.get(), "Google Chrome: timed out.");
    EXPECT_FALSE(gate.isRedirecting());
    world.advance(2.5);
    EXPECT_EQ(slow.runs, 2);
}

TEST(CreatorGateLaunch, WithTheGateOnAFirstRunStartsAtOnce) {
    test::TestWorld world;
    SharedInstances::install<WebSocketClient>(std::make_unique<test::FakeWebSocketClient>());
    SharedInstances::install<SecretStore>(std::make_unique<test::FakeSecretStore>());
    auto& scripting = SharedInstances::install<BrowserScripting>(std::make_unique<CountingScripting>());
    test::FakeWorkspace::install().apps.push_back(test::FakeWorkspace::app(1, "google-chrome.desktop"));
    Preferences::standard().set(CreatorGateStore::enabledKey, true);
    SerialQueue::setRunInlineForTesting(true);
    CreatorGateStore store;
    OBSWebSocketService obs;
    CreatorGateService gate;
    gate.bind(store, obs);
    world.loop().runPending();
    EXPECT_EQ(scripting.runs, 1);
    EXPECT_TRUE(gate.isTicking());
    SerialQueue::setRunInlineForTesting(false);
}

TEST_F(CreatorGateLoopTest, TheGraceEndsOnlyWhenMoreThanItsSecondsHavePassed) {
    store->setEnabled(true);
    world.advance(1.0);  // between two ticks (they fall 2.5 s apart from the switch)
    obsSays(true, false);
    ASSERT_TRUE(gate.isGateUnlocked.get());
    obsSays(false, false);  // stopped: open on grace from the evaluation that matched
    int runs = scripting.runs;

    world.advance(6.0);  // ticks at 1.5 and 4.0 s after the match kept it open; now exactly 6.0 s
    obsSays(false, false);
    EXPECT_TRUE(gate.isGateUnlocked.get()) << "at exactly the grace period the gate is still open";
    EXPECT_EQ(scripting.runs, runs);

    world.advance(0.5);  // the tick at 6.5 s closes it and sends the tabs away
    EXPECT_FALSE(gate.isGateUnlocked.get());
    EXPECT_EQ(scripting.runs, runs + 1);
}

TEST_F(CreatorGateLoopTest, SwitchingTheGateOffForgetsTheLastUnlock) {
    store->setEnabled(true);
    world.loop().runPending();
    obsSays(true, true);
    ASSERT_TRUE(gate.isGateUnlocked.get());
    int runs = scripting.runs;

    // Off and on again at once: well within the grace period of the last match, but that match belongs to
    // the gate's earlier life; OBS is not even connected yet.
    store->setEnabled(false);
    world.loop().runPending();
    store->setEnabled(true);
    world.loop().runPending();
    EXPECT_FALSE(gate.isGateUnlocked.get());
    world.advance(2.5);
    EXPECT_FALSE(gate.isGateUnlocked.get());
    EXPECT_EQ(scripting.runs, runs + 1);
}

namespace {

// A redirect back end whose runs wait until the test lets them go.
class HeldScripting : public BrowserScripting {
public:
    std::optional<std::string> run(const std::string&) override { return std::nullopt; }
    ScriptRun redirect(const std::string&, const std::vector<TabRedirect>&, const std::string&) override {
        std::unique_lock lock(mutex);
        ++started;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        return {};
    }
    void release() {
        std::scoped_lock lock(mutex);
        released = true;
        changed.notify_all();
    }
    bool waitForStarts(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return started >= count; });
    }
    int starts() {
        std::scoped_lock lock(mutex);
        return started;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    bool released = false;
};

}  // namespace

TEST(CreatorGateRuns, TicksWhileARunIsUnderWayStartNoOther) {
    test::TestWorld world;
    SharedInstances::install<WebSocketClient>(std::make_unique<test::FakeWebSocketClient>());
    SharedInstances::install<SecretStore>(std::make_unique<test::FakeSecretStore>());
    auto& held = SharedInstances::install<BrowserScripting>(std::make_unique<HeldScripting>());
    test::FakeWorkspace::install().apps.push_back(test::FakeWorkspace::app(1, "google-chrome.desktop"));
    CreatorGateStore store;
    OBSWebSocketService obs;
    auto gate = std::make_unique<CreatorGateService>();
    gate->bind(store, obs);
    store.setEnabled(true);
    world.loop().runPending();

    world.advance(2.5);  // the first tick starts a run on the gate's own queue, which hangs
    ASSERT_TRUE(held.waitForStarts(1));
    EXPECT_TRUE(gate->isRedirecting());
    world.advance(10.0);  // four more ticks while it hangs
    store.addSite("youtube.com");
    world.loop().runPending();

    held.release();
    gate.reset();  // lets whatever the gate queued run, then joins
    EXPECT_EQ(held.starts(), 1);
}
