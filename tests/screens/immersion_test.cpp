// Immersion mode: the view's layout and pills, when its controls show, and the presenter's window life.

#include "screens/immersion/immersion_presenter.h"
#include "screens/immersion/immersion_view.h"
#include "screens/immersion/immersion_views.h"

#include "platform/ui/key_monitor.h"
#include "platform/ui/private/core.h"
#include "platform/ui/window.h"

#include <QApplication>

#include "screens_test_support.h"
#include "session/focus_session_coordinator.h"

using namespace morvane;

TEST(ImmersionLayoutTest, TheRingFillsTheDisplayWithinBounds) {
    auto big = ImmersionLayout::of(1440, 900);
    EXPECT_DOUBLE_EQ(big.ringDiameter, 648);
    EXPECT_DOUBLE_EQ(big.bottomMargin, 44);
    auto small = ImmersionLayout::of(500, 400);
    EXPECT_DOUBLE_EQ(small.ringDiameter, 320);
    EXPECT_DOUBLE_EQ(small.bottomMargin, 28);
}

namespace {

struct FakeSurface : ImmersionSurface {
    struct Log {
        int windows = 0, fronts = 0, toggles = 0, orderedOut = 0;
        bool fullScreen = false;
    };
    explicit FakeSurface(Log& log) : log(log) { ++log.windows; }
    bool isFullScreen() const override { return log.fullScreen; }
    void toggleFullScreen() override { ++log.toggles; }
    void bringToFront() override { ++log.fronts; }
    void orderOut() override {
        ++log.orderedOut;
        log.fullScreen = false;
    }
    Log& log;
};

std::vector<std::string> pillTitles(const ImmersionControls& c) {
    std::vector<std::string> out;
    for (auto& p : c.pills) out.push_back(p.label);
    return out;
}

}  // namespace

class ImmersionTest : public test::ScreensTest {
protected:
    ImmersionPresenter& presenter = ImmersionPresenter::shared();
    FakeSurface::Log log;
    bool hasScreen = true;
    void SetUp() override {
        presenter.setSurfaceFactory([this]() -> std::unique_ptr<ImmersionSurface> {
            if (!hasScreen) return nullptr;
            return std::make_unique<FakeSurface>(log);
        });
    }
    FocusSessionCoordinator& hud() { return FocusSessionCoordinator::shared(); }
    // The desktop has entered full screen after the queued request.
    void enterFullScreen() {
        world.advance(0);
        if (log.toggles > 0) log.fullScreen = true;
    }
};

TEST_F(ImmersionTest, ThePillsFollowTheSession) {
    EXPECT_EQ(pillTitles(immersionControls(engine())), (std::vector<std::string>{"Start focus"}));
    chooseLane();
    engine().start(false);
    EXPECT_EQ(pillTitles(immersionControls(engine())), (std::vector<std::string>{"Pause", "Finished"}));
    engine().pause();
    engine().isSessionActive = true;  // paused within a session
    EXPECT_EQ(pillTitles(immersionControls(engine())), (std::vector<std::string>{"Resume", "Finished"}));
    engine().switchSession(SessionType::shortBreak);
    EXPECT_EQ(pillTitles(immersionControls(engine())), (std::vector<std::string>{"Resume", "Skip break"}));
    useHardcore(true);
    EXPECT_EQ(pillTitles(immersionControls(engine())), (std::vector<std::string>{"Resume"}));
    engine().start(true);
    EXPECT_TRUE(immersionControls(engine()).hardcoreNotice);
    // The running session keeps the hardcore it started with: the settings do not switch it off meanwhile.
    useHardcore(false);
    EXPECT_TRUE(immersionControls(engine()).hardcoreNotice);
    EXPECT_TRUE(engine().settings.get().isHardcore);

    engine().useEmergencyPass();  // it ends; switched off now, the next one is a normal session
    useHardcore(false);
    engine().start(true);
    auto finish = immersionControls(engine()).pills[1];
    engine().calls.clear();
    finish.action();
    EXPECT_EQ(engine().calls["skipSession"], 1);
}

