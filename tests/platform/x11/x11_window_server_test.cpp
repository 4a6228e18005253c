#include "fakes/test_world.h"
#include "fakes/scoped_env.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_window_server.h"
#include "see_through_windows.h"
#include "x11_test_support.h"

#include <xcb/dpms.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace morvane;
using namespace morvane::test;

namespace {

class X11WindowServerTest : public WorldTest {
protected:
    void SetUp() override {
        if (!xvfb.available()) GTEST_SKIP() << "Xvfb is not available";
        ASSERT_TRUE(client.ok());
    }

    // The entries owned by the given processes, front to back.
    std::vector<WindowListEntry> ours(const std::set<std::int64_t>& pids) {
        auto list = server.onScreenWindows();
        EXPECT_TRUE(list.has_value());
        std::vector<WindowListEntry> out;
        for (auto& e : list.value_or(std::vector<WindowListEntry>{}))
            if (e.ownerPid && pids.count(*e.ownerPid)) out.push_back(e);
        return out;
    }

    XvfbServer xvfb;
    XClient client{xvfb.display()};
    x11::X11WindowServer server{xvfb.display()};
};

// The application windows without their ids and places, which the tests that read roles and owners leave aside.
std::optional<std::vector<ApplicationWindow>> withoutPlaces(std::optional<std::vector<ApplicationWindow>> list) {
    if (list)
        for (auto& w : *list) w.id = 0, w.place.reset(), w.framePlace.reset();
    return list;
}

TEST_F(X11WindowServerTest, ListsTheWindowsOnScreenFrontToBack) {
    XClient other{xvfb.display()};
    auto a = client.window(10, 20, 400, 300, 101);
    auto b = other.window(100, 100, 500, 400, 102);
    other.setCardinals(b, "_NET_WM_WINDOW_OPACITY", XCB_ATOM_CARDINAL, {0x80000000u});
    auto hidden = client.window(0, 0, 300, 300, 103);
    client.setAtoms(hidden, "_NET_WM_STATE", {"_NET_WM_STATE_HIDDEN"});
    auto unmapped = client.window(0, 0, 300, 300, 104);
    (void)unmapped;
    client.map(a);
    other.map(b);
    client.map(hidden);

    // The unmapped window is left out; the one whose state list says hidden shows, on top.
    auto list = ours({101, 102, 103, 104});
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].ownerPid, 103);
    EXPECT_EQ(list[1].ownerPid, 102);
    EXPECT_EQ(list[1].bounds, (ScreenRect{100, 100, 500, 400}));
    EXPECT_NEAR(list[1].alpha.value_or(-1), 0.5, 0.001);
    EXPECT_EQ(list[1].layer, 0);
    EXPECT_EQ(list[2].ownerPid, 101);
    EXPECT_EQ(list[2].bounds, (ScreenRect{10, 20, 400, 300}));
    EXPECT_FALSE(list[2].alpha.has_value());

    client.raise(a);
    list = ours({101, 102});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].ownerPid, 101);
}

TEST_F(X11WindowServerTest, AManagedClientIsListedAtItsFrameWithItsLevel) {
    // Play the window manager: frames holding the clients (each made at the top level by its application,
    // then put in its frame), and the client list on the root.
    auto frame = client.window(50, 60, 600, 400);
    auto app = client.window(0, 20, 600, 380, 201);
    auto dockFrame = client.window(0, 1040, 1920, 40);
    auto dock = client.window(0, 0, 1920, 40, 202);
    client.setAtoms(dock, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DOCK"});
    auto aboveFrame = client.window(700, 60, 300, 200);
    auto above = client.window(0, 0, 300, 200, 203);
    client.setAtoms(above, "_NET_WM_STATE", {"_NET_WM_STATE_ABOVE"});
    client.reparent(app, frame, 0, 20);
    client.reparent(dock, dockFrame);
    client.reparent(above, aboveFrame);
    auto desktop = client.window(0, 0, 1920, 1080, 204);
    client.setAtoms(desktop, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DESKTOP"});
    for (auto w : {app, dock, above}) client.map(w);
    for (auto w : {desktop, frame, dockFrame, aboveFrame}) client.map(w);
    client.setCardinals(client.root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW, {desktop, app, dock, above});

    auto list = ours({201, 202, 203, 204});
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].ownerPid, 203);
    EXPECT_EQ(list[0].layer, WindowServer::floatingLevel);
    EXPECT_EQ(list[1].ownerPid, 202);
    EXPECT_EQ(list[1].layer, WindowServer::dockLevel);
    EXPECT_EQ(list[2].ownerPid, 201);
    EXPECT_EQ(list[2].layer, 0);
    EXPECT_EQ(list[2].bounds, (ScreenRect{50, 60, 600, 400}));  // the frame, decorations included
}

