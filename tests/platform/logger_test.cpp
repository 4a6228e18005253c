/*
 * Runs this same test program again as a child with a chosen MORVANE_DEBUG and compares the
 * child's whole standard error with the expected lines. The parent test picks the writing case by
 * its name, and an environment variable makes that case write instead of skipping.
 */
#include "platform/logger.h"
#include "platform/paths.h"
#include "platform/process_runner.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

using namespace morvane;

// The sinks and the debug switch are chosen once per process, so each case runs in a child of its own.
TEST(LoggerTest, StandardErrorWithoutTheJournalAndDebugOnlyWhenSwitchedOn) {
    if (::access("/run/systemd/journal/socket", W_OK) == 0) GTEST_SKIP() << "the journal takes the messages here";
    struct Case {
        const char* debugSwitch;
        bool debugShown;
    };
    // An empty value and "0" both leave debug lines out; "1" and "yes" both show them.
    for (auto c : {Case{"", false}, Case{"0", false}, Case{"1", true}, Case{"yes", true}}) {
        SCOPED_TRACE(c.debugSwitch);
        ProcessRequest req;
        req.program = Paths::executable().string();
        // Without the filter the child would run the parent test too and start children of its
        // own.
        req.arguments = {"--gtest_filter=LoggerChild.WritesEveryLevel"};
        req.environment = {{"MORVANE_LOGGER_CHILD", "1"}, {"MORVANE_DEBUG", c.debugSwitch}};
        req.deadline = 30;
        auto result = SystemProcessRunner().run(req);
        ASSERT_TRUE(result.succeeded()) << result.output;
        std::string expected = c.debugShown ? "[com.morvane.test:Child] debug: polled\n" : "";
        expected += "[com.morvane.test:Child] info: started\n"
                    "[com.morvane.test:Child] notice: mission begun\n"
                    "[com.morvane.test:Child] error: could not save\n"
                    "[com.morvane.test:Child] fault: state lost\n"
                    "plain line\n";
        // The whole stream can be compared because gtest prints its own report to standard output.
        EXPECT_EQ(result.errorOutput, expected);
    }
}

// Not a test on its own: the child process of the test above.
TEST(LoggerChild, WritesEveryLevel) {
    if (!std::getenv("MORVANE_LOGGER_CHILD")) GTEST_SKIP() << "runs only as the child of LoggerTest";
    Logger log("com.morvane.test", "Child");
    log.debug("polled");
    log.info("started");
    log.notice("mission begun");
    log.error("could not save");
    log.fault("state lost");
    logProcessLine("plain line");
}
