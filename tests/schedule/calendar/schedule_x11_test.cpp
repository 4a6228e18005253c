// The Schedule page on a real X server of the test's own, driven by real key presses and read back by a
// second X client: the calendar's Ctrl+C/X/V/D are taken only when they act, never from a focused text
// field, and a copied mission is on the CLIPBOARD selection under both of its targets.

#include "platform/process_runner.h"

#include "platform/x11/x11_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

using namespace morvane;

TEST(ScheduleX11Test, KeyboardCommandsAndTheClipboardWithOtherClients) {
    for (const char* tool : {"/usr/bin/xdotool", "/usr/bin/xclip"})
        if (!std::filesystem::exists(tool)) GTEST_SKIP() << tool << " is not installed";
    test::XvfbServer server;
    if (!server.available()) GTEST_SKIP() << "Xvfb is not available";
    ProcessRequest req;
    req.program = MORVANE_SCHEDULE_DESKTOP_PROBE;
    req.environment = {{"DISPLAY", server.display()}, {"QT_QPA_PLATFORM", "xcb"}};
    req.deadline = 120;
    auto result = SystemProcessRunner().run(req);
    ASSERT_TRUE(result.succeeded()) << result.output << result.errorOutput;
    std::map<std::string, std::string> f;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);)
        if (auto eq = line.find('='); eq != std::string::npos) f[line.substr(0, eq)] = line.substr(eq + 1);

    EXPECT_EQ(f["monitors"], "1");
    EXPECT_EQ(f["copyReached"], "0");
    EXPECT_NE(f["jsonTarget"].find("\"label\":\"Deep work\""), std::string::npos) << f["jsonTarget"];
    EXPECT_EQ(f["textTarget"], "Deep work \u00B7 09:00\u201310:00");
    EXPECT_EQ(f["duplicateReached"], "0");
    EXPECT_EQ(f["afterDuplicate"], "2");
    EXPECT_EQ(f["afterAltDuplicate"], "2");
    EXPECT_EQ(f["pasteReached"], "0");
    EXPECT_EQ(f["pastedLabel"], "From xclip");
    EXPECT_EQ(f["textPasteReached"], "1");  // text alone is no mission: the key goes on
    EXPECT_EQ(f["afterTextPaste"], "3");
    EXPECT_EQ(f["fieldEditing"], "1");
    EXPECT_EQ(f["fieldText"], "plain words");
    EXPECT_EQ(f["fieldKeptMissions"], "1");
    EXPECT_EQ(f["fieldShortcuts"], "1");
}
