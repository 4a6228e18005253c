// Immersion on a real X server of the test's own, with and without a window manager, read back by another
// X client: the mode stays open once the window system has reported on the window, full screen over the
// whole display with the keyboard and the HUD held back, and Escape takes it all down again.

#include "platform/process_runner.h"

#include "platform/x11/x11_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>

using namespace morvane;

TEST(ImmersionX11Test, ImmersionStaysFullScreenUntilEscape) {
    for (const bool withWindowManager : {false, true}) {
        SCOPED_TRACE(withWindowManager ? "with Openbox" : "without a window manager");
        test::XvfbServer server;
        if (!server.available()) GTEST_SKIP() << "Xvfb is not available";
        std::unique_ptr<test::OpenboxWindowManager> wm;
        if (withWindowManager) {
            wm = std::make_unique<test::OpenboxWindowManager>(server.display());
            if (!wm->available()) GTEST_SKIP() << "Openbox is not available";
        }
        ProcessRequest req;
        req.program = MORVANE_IMMERSION_DESKTOP_PROBE;
        req.environment = {{"DISPLAY", server.display()}, {"QT_QPA_PLATFORM", "xcb"}};
        req.deadline = 60;
        auto result = SystemProcessRunner().run(req);
        ASSERT_TRUE(result.succeeded()) << result.output << result.errorOutput;
        std::map<std::string, std::string> f;
        std::istringstream lines(result.output);
        for (std::string line; std::getline(lines, line);)
            if (auto eq = line.find('='); eq != std::string::npos) f[line.substr(0, eq)] = line.substr(eq + 1);

        EXPECT_EQ(f["showing"], "1") << result.output;
        EXPECT_EQ(f["fullScreen"], "1");
        EXPECT_EQ(f["hudSuppressed"], "1");
        EXPECT_EQ(f["viewable"], "1");
        EXPECT_EQ(f["geometry"], "0,0,1920,1080");  // the whole display
        EXPECT_EQ(f["focused"], "1");
        EXPECT_EQ(f["key"], "1");
        EXPECT_EQ(f["left"], "1");
        EXPECT_EQ(f["hudSuppressedAfter"], "0");
        EXPECT_EQ(f["viewableAfter"], "0");
    }
}
