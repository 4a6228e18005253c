// The creator gate on Linux, everything real but the desktop: Debian's Chromium and Firefox ESR,
// headless, with the extension and its host; a gated site served on loopback; the wall served by the
// block page server; and a stand-in OBS over a real WebSocket. While OBS records, the gated tab stays;
// once it stops, the next tick of the gate sends the tab to the wall, and the run ends only when the
// extension read the tab's new address back. The desktop around the browser (its running process) is
// the test's fake.

#include "platform/browser_link/extension_browser_scripting.h"
#include "platform/x11/browser_window_coverage.h"
#include "platform/qt/qt_web_socket_client.h"
#include "rules/creator/creator_gate_service.h"
#include "rules/creator/creator_gate_store.h"
#include "rules/creator/creator_gate_wall.h"
#include "rules/creator/obs_web_socket_service.h"

#include "browser_end_to_end.h"
#include "fakes/fake_secret_store.h"
#include "fakes/peer_deadline.h"
#include "rules/creator/obs_test_server.h"
#include "site_block_fixture.h"

#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>

using namespace morvane;
using namespace morvane::test;
using Clock = std::chrono::steady_clock;

namespace {

// The extension back end, counting the gate's runs and timing each from its start to its answer.
class TimedRedirects : public ExtensionBrowserScripting {
public:
    using ExtensionBrowserScripting::ExtensionBrowserScripting;
    ScriptRun redirect(const std::string& bundleID, const std::vector<TabRedirect>& redirects,
                       const std::string& script) override {
        auto start = Clock::now();
        auto run = ExtensionBrowserScripting::redirect(bundleID, redirects, script);
        std::scoped_lock lock(mutex);
        runs.push_back({run, std::chrono::duration<double, std::milli>(Clock::now() - start).count()});
        return run;
    }
    struct Run {
        ScriptRun result;
        double milliseconds;
    };
    std::vector<Run> taken() {
        std::scoped_lock lock(mutex);
        return runs;
    }

private:
    std::mutex mutex;
    std::vector<Run> runs;
};

class CreatorGateEndToEndTest : public SiteBlockTest, public ::testing::WithParamInterface<BrowserCase> {
protected:
    void SetUp() override {
        if (::access(GetParam().program, X_OK) != 0) GTEST_SKIP() << GetParam().program << " is not installed";
        browserID = GetParam().desktopID;
        // The extension's word that a tab moved comes as late as a loaded browser makes it: the test
        // waits for it as for any peer, so that a late word is not taken for a tab that stayed.
        ExtensionBrowserScripting::Settings settings;
        settings.confirmWithin = double(peerDeadline.count());
        link = &SharedInstances::install<BrowserScripting>(std::make_unique<TimedRedirects>(std::move(settings)));
        ASSERT_TRUE(link->isListening());
        SharedInstances::install<WebSocketClient>(std::make_unique<QtWebSocketClient>());
        SharedInstances::install<SecretStore>(std::make_unique<FakeSecretStore>());
        // The wall comes from the block page server, here on a port of its own.
        BlockPageServer::shared().start();
        BlockPageServer::shared().waitUntilIdle();
        ASSERT_TRUE(BlockPageServer::shared().listeningPort());
        CreatorGateWall::setPortForTesting(BlockPageServer::shared().listeningPort());
    }
    void TearDown() override { CreatorGateWall::setPortForTesting(std::nullopt); }

    // Moves the clocks along in real time (the gate's ticks, the OBS client's polls) and turns Qt's loop
    // for the sockets, until `done`; `seconds` of real time only end a wait that would never be met.
    bool runUntil(const std::function<bool()>& done, double seconds = double(peerDeadline.count())) {
        auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < deadline) {
            if (done()) return true;
            pumpUntil(world.loop(), [] { return false; }, 0.025);
            world.advance(0.25);
        }
        return done();
    }
    std::string readLines() { return link->readTabs({browserID}, "").value_or(""); }
    // The gate on, gating gated.test alone, its OBS client pointed at the stand-in.
    void gateOnly(CreatorGateStore& store, OBSWebSocketService& obs, CreatorGateService& gate) {
        for (auto& site : store.gatedSites.get()) store.removeSite(site);
        store.addSite("gated.test");
        store.setObsPort(obsStandIn.port());
        gate.bind(store, obs);
        store.setEnabled(true);
    }

    int argc = 1;
    char name[8] = "test";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    LocalSites sites{"gated.test"};
    ObsTestServer obsStandIn;
    TimedRedirects* link = nullptr;
    std::string browserID;
    std::unique_ptr<Child> browser;
};