// The window manager's clients on every desktop, minimised or not, with the role each application gives
// its windows; a dialog of another window is none of its own.
TEST_F(X11WindowServerTest, ApplicationWindowsComeFromTheClientListWithTheirRoles) {
    // A window made before the server object watched: nobody saw what its application gave it.
    auto older = client.window(0, 0, 300, 200, 403);
    client.role(older, "dialog");
    x11::X11WindowServer watching{xvfb.display()};
    EXPECT_EQ(watching.applicationWindows(), std::nullopt);  // no window manager keeps a list

    auto browser = client.window(0, 0, 800, 600, 401);
    auto dialog = client.window(0, 0, 400, 300, 401);
    auto popUp = client.window(0, 0, 500, 400, 402);
    auto library = client.window(0, 0, 500, 400, 402);
    client.role(browser, "browser");
    client.role(dialog, "GtkFileChooserDialog");
    client.role(popUp, "pop-up");
    client.role(library, "Organizer");
    client.setCardinals(dialog, "WM_TRANSIENT_FOR", XCB_ATOM_WINDOW, {browser});
    client.setAtoms(popUp, "_NET_WM_STATE", {"_NET_WM_STATE_HIDDEN"});
    client.map(browser);  // the others stay unmapped, as on another desktop
    client.setCardinals(client.root(), "_NET_CLIENT_LIST", XCB_ATOM_WINDOW, {browser, dialog, popUp, library, older});
    ASSERT_TRUE(watching.births().caughtUp());

    // Each owned by the process the server knows made it (this test), whatever _NET_WM_PID says; dialogs too.
    const std::int64_t self = ::getpid();
    EXPECT_EQ(withoutPlaces(watching.applicationWindows()),
              (std::vector<ApplicationWindow>{{self, "browser", false, "browser"},
                                              {self, "GtkFileChooserDialog", false, "GtkFileChooserDialog"},
                                              {self, "pop-up", true, "pop-up"},
                                              {self, "Organizer", false, "Organizer"},
                                              {self, "dialog", false, std::nullopt}}));

    // What somebody changes once a window shows is what it says, never what it was born as.
    client.role(browser, "dialog");
    client.setCardinals(browser, "_NET_WM_PID", XCB_ATOM_CARDINAL, {1});
    ASSERT_TRUE(watching.births().caughtUp());
    auto listed = watching.applicationWindows().value_or(std::vector<ApplicationWindow>{});
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.front(), (ApplicationWindow{self, "dialog", false, "browser", browser, ScreenRect{0, 0, 800, 600},
                                                 ScreenRect{0, 0, 800, 600}}));
    EXPECT_TRUE(watching.births().birth(browser)->changedSince);
}

// A window its application gave the window manager, which somebody then took from it (made it bypass the
// manager and showed it again), is still one of the application's windows.
TEST_F(X11WindowServerTest, AWindowTakenFromTheManagerIsStillListed) {
    x11::X11WindowServer watching{xvfb.display()};
    auto listed = client.window(0, 0, 800, 600);
    auto taken = client.window(0, 0, 800, 600);
    auto menu = client.window(0, 0, 200, 300, 0, true);
    client.role(taken, "browser");
    for (auto w : {listed, taken, menu}) client.map(w);
    client.setCardinals(client.root(), "_NET_CLIENT_LIST", XCB_ATOM_WINDOW, {listed});
    std::uint32_t bypass = 1;
    xcb_change_window_attributes(client.raw(), taken, XCB_CW_OVERRIDE_REDIRECT, &bypass);
    client.unmap(taken);
    client.map(taken);
    ASSERT_TRUE(watching.births().caughtUp());
    const std::int64_t self = ::getpid();
    EXPECT_EQ(withoutPlaces(watching.applicationWindows()),
              (std::vector<ApplicationWindow>{{self, "", false, ""}, {self, "browser", false, "browser"}}));
    client.unmap(taken);  // hidden by its application: not shown, not listed
    ASSERT_TRUE(watching.births().caughtUp());
    EXPECT_EQ(watching.applicationWindows()->size(), 1u);
}

