// The application on an X server of the test's own, read back by another X client: one main window of
// 1100 by 720 points that cannot be made smaller than 920 by 640, hidden by closing it, brought forward by
// a later launch that then exits.

#include "fakes/child_process.h"
#include "fakes/stand_in_tray_host.h"
#include "fakes/test_world.h"
#include "model/pomodoro_settings.h"
#include "model/schedule_entry.h"
#include "platform/json.h"
#include "platform/preferences.h"
#include "platform/process_runner.h"
#include "platform/x11/x11_test_support.h"
#include "schedule/engine/schedule_service.h"
#include "session/timer_service.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <gtest/gtest.h>

#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace morvane;
using namespace morvane::test;

namespace {

struct TopWindow {
    xcb_window_t id = 0;
    int width = 0, height = 0;
    bool viewable = false;
};

// The application's top-level windows (those that name the class "morvane"), bottom of the stack first.
std::vector<TopWindow> appWindows(XClient& x) {
    std::vector<TopWindow> out;
    auto* tree = xcb_query_tree_reply(x.raw(), xcb_query_tree(x.raw(), x.root()), nullptr);
    if (!tree) return out;
    auto* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        xcb_window_t w = children[i];
        auto* cls = xcb_get_property_reply(
            x.raw(), xcb_get_property(x.raw(), 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr);
        bool ours = cls && xcb_get_property_value_length(cls) > 0 &&
                    std::strcmp(static_cast<const char*>(xcb_get_property_value(cls)), "morvane") == 0;
        std::free(cls);
        if (!ours) continue;
        TopWindow t{w};
        auto* attributes = xcb_get_window_attributes_reply(x.raw(), xcb_get_window_attributes(x.raw(), w), nullptr);
        t.viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        auto* geometry = xcb_get_geometry_reply(x.raw(), xcb_get_geometry(x.raw(), w), nullptr);
        if (geometry) t.width = geometry->width, t.height = geometry->height;
        std::free(geometry);
        out.push_back(t);
    }
    std::free(tree);
    return out;
}

std::vector<TopWindow> shown(XClient& x) {
    std::vector<TopWindow> out;
    for (auto& w : appWindows(x))
        if (w.viewable) out.push_back(w);
    return out;
}

// The smallest size the window asks the window manager to allow (WM_NORMAL_HINTS).
std::pair<int, int> minimumSize(XClient& x, xcb_window_t w) {
    auto values = x.conn().cardinals(w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS);
    if (values.size() < 7 || !(values[0] & 16)) return {0, 0};  // PMinSize
    return {int(values[5]), int(values[6])};
}

// The window manager's request to close a window, as its close button sends it.
void askToClose(XClient& x, xcb_window_t w) {
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = w;
    e.type = x.conn().atom("WM_PROTOCOLS");
    e.data.data32[0] = x.conn().atom("WM_DELETE_WINDOW");
    e.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(x.raw(), 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
    x.sync();
}

// Chooses the tray menu's entry titled `label`, as a panel does on a click: the item's menu (dbusmenu) is
// sent a "clicked" event for it. False when the menu shows no such entry.
bool chooseTrayEntry(QDBusConnection& bus, const QString& service, const QString& label) {
    auto get = QDBusMessage::createMethodCall(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get");
    get << QString("org.kde.StatusNotifierItem") << QString("Menu");
    const QDBusMessage menu = bus.call(get, QDBus::Block, 5000);
    if (menu.type() != QDBusMessage::ReplyMessage || menu.arguments().isEmpty()) return false;
    const QString path = qvariant_cast<QDBusObjectPath>(menu.arguments().front().value<QDBusVariant>().variant()).path();
    auto layout = QDBusMessage::createMethodCall(service, path, "com.canonical.dbusmenu", "GetLayout");
    layout << 0 << 1 << QStringList();
    const QDBusMessage reply = bus.call(layout, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2) return false;
    const QDBusArgument root = reply.arguments().at(1).value<QDBusArgument>();
    int rootId = 0;
    QVariantMap rootProperties;
    std::optional<int> chosen;
    root.beginStructure();
    root >> rootId >> rootProperties;
    root.beginArray();
    while (!root.atEnd()) {
        QDBusVariant child;
        root >> child;
        const QDBusArgument entry = child.variant().value<QDBusArgument>();
        int id = 0;
        QVariantMap properties;
        entry.beginStructure();
        entry >> id >> properties;
        entry.endStructure();
        if (properties.value("label").toString().remove('_') == label) chosen = id;
    }
    root.endArray();
    root.endStructure();
    if (!chosen) return false;
    auto event = QDBusMessage::createMethodCall(service, path, "com.canonical.dbusmenu", "Event");
    event << *chosen << QString("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
    return bus.call(event, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

// The pixels of a part of a window.
std::vector<std::uint8_t> pixels(XClient& x, xcb_window_t w, int left, int top, int width, int height) {
    auto* image = xcb_get_image_reply(
        x.raw(), xcb_get_image(x.raw(), XCB_IMAGE_FORMAT_Z_PIXMAP, w, std::int16_t(left), std::int16_t(top),
                               std::uint16_t(width), std::uint16_t(height), ~0u), nullptr);
    std::vector<std::uint8_t> out;
    if (image) out.assign(xcb_get_image_data(image), xcb_get_image_data(image) + xcb_get_image_data_length(image));
    std::free(image);
    return out;
}

// A desktop panel that shows tray items, on the test's session bus, with the Qt application that its and the
// test's D-Bus connections need.
struct TrayOnTheBus {
    explicit TrayOnTheBus(const std::string& address) : qt(argc, argv), tray(address) {}
    int argc = 1;
    char name[5] = "test";
    char* argv[2] = {name, nullptr};
    QCoreApplication qt;
    StandInTrayHost tray;
};

class AppWindowTest : public WorldTest {
protected:
    void SetUp() override {
        if (!server.available()) GTEST_SKIP() << "Xvfb is not available";
        x = std::make_unique<XClient>(server.display());
        ASSERT_TRUE(x->ok());
    }
    // Without a session bus: no tray, as on a desktop without one; or on the test's own session bus.
    std::vector<std::pair<std::string, std::string>> environment() const {
        return {{"QT_QPA_PLATFORM", "xcb"}, {"DBUS_SESSION_BUS_ADDRESS", sessionBus.empty() ? "unix:path=/nonexistent" : sessionBus},
                {"WAYLAND_DISPLAY", ""}};
    }
    std::unique_ptr<Child> start(std::vector<std::string> arguments = {}) {
        arguments.insert(arguments.begin(), MORVANE_EXECUTABLE);
        return std::make_unique<Child>(arguments, server.display(), 0, environment());
    }
    // A later launch of the user's: it hands over to the running instance and exits.
    ProcessResult launchAgain() {
        ProcessRequest r;
        r.program = MORVANE_EXECUTABLE;
        r.deadline = double(peerDeadline.count());
        r.environment = {{"DISPLAY", server.display()}};
        for (auto& [name, value] : environment()) r.environment[name] = value;
        return SystemProcessRunner().run(r);
    }

    // A session bus of the test's own, its address in `sessionBus` for the application; the services it
    // starts (a keyring) keep their files in the test's home. None when it does not come up.
    std::unique_ptr<Child> startSessionBus() {
        const std::string socket = (world.home() / "bus").string();
        sessionBus = "unix:path=" + socket;
        const std::string home = world.home().string();
        auto bus = std::make_unique<Child>(
            std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=" + sessionBus}, "", 0,
            std::vector<std::pair<std::string, std::string>>{{"HOME", home}, {"XDG_DATA_HOME", home + "/data"},
                                                             {"XDG_CACHE_HOME", home + "/cache"},
                                                             {"XDG_CONFIG_HOME", home + "/config"}, {"XDG_RUNTIME_DIR", home}});
        if (!waitFor([&] { return std::filesystem::exists(socket); })) return nullptr;
        return bus;
    }

    // A mission all day, every day, that shows its floating progress bar: it starts at launch (its card
    // first). It blocks nothing: the process acts on this machine.
    void planAllDayMission() {
        auto preferences = Preferences::atFile("com.morvane.app", world.home() / "Preferences" / "com.morvane.app.json");
        auto allDay = ScheduleEntry({.startMinutes = 0, .endMinutes = 1440, .recurrence = ScheduleRecurrence::daily,
                                     .protectionMode = ScheduleProtectionMode::soft, .showFloatingProgress = true});
        preferences->set(ScheduleService::Keys::enabled, true);
        preferences->set(ScheduleService::Keys::entries, dumpJsonBytes(encodeValue(std::vector{allDay})));
        preferences->synchronize();
    }

    // Shows the Presets page with a click on its sidebar entry, and waits until the page's header, right of
    // the sidebar, changed. The pointer goes away first: a synchronous move waits for the pointer to move,
    // and an earlier round may have left it there.
    void showPresetsPage(xcb_window_t window) {
        auto header = [&] { return pixels(*x, window, 300, 0, 600, 80); };
        ASSERT_TRUE(waitFor([&] { return !header().empty(); }));
        const auto timerPage = header();
        ProcessRequest click;
        click.program = "/usr/bin/xdotool";
        click.arguments = {"mousemove", "0", "0", "mousemove", "--sync", "--window", std::to_string(window), "100", "173", "click", "1"};
        click.deadline = double(peerDeadline.count());
        click.environment = {{"DISPLAY", server.display()}};
        ASSERT_TRUE(SystemProcessRunner().run(click).succeeded());
        ASSERT_TRUE(waitFor([&] { return header() != timerPage; })) << "the Presets page did not show";
    }

    XvfbServer server;
    std::unique_ptr<XClient> x;
    std::string sessionBus;  // the address of the test's own session bus, once started
};

}  // namespace

TEST_F(AppWindowTest, OneWindowThatClosingHidesAndALaterLaunchBringsForward) {
    auto app = start();
    ASSERT_TRUE(waitFor([&] { return !shown(*x).empty() || app->ended(); })) << "no window";
    auto windows = shown(*x);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].width, 1100);
    EXPECT_EQ(windows[0].height, 720);
    EXPECT_EQ(minimumSize(*x, windows[0].id), (std::pair<int, int>{920, 640}));

    askToClose(*x, windows[0].id);
    ASSERT_TRUE(waitFor([&] { return shown(*x).empty(); })) << "still shown after closing";
    EXPECT_TRUE(app->running());

    // Another program's window on top; the later launch brings ours back above it.
    xcb_window_t other = x->window(0, 0, 400, 300);
    x->map(other);
    auto again = launchAgain();
    EXPECT_TRUE(again.succeeded()) << again.errorOutput;
    ASSERT_TRUE(waitFor([&] { return shown(*x).size() == 1; })) << "not brought forward";
    EXPECT_EQ(shown(*x)[0].id, windows[0].id);
    ASSERT_TRUE(waitFor([&] {
        auto* tree = xcb_query_tree_reply(x->raw(), xcb_query_tree(x->raw(), x->root()), nullptr);
        bool above = false;
        if (tree) {
            auto* c = xcb_query_tree_children(tree);
            int n = xcb_query_tree_children_length(tree), ours = -1, theirs = -1;
            for (int i = 0; i < n; ++i) {
                if (c[i] == windows[0].id) ours = i;
                if (c[i] == other) theirs = i;
            }
            above = ours > theirs;
        }
        std::free(tree);
        return above;
    })) << "not raised above the other window";

    ::kill(app->pid(), SIGTERM);
    EXPECT_EQ(app->outcome(), "exit 0");
}

// The quit key in the main window ends the application when nothing locks it, also while a scheduled
// block shows its floating progress bar: no window may keep it running.
TEST_F(AppWindowTest, TheQuitKeyEndsTheApplication) {
    const char* xdotool = "/usr/bin/xdotool";
    if (::access(xdotool, X_OK) != 0) GTEST_SKIP() << "xdotool is not installed";
    planAllDayMission();
    auto app = start();
    // The main window and the bar beside it (a starting mission's card covers the screen for a while first).
    auto isMain = [](const TopWindow& w) { return w.width == 1100 && w.height == 720; };
    auto isBar = [](const TopWindow& w) { return w.height < 100; };
    ASSERT_TRUE(waitFor([&] {
        auto windows = shown(*x);
        return (std::ranges::any_of(windows, isMain) && std::ranges::any_of(windows, isBar)) || app->ended();
    })) << "not the main window and the bar";
    auto windows = shown(*x);
    auto mainWindow = std::ranges::find_if(windows, isMain);
    ASSERT_NE(mainWindow, windows.end());
    auto press = [&](std::vector<std::string> arguments) {
        ProcessRequest r;
        r.program = xdotool;
        r.arguments = std::move(arguments);
        r.deadline = double(peerDeadline.count());
        r.environment = {{"DISPLAY", server.display()}};
        auto result = SystemProcessRunner().run(r);
        EXPECT_TRUE(result.succeeded()) << result.errorOutput;
    };
    press({"windowfocus", "--sync", std::to_string(mainWindow->id)});
    press({"key", "ctrl+q"});
    EXPECT_EQ(app->outcome(), "exit 0");
}

// A quit while a page is shown whose views keep state in the services (the presets page writes what is
// typed into the presets' store when it goes) ends cleanly: the window's views go before the services.
TEST_F(AppWindowTest, AQuitWhileAPageIsShownEndsCleanly) {
    const char* xdotool = "/usr/bin/xdotool";
    if (::access(xdotool, X_OK) != 0) GTEST_SKIP() << "xdotool is not installed";
    auto app = start();
    ASSERT_TRUE(waitFor([&] { return !shown(*x).empty() || app->ended(); })) << "no window";
    ASSERT_NO_FATAL_FAILURE(showPresetsPage(shown(*x)[0].id));

    ::kill(app->pid(), SIGTERM);
    EXPECT_EQ(app->outcome(), "exit 0");
}

// Windows of the application destroyed by another client (as `xdotool windowclose` does) while a mission
// runs: its card and its floating bar are made again at once; the main window is closed as its close button
// would, and the tray's entry and a later launch each bring it back.
TEST_F(AppWindowTest, WindowsDestroyedByAnotherClientComeBackWhenNeeded) {
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "dbus-daemon is not installed";
    planAllDayMission();
    auto bus = startSessionBus();
    ASSERT_TRUE(bus) << "no session bus";
    TrayOnTheBus panel(sessionBus);
    StandInTrayHost& tray = panel.tray;
    ASSERT_TRUE(tray.ok()) << "no tray host on the bus";
    QDBusConnection connection = QDBusConnection::connectToBus(QString::fromStdString(sessionBus), "window-test");
    ASSERT_TRUE(connection.isConnected());

    auto app = start();
    auto isCard = [](const TopWindow& w) { return w.width == 1920 && w.height == 1080; };
    auto isMain = [](const TopWindow& w) { return w.width == 1100 && w.height == 720; };
    auto isBar = [](const TopWindow& w) { return w.height < 100; };
    auto one = [&](auto is) -> std::optional<TopWindow> {
        for (const auto& w : shown(*x))
            if (is(w)) return w;
        return std::nullopt;
    };
    auto destroy = [&](xcb_window_t w) {
        xcb_destroy_window(x->raw(), w);
        x->sync();
    };
    auto cameBack = [&](auto is, xcb_window_t gone) {
        return waitFor([&] {
            auto w = one(is);
            return (w && w->id != gone) || app->ended();
        });
    };

    ASSERT_TRUE(waitFor([&] { return one(isCard) || app->ended(); })) << "no mission card";
    const xcb_window_t card = one(isCard)->id;
    const auto cardSeen = std::chrono::steady_clock::now();
    destroy(card);
    // The card stays five seconds from its start and comes back at once for what is left of them. Only on a
    // machine so loaded that they ran out before the application heard of the destroy is none owed: that a
    // window the application holds up comes back at once is the window layer's own test, and the bar's and
    // the main window's below are this one's.
    bool newCard = false;
    waitFor([&] {
        auto w = one(isCard);
        newCard = newCard || (w && w->id != card);
        return newCard || app->ended() || std::chrono::steady_clock::now() - cardSeen > std::chrono::seconds(6);
    });
    if (!newCard) std::printf("The card's seconds ran out before it came back.\n");

    ASSERT_TRUE(waitFor([&] { return (one(isMain) && one(isBar) && !one(isCard)) || app->ended(); }))
        << "not the main window and the bar";
    const xcb_window_t bar = one(isBar)->id;
    destroy(bar);
    EXPECT_TRUE(cameBack(isBar, bar)) << "the bar did not come back while the mission runs";

    ASSERT_TRUE(waitFor([&] { return !tray.items().isEmpty() || app->ended(); })) << "the tray item did not register";
    for (const char* way : {"the tray", "a later launch", "a later launch"}) {
        SCOPED_TRACE(way);
        const xcb_window_t main = one(isMain)->id;
        destroy(main);
        ASSERT_TRUE(waitFor([&] { return !one(isMain); }));
        EXPECT_TRUE(app->running());
        if (std::string(way) == "the tray") {
            // "Show Window" while a session runs, "Open Morvane" otherwise.
            EXPECT_TRUE(chooseTrayEntry(connection, tray.items().front(), "Show Window") ||
                        chooseTrayEntry(connection, tray.items().front(), "Open Morvane"));
        } else {
            auto again = launchAgain();
            EXPECT_TRUE(again.succeeded()) << again.errorOutput;
        }
        EXPECT_TRUE(cameBack(isMain, main)) << "the main window did not come back";
    }
    ::kill(app->pid(), SIGTERM);
    EXPECT_EQ(app->outcome(), "exit 0");
}

// A hardcore session waits at the gate for its next focus phase's lane, under a window manager. Another
// program hands the gate to the manager (`xdotool set_window --overrideredirect 0`, then `windowunmap` and
// `windowmap`), round after round: each time the gate takes its attribute back, out of any frame, and shows
// over the screen again; moved and shrunk (`windowmove`, `windowsize`), it covers the screen again.
TEST_F(AppWindowTest, AHardcoreSessionsGateKeepsTheAttributesItWasMadeWith) {
    test::OpenboxWindowManager manager(server.display());
    if (!manager.available()) GTEST_SKIP() << "openbox is not available";
    {
        auto preferences = Preferences::atFile("com.morvane.app", world.home() / "Preferences" / "com.morvane.app.json");
        PomodoroSettings settings;
        settings.isHardcore = true;
        preferences->set(PomodoroSettings::key, dumpJsonBytes(settings.toJson()));
        TimerService::HeldSession atTheGate;
        atTheGate.veskMode = true;
        atTheGate.focusSessionsInBlock = 1;
        atTheGate.remaining = 1500;
        preferences->set(TimerService::HeldSession::key, atTheGate.encode());
        preferences->synchronize();
    }
    auto app = start();
    auto isGate = [](const TopWindow& w) { return w.width == 1920 && w.height == 1080; };
    auto gate = [&]() -> std::optional<xcb_window_t> {
        for (const auto& w : shown(*x))
            if (isGate(w)) return w.id;
        return std::nullopt;
    };
    ASSERT_TRUE(waitFor([&] { return gate() || app->ended(); })) << "no gate";
    const xcb_window_t id = *gate();
    auto aboveTheManager = [&] {
        auto* a = xcb_get_window_attributes_reply(x->raw(), xcb_get_window_attributes(x->raw(), id), nullptr);
        const bool bypasses = a && a->override_redirect && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        auto* tree = xcb_query_tree_reply(x->raw(), xcb_query_tree(x->raw(), id), nullptr);
        const bool onRoot = tree && tree->parent == x->root();
        std::free(tree);
        return bypasses && onRoot;
    };
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const std::uint32_t managed = 0;
        xcb_change_window_attributes(x->raw(), id, XCB_CW_OVERRIDE_REDIRECT, &managed);
        xcb_unmap_window(x->raw(), id);
        xcb_map_window(x->raw(), id);
        x->sync();
        EXPECT_TRUE(waitFor([&] { return (aboveTheManager() && gate() == id) || app->ended(); }))
            << "the gate was not taken back from the window manager";
    }
    const std::uint32_t shrunk[] = {100, 100, 200, 200};
    xcb_configure_window(x->raw(), id,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, shrunk);
    x->sync();
    EXPECT_TRUE(waitFor([&] {
        auto* g = xcb_get_geometry_reply(x->raw(), xcb_get_geometry(x->raw(), id), nullptr);
        const bool covers = g && g->x == 0 && g->y == 0 && g->width == 1920 && g->height == 1080;
        std::free(g);
        return covers || app->ended();
    })) << "the gate does not cover the screen again";
    EXPECT_TRUE(app->running());
    ::kill(app->pid(), SIGTERM);
    EXPECT_EQ(app->outcome(), "exit 0");
}

// Quitting with a session bus present ends as cleanly: what the application set up on the bus (its
// notifications, the keyring, the accessibility bridge, its tray item) is let go before it exits, and the
// sanitizer build finds nothing left behind. The accessibility bus is there, as a screen reader user's
// desktop has it, and a panel that shows tray items, so that the item is made.
TEST_F(AppWindowTest, AQuitWithASessionBusEndsCleanly) {
    const char* xdotool = "/usr/bin/xdotool";
    for (const char* program : {xdotool, "/usr/bin/dbus-daemon", "/usr/libexec/at-spi-bus-launcher"})
        if (::access(program, X_OK) != 0) GTEST_SKIP() << program << " is not installed";
    auto bus = startSessionBus();
    ASSERT_TRUE(bus) << "no session bus";
    Child launcher({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, server.display(), 0,
                   {{"DBUS_SESSION_BUS_ADDRESS", sessionBus}});
    TrayOnTheBus panel(sessionBus);
    StandInTrayHost& tray = panel.tray;
    ASSERT_TRUE(tray.ok()) << "no tray host on the bus";
    for (const char* quit : {"ctrl+q", "SIGTERM"}) {
        SCOPED_TRACE(quit);
        const auto itemsBefore = tray.items().size();
        auto app = start();
        ASSERT_TRUE(waitFor([&] { return !shown(*x).empty() || app->ended(); })) << "no window";
        EXPECT_TRUE(waitFor([&] { return tray.items().size() > itemsBefore || app->ended(); }))
            << "the tray item did not register";
        const xcb_window_t window = shown(*x)[0].id;
        ASSERT_NO_FATAL_FAILURE(showPresetsPage(window));
        if (std::string(quit) == "SIGTERM") {
            ::kill(app->pid(), SIGTERM);
        } else {
            ProcessRequest press;
            press.program = xdotool;
            press.arguments = {"windowfocus", "--sync", std::to_string(window), "key", "ctrl+q"};
            press.deadline = double(peerDeadline.count());
            press.environment = {{"DISPLAY", server.display()}};
            EXPECT_TRUE(SystemProcessRunner().run(press).succeeded());
        }
        EXPECT_EQ(app->outcome(), "exit 0");
    }
}