TEST_P(CreatorGateEndToEndTest, AGatedTabStaysWhileOBSRecordsAndLandsOnTheWallOnceItStops) {
    CreatorGateStore store;
    OBSWebSocketService obs;
    CreatorGateService gate;
    for (auto& site : store.gatedSites.get()) store.removeSite(site);
    store.addSite("gated.test");
    store.setObsPort(obsStandIn.port());
    store.setGracePeriodSeconds(0);
    obsStandIn.recording = true;
    gate.bind(store, obs);
    store.setEnabled(true);
    ASSERT_TRUE(runUntil([&] { return gate.isGateUnlocked.get(); })) << obs.lastError.get().value_or("");

    // The browser opens the gated site in a window of its own, beside an allowed one.
    browser = startBrowserWithExtension(GetParam(), world.home(), sites.url("allowed.test", "/start"));
    showBrowser(browser->pid(), browserID, {});
    const std::string gated = sites.url("gated.test");
    ASSERT_TRUE(runUntil([&] { return readLines().find(gated) != std::string::npos; }))
        << "the extension never reported the gated tab: " << readLines();

    // OBS records: ticks go by, the tab stays and nothing is sent anywhere.
    Date from = world.loop().now();
    ASSERT_TRUE(runUntil([&] { return world.loop().now() - from >= 4 * CreatorGateService::tickInterval; }));
    EXPECT_TRUE(gate.isGateUnlocked.get());
    EXPECT_NE(readLines().find(gated), std::string::npos) << readLines();
    EXPECT_TRUE(link->taken().empty());

    // OBS stops: the gate closes at the next poll and its next tick moves the tab. That first run ends with
    // the extension's word that the tab reads back the wall's address, and reports no failure.
    obsStandIn.recording = false;
    ASSERT_TRUE(runUntil([&] { return !link->taken().empty() && !gate.isRedirecting(); })) << readLines();
    auto first = link->taken().front();
    EXPECT_EQ(first.result.status, ScriptRun::Status::succeeded) << first.result.detail;
    EXPECT_EQ(gate.lastRedirectError.get(), std::nullopt);
    const std::string wall = CreatorGateWall::address("gated.test", "Recording or Streaming");
    std::string lines = readLines();
    ASSERT_TRUE(runUntil([&] { return (lines = readLines()).find(wall) != std::string::npos; })) << lines;
    EXPECT_EQ(lines.find(gated), std::string::npos) << lines;
    EXPECT_NE(lines.find(sites.url("allowed.test", "/start")), std::string::npos) << lines;

    // On the wall it stays: later runs find nothing to move.
    std::size_t runs = link->taken().size();
    ASSERT_TRUE(runUntil([&] { return link->taken().size() >= runs + 2; }));
    for (auto& run : link->taken()) EXPECT_EQ(run.result.status, ScriptRun::Status::succeeded) << run.result.detail;
    EXPECT_NE(readLines().find(wall), std::string::npos) << readLines();

    RecordProperty("wall_latency_ms", std::to_string(first.milliseconds));
    std::cout << GetParam().name << ": " << first.milliseconds
              << " ms from the gate's run to the extension's word that the tab is on the wall\n";
}

// The gate closed from the start: a tab on the gated site written with a final dot and in capitals is
// the gated site all the same, and goes to the wall.
TEST_P(CreatorGateEndToEndTest, AGatedSiteSpeltWithAFinalDotGoesToTheWall) {
    CreatorGateStore store;
    OBSWebSocketService obs;
    CreatorGateService gate;
    gateOnly(store, obs, gate);

    // The browser keeps the final dot in the address it reports (it lower-cases the rest).
    std::atomic<bool> reportedWithTheDot{false};
    link->setOnReport([&](const std::string&) {
        if (readLines().find("http://gated.test.:") != std::string::npos) reportedWithTheDot = true;
    });
    browser = startBrowserWithExtension(GetParam(), world.home(), "http://GATED.test.:" + std::to_string(sites.port()) + "/dot");
    showBrowser(browser->pid(), browserID, {});
    const std::string wall = CreatorGateWall::address("gated.test", "Recording or Streaming");
    ASSERT_TRUE(runUntil([&] { return readLines().find(wall) != std::string::npos; })) << readLines();
    EXPECT_TRUE(reportedWithTheDot);
    // A loaded machine may take longer to show the wall than the extension waits to confirm the move, so the
    // run that moved it may say it did not; the runs that follow, which begin with the tab on the wall, find
    // nothing wrong (the first to end may have begun before).
    int runsEnded = 0;
    auto watch = gate.lastRedirectAt.onChange([&](const std::optional<Date>&) { ++runsEnded; });
    ASSERT_TRUE(runUntil([&] { return runsEnded >= 2; }));
    EXPECT_EQ(gate.lastRedirectError.get(), std::nullopt);
    link->setOnReport({});
}

// A private window, which the extension is not let into: its gated tab cannot be sent anywhere, and the
// page says which browser is not fully read and why, instead of a closed gate that looks enforced.
TEST_P(CreatorGateEndToEndTest, APrivateWindowIsNotReadAndThePageSaysSo) {
    CreatorGateStore store;
    OBSWebSocketService obs;
    CreatorGateService gate;
    gateOnly(store, obs, gate);

    browser = startBrowserWithExtension(GetParam(), world.home(), sites.url("gated.test", "/private"), true);
    showBrowser(browser->pid(), browserID, {});
    // What the window manager would list: the browser's one window.
    windows->appWindows = std::vector<ApplicationWindow>{{browser->pid(), "browser", false}};

    // The extension speaks for the browser, reports no window, and says it may not go into private ones.
    const std::vector<BrowserScripting::ReadWindows> none{{browserID, browser->pid(), 0, false}};
    ASSERT_TRUE(runUntil([&] { return link->readWindows() == none; }))
        << "the extension never said it may not go into private windows";
    const std::string name = GetParam().firefox() ? "Firefox" : "Chromium";
    const std::string said = name + ": 1 private window is not read, as the Morvane extension may not run in private "
                                    "windows. To let it, " + BrowserWindowCoverage::privateWindowsHelp(browserID) + ".";
    ASSERT_TRUE(runUntil([&] { return gate.lastRedirectError.get() == said; })) << gate.lastRedirectError.get().value_or("");
    EXPECT_EQ(readLines().find("gated.test"), std::string::npos) << readLines();
}

INSTANTIATE_TEST_SUITE_P(Browsers, CreatorGateEndToEndTest, ::testing::ValuesIn(kEndToEndBrowsers),
                         [](const ::testing::TestParamInfo<BrowserCase>& param) { return std::string(param.param.name); });

}  // namespace
