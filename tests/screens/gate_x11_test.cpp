// The focus gate on a real X server of the test's own, read back by another X client: it covers the
// screen above other windows and is on top again within a second after one comes in front of it, holds
// the keyboard while it shows, starts the session on a click of its button, and gives the keyboard back
// to the window that had it. On two displays the other one's gate stops the pointer but not the keyboard. A
// monitor of a client's making shrinks neither the gate nor the HUD.

#include "platform/process_runner.h"

#include "platform/x11/x11_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace morvane;

namespace {

// What the probe reports, by key; empty with a failure recorded when it did not run to its end.
std::map<std::string, std::string> runGateProbe(const std::string& display, std::vector<std::string> arguments = {}) {
    ProcessRequest req;
    req.program = MORVANE_GATE_DESKTOP_PROBE;
    req.arguments = std::move(arguments);
    req.environment = {{"DISPLAY", display}, {"QT_QPA_PLATFORM", "xcb"}};
    req.deadline = 60;
    auto result = SystemProcessRunner().run(req);
    std::map<std::string, std::string> f;
    EXPECT_TRUE(result.succeeded()) << result.output << result.errorOutput;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);)
        if (auto eq = line.find('='); eq != std::string::npos) f[line.substr(0, eq)] = line.substr(eq + 1);
    return f;
}

}  // namespace

TEST(GateX11Test, TheGateCoversHoldsTheKeyboardAndGivesItBack) {
    test::XvfbServer server;
    if (!server.available()) GTEST_SKIP() << "Xvfb is not available";
    auto f = runGateProbe(server.display());

    EXPECT_EQ(f["focusBefore"], "1");
    EXPECT_EQ(f["gateShowing"], "1");
    EXPECT_EQ(f["gates"], "1");
    EXPECT_EQ(f["gateFrame"], "0,0,1920,1080");  // the whole screen
    EXPECT_EQ(f["gateAboveEditor"], "1");
    EXPECT_EQ(f["grab"], "1");
    EXPECT_EQ(f["otherCanGrab"], "0");  // the keyboard is the gate's
    EXPECT_EQ(f["gateFocused"], "1");
    EXPECT_EQ(f["intruderOnTop"], "1");
    EXPECT_EQ(f["reraised"], "1");
    EXPECT_EQ(f["reraisedWithinASecond"], "1");
    EXPECT_EQ(f["started"], "1");
    EXPECT_EQ(f["gatesAfter"], "0");
    EXPECT_EQ(f["otherCanGrabAfter"], "1");
    EXPECT_EQ(f["focusRestored"], "1");
}

TEST(GateX11Test, TheOtherDisplaysGateStopsThePointerButNotTheKeyboard) {
    test::XvfbServer server("3840x1080x24");
    if (!server.available()) GTEST_SKIP() << "Xvfb is not available";
    {
        test::XClient x(server.display());
        ASSERT_TRUE(x.ok());
        if (!test::splitIntoMonitors(x, 2, 1920, 1080)) GTEST_SKIP() << "the server has no RandR monitors";
    }
    auto f = runGateProbe(server.display(), {"--two-screens"});
    EXPECT_EQ(f["gates"], "2");
    EXPECT_EQ(f["interactiveFrame"], "0,0");  // under the pointer
    EXPECT_EQ(f["ambientFrame"], "1920,0,1920,1080");
    EXPECT_EQ(f["ambientAboveBeneath"], "1");
    EXPECT_EQ(f["clickReachedBeneath"], "0");
    EXPECT_EQ(f["gateShowing"], "1");
    EXPECT_EQ(f["grab"], "1");
    EXPECT_EQ(f["otherCanGrab"], "0");
    EXPECT_EQ(f["gateFocused"], "1");
}

// `xrandr --setmonitor` needs no root: a 16 x 16 monitor for the screen's output before the gate, one of
// 720 x 450 while it shows and while the session's HUD comes up. The gate covers the whole screen all the
// same, and the HUD comes up at its place on the whole screen; under Openbox, which moves the windows it
// manages onto its monitors, the HUD goes back to its place once the monitor goes.
TEST(GateX11Test, AMonitorOfAClientsMakingShrinksNeitherTheGateNorTheHUD) {
    for (const bool managed : {false, true}) {
        SCOPED_TRACE(managed ? "under openbox" : "without a window manager");
        test::XvfbServer server;
        if (!server.available()) GTEST_SKIP() << "Xvfb is not available";
        std::optional<test::OpenboxWindowManager> manager;
        if (managed) {
            manager.emplace(server.display());
            if (!manager->available()) GTEST_SKIP() << "openbox is not available";
        }
        auto f = runGateProbe(server.display(), {"--small-monitor"});
        if (f["small"] != "1") GTEST_SKIP() << "the server has no RandR monitors";
        EXPECT_EQ(f["gatesBefore"], "1");
        EXPECT_EQ(f["gateBefore"], "0,0,1920,1080");
        EXPECT_EQ(f["middle"], "1");
        EXPECT_EQ(f["gatesDuring"], "1");
        EXPECT_EQ(f["gateDuring"], "0,0,1920,1080");
        ASSERT_FALSE(f["hudKept"].empty()) << "the HUD never came";
        double x = 0, y = 0, width = 0, height = 0;
        ASSERT_EQ(std::sscanf(f["hudKept"].c_str(), "%lf,%lf,%lf,%lf", &x, &y, &width, &height), 4);
        EXPECT_GE(x, 10);
        EXPECT_GE(y, 10);
        EXPECT_LE(x + width, 1910);
        EXPECT_LE(y + height, 1070);
        EXPECT_EQ(width, 540);
        if (!managed) {
            EXPECT_EQ(f["hudDuring"], f["hudKept"]) << "placed within the small monitor";
        }
        EXPECT_EQ(f["whole"], "1");
        EXPECT_EQ(f["hudAfter"], f["hudKept"]);
    }
}
