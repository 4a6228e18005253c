/*
 * Draws the immersion mode and supplies the real window behind ImmersionSurface. install() gives
 * the presenter a factory; the button then calls show(), which has a window made that hosts
 * ImmersionView. Events flow back from the window to the presenter through subscriptions, a close
 * hook and a key monitor. Pointer movement goes to the visibility object instead, which the stage
 * observes to fade its controls. The window must drop its hooks before it goes away.
 */
#include "screens/immersion/immersion_views.h"

#include "design/neon_focus.h"
#include "design/orb/neon_starfield.h"
#include "model/focus_preset_store.h"
#include "platform/run_loop.h"
#include "platform/ui/key_monitor.h"
#include "screens/immersion/immersion_view.h"
#include "screens/timer/timer_views.h"
#include "session/timer_service.h"

namespace morvane {

using namespace ui;

View ImmersionButton::body(Environment& env) const {
    return hoverPill(env, 30, true, [] { ImmersionPresenter::shared().show(); },
                     {Image::system("arrow.up.left.and.arrow.down.right").font(Font::system(11, Weight::semibold)),
                      Text("Immersion")})
        .help(tooltip);
}

namespace {

// The stage reads the controls' visibility from the environment, so that its changes re-run it.
struct ImmersionStage {
    View body(Environment& env) const {
        auto& timer = env.get<TimerService>();
        auto& visibility = env.get<ImmersionControlsVisibility>();
        const bool visible = visibility.visible;
        const ImmersionControls model = immersionControls(timer);
        View controls;
        if (model.hardcoreNotice) {
            controls = View(HardcoreLockedIndicator{HardcoreNotice::immersion}).frame({}, 38);
        } else {
            std::vector<View> pills;
            for (const ControlButton& pill : model.pills) pills.push_back(controlButtonView(pill));
            controls = HStack(10, VAlign::center, std::move(pills));
        }
        // Opacity alone would leave the pills clickable while unseen, so hit testing is switched
        // off with it.
        controls = controls.opacity(visible ? 1 : 0).allowsHitTesting(visible);
        return GeometryReader([controls](Size size) {
            const ImmersionLayout layout = ImmersionLayout::of(size.width, size.height);
            // Later entries lie on top, so the controls cover the ring and stars. Their frame
            // fills the whole stage, which lets the bottom alignment and margin place them from
            // the display's edge.
            return ZStack({
                View(NeonInk::void_),
                View(NeonStarfield{3, 170}).allowsHitTesting(false),
                TimerRingView{layout.ringDiameter},
                controls.padding(Edges::bottom, layout.bottomMargin)
                    .frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::bottom}),
            });
        })
            // In quickly as the pointer moves, out slowly once it rests.
            .animation(visible ? Animation::easeOut(0.2) : Animation::easeIn(0.4), visible);
    }
    // The stage has no fields, so any two compare equal; what changes in it comes from the
    // environment and the offered size.
    friend bool operator==(const ImmersionStage&, const ImmersionStage&) = default;
};

}  // namespace

View ImmersionView::body(Environment& env) const {
    // The object is held in the view's state, because the handlers below and the stage must share
    // one countdown.
    const auto visibility = env.state<std::shared_ptr<ImmersionControlsVisibility>>(
        "visibility", std::make_shared<ImmersionControlsVisibility>([] { Cursor::setHiddenUntilMouseMoves(true); }));
    ImmersionControlsVisibility& v = **visibility;
    return View(ImmersionStage{})
        .environmentObject(v)
        .contentShape(Rectangle())
        .onContinuousHover([&v](std::optional<Point> at) {
            if (at) v.pointerMoved();
        })
        .onAppear([&v] { v.appeared(); })
        .onDisappear([&v] { v.disappeared(); });
}

// The display under the pointer wins, then the primary one, then the first listed. With the
// pointer outside every frame and the primary display listed second, the second is returned; an
// empty list gives no display.
std::optional<Screen> immersionScreen(const std::vector<Screen>& screens, Point pointer) {
    for (const Screen& s : screens)
        if (s.frame.contains(pointer)) return s;
    for (const Screen& s : screens)
        if (s.isPrimary) return s;
    if (screens.empty()) return std::nullopt;
    return screens.front();
}

ImmersionWindow::ImmersionWindow(const Screen& screen) : window_(WindowStyle::borderless, screen.frame) {
    window_.setTitle("Morvane");
    window_.setBackground(Color::black());
    window_.setCollectionBehavior(CollectionBehavior::fullScreenPrimary);
    window_.setCanBecomeKey(true);
    // The stage fetches the timer from this environment, so it is provided before the content is
    // set.
    window_.environment().provide(TimerService::shared());
    window_.environment().provide(FocusPresetStore::shared());
    window_.setContent(neonFocusRings(ImmersionView{}));
    window_.setFrame(screen.frame);

    // The presenter may release this window while it reports; each report reaches it a turn later.
    auto later = [this](void (ImmersionPresenter::*report)()) {
        return [this, report] {
            RunLoop::main().post(lifetime_.guard([report] { (ImmersionPresenter::shared().*report)(); }));
        };
    };
    subscriptions_.push_back(window_.didExitFullScreen().subscribe(later(&ImmersionPresenter::windowDidExitFullScreen)));
    subscriptions_.push_back(
        window_.didFailToEnterFullScreen().subscribe(later(&ImmersionPresenter::windowDidFailToEnterFullScreen)));
    window_.setShouldClose([report = later(&ImmersionPresenter::windowWillClose)] {
        report();
        return false;  // the teardown hides it
    });
    // The monitor can see keys meant for the application's other windows, hence the check that
    // this one is key; otherwise Space typed elsewhere would pause the timer.
    subscriptions_.push_back(KeyMonitor::addLocalKeyDownMonitor([this](const KeyEvent& event) {
        return window_.isKey() && ImmersionPresenter::shared().handleKey(event);
    }));
}

ImmersionWindow::~ImmersionWindow() {
    // Repeats the release done by orderOut(), for a window destroyed without being hidden first;
    // after orderOut() the list is already empty. The close hook holds `this` and has to go as
    // well.
    subscriptions_.clear();
    window_.setShouldClose({});
    window_.setContent(View());
}

bool ImmersionWindow::isFullScreen() const { return window_.isFullScreen(); }
void ImmersionWindow::toggleFullScreen() { window_.toggleFullScreen(); }
void ImmersionWindow::bringToFront() { window_.makeKeyAndShow(); }

void ImmersionWindow::orderOut() {
    // The subscriptions go first, so that events caused by hiding the window are not reported to
    // the presenter as another exit.
    subscriptions_.clear();
    window_.hide();
    window_.setContent(View());
}

void ImmersionWindow::install() {
    ImmersionPresenter::shared().setSurfaceFactory([]() -> std::unique_ptr<ImmersionSurface> {
        // Evaluated at each opening, so the mode follows the pointer to another display. The null
        // result makes show() return without changing anything.
        auto screen = immersionScreen(Window::screens(), Window::pointerLocation());
        if (!screen) return nullptr;
        return std::make_unique<ImmersionWindow>(*screen);
    });
}

}  // namespace morvane