// The owner and the level of a window on screen: what the server knows made it, and the type its
// application gave it, not a type somebody set since.
// A window that was there before the watch began says what anybody made it say since: typed a desktop, a
// dock or a menu afterwards (`xprop -set _NET_WM_WINDOW_TYPE`), it still shows as an ordinary window.
TEST_F(X11WindowServerTest, AWindowOlderThanTheWatchIsAnOrdinaryOneWhateverItsType) {
    std::vector<xcb_window_t> older;
    for (std::uint32_t pid : {701, 702, 703}) older.push_back(client.window(100 * int(pid - 700), 20, 400, 300, pid));
    for (auto w : older) client.map(w);
    x11::X11WindowServer watching{xvfb.display()};
    ASSERT_TRUE(watching.births().caughtUp());
    client.setAtoms(older[0], "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DESKTOP"});
    client.setAtoms(older[1], "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DOCK"});
    client.setAtoms(older[2], "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_POPUP_MENU"});
    auto list = watching.onScreenWindows().value_or(std::vector<WindowListEntry>{});
    std::erase_if(list, [](const WindowListEntry& e) { return !e.ownerPid || *e.ownerPid < 701 || *e.ownerPid > 703; });
    ASSERT_EQ(list.size(), 3u);
    for (auto& e : list) EXPECT_EQ(e.layer, 0) << "the window of process " << e.ownerPid.value_or(0);
}

TEST_F(X11WindowServerTest, TheOwnerAndTheLevelAreWhatTheApplicationMade) {
    auto window = client.window(10, 20, 400, 300, 101);
    client.map(window);
    ASSERT_TRUE(server.births().caughtUp());
    ASSERT_TRUE(server.births().birth(window)) << "its birth was not seen";
    client.setAtoms(window, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DOCK"});
    ASSERT_TRUE(server.births().caughtUp());
    EXPECT_TRUE(server.births().birth(window)->changedSince);
    auto list = ours({101});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].serverPid, ::getpid());
    EXPECT_EQ(list[0].layer, 0);
}

// The watch may learn of a window only once its application has shown it: here the server is held while
// the application makes it, types it, and a window manager puts it in a frame and maps it, so that the
// watch's first look comes after. The window is known by what it had then; a type or role set afterwards is
// somebody's doing, never its birth.
TEST_F(X11WindowServerTest, AWindowTheWatchLearnsOfOnceShownIsKnownByWhatItHadThen) {
    ASSERT_TRUE(server.births().caughtUp());
    client.grab();
    auto frame = client.window(0, 1040, 1920, 40);
    auto dock = client.window(0, 0, 1920, 40, 801);
    client.role(dock, "panel");
    client.setAtoms(dock, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DOCK"});
    client.reparent(dock, frame);
    client.map(dock);
    client.map(frame);
    client.ungrab();
    ASSERT_TRUE(server.births().caughtUp());
    client.role(dock, "browser");
    client.setAtoms(dock, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_NORMAL"});
    ASSERT_TRUE(server.births().caughtUp());
    auto birth = server.births().birth(dock);
    ASSERT_TRUE(birth);
    EXPECT_EQ(birth->role, "panel");
    EXPECT_TRUE(birth->shown && birth->mapped && birth->changedSince && birth->known);
    client.setCardinals(client.root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW, {dock});
    auto list = ours({801});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].layer, WindowServer::dockLevel);
}

