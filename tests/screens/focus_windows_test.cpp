// The focus session's desktop windows on the offscreen platform: the gate on every screen with its
// settings, the HUD's place kept across a restart, the mission card's stay and the block cover's fade, all
// on the virtual clock. The X11 behaviour (stacking, keyboard grab, focus) is tested under Xvfb.

#include "screens/gate/block_cover_panel.h"
#include "screens/gate/focus_windows.h"

#include "design/fake_visibility.h"
#include "design/orb/neon_motion.h"
#include "platform/ui/node.h"
#include "platform/ui/private/qt_menu.h"
#include "screens_test_support.h"

#include <QBackingStore>
#include <QCoreApplication>
#include <QImage>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

using namespace morvane;
using namespace morvane::ui;

namespace {

class FocusWindowsTest : public test::ScreensTest {
protected:
    FocusSessionCoordinator& coordinator() { return FocusSessionCoordinator::shared(); }
};

}  // namespace

TEST_F(FocusWindowsTest, TheGateCoversEveryScreenAboveEverything) {
    FocusWindows windows(coordinator());
    engine().toggleTimer();  // Vesk mode without a lane: the gate
    ASSERT_TRUE(coordinator().isGateShowing());
    const auto screens = Window::screens();
    ASSERT_EQ(windows.gates().size(), screens.size());
    int interactive = 0;
    for (std::size_t i = 0; i < screens.size(); ++i) {
        const auto& g = windows.gates()[i];
        const Window& w = *g.window;
        EXPECT_EQ(w.frame(), screens[i].frame);
        EXPECT_EQ(w.level(), WindowLevel::screenSaver);
        EXPECT_TRUE(w.isVisible());
        EXPECT_FALSE(w.hasShadow());
        EXPECT_EQ(w.collectionBehavior() & CollectionBehavior::ignoresCycle, CollectionBehavior::ignoresCycle);
        // Only the interactive gate takes the keyboard; every gate stops the pointer.
        EXPECT_EQ(w.canBecomeKey(), g.interactive);
        EXPECT_FALSE(w.ignoresMouseEvents());
        interactive += g.interactive;
    }
    EXPECT_EQ(interactive, 1);
    ASSERT_NE(windows.interactiveGate()->contentNode(), nullptr);
    EXPECT_NE(windows.interactiveGate()->contentNode()->find("Text", "Choose your next focus"), nullptr);

    // Moved and shrunk by another program (`xdotool windowmove`, `windowsize`), a gate covers its screen
    // again within a second.
    windows.gates()[0].window->setFrame({3000, 3000, 10, 10});
    world.advance(1.1);
    EXPECT_EQ(windows.gates()[0].window->frame(), screens[0].frame);

    world.advance(2.5);  // raised again, the same windows
    EXPECT_EQ(windows.gates().size(), screens.size());
    coordinator().dismissFocusSelection();
    EXPECT_TRUE(windows.gates().empty());
}

TEST_F(FocusWindowsTest, TheHUDKeepsItsPlaceAcrossARestart) {
    const Rect visible = Window::mainScreen()->visibleFrame;
    {
        FocusWindows windows(coordinator());
        coordinator().showHUD();
        Window* hud = windows.hud();
        ASSERT_NE(hud, nullptr);
        EXPECT_TRUE(hud->isVisible());
        EXPECT_FALSE(hud->canBecomeKey());
        EXPECT_TRUE(hud->isMovableByBackground());
        EXPECT_EQ(hud->level(), WindowLevel::floating);
        // Centred, its top 18 points below the top of the visible frame; the first placement is not kept.
        EXPECT_EQ(hud->frame(), (Rect{visible.midX() - 270, visible.y + 18, 540, 58}));
        EXPECT_FALSE(prefs().number(FocusSessionCoordinator::hudXKey));

        hud->setFrame({visible.x + 40, visible.y + 120, 540, 58});  // as a drag leaves it
        EXPECT_EQ(prefs().number(FocusSessionCoordinator::hudXKey), visible.x + 40);
        EXPECT_EQ(prefs().number(FocusSessionCoordinator::hudYKey), visible.y + 120);

        coordinator().setHUDSuppressed(true);
        EXPECT_FALSE(hud->isVisible());
        coordinator().setHUDSuppressed(false);
        EXPECT_TRUE(hud->isVisible());
        coordinator().dismissHUD();
        EXPECT_EQ(windows.hud(), nullptr);
    }
    relaunch(60);
    {
        FocusWindows windows(coordinator());
        coordinator().showHUD();
        EXPECT_EQ(windows.hud()->frame(), (Rect{visible.x + 40, visible.y + 120, 540, 58}));
        coordinator().dismissHUD();
        // A place off the screen (a display that is gone) comes back 10 points inside.
        prefs().set(FocusSessionCoordinator::hudXKey, visible.maxX() + 900);
        prefs().set(FocusSessionCoordinator::hudYKey, -400.0);
        coordinator().showHUD();
        EXPECT_EQ(windows.hud()->frame(), (Rect{visible.maxX() - 550, visible.y + 10, 540, 58}));
    }
}

TEST_F(FocusWindowsTest, TheMissionCardShowsOnEveryScreenForItsSeconds) {
    FocusWindows windows(coordinator());
    coordinator().showScheduledTransition("Thesis", "Deep Work", "09:00 \u2013 10:00 \u00b7 Nonstop", 5);
    auto cards = windows.transitionWindows();
    ASSERT_EQ(cards.size(), Window::screens().size());
    EXPECT_EQ(cards.front()->level(), WindowLevel::screenSaver);
    EXPECT_FALSE(cards.front()->canBecomeKey());
    EXPECT_NE(cards.front()->contentNode()->find("Text", "Thesis"), nullptr);
    world.advance(4.9);
    EXPECT_FALSE(windows.transitionWindows().empty());
    world.advance(0.2);
    EXPECT_TRUE(windows.transitionWindows().empty());
}

