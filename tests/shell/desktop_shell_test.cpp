// The desktop side of the shell on the offscreen platform: the tray's menu and mark, the main window's
// comings and goings, the quit key and the password sheet.

#include "shell_fixture.h"

#include "platform/preferences.h"
#include "platform/ui/harness.h"
#include "platform/ui/key_monitor.h"
#include "shell/desktop_shell_host.h"
#include "shell/password_sheet.h"
#include "shell/status_bar_item.h"

using namespace morvane;
using namespace morvane::test;

namespace {
using ui::KeyEvent;
using ui::Modifier::shift;
using ui::Modifier::shortcut;
}  // namespace

TEST(StatusBarMenuTest, EntriesBecomeDesktopMenuItems) {
    std::vector<StatusMenuAction> chosen;
    std::vector<StatusMenuItem> items = {
        StatusMenuItem::line("⚡ Running · 12:00"),
        StatusMenuItem::divider(),
        StatusMenuItem::command("Show Window", StatusMenuAction::showWindow),
        StatusMenuItem::command("Posture Guard camera", StatusMenuAction::togglePosture),
        StatusMenuItem::command("Quit", StatusMenuAction::quit, "q"),
    };
    items[3].checked = true;
    auto menu = statusBarMenu(items, [&](StatusMenuAction a) { chosen.push_back(a); });
    EXPECT_EQ(menu.titles(), (std::vector<std::string>{"⚡ Running · 12:00", "—", "Show Window", "Posture Guard camera", "Quit"}));
    EXPECT_FALSE(menu.items[0].isActionable());
    EXPECT_TRUE(menu.find("Posture Guard camera")->checked);
    EXPECT_FALSE(menu.find("Show Window")->checked);
    EXPECT_EQ(menu.find("Quit")->keyEquivalent, (ui::KeyEquivalent{"q", shortcut}));
    EXPECT_TRUE(menu.find("Show Window")->keyEquivalent.empty());

    EXPECT_FALSE(menu.choose("⚡ Running · 12:00"));
    EXPECT_TRUE(menu.choose("Show Window"));
    EXPECT_TRUE(menu.choose("Posture Guard camera"));
    EXPECT_TRUE(menu.choose("Quit"));
    EXPECT_EQ(chosen, (std::vector<StatusMenuAction>{StatusMenuAction::showWindow, StatusMenuAction::togglePosture,
                                                     StatusMenuAction::quit}));
}

// The mark is drawn where the Part puts it: the faint ring, the bold quarter from the top to the right and
// the bead on the ring's right-hand point; the lower left of the ring is faint.
TEST(StatusBarMenuTest, TheMarkIsARingWithABoldUpperRightQuarterAndABead) {
    ui::Harness h(menuBarMark(), {18, 18});
    h.setBackground(ui::Color::white());
    auto image = h.image(4);
    auto darkness = [&](double x, double y) { return 255 - image->pixel(int(x * 4), int(y * 4)).r; };
    EXPECT_GT(darkness(9 + 6.4, 9), 200);                 // the bead
    EXPECT_GT(darkness(9 + 4.53, 9 - 4.53), 200);         // the bold quarter, at 45 degrees
    int faint = darkness(9 - 4.53, 9 + 4.53);             // the ring's lower left
    EXPECT_GT(faint, 30);
    EXPECT_LT(faint, 160);
    EXPECT_LT(darkness(9, 9), 10);                        // the middle is empty
}

class DesktopShellTest : public ShellTest {
protected:
    DesktopShellTest() {
        desktop.setHandlers({.perform = [this](StatusMenuAction a) { delegate().perform(a); },
                             .terminate = [this] { log.push_back("terminate"); }});
        hostInUse = &desktop;
    }
    ~DesktopShellTest() override {
        if (app) app->shutDown();
        app.reset();
    }
    const ui::Menu& trayMenu() { return desktop.statusItem().item().menu(); }
    ui::Window& window() { return desktop.mainWindow().window(); }
    static bool quitKey(unsigned modifiers = shortcut) { return ui::KeyMonitor::dispatch(KeyEvent::character("q", modifiers)); }
    bool terminated() const { return std::ranges::count(log, "terminate") > 0; }