// An application may give a new window the id of one it destroyed (Firefox's profile manager, once a
// profile is chosen, shows the browser's window under its dialog's id): the new window is known by what it
// was given, never by what the old one was.
TEST_F(X11WindowServerTest, AWindowMadeUnderAnIdOfOneDestroyedIsKnownByItsOwnBirth) {
    auto dialog = client.window(0, 0, 400, 300);
    client.role(dialog, "Dialog");
    client.map(dialog);
    ASSERT_TRUE(server.births().caughtUp());
    xcb_destroy_window(client.raw(), dialog);
    std::uint32_t values[] = {0};
    xcb_create_window(client.raw(), XCB_COPY_FROM_PARENT, dialog, client.root(), 0, 0, 800, 600, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
    client.role(dialog, "browser");
    client.map(dialog);
    ASSERT_TRUE(server.births().caughtUp());
    auto birth = server.births().birth(dialog);
    ASSERT_TRUE(birth);
    EXPECT_EQ(birth->role, "browser");
    EXPECT_FALSE(birth->changedSince);
}

// A role changed between a window's mapping and the watch's reading of it (here the server is held while
// the application gives it one role, maps it, and somebody gives it another): what it had when first shown
// is lost, and the window is known by what it says, as one older than the watch.
TEST_F(X11WindowServerTest, ARoleChangedAsTheWindowShowsLeavesItsBirthUnknown) {
    x11::X11WindowServer watching{xvfb.display()};
    auto window = client.window(0, 0, 800, 600);
    client.sync();
    ASSERT_TRUE(watching.births().caughtUp());
    client.grab();
    client.role(window, "browser");
    client.map(window);
    client.role(window, "dialog");
    client.ungrab();
    client.setCardinals(client.root(), "_NET_CLIENT_LIST", XCB_ATOM_WINDOW, {window});
    ASSERT_TRUE(watching.births().caughtUp());
    ASSERT_TRUE(watching.births().birth(window));
    EXPECT_FALSE(watching.births().birth(window)->known);
    EXPECT_EQ(withoutPlaces(watching.applicationWindows()),
              (std::vector<ApplicationWindow>{{::getpid(), "dialog", false, std::nullopt}}));
}

// What a window lets show through it, as a compositor would draw it: the lower opacity of its frame and
// its client, an ARGB visual, and the parts its shape leaves (in global coordinates, from inside its border).
TEST_F(X11WindowServerTest, WhatAWindowLetsShowThroughIsListed) {
    auto frame = client.window(50, 60, 600, 400);
    auto app = client.window(0, 20, 600, 380, 501, false, frame);
    client.setCardinals(frame, "_NET_WM_WINDOW_OPACITY", XCB_ATOM_CARDINAL, {0xFFFFFFFFu});
    client.setCardinals(app, "_NET_WM_WINDOW_OPACITY", XCB_ATOM_CARDINAL, {0x80000000u});
    auto argb = argbWindow(client, 700, 0, 300, 200, 502);
    ASSERT_TRUE(argb) << "the X server has no 32-bit visual";
    auto holed = client.window(0, 500, 400, 300, 503);
    const std::uint32_t border = 2;
    xcb_configure_window(client.raw(), holed, XCB_CONFIG_WINDOW_BORDER_WIDTH, &border);
    shapeWindow(client, holed, {{0, 0, 400, 50}, {0, 250, 400, 50}});
    for (auto w : {app, frame, *argb, holed}) client.map(w);
    client.setCardinals(client.root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW, {app});

    auto list = ours({501, 502, 503});
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].ownerPid, 503);
    EXPECT_FALSE(list[0].translucentVisual);
    EXPECT_EQ(list[0].shape, (std::vector<ScreenRect>{{2, 502, 400, 50}, {2, 752, 400, 50}}));
    EXPECT_EQ(list[1].ownerPid, 502);
    EXPECT_TRUE(list[1].translucentVisual);
    EXPECT_FALSE(list[1].shape);
    EXPECT_EQ(list[2].ownerPid, 501);
    EXPECT_NEAR(list[2].alpha.value_or(-1), 0.5, 0.001);
    EXPECT_FALSE(list[2].translucentVisual);
    EXPECT_FALSE(list[2].shape);
}

