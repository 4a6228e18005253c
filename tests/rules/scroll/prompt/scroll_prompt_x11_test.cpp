// The question panel on a real X server of the test's own, over another client's window that holds the
// input focus: the first click on "Keep scrolling" runs the answer and the focus stays with that client.

#include "platform/process_runner.h"
#include "platform/x11/x11_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace morvane;

namespace {

TEST(ScrollPromptX11Test, AClickOnKeepScrollingAnswersAndTheBrowserKeepsTheFocus) {
    test::XvfbServer server;
    if (!server.available()) GTEST_SKIP() << "Xvfb is not available";
    ProcessRequest req;
    req.program = MORVANE_SCROLL_PROMPT_PROBE;
    req.environment = {{"DISPLAY", server.display()}, {"QT_QPA_PLATFORM", "xcb"}};
    req.deadline = 60;
    auto result = SystemProcessRunner().run(req);
    ASSERT_TRUE(result.succeeded()) << result.errorOutput;
    std::map<std::string, std::string> f;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);)
        if (auto eq = line.find('='); eq != std::string::npos) f[line.substr(0, eq)] = line.substr(eq + 1);
    ASSERT_EQ(f["focusBefore"], "1") << result.output;
    EXPECT_EQ(f["exposed"], "1");
    EXPECT_EQ(f["keeps"], "1") << "the first click presses the button";
    EXPECT_EQ(f["quits"], "0");
    EXPECT_EQ(f["focusKept"], "1") << "the panel never takes the focus";
}

}  // namespace