    DesktopShellHost desktop;
};

// The tray follows the session: its menu is the state's, its entries act on the session, and the stop
// asks the owner first.
TEST_F(DesktopShellTest, TheTrayShowsTheMenuOfTheStateAndActsOnIt) {
    useSettings(softBlock());
    launched();
    ASSERT_NE(desktop.statusItem().item().image(), nullptr);
    EXPECT_EQ(trayMenu().titles(), (std::vector<std::string>{"Open Morvane", "—", "Quit"}));

    timer().start(true);
    world.advance(1);
    EXPECT_EQ(trayMenu().titles(), (std::vector<std::string>{"⚡ Running · 24:59", "—", "Show Window", "Stop Session...  🔐"}));

    window().performClose();
    owner->confirms = false;
    ASSERT_TRUE(trayMenu().choose("Stop Session...  🔐"));
    world.advance(0);
    EXPECT_EQ(owner->reasons, std::vector<std::string>{"Authenticate to stop your focus session."});
    EXPECT_TRUE(timer().isSessionActive);

    owner->confirms = true;
    log.clear();
    ASSERT_TRUE(trayMenu().choose("Stop Session...  🔐"));
    world.advance(0);
    EXPECT_FALSE(timer().isSessionActive);
    EXPECT_EQ(std::ranges::count(log, "stop all"), 1);
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(trayMenu().titles(), (std::vector<std::string>{"Open Morvane", "—", "Quit"}));
}

TEST_F(DesktopShellTest, OneWindowOfTheRightSizeThatClosingOnlyHides) {
    launched();
    ASSERT_TRUE(window().isVisible());
    EXPECT_EQ(window().title(), "Morvane");
    EXPECT_EQ(window().frame().size(), (ui::Size{1100, 720}));
    EXPECT_EQ(window().minimumSize(), (ui::Size{920, 640}));
    ASSERT_NE(window().contentNode(), nullptr);

    auto frame = window().frame();
    window().performClose();
    EXPECT_FALSE(window().isVisible());
    EXPECT_FALSE(terminated());
    // Brought back from the tray: the same window, where it was.
    ASSERT_TRUE(trayMenu().choose("Open Morvane"));
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(window().frame(), frame);
    ASSERT_NE(window().contentNode(), nullptr);
}

TEST_F(DesktopShellTest, AScheduledLaunchLeavesTheWindowHidden) {
    launch({"--scheduled-launch"});
    world.advance(AppDelegate::tailDelay);
    EXPECT_TRUE(desktop.mainWindow().isConfigured());
    EXPECT_FALSE(window().isVisible());
    delegate().showWindow();  // a later launch of the user's
    EXPECT_TRUE(window().isVisible());
}

// Without a taskbar entry ("vx_showInDock" off) the window leaves the taskbar and the window switcher at
// the next session change, and comes back while it is brought forward.
TEST_F(DesktopShellTest, TheTaskbarSettingReachesTheWindow) {
    auto listed = [&] { return (window().collectionBehavior() & ui::CollectionBehavior::ignoresCycle) == 0; };
    Preferences::standard().set(AppDelegate::showInDockKey, false);
    launched();
    EXPECT_FALSE(listed());
    delegate().showWindow();
    EXPECT_TRUE(listed());
    AppDelegate::applyDockPolicy(false);
    EXPECT_FALSE(listed());
}