TEST_F(FocusWindowsTest, TheCoverFadesAfterTheLastRequest) {
    BlockCover cover;
    cover.setPanelFactory(blockCoverPanels());
    const ScreenRect frame{100, 50, 800, 600};
    cover.cover(frame);
    world.advance(0.5);
    cover.cover({102, 51, 800, 600});  // the same window a little later: held longer
    world.advance(1.0);
    EXPECT_EQ(cover.coveredFrames().size(), 1u);
    EXPECT_EQ(cover.fadingCount(), 0u);
    world.advance(0.1);  // 1.05 s after the last request
    EXPECT_TRUE(cover.coveredFrames().empty());
    EXPECT_EQ(cover.fadingCount(), 1u);
    world.advance(0.3);  // the quarter-second fade has ended and the panel is gone
    EXPECT_EQ(cover.fadingCount(), 0u);
}

TEST_F(FocusWindowsTest, ScreensThatComeAndGoWhileTheGateShows) {
    FocusWindows windows(coordinator());
    const Screen left{"left", {0, 0, 800, 600}, {0, 0, 800, 600}, 1, true};
    const Screen right{"right", {800, 0, 640, 480}, {800, 0, 640, 480}, 1, false};
    const Screen third{"third", {1440, 0, 500, 400}, {1440, 0, 500, 400}, 1, false};
    windows.screensChanged({left, right});  // no gate: nothing to follow
    EXPECT_TRUE(windows.gates().empty());

    coordinator().requireFocusSelection("Choose your next focus");
    ASSERT_FALSE(windows.gates().empty());
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& g : windows.gates()) out.push_back(g.screen.name + (g.interactive ? "*" : ""));
        return out;
    };
    const std::string first = windows.gates().front().screen.name;
    // Plugged in while the gate shows: an ambient gate of its own, the field stays where it is.
    windows.screensChanged({windows.gates().front().screen, third});
    EXPECT_EQ(names(), (std::vector<std::string>{first + "*", "third"}));
    EXPECT_EQ(windows.gates().back().window->frame(), third.frame);
    EXPECT_TRUE(windows.gates().back().window->isVisible());
    EXPECT_FALSE(windows.gates().back().window->canBecomeKey());
    EXPECT_FALSE(windows.gates().back().window->ignoresMouseEvents());
    // The screen with the field goes: the gate comes up afresh on what is left.
    windows.screensChanged({right, third});
    EXPECT_EQ(names().size(), 2u);
    EXPECT_EQ(std::count_if(windows.gates().begin(), windows.gates().end(), [](const auto& g) { return g.interactive; }), 1);
    windows.screensChanged({third});
    EXPECT_EQ(names(), std::vector<std::string>{"third*"});
}

// The gate's window as the desktop shows it, its orb's dust moving on the motion clock for many steps, each
// step's paint made of the tiles it asked for alone: the window then shows what a paint of the whole window
// shows, its glows whole wherever the dust has or has not passed.
TEST_F(FocusWindowsTest, TheGatePaintedOnlyWhereItsDustMovedShowsWhatAWholePaintShows) {
    auto& visibility = test::FakeVisibility::install();
    FocusWindows windows(coordinator());
    engine().toggleTimer();
    ASSERT_TRUE(coordinator().isGateShowing());
    Window& gate = *windows.interactiveGate();
    visibility.setVisible(gate, true);
    QWidget* widget = ui::detail::windowWidget(gate);
    ASSERT_NE(widget, nullptr);
    for (int i = 0; i < 50 && !gate.isExposed(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(gate.isExposed());
    // The gate comes in, its rings ripple, and the dust drifts: two hundred frames, each painted as it asks.
    for (int step = 0; step < 200; ++step) {
        world.advance(1.0 / NeonMotionClock::stepsPerSecond);
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(NeonMotionClock::shared().isRunning()) << "the dust did not move";
    const auto* shown = dynamic_cast<const QImage*>(widget->backingStore()->paintDevice());
    ASSERT_NE(shown, nullptr);
    const QImage repainted = shown->copy();
    const QImage* kept = &repainted;
    // A fresh paint: the window drawn anew, with none of the images it kept between its paints, and left as
    // it is (hidden and shown again, its task field's caret would start anew).
    ui::detail::releaseKeptDrawings(gate);
    const QImage whole = widget->grab().toImage().convertToFormat(kept->format());
    ASSERT_EQ(whole.size(), kept->size());
    // Qt resamples a scaled sprite (a star's glow) from where a row of the repaint starts, which may move a
    // pixel by one level; a glow cut off differs by far more.
    int differing = 0;
    QRect where;
    for (int y = 0; y < whole.height(); ++y)
        for (int x = 0; x < whole.width(); ++x) {
            const QRgb a = whole.pixel(x, y), b = kept->pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) > 1 || std::abs(qGreen(a) - qGreen(b)) > 1 || std::abs(qBlue(a) - qBlue(b)) > 1) {
                ++differing;
                where |= QRect(x, y, 1, 1);
            }
        }
    EXPECT_EQ(differing, 0) << "within " << where.x() << "," << where.y() << " " << where.width() << "x" << where.height();
}