TEST_F(ImmersionTest, ControlsShowWhileThePointerMovesAndHideWithIt) {
    int pointerHidden = 0;
    ImmersionControlsVisibility controls([&] { ++pointerHidden; });
    controls.appeared();
    world.advance(1.4);
    EXPECT_EQ(pointerHidden, 0);
    world.advance(0.2);
    EXPECT_EQ(pointerHidden, 1);  // 1.5 s without any movement
    EXPECT_FALSE(controls.visible);

    for (int i = 0; i < 10; ++i) {  // a move every second keeps them up
        controls.pointerMoved();
        EXPECT_TRUE(controls.visible);
        world.advance(1);
    }
    EXPECT_EQ(pointerHidden, 1);
    world.advance(1.4);  // 2.4 s after the last move
    EXPECT_TRUE(controls.visible);
    world.advance(0.2);
    EXPECT_FALSE(controls.visible);
    EXPECT_EQ(pointerHidden, 2);

    controls.pointerMoved();
    controls.disappeared();  // nothing runs after the view is gone
    world.advance(5);
    EXPECT_TRUE(controls.visible);
    EXPECT_EQ(pointerHidden, 2);
}

TEST_F(ImmersionTest, ShowingTwiceKeepsOneWindowAndSuppressesTheHUD) {
    hud().showHUD();
    presenter.show();
    EXPECT_TRUE(presenter.isShowing());
    EXPECT_FALSE(hud().isHUDVisible());
    EXPECT_EQ(log.toggles, 0);  // full screen is asked for on the next turn
    enterFullScreen();
    EXPECT_EQ(log.toggles, 1);
    presenter.show();
    EXPECT_EQ(log.windows, 1);
    EXPECT_EQ(log.fronts, 2);

    presenter.dismiss();  // out of full screen first; the teardown waits for the report
    EXPECT_EQ(log.toggles, 2);
    EXPECT_TRUE(presenter.isShowing());
    presenter.windowDidExitFullScreen();
    EXPECT_FALSE(presenter.isShowing());
    EXPECT_EQ(log.orderedOut, 1);
    EXPECT_TRUE(hud().isHUDVisible());
    world.advance(ImmersionPresenter::exitReportWait);  // nothing more once the report came
    EXPECT_EQ(log.orderedOut, 1);
}

TEST_F(ImmersionTest, AWindowManagerThatNeverReportsTheExitDoesNotKeepTheModeOpen) {
    hud().showHUD();
    presenter.show();
    enterFullScreen();
    presenter.dismiss();
    world.advance(ImmersionPresenter::exitReportWait - 0.1);
    EXPECT_TRUE(presenter.isShowing());  // waiting for the report
    world.advance(0.1);
    EXPECT_FALSE(presenter.isShowing());
    EXPECT_EQ(log.orderedOut, 1);
    EXPECT_TRUE(hud().isHUDVisible());
    presenter.show();  // a new window is not torn down by the old wait
    enterFullScreen();
    world.advance(5);
    EXPECT_TRUE(presenter.isShowing());
}

TEST_F(ImmersionTest, EveryWayOutTearsTheModeDown) {
    struct Case {
        const char* how;
        std::function<void()> leave;
    };
    const Case cases[] = {
        {"closed by the window manager", [&] { presenter.windowWillClose(); }},
        {"full screen refused", [&] { presenter.windowDidFailToEnterFullScreen(); }},
        {"Escape while not full screen", [&] { presenter.handleKey(ui::KeyEvent::named(ui::Key::escape)); }},
    };
    hud().showHUD();
    for (const auto& c : cases) {
        presenter.show();
        c.leave();
        EXPECT_FALSE(presenter.isShowing()) << c.how;
        EXPECT_TRUE(hud().isHUDVisible()) << c.how;
        world.advance(0);  // a queued full-screen request finds its window gone
    }
    EXPECT_EQ(log.toggles, 0);
}