// What anybody can say of somebody else's window without root changes nothing of where it shows: its state
// list written "hidden" (`xprop -set _NET_WM_STATE _NET_WM_STATE_HIDDEN`) while it stays mapped, a window its
// application gave the window manager made to bypass it (`xdotool set_window --overrideredirect 1`, unmapped
// and mapped), over part of the screen or all of it, and a monitor of a client's making standing for the
// screen (`xrandr --setmonitor S 16/4x16/4+0+0 screen`). Each window shows as an ordinary one, on the
// display the server lights.
TEST_F(X11WindowServerTest, WhatAClientSaysOfAWindowChangesNotWhereItShows) {
    auto hidden = client.window(10, 20, 400, 300, 601);
    auto taken = client.window(500, 20, 400, 300, 602);
    auto whole = client.window(0, 0, 1920, 1080, 603);
    for (auto w : {whole, hidden, taken}) client.map(w);
    ASSERT_TRUE(server.births().caughtUp());
    client.setAtoms(hidden, "_NET_WM_STATE", {"_NET_WM_STATE_HIDDEN"});
    for (auto w : {taken, whole}) {
        std::uint32_t bypass = 1;
        xcb_change_window_attributes(client.raw(), w, XCB_CW_OVERRIDE_REDIRECT, &bypass);
        client.unmap(w);
        client.map(w);
    }
    ASSERT_TRUE(server.births().caughtUp());
    auto list = ours({601, 602, 603});
    ASSERT_EQ(list.size(), 3u);
    for (auto& e : list) EXPECT_EQ(e.layer, 0) << "the window of process " << e.ownerPid.value_or(0);

    if (!setMonitor(client.raw(), client.root(), "SMALL", 0, 0, 16, 16, true, true))
        GTEST_SKIP() << "the server has no RandR monitors";
    auto displays = server.activeDisplays();
    ASSERT_TRUE(displays);
    ASSERT_EQ(displays->size(), 1u);
    EXPECT_EQ(displays->front().bounds, (ScreenRect{0, 0, 1920, 1080}));
    // Monitors that divide the screen exactly are its displays.
    ASSERT_TRUE(deleteMonitor(client.raw(), client.root(), "SMALL"));
    ASSERT_TRUE(splitIntoMonitors(client, 2, 960, 1080));
    displays = server.activeDisplays();
    ASSERT_TRUE(displays);
    ASSERT_EQ(displays->size(), 2u);
    EXPECT_NE(displays->front().bounds, displays->back().bounds);
    for (auto& d : *displays) EXPECT_EQ(d.bounds.width, 960);
}

TEST_F(X11WindowServerTest, WindowsThatBypassTheManagerAreShieldsOrMenus) {
    auto shield = client.window(0, 0, 1920, 1080, 301, true);
    auto menu = client.window(10, 10, 200, 300, 302, true);
    client.map(shield);
    client.map(menu);
    auto list = ours({301, 302});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].layer, WindowServer::popUpMenuLevel);
    EXPECT_EQ(list[1].layer, WindowServer::screenSaverLevel);
}

TEST_F(X11WindowServerTest, DisplaysAndPointer) {
    auto displays = server.activeDisplays();
    ASSERT_TRUE(displays.has_value());
    ASSERT_EQ(displays->size(), 1u);
    EXPECT_EQ(displays->front().bounds, (ScreenRect{0, 0, 1920, 1080}));
    EXPECT_FALSE(displays->front().isAsleep);

    xcb_warp_pointer(client.raw(), XCB_WINDOW_NONE, client.root(), 0, 0, 0, 0, 300, 200);
    client.sync();
    EXPECT_EQ(server.pointerLocation(), (ScreenPoint{300, 200}));
}

TEST_F(X11WindowServerTest, DisplaysSleepWhenTheMonitorsAreOff) {
    auto* dpms = xcb_get_extension_data(client.raw(), &xcb_dpms_id);
    if (!dpms || !dpms->present) GTEST_SKIP() << "this X server has no DPMS";
    xcb_dpms_enable(client.raw());
    xcb_dpms_force_level(client.raw(), XCB_DPMS_DPMS_MODE_OFF);
    client.sync();
    EXPECT_TRUE(server.activeDisplays()->front().isAsleep);
    xcb_dpms_force_level(client.raw(), XCB_DPMS_DPMS_MODE_ON);
    client.sync();
    EXPECT_FALSE(server.activeDisplays()->front().isAsleep);
}

