// The quick panel with its real hot key on an X server of the test's own: Control-Alt-D shows it without
// taking the focus from another client, a click on that client hides it, and the key toggles it; the click
// watch is asked of the server only while the panel shows.

#include "platform/process_runner.h"
#include "platform/x11/x11_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace morvane;

TEST(QuickPanelX11Test, TheHotKeyShowsThePanelUnfocusedAndAClickElsewhereHidesIt) {
    test::XvfbServer server;
    if (!server.available()) GTEST_SKIP() << "Xvfb is not available";
    ProcessRequest req;
    req.program = MORVANE_QUICK_PANEL_PROBE;
    req.environment = {{"DISPLAY", server.display()}, {"QT_QPA_PLATFORM", "xcb"}};
    req.deadline = 60;
    auto result = SystemProcessRunner().run(req);
    const std::string output = result.output + result.errorOutput;
    std::map<std::string, std::string> f;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);)
        if (auto eq = line.find('='); eq != std::string::npos) f[line.substr(0, eq)] = line.substr(eq + 1);
    ASSERT_EQ(f["registered"], "1") << output;
    EXPECT_EQ(f["selectingBefore"], "0") << "hidden, no click is watched";
    EXPECT_EQ(f["shown"], "1") << output;
    EXPECT_EQ(f["focusKept"], "1") << "the panel shows without taking the focus";
    EXPECT_EQ(f["selectingShown"], "1");
    EXPECT_EQ(f["hiddenByClick"], "1") << output;
    EXPECT_EQ(f["selectingHidden"], "0");
    EXPECT_EQ(f["shownAgain"], "1");
    EXPECT_EQ(f["hiddenByKey"], "1");
    EXPECT_TRUE(result.succeeded()) << output;
}
