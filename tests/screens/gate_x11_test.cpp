// The focus gate on a real X server of the test's own, read back by another X client: it covers the
// screen above other windows and is on top again within a second after one comes in front of it, holds
// the keyboard while it shows, starts the session on a click of its button, and gives the keyboard back
// to the window that had it.

#include "platform/process_runner.h"

#include "platform/x11/x11_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace morvane;

TEST(GateX11Test, TheGateCoversHoldsTheKeyboardAndGivesItBack) {
    test::XvfbServer server;
    if (!server.available()) GTEST_SKIP() << "Xvfb is not available";
    ProcessRequest req;
    req.program = MORVANE_GATE_DESKTOP_PROBE;
    req.environment = {{"DISPLAY", server.display()}, {"QT_QPA_PLATFORM", "xcb"}};
    req.deadline = 60;
    auto result = SystemProcessRunner().run(req);
    ASSERT_TRUE(result.succeeded()) << result.output << result.errorOutput;
    std::map<std::string, std::string> f;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);)
        if (auto eq = line.find('='); eq != std::string::npos) f[line.substr(0, eq)] = line.substr(eq + 1);

    EXPECT_EQ(f["focusBefore"], "1") << result.output;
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