// The worlds a Morvane may be started in. Where there is no X server it can use (none set, one it cannot reach,
// a Wayland compositor really answering), the lists are empty, not failures, and it says why it cannot see the
// windows; a Wayland name or session type that no compositor answers to leaves the X server in use.
TEST(X11WindowServerWithoutDisplay, EachLaunchWorldSeesTheWindowsOrSaysWhyNot) {
    TestWorld world;
    XvfbServer xvfb;
    if (!xvfb.available()) GTEST_SKIP() << "Xvfb is not available";
    const std::string x = xvfb.display();
    // A compositor's socket stands for one: it takes connections.
    const std::string runtime = (world.home() / "run").string();
    std::filesystem::create_directories(runtime);
    const std::string live = runtime + "/wayland-7";
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", live.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 4), 0);

    struct Case {
        const char* what;
        const char *display, *wayland, *sessionType, *platform;
        const char* unseen;  // part of why the windows cannot be seen; none: they can
    } cases[] = {
        {"an X session", x.c_str(), nullptr, "x11", nullptr, nullptr},
        {"no display", nullptr, nullptr, nullptr, nullptr, "no X display is set"},
        {"an unreachable display", ":9876", nullptr, nullptr, nullptr, "the X display \":9876\" cannot be reached"},
        {"a display name made to fill a page", ":0\nwith a line of its own and then a great deal more text to go on",
         nullptr, nullptr, nullptr, "the X display \":0?with a line of its own and then a great deal more text to go ...\""},
        {"a Wayland compositor with XWayland", x.c_str(), "wayland-7", "wayland", nullptr, "Wayland compositor"},
        {"a Wayland compositor alone", nullptr, live.c_str(), nullptr, nullptr, "Wayland compositor"},
        {"a Wayland name no compositor answers", x.c_str(), "wayland-0", nullptr, nullptr, nullptr},
        {"a Wayland session type alone", x.c_str(), nullptr, "wayland", nullptr, nullptr},
        {"the offscreen toolkit with a display", x.c_str(), nullptr, nullptr, "offscreen", nullptr},
    };
    for (auto& c : cases) {
        ScopedEnv env{{"DISPLAY", c.display}, {"WAYLAND_DISPLAY", c.wayland}, {"XDG_SESSION_TYPE", c.sessionType},
                      {"QT_QPA_PLATFORM", c.platform}, {"XDG_RUNTIME_DIR", runtime.c_str()}};
        x11::X11WindowServer server;
        auto unseen = server.windowsUnseen();
        if (!c.unseen) {
            EXPECT_FALSE(unseen) << c.what << ": " << unseen.value_or("");
            EXPECT_FALSE(server.activeDisplays().value_or(std::vector<DisplayInfo>{}).empty()) << c.what;
            continue;
        }
        ASSERT_TRUE(unseen) << c.what;
        EXPECT_NE(unseen->find(c.unseen), std::string::npos) << c.what << ": " << *unseen;
        EXPECT_EQ(server.onScreenWindows(), std::vector<WindowListEntry>{}) << c.what;
        EXPECT_EQ(server.activeDisplays(), std::vector<DisplayInfo>{}) << c.what;
        EXPECT_FALSE(server.applicationWindows()) << c.what;
        EXPECT_FALSE(server.pointerLocation()) << c.what;
    }
    ::close(listener);
}

// The toolkit is always given the offscreen platform last, so that a display it cannot reach starts Morvane
// without windows instead of ending it at once.
TEST(X11WindowServerWithoutDisplay, TheToolkitFallsBackToOffscreen) {
    struct Case {
        const char *display, *wayland, *sessionType, *desktop, *platform;
        const char* platforms;
    } cases[] = {
        {":0", nullptr, nullptr, nullptr, nullptr, "xcb;offscreen"},
        {":77", nullptr, "x11", nullptr, nullptr, "xcb;offscreen"},
        {nullptr, nullptr, nullptr, nullptr, nullptr, "offscreen"},
        {":0", "wayland-0", "wayland", "KDE", nullptr, "wayland;xcb;offscreen"},
        {":0", "wayland-0", "wayland", "ubuntu:GNOME", nullptr, "xcb;offscreen"},
        {":0", "wayland-0", nullptr, nullptr, nullptr, "xcb;offscreen"},
        {nullptr, "wayland-0", "wayland", nullptr, nullptr, "wayland;xcb;offscreen"},
        {":0", nullptr, nullptr, nullptr, "xcb", "xcb;offscreen"},
        {":0", nullptr, nullptr, nullptr, "offscreen", "offscreen"},
        {":0", nullptr, nullptr, nullptr, "wayland;offscreen", "wayland;offscreen"},
        {":0", nullptr, nullptr, nullptr, "vnc:size=800x600", "vnc:size=800x600;offscreen"},
    };
    for (auto& c : cases) {
        ScopedEnv env{{"DISPLAY", c.display},         {"WAYLAND_DISPLAY", c.wayland},
                      {"XDG_SESSION_TYPE", c.sessionType}, {"XDG_CURRENT_DESKTOP", c.desktop},
                      {"XDG_SESSION_DESKTOP", nullptr}, {"QT_QPA_PLATFORM", c.platform}};
        EXPECT_EQ(x11::toolkitPlatforms(), c.platforms)
            << (c.display ? c.display : "-") << " " << (c.wayland ? c.wayland : "-") << " "
            << (c.sessionType ? c.sessionType : "-") << " " << (c.platform ? c.platform : "-");
    }
}

}  // namespace
