#include "platform/boot_clock.h"

#include "platform/paths.h"
#include "platform/process_runner.h"
#include "platform/run_loop.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>

using namespace morvane;

namespace {

double libcWallClock() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double libcBootClock() {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// "<libc wall> <kernel wall> <libc boot> <kernel boot>", in seconds, from the child below.
struct Readings {
    double libcWall = 0, kernelWall = 0, libcBoot = 0, kernelBoot = 0;
};

}  // namespace

// Read on the real clock, the kernel's clocks stand where the C library's do, and the boot has an id.
TEST(BootClockTest, ReadsTheKernelsClocks) {
    RunLoop::installReal();
    const double wallBefore = libcWallClock(), bootBefore = libcBootClock();
    const auto instant = BootClock().read();
    const double wallAfter = libcWallClock(), bootAfter = libcBootClock();
    ASSERT_TRUE(instant);
    EXPECT_GE(instant->wallClock.toUnix(), wallBefore - 0.01);
    EXPECT_LE(instant->wallClock.toUnix(), wallAfter + 0.01);
    EXPECT_GE(instant->sinceBoot, bootBefore - 0.01);
    EXPECT_LE(instant->sinceBoot, bootAfter + 0.01);
    EXPECT_EQ(instant->bootID.size(), 36u) << instant->bootID;
    EXPECT_NEAR(instant->bootBegan().toUnix(), wallBefore - bootBefore, 1);
}

// A library preloaded to fake the time (faketime, a month ahead) moves the C library's clocks in the process,
// not the kernel's as this program reads them.
TEST(BootClockTest, APreloadedClockMovesNeitherOfTheKernelsClocks) {
    const char* faketime = "/usr/bin/faketime";
    if (::access(faketime, X_OK) != 0) GTEST_SKIP() << "faketime is not installed (scripts/deps installs it)";
    ProcessRequest child;
    child.program = faketime;
    child.arguments = {"-f", "+31d", Paths::executable().string(), "--gtest_filter=BootClockChild.Reports"};
    // The sanitizers' runtime would refuse to start behind a preloaded library.
    child.environment = {{"MORVANE_BOOT_CLOCK_CHILD", "1"}, {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}};
    child.deadline = 120;
    const double wallBefore = libcWallClock(), bootBefore = libcBootClock();
    const auto result = SystemProcessRunner().run(child);
    const double wallAfter = libcWallClock(), bootAfter = libcBootClock();
    ASSERT_TRUE(result.succeeded()) << result.output << result.errorOutput;
    const auto at = result.output.find("readings: ");
    ASSERT_NE(at, std::string::npos) << result.output;
    Readings r;
    std::istringstream(result.output.substr(at + 10)) >> r.libcWall >> r.kernelWall >> r.libcBoot >> r.kernelBoot;
    constexpr double kMonth = 31 * 86400;
    EXPECT_GE(r.libcWall, wallBefore + kMonth - 1) << "faketime moved the process's wall clock";
    EXPECT_LE(r.libcWall, wallAfter + kMonth + 1);
    EXPECT_GE(r.kernelWall, wallBefore - 0.01);
    EXPECT_LE(r.kernelWall, wallAfter + 0.01);
    EXPECT_GE(r.kernelBoot, bootBefore - 0.01);
    EXPECT_LE(r.kernelBoot, bootAfter + 0.01);
}

// Not a test on its own: the child of the test above, run under faketime.
TEST(BootClockChild, Reports) {
    if (!std::getenv("MORVANE_BOOT_CLOCK_CHILD")) GTEST_SKIP() << "runs only as the child of BootClockTest";
    RunLoop::installReal();
    const double libcWall = libcWallClock(), libcBoot = libcBootClock();
    const auto instant = BootClock().read();
    ASSERT_TRUE(instant);
    std::printf("readings: %.3f %.3f %.3f %.3f\n", libcWall, instant->wallClock.toUnix(), libcBoot, instant->sinceBoot);
}
