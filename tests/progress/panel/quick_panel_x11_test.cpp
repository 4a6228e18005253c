// The quick panel with its real hot key on an X server of the test's own, with a window manager when one is
// installed: Control-Alt-D shows it without taking the focus from another client, a click in a task row
// leaves the focus there too, only the quick-add row takes the keyboard and gives it back, a click on that
// client hides the panel, and the key toggles it; the click watch is asked of the server only while the
// panel shows. The Settings row, recording a combination another client holds, says it is taken; recording,
// it gives the keyboard back when another client is clicked, so that what is typed there reaches it and is
// never recorded, and hiding the window ends the recording.

#include "platform/process_runner.h"
#include "platform/x11/x11_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace morvane;

TEST(QuickPanelX11Test, TheHotKeyShowsThePanelUnfocusedAndAClickElsewhereHidesIt) {
    test::XvfbServer server;
    if (!server.available()) GTEST_SKIP() << "Xvfb is not available";
    // A window manager focuses a window that accepts input when it is clicked: the panel must not.
    test::OpenboxWindowManager manager(server.display());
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
    EXPECT_EQ(f["rowCounted"], "1") << output;
    EXPECT_EQ(f["rowClickKeptFocus"], "1") << "a click in a row leaves the keyboard with the other client";
    EXPECT_EQ(f["quickAddTookFocus"], "1") << "the quick-add row takes the keyboard";
    EXPECT_EQ(f["focusGivenBack"], "1") << "and gives it back when it closes";
    EXPECT_EQ(f["hiddenByClick"], "1") << output;
    EXPECT_EQ(f["selectingHidden"], "0");
    EXPECT_EQ(f["shownAgain"], "1");
    EXPECT_EQ(f["hiddenByKey"], "1");
    ASSERT_EQ(f["otherHoldsChord"], "1") << output;
    EXPECT_EQ(f["recording"], "1") << output;
    EXPECT_EQ(f["takenSaid"], "1") << "a held combination is refused with the message";
    EXPECT_EQ(f["shortcutKept"], "1");
    EXPECT_EQ(f["recordingEnded"], "1");
    ASSERT_EQ(f["recordingAgain"], "1") << output;
    EXPECT_EQ(f["grabGoneWithFocus"], "1") << "a click in another client gives the keyboard back";
    EXPECT_EQ(f["recordingEndedWithFocus"], "1");
    EXPECT_EQ(f["keysReachedOther"], "1") << "keys typed into the other client reach it";
    EXPECT_EQ(f["noBell"], "1");
    EXPECT_EQ(f["shortcutUntouched"], "1") << "no chord is recorded from another client's keys";
    EXPECT_EQ(f["hideEndsRecording"], "1") << "after hide and show the row does not say it listens";
    EXPECT_TRUE(result.succeeded()) << output;
}