TEST_F(DesktopShellTest, QuittingIsRefusedWhileLockedAndLiftsTheBlockingOtherwise) {
    struct Case {
        const char* name;
        bool hardcore;
        bool commitment;
        bool quits;
    };
    for (const Case& c : {Case{"normal session", false, false, true}, Case{"hardcore session", true, false, false},
                          Case{"commitment", false, true, false}}) {
        SCOPED_TRACE(c.name);
        launchedInState([&] {
            useSettings(softBlock(c.hardcore));
            if (c.commitment) commit();
            else timer().start(true);
        });
        log.clear();
        // The window's close only ever hides it.
        window().performClose();
        EXPECT_FALSE(window().isVisible());
        // Ctrl+Q is taken either way: swallowed while locked, a request to quit otherwise.
        EXPECT_TRUE(quitKey());
        world.advance(0);
        EXPECT_EQ(terminated(), c.quits);
        EXPECT_EQ(std::ranges::count(log, "stop app blocking"), c.quits ? 1 : 0);
        EXPECT_EQ(std::ranges::count(log, "disable website blocking"), c.quits ? 1 : 0);
        // The tray offers Quit only when it would be allowed.
        EXPECT_EQ(trayMenu().find("Quit") != nullptr, !c.hardcore && !c.commitment && !timer().isSessionActive);
        // Other keys with Control, and Ctrl+Shift+Q, are not the quit key.
        log.clear();
        EXPECT_FALSE(quitKey(shortcut | shift));
        EXPECT_FALSE(ui::KeyMonitor::dispatch(KeyEvent::character("w", shortcut)));
        world.advance(0);
        EXPECT_FALSE(terminated());
    }
}

TEST_F(DesktopShellTest, ARefusedAuthenticationShakesTheVisibleWindow) {
    struct Sample {
        double t, offset;
    };
    for (auto s : {Sample{0, -8}, Sample{0.4 / 12, 0}, Sample{0.4 / 6, 8}, Sample{0.4 / 3, -6}, Sample{0.4, 0}, Sample{1, 0}})
        EXPECT_DOUBLE_EQ(MainWindow::shakeOffset(s.t), s.offset) << s.t;

    launched();
    double x = window().frame().x;
    desktop.showLockedFeedback();
    EXPECT_EQ(window().frame().x, x - 8);
    world.advance(0.4 / 6);
    EXPECT_NEAR(window().frame().x, x + 8, 0.5);
    world.advance(0.5);
    EXPECT_EQ(window().frame().x, x);

    window().performClose();
    desktop.showLockedFeedback();
    EXPECT_EQ(window().frame().x, x);
}

// The sheet takes the keys while it is open: typing goes into the field as bullets, Return answers with
// the password, Escape and closing the window cancel; a second request cancels the first.
TEST_F(DesktopShellTest, ThePasswordSheetAsksForThePassword) {
    PasswordSheet sheet;
    std::vector<std::optional<std::string>> answers;
    auto ask = [&] { sheet.ask("Authenticate to stop your focus session.", [&](std::optional<std::string> a) { answers.push_back(a); }); };
    auto type = [](const std::string& text) {
        for (char c : text) ui::KeyMonitor::dispatch(KeyEvent::character(std::string(1, c)));
    };
    auto monitors = ui::KeyMonitor::monitorCount();

    ask();
    ASSERT_TRUE(sheet.window()->isVisible());
    EXPECT_TRUE(ui::KeyMonitor::isTextEditing());
    type("hunter2");
    ui::KeyMonitor::dispatch(KeyEvent::named(ui::Key::backspace));
    type("!");
    EXPECT_TRUE(quitKey());  // the sheet keeps even the quit key
    world.advance(0);
    std::string shown;
    for (auto* node : sheet.window()->contentNode()->findAll("Text")) shown += node->text() + "|";
    EXPECT_NE(shown.find("Authenticate to stop your focus session."), std::string::npos) << shown;
    EXPECT_NE(shown.find("•••••••|"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("hunter"), std::string::npos) << shown;
    ui::KeyMonitor::dispatch(KeyEvent::named(ui::Key::returnKey));
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{"hunter!"}));
    EXPECT_FALSE(sheet.window()->isVisible());
    EXPECT_FALSE(ui::KeyMonitor::isTextEditing());
    EXPECT_EQ(ui::KeyMonitor::monitorCount(), monitors);

    answers.clear();
    ask();
    type("abc");
    ui::KeyMonitor::dispatch(KeyEvent::named(ui::Key::escape));
    ask();
    type("abc");
    ask();  // the earlier request is cancelled; the new one starts empty
    ui::KeyMonitor::dispatch(KeyEvent::named(ui::Key::returnKey));
    ask();
    sheet.window()->performClose();
    EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, "", std::nullopt}));
    EXPECT_EQ(ui::KeyMonitor::monitorCount(), monitors);
    EXPECT_FALSE(sheet.isAsking());
}
