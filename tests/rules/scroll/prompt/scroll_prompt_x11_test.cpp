// The question panel on a real X server of the test's own, over another client's window that holds the
// input focus, without a window manager and under openbox: the first click on "Keep scrolling" runs the
// answer and the focus stays with that client.

#include "platform/process_runner.h"
#include "platform/x11/x11_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <vector>

using namespace morvane;

namespace {

std::map<std::string, std::string> runPromptProbe(const test::XvfbServer& server, bool managed, std::string& output) {
    ProcessRequest req;
    req.program = MORVANE_SCROLL_PROMPT_PROBE;
    if (managed) req.arguments = {"managed"};
    req.environment = {{"DISPLAY", server.display()}, {"QT_QPA_PLATFORM", "xcb"}};
    req.deadline = 600;  // only ends a probe that hangs: each of its waits has a deadline of its own
    auto result = SystemProcessRunner().run(req);
    output = result.output + result.errorOutput;
    std::map<std::string, std::string> f;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);)
        if (auto eq = line.find('='); eq != std::string::npos) f[line.substr(0, eq)] = line.substr(eq + 1);
    return f;
}

TEST(ScrollPromptX11Test, AClickOnKeepScrollingAnswersAndTheBrowserKeepsTheFocus) {
    for (bool managed : {false, true}) {
        test::XvfbServer server;
        if (!server.available()) GTEST_SKIP() << "Xvfb is not available";
        std::optional<test::OpenboxWindowManager> wm;
        if (managed) {
            wm.emplace(server.display());
            if (!wm->available()) GTEST_SKIP() << "openbox is not available";
        }
        std::string output;
        auto f = runPromptProbe(server, managed, output);
        SCOPED_TRACE(managed ? "under openbox" : "without a window manager");
        if (managed) {
            ASSERT_EQ(f["managed"], "1") << output;
        }
        ASSERT_EQ(f["focusBefore"], "1") << output;
        EXPECT_EQ(f["exposed"], "1");
        EXPECT_EQ(f["keeps"], "1") << "the first click presses the button";
        EXPECT_EQ(f["quits"], "0");
        EXPECT_EQ(f["focusKept"], "1") << "the panel never takes the focus";
    }
}

}  // namespace
