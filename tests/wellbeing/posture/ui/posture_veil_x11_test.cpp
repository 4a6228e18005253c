// The veil on a real X server of the test's own with two displays: under xcompmgr a click-through panel
// covers each display and a click reaches the window beneath; without a compositing manager no veil shows.

#include "platform/process_runner.h"
#include "platform/x11/x11_test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>

namespace morvane {
namespace {

using test::XvfbServer;

// xcompmgr on the server, ended with the object.
class PostureCompositor {
public:
    // Leaves pid_ at -1 when the program is absent or not executable, and a failed fork gives -1
    // too, so started() is false in both cases and the test skips.
    explicit PostureCompositor(const std::string& display) {
        const char* program = "/usr/bin/xcompmgr";
        if (::access(program, X_OK) != 0) return;
        pid_ = ::fork();
        // The child must never return into the test's code: if execl fails, _exit ends it at once.
        // started() is true even then, and the failure shows only as waitUntilComposing() timing
        // out.
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::setenv("DISPLAY", display.c_str(), 1);
            ::execl(program, "xcompmgr", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    // The guard matters because kill() with -1 or 0 addresses many processes instead of one.
    // Waiting after SIGTERM reaps the child before the X server goes.
    ~PostureCompositor() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    // A copy would signal and reap the same process a second time.
    PostureCompositor(const PostureCompositor&) = delete;
    PostureCompositor& operator=(const PostureCompositor&) = delete;
    bool started() const { return pid_ > 0; }

    // Waits until it holds the screen's compositing selection.
    bool waitUntilComposing(test::XClient& x) {
        xcb_connection_t* c = x.raw();
        // The 0 asks for the atom to be created if nobody has interned it yet, so this works
        // before the compositor is up; 13 is the length of the name.
        auto* atomReply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 13, "_NET_WM_CM_S0"), nullptr);
        if (!atomReply) return false;
        const xcb_atom_t atom = atomReply->atom;
        std::free(atomReply);
        return test::waitForX11State(
            [&] {
                auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom), nullptr);
                // A failed reply counts as not held and is simply polled again 20 ms later.
                const bool held = owner && owner->owner != XCB_WINDOW_NONE;
                std::free(owner);
                return held;
            },
            [] { ::usleep(20'000); });
    }

private:
    pid_t pid_ = -1;
};

// Splits at the first '=' only, so "panel0=0,0,1280,1024 alpha=1.00" gives the key "panel0" and
// keeps the second '=' in the value. Lines without '=' are dropped, and a repeated key keeps its
// last value.
std::map<std::string, std::string> postureProbeFacts(const std::string& output) {
    std::map<std::string, std::string> out;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (auto eq = line.find('='); eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    return out;
}

std::map<std::string, std::string> runPostureProbe(const XvfbServer& server) {
    ProcessRequest req;
    req.program = MORVANE_POSTURE_VEIL_PROBE;
    req.environment = {{"DISPLAY", server.display()}, {"QT_QPA_PLATFORM", "xcb"}};
    req.deadline = 60;
    auto result = SystemProcessRunner().run(req);
    // A failed run is reported here but still parsed; facts it did not print then read as empty
    // strings and fail their own checks.
    EXPECT_TRUE(result.succeeded()) << result.errorOutput;
    return postureProbeFacts(result.output);
}

TEST(PostureVeilX11Test, UnderACompositorEachDisplayIsVeiledAndClicksPassThrough) {
    XvfbServer server("2560x1024x24");
    if (!server.available()) GTEST_SKIP() << "Xvfb is not available";
    test::XClient x(server.display());
    ASSERT_TRUE(x.ok());
    ASSERT_TRUE(test::splitIntoMonitors(x, 2, 1280, 1024));
    // Declared after the server and the client, so it is destroyed first, while the display still
    // exists.
    PostureCompositor compositor(server.display());
    if (!compositor.started()) GTEST_SKIP() << "xcompmgr is not available";
    // Without this wait the probe could start before the selection is owned and report no
    // compositing.
    ASSERT_TRUE(compositor.waitUntilComposing(x));

    auto f = runPostureProbe(server);
    EXPECT_EQ(f["compositing"], "1");
    EXPECT_EQ(f["screens"], "2");
    EXPECT_EQ(f["panels"], "2");
    EXPECT_EQ(f["panel0"], "0,0,1280,1024 alpha=1.00");
    EXPECT_EQ(f["panel1"], "1280,0,1280,1024 alpha=1.00");
    EXPECT_EQ(f["mappedAbove"], "2");
    EXPECT_EQ(f["clickBeneath"], "1");
    EXPECT_EQ(f["shownAfterOff"], "0");
}

TEST(PostureVeilX11Test, WithoutACompositorNoVeilShows) {
    XvfbServer server("2560x1024x24");
    if (!server.available()) GTEST_SKIP() << "Xvfb is not available";
    test::XClient x(server.display());
    ASSERT_TRUE(x.ok());
    ASSERT_TRUE(test::splitIntoMonitors(x, 2, 1280, 1024));

    auto f = runPostureProbe(server);
    EXPECT_EQ(f["compositing"], "0");
    EXPECT_EQ(f["panels"], "0");
    EXPECT_EQ(f["mappedAbove"], "0");
    EXPECT_EQ(f["clickBeneath"], "1");
}

}  // namespace
}  // namespace morvane
