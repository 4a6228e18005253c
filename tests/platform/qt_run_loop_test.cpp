/*
 * Drives the application's run loop from Qt's event loop, with a repeating timer, a post from a
 * queue and a delayed quit all sharing it.
 */
#include "platform/qt/qt_run_loop.h"
#include "platform/run_loop.h"
#include "platform/serial_queue.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

using namespace morvane;

TEST(QtRunLoopTest, TimersAndPostsFromOtherThreadsRunOnQtsLoop) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    auto& loop = RunLoop::installReal();
    attachRunLoopToQt(loop);

    int ticks = 0;
    bool posted = false;
    SerialQueue queue("com.morvane.test");
    loop.repeating(0.01, 0, [&] { ++ticks; });
    loop.after(0.05, [&] { queue.async([&] { loop.post([&] { posted = true; }); }); });
    loop.after(0.3, [&] { QCoreApplication::quit(); });
    QTimer::singleShot(10000, [] { QCoreApplication::exit(1); });  // a hang fails instead of blocking
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(posted);
    // About 30 ticks fit into 0.3 seconds; asking for 5 leaves room for a slow machine.
    EXPECT_GE(ticks, 5);
}