TEST_F(ImmersionTest, WithoutADisplayNothingOpens) {
    hasScreen = false;
    hud().showHUD();
    presenter.show();
    EXPECT_FALSE(presenter.isShowing());
    EXPECT_TRUE(hud().isHUDVisible());
}

TEST_F(ImmersionTest, TheWindowsKeys) {
    using ui::Key;
    using ui::KeyEvent;
    namespace M = ui::Modifier;
    presenter.show();
    enterFullScreen();

    EXPECT_TRUE(presenter.handleKey(KeyEvent::named(Key::space)));
    EXPECT_EQ(engine().calls["toggleTimer"], 1);
    EXPECT_FALSE(presenter.handleKey(KeyEvent::named(Key::space, M::shift)));
    EXPECT_FALSE(presenter.handleKey(KeyEvent::named(Key::space, M::control)));
    EXPECT_TRUE(presenter.handleKey(KeyEvent::named(Key::space, M::keypad)));
    EXPECT_EQ(engine().calls["toggleTimer"], 2);

    chooseLane();
    useHardcore(true);
    engine().start(false);
    engine().calls.clear();
    presenter.handleKey(KeyEvent::named(Key::space));  // a hardcore phase cannot be paused
    EXPECT_EQ(engine().calls["toggleTimer"], 0);
    EXPECT_TRUE(engine().isRunning);

    auto ctrl = [](const char* shifted) {
        auto e = KeyEvent::character(shifted, M::control | (std::string(shifted) == "W" ? M::shift : 0));
        e.charactersIgnoringModifiers = shifted;
        return e;
    };
    EXPECT_FALSE(presenter.handleKey(ctrl("W")));
    EXPECT_EQ(log.toggles, 1);
    EXPECT_TRUE(presenter.handleKey(ctrl("w")));
    EXPECT_EQ(log.toggles, 2);  // leaving full screen
}

// The real window on the offscreen desktop: full screen on show, its keys, and every way out.
class ImmersionWindowTest : public test::ScreensTest {
protected:
    void SetUp() override {
        ui::detail::ensureApplication();
        ImmersionWindow::install();
    }
    ImmersionPresenter& presenter() { return ImmersionPresenter::shared(); }
    ui::Window& window() { return dynamic_cast<ImmersionWindow&>(*presenter().surface()).window(); }
    void turn() {
        world.advance(0);
        QApplication::processEvents();
        world.advance(0);
    }
};

TEST_F(ImmersionWindowTest, ItFillsItsDisplayAndEveryWayOutTearsItDown) {
    auto& hud = FocusSessionCoordinator::shared();
    hud.showHUD();
    presenter().show();
    turn();
    ASSERT_TRUE(presenter().isShowing());
    EXPECT_TRUE(window().isFullScreen());
    EXPECT_EQ(window().frame(), ui::Window::mainScreen()->frame);
    EXPECT_FALSE(hud.isHUDVisible());

    EXPECT_TRUE(ui::KeyMonitor::dispatch(ui::KeyEvent::named(ui::Key::space)));
    EXPECT_EQ(engine().calls["toggleTimer"], 1);
    EXPECT_TRUE(ui::KeyMonitor::dispatch(ui::KeyEvent::named(ui::Key::escape)));
    turn();  // out of full screen, then the teardown
    EXPECT_FALSE(presenter().isShowing());
    EXPECT_TRUE(hud.isHUDVisible());
    EXPECT_FALSE(ui::KeyMonitor::dispatch(ui::KeyEvent::named(ui::Key::space)));  // no window: not taken

    // The window manager's close button (or Alt+F4): the same teardown, so the HUD is never left hidden.
    presenter().show();
    turn();
    ASSERT_TRUE(presenter().isShowing());
    window().performClose();
    turn();
    EXPECT_FALSE(presenter().isShowing());
    EXPECT_TRUE(hud.isHUDVisible());
}
