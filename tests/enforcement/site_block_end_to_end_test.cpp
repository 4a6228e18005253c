// The browser engine through real processes: a stand-in for the script tool answers from a fixture of
// browsers and records the addresses it was told to show.

#include "platform/paths.h"
#include "site_block_fixture.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

using namespace morvane;
using namespace morvane::test;

namespace {

using FocusRule = SiteBlockEngine::FocusRule;
namespace fs = std::filesystem;

class SiteBlockEndToEndTest : public SiteBlockTest {
protected:
    SiteBlockEndToEndTest() {
        fs::path fake = Paths::executable().parent_path() / "fake_osascript";
        fixture = world.home() / "browsers.txt";
        logFile = world.home() / "osascript.log";
        tool = world.home() / "osascript";
        std::ofstream(tool) << "#!/bin/sh\nexec '" << fake.string() << "' --fixture '" << fixture.string()
                            << "' --log '" << logFile.string() << "' --time-scale 0.02 \"$@\"\n";
        ::chmod(tool.c_str(), 0755);
        std::ofstream(logFile, std::ios::app).flush();
        // Scripts reach the stand-in through real processes; anything else started here goes nowhere.
        FakeProcessRunner::install().setHandler([this](const ProcessRequest& r) {
            if (r.program == tool.string()) return SystemProcessRunner().run(r);
            return FakeProcessRunner::exited(0);
        });
        useTool(60);  // the tool's deadline only ends a run that hangs; a loaded machine starts it slowly
    }

    void useTool(double deadline) {
        SharedInstances::install<BrowserScripting>(
            std::make_unique<OsascriptBrowserScripting>(OsascriptBrowserScripting::Settings{tool.string(), deadline}));
    }

    void writeFixture(const std::string& text) { std::ofstream(fixture, std::ios::trunc) << text; }

