#include "screens/gate/focus_windows.h"

#include "design/neon_focus.h"
#include "model/focus_preset_store.h"
#include "platform/ui/view.h"
#include "screens/gate/focus_gate_view.h"
#include "screens/gate/focus_hud_view.h"
#include "screens/gate/transition_card.h"
#include "screens/gate/transition_card_view.h"
#include "session/timer_service.h"

#include <algorithm>

namespace morvane {

using namespace ui;

namespace {

// Full-screen windows over everything: on every workspace, left out of window switching, and shown over
// full-screen windows.
constexpr unsigned overEverything = CollectionBehavior::canJoinAllSpaces | CollectionBehavior::stationary |
                                    CollectionBehavior::ignoresCycle | CollectionBehavior::fullScreenAuxiliary;

ScreenRect screenRect(const Rect& r) { return {r.x, r.y, r.width, r.height}; }

void provideSessionObjects(Window& window, FocusSessionCoordinator& coordinator) {
    window.environment().provide(FocusPresetStore::shared());
    window.environment().provide(TimerService::shared());
    window.environment().provide(coordinator);
}

bool sameScreen(const Screen& a, const Screen& b) { return a.name == b.name && a.frame == b.frame; }

}  // namespace

FocusWindows::FocusWindows(FocusSessionCoordinator& coordinator) : coordinator_(coordinator) {
    coordinator_.setWindowHost(this);
    screens_ = Window::screensChanged().subscribe([this] { screensChanged(Window::screens()); });
}

FocusWindows::~FocusWindows() {
    if (coordinator_.windowHost() == this) coordinator_.setWindowHost(nullptr);
    closeGates();
}

// ---- the gate ----

void FocusWindows::showGate(const std::string& reason) {
    gateShowing_ = true;
    reason_ = reason;
    focusBefore_ = Window::focusedNativeWindow();
    openGates(Window::screens(), Window::pointerLocation());
}

void FocusWindows::openGates(const std::vector<Screen>& screens, Point pointer) {
    std::vector<ScreenRect> frames;
    std::optional<std::size_t> main;
    for (std::size_t i = 0; i < screens.size(); ++i) {
        frames.push_back(screenRect(screens[i].frame));
        if (screens[i].isPrimary) main = i;
    }
    const auto interactive = FocusSessionCoordinator::interactiveScreen(frames, {pointer.x, pointer.y}, main);
    for (std::size_t i = 0; i < screens.size(); ++i) openGate(screens[i], interactive == i);
}

void FocusWindows::openGate(const Screen& screen, bool interactive) {
    auto window = std::make_unique<Window>(WindowStyle::borderless, screen.frame);
    window->setTitle("Morvane");
    window->setLevel(WindowLevel::screenSaver);
    window->setCollectionBehavior(overEverything);
    window->setBackground(Color::black());
    window->setHasShadow(false);
    // Only the interactive gate takes the keyboard: a click on another screen cannot take it from the task
    // field. The ambient gates still stop the pointer (their content takes no clicks), so nothing beneath
    // them can be reached.
    window->setCanBecomeKey(interactive);
    provideSessionObjects(*window, coordinator_);
    window->setContent(neonFocusRings(FocusGateView{reason_, interactive}));
    // Moved or resized by another program (`xdotool windowmove`, `windowsize`): it covers its screen again at
    // once, on the next turn (not from inside the window system's report).
    Window* w = window.get();
    gateExposure_.push_back(w->frameChanged().subscribe([this, w, frame = screen.frame](Rect r) {
        if (r != frame) RunLoop::main().post(lifetime_.guard([this, w, frame] { coverScreen(w, frame); }));
    }));
    if (interactive) {
        // The grab needs the window on screen, which the window system confirms later.
        gateExposure_.push_back(w->exposureChanged().subscribe([w](bool exposed) {
            if (exposed && !w->hasKeyboardGrab()) w->grabKeyboard();
        }));
    }
    gates_.push_back({screen, interactive, std::move(window)});
}

void FocusWindows::coverScreen(Window* window, const Rect& frame) {
    for (auto& g : gates_)
        if (g.window.get() == window && window->frame() != frame) window->setFrame(frame);
}

Window* FocusWindows::interactiveGate() const {
    for (const auto& g : gates_)
        if (g.interactive) return g.window.get();
    return gates_.empty() ? nullptr : gates_.front().window.get();
}

void FocusWindows::raiseGate() {
    // Each gate covers its screen: one another program moved or resized (`xdotool windowmove`) goes back.
    for (auto& g : gates_)
        if (g.window->frame() != g.screen.frame) g.window->setFrame(g.screen.frame);
    for (auto& g : gates_)
        if (!g.interactive) g.window->show();
    Window* target = interactiveGate();
    if (!target) return;
    if (!target->isVisible() || !target->isKey()) target->makeKeyAndShow();
    else target->show();
    if (!target->hasKeyboardGrab()) target->grabKeyboard();
}

void FocusWindows::retire(std::unique_ptr<Window> window) {
    // A window may go from inside its own event (the gate's start button, Return or Escape, the HUD's
    // button): hidden now, released on the next turn of the run loop.
    window->hide();
    retired_.push_back(std::move(window));
    if (retired_.size() == 1) RunLoop::main().post(lifetime_.guard([this] { retired_.clear(); }));
}

void FocusWindows::closeGates() {
    gateExposure_.clear();
    for (auto& g : gates_) retire(std::move(g.window));
    gates_.clear();
}

void FocusWindows::dismissGate() {
    gateShowing_ = false;
    closeGates();
    // The keyboard goes back where it was before the gate took it.
    if (focusBefore_) Window::focusNativeWindow(focusBefore_);
    focusBefore_ = 0;
}

void FocusWindows::screensChanged(const std::vector<Screen>& screens) {
    // The HUD goes back to its kept place, held within the main display as it is now (a window manager may
    // have moved it when the monitors changed).
    hudRefusedAt_.reset();
    placeHUD();
    if (!gateShowing_) return;
    bool interactiveGone = false;
    std::erase_if(gates_, [&](Gate& g) {
        const bool gone = std::none_of(screens.begin(), screens.end(), [&](const Screen& s) { return sameScreen(s, g.screen); });
        if (gone) {
            interactiveGone = interactiveGone || g.interactive;
            retire(std::move(g.window));
        }
        return gone;
    });
    if (interactiveGone || gates_.empty()) {
        // The screen with the task field went: the gate comes up afresh, the field on the screen under the
        // pointer (the keyboard still goes back to where it was before the first gate).
        closeGates();
        openGates(screens, Window::pointerLocation());
    } else {
        // A screen plugged in while the gate shows gets its gate too.
        for (const auto& s : screens)
            if (std::none_of(gates_.begin(), gates_.end(), [&](const Gate& g) { return sameScreen(s, g.screen); }))
                openGate(s, false);
    }
    raiseGate();
}

// ---- the mission card ----

void FocusWindows::showTransition(const FocusSessionCoordinator::Transition& t) {
    dismissTransition();
    for (const auto& screen : Window::screens()) {
        Card card;
        card.model =
            std::make_unique<TransitionCardModel>(t.mission, t.presetName, t.timeRange, t.duration, t.protectionActive);
        card.window = std::make_unique<Window>(WindowStyle::panel, screen.frame);
        auto& w = *card.window;
        w.setTitle("Morvane");
        w.setLevel(WindowLevel::screenSaver);
        w.setCollectionBehavior(overEverything);
        w.setBackground(Color::black());
        w.setHasShadow(false);
        w.setCanBecomeKey(false);
        w.environment().provide(*card.model);
        w.setContent(ScheduledMissionTransitionView{});
        w.show();
        cards_.push_back(std::move(card));
    }
}

void FocusWindows::dismissTransition() {
    for (auto& c : cards_) retire(std::move(c.window));
    cards_.clear();
}

std::vector<const Window*> FocusWindows::transitionWindows() const {
    std::vector<const Window*> out;
    for (const auto& c : cards_) out.push_back(c.window.get());
    return out;
}

// ---- the HUD ----

void FocusWindows::showHUD(bool visible) {
    if (!hud_) {
        hud_ = std::make_unique<Window>(WindowStyle::panel, Rect{0, 0, FocusHUDView::width, FocusHUDView::height});
        hud_->setTitle("Morvane");
        hud_->setLevel(WindowLevel::floating);
        hud_->setCollectionBehavior(CollectionBehavior::canJoinAllSpaces | CollectionBehavior::stationary |
                                    CollectionBehavior::fullScreenAuxiliary);
        hud_->setBackground(Color::clear());
        hud_->setHasShadow(true);
        hud_->setMovableByBackground(true);
        hud_->setCanBecomeKey(false);
        provideSessionObjects(*hud_, coordinator_);
        hud_->setContent(FocusHUDView{});
        placeHUD();
        // Every later move is kept, a drag by the user as much as a new placement. Another program's resize,
        // or a move that takes it off every screen (`xdotool windowsize`, `windowmove`), is undone at once,
        // on the next turn: it stays its size and within the main display's visible frame.
        hudMoves_ = hud_->frameChanged().subscribe([this, last = hud_->frame()](Rect r) mutable {
            if ((r.width != FocusHUDView::width || r.height != FocusHUDView::height || !onSomeScreen(r)) && hudPlace() != r) {
                // A window manager that keeps its windows on the monitors it follows (a client's small one)
                // answers the placement with the frame it chose again: that answer is taken, until the HUD
                // is placed again or the screens change.
                if (hudRefusedAt_ == r) return;
                hudRefusedAt_ = r;
                RunLoop::main().post(lifetime_.guard([this] { placeHUD(); }));
                return;
            }
            hudRefusedAt_.reset();
            if (r.x == last.x && r.y == last.y) return;
            last = r;
            coordinator_.hudDidMove({r.x, r.y});
        });
    } else {
        placeHUD();
    }
    if (visible) hud_->show();
}

bool FocusWindows::onSomeScreen(const Rect& r) {
    const auto screens = Window::screens();
    if (screens.empty()) return true;  // nothing to hold it to
    return std::any_of(screens.begin(), screens.end(), [&](const Screen& s) {
        const Rect& f = s.frame;
        return r.x >= f.x && r.y >= f.y && r.x + r.width <= f.x + f.width && r.y + r.height <= f.y + f.height;
    });
}

std::optional<Rect> FocusWindows::hudPlace() const {
    const auto main = Window::mainScreen();
    if (!main) return std::nullopt;
    const ScreenPoint origin = coordinator_.hudOrigin(screenRect(main->visibleFrame));
    return Rect{origin.x, origin.y, FocusHUDView::width, FocusHUDView::height};
}

void FocusWindows::placeHUD() {
    const auto place = hudPlace();
    if (hud_ && place && hud_->frame() != *place) hud_->setFrame(*place);
}

void FocusWindows::setHUDVisible(bool visible) {
    if (!hud_) return;
    if (visible) hud_->show();
    else hud_->hide();
}

void FocusWindows::dismissHUD() {
    hudMoves_ = {};
    if (hud_) retire(std::move(hud_));
}

}  // namespace morvane