    std::vector<std::string> logLines() const {
        std::ifstream in(logFile);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    std::vector<std::string> logged(const std::string& prefix) const {
        std::vector<std::string> out;
        for (auto& l : logLines())
            if (l.starts_with(prefix)) out.push_back(l);
        return out;
    }

    fs::path fixture, logFile, tool;
};

const ScreenRect chromeA{0, 0, 800, 600}, chromeB{820, 0, 800, 600}, safariA{0, 620, 800, 400};

TEST_F(SiteBlockEndToEndTest, FindsBlockedTabsAndRewritesThem) {
    writeFixture(
        "browser\tGoogle Chrome\n"
        "window\tGoogle Chrome\t11\t0\t0 0 800 600\thttps://www.reddit.com/r/all\n"
        "window\tGoogle Chrome\t12\t0\t820 0 1620 600\thttps://news.example.com/\n"
        "window\tGoogle Chrome\t13\t1\t0 0 800 600\thttps://reddit.com/minimised\n"
        "browser\tSafari\n"
        "window\tSafari\t21\t0\t0 620 800 1020\thttps://old.reddit.com/\n");
    showBrowser(chromePid, chrome, {chromeA, chromeB});
    showBrowser(safariPid, safari, {safariA});
    workspace->frontmostBundleID = chrome;
    BrowserMonitorService::shared().start({"reddit.com"});
    world.advance(0);

    EXPECT_EQ(logged("read"), (std::vector<std::string>{"read\tGoogle Chrome,Safari"}));
    EXPECT_EQ(logged("set"), (std::vector<std::string>{
                                 "set\tGoogle Chrome\t11\thttp://127.0.0.1:52700/?r=focus&d=reddit.com",
                                 "set\tSafari\t21\thttp://127.0.0.1:52700/?r=focus&d=old.reddit.com"}));
    EXPECT_EQ(cover->frames, (std::vector<ScreenRect>{chromeA, safariA}));

    // Both browsers are read again and now show the block page: nothing more is sent.
    world.advance(1.5);
    EXPECT_EQ(logged("read").back(), "read\tGoogle Chrome,Safari");
    EXPECT_EQ(logged("set").size(), 2u);
    EXPECT_TRUE(logged("rejected").empty());
}

TEST_F(SiteBlockEndToEndTest, ReadsOnItsOwnQueueAndDecidesOnTheMainThread) {
    SerialQueue::setRunInlineForTesting(false);
    writeFixture("browser\tGoogle Chrome\nwindow\tGoogle Chrome\t11\t0\t0 0 800 600\thttps://reddit.com/\n");
    showBrowser(chromePid, chrome, {chromeA});
    BrowserMonitorService::shared().start({"reddit.com"});
    EXPECT_TRUE(engine().isLookInFlight());  // the read runs elsewhere; the main thread goes on
    ASSERT_TRUE(world.loop().runUntil([&] { return !engine().isLookInFlight(); }, 10));
    EXPECT_EQ(cover->frames, (std::vector<ScreenRect>{chromeA}));
    engine().waitForScripts();  // the send runs after the read, on the same queue
    EXPECT_EQ(logged("set"),
              (std::vector<std::string>{"set\tGoogle Chrome\t11\thttp://127.0.0.1:52700/?r=focus&d=reddit.com"}));
}

TEST_F(SiteBlockEndToEndTest, AHungBrowserCostsItsTimeOutNotTheOthersTabs) {
    writeFixture(
        "browser\tGoogle Chrome\n"
        "window\tGoogle Chrome\t11\t0\t0 0 800 600\thttps://reddit.com/\n"
        "browser\tSafari\thang\n"
        "window\tSafari\t21\t0\t0 620 800 1020\thttps://reddit.com/\n");
    showBrowser(chromePid, chrome, {chromeA});
    showBrowser(safariPid, safari, {safariA});
    workspace->frontmostBundleID = safari;  // in front and hung: its front window is asked too, and times out
    BrowserMonitorService::shared().start({"reddit.com"});
    world.advance(0);
    // One script reads both browsers: had the hung one's events no time-out of their own, the tool would
    // have been killed at its deadline with Chrome's tabs unread.
    EXPECT_EQ(logged("front"), (std::vector<std::string>{"front\tSafari"}));
    EXPECT_EQ(logged("set"),
              (std::vector<std::string>{"set\tGoogle Chrome\t11\thttp://127.0.0.1:52700/?r=focus&d=reddit.com"}));
    EXPECT_FALSE(engine().isLookInFlight());
}

TEST_F(SiteBlockEndToEndTest, AStuckScriptToolIsKilledAtTheDeadline) {
    useTool(0.3);
    writeFixture("browser\tSafari\tfreeze\nwindow\tSafari\t21\t0\t0 620 800 1020\thttps://reddit.com/\n");
    showBrowser(safariPid, safari, {safariA});
    BrowserMonitorService::shared().start({"reddit.com"});
    world.advance(0);  // returns at all: the frozen tool would sleep for an hour
    EXPECT_FALSE(engine().isLookInFlight());  // the read ended as a failed run
    EXPECT_TRUE(engine().hasReading(safari));
    EXPECT_TRUE(logged("set").empty());
}

TEST_F(SiteBlockEndToEndTest, ADeniedBrowserLosesOnlyItsOwnTabs) {
    writeFixture(
        "browser\tGoogle Chrome\tdeny\n"
        "window\tGoogle Chrome\t11\t0\t0 0 800 600\thttps://reddit.com/\n"
        "browser\tSafari\n"
        "window\tSafari\t21\t0\t0 620 800 1020\thttps://reddit.com/\n");
    showBrowser(chromePid, chrome, {chromeA});
    showBrowser(safariPid, safari, {safariA});
    BrowserMonitorService::shared().start({"reddit.com"});
    world.advance(0);
    EXPECT_EQ(logged("set"),
              (std::vector<std::string>{"set\tSafari\t21\thttp://127.0.0.1:52700/?r=focus&d=reddit.com"}));
}

TEST_F(SiteBlockEndToEndTest, AddressesAndIdsFromTheBrowserCannotChangeWhatAScriptDoes) {
    writeFixture(
        "browser\tGoogle Chrome\n"
        // A window id ending in a backslash, showing an address full of the script language's syntax.
        "window\tGoogle Chrome\t5\\\t0\t0 0 800 600\t"
        "https://reddit.com/\" & (do shell script \"touch /tmp/x\") & \"\\\n"
        // A host holding "&" and "=": it must stay one query item.
        "window\tGoogle Chrome\t7\t0\t820 0 1620 600\thttps://a&r=porn.reddit.com/\n"
        "browser\tSafari\n"
        // An id with quotes cannot be written into a script; the script stays well-formed and finds nothing.
        "window\tSafari\t6\" then beep\t0\t0 620 800 1020\thttps://reddit.com/\n");
    showBrowser(chromePid, chrome, {chromeA, chromeB});
    showBrowser(safariPid, safari, {safariA});
    BrowserMonitorService::shared().start({"reddit.com"});
    world.advance(0);
    EXPECT_TRUE(logged("rejected").empty()) << logged("rejected").front();
    EXPECT_EQ(logged("send").size(), 3u);
    EXPECT_EQ(logged("set"), (std::vector<std::string>{
                                 "set\tGoogle Chrome\t5\\\thttp://127.0.0.1:52700/?r=focus&d=reddit.com",
                                 "set\tGoogle Chrome\t7\thttp://127.0.0.1:52700/?r=focus&d=a%26r%3Dporn.reddit.com"}));
}

TEST_F(SiteBlockEndToEndTest, WithoutTheScriptToolEveryRunFailsQuietly) {
    SharedInstances::install<BrowserScripting>(std::make_unique<OsascriptBrowserScripting>(
        OsascriptBrowserScripting::Settings{(world.home() / "missing" / "osascript").string(), 5}));
    showBrowser(chromePid, chrome, {chromeA});
    BrowserMonitorService::shared().startAllowlist({});
    world.advance(0);
    EXPECT_TRUE(engine().hasReading(chrome));  // read, with no tabs
    EXPECT_TRUE(cover->frames.empty());
    EXPECT_TRUE(world.logged("0 tab(s) on screen"));
}

TEST(OsascriptSettings, TheProgramComesFromTheEnvironmentWhenItIsAnAbsolutePath) {
    const char* before = std::getenv("MORVANE_OSASCRIPT");
    std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    struct Case {
        const char* value;  // nullptr: unset
        const char* program;
    };
    for (const Case& c : {Case{nullptr, "/usr/bin/osascript"}, Case{"/opt/tools/osascript", "/opt/tools/osascript"},
                          Case{"osascript", "/usr/bin/osascript"}, Case{"", "/usr/bin/osascript"}}) {
        if (c.value) ::setenv("MORVANE_OSASCRIPT", c.value, 1);
        else ::unsetenv("MORVANE_OSASCRIPT");
        EXPECT_EQ(OsascriptBrowserScripting::Settings::fromEnvironment().program, c.program) << (c.value ? c.value : "unset");
    }
    if (saved) ::setenv("MORVANE_OSASCRIPT", saved->c_str(), 1);
    else ::unsetenv("MORVANE_OSASCRIPT");
}

}  // namespace
