/*
 * Keeps one floating window for today's tasks and drives it from a hot key, from direct calls and
 * from clicks elsewhere. toggle() chooses show() or hide() by isPresented_; show() makes the
 * window on first use, then renews its content, places it and fades it in, while hide() returns
 * the keyboard, drops the click monitors and fades it out. Work left for a later run loop turn
 * compares generation_ with the value it captured, so a step from an earlier show or hide does
 * nothing. A drag reaches panelMoved(), which stores the centre that position() reads at the next
 * show.
 */
#include "progress/panel/daily_tasks_quick_panel_controller.h"

#include "design/neon_focus.h"
#include "platform/calendar.h"
#include "platform/preferences.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "platform/ui/mouse_monitor.h"
#include "platform/ui/timing_curve.h"
#include "progress/panel/daily_tasks_quick_panel_view.h"
#include "progress/tasks/daily_tasks_store.h"

#include <algorithm>
#include <utility>

namespace morvane {

using namespace ui;

DailyTasksQuickPanelController& DailyTasksQuickPanelController::shared() {
    return SharedInstances::get<DailyTasksQuickPanelController>();
}

DailyTasksQuickPanelController::DailyTasksQuickPanelController() {
    // Made first, the hot keys and the store outlive the controller, which gives its key back and whose
    // panel shows the store's tasks until it goes.
    HotKeys::shared();
    DailyTasksStore::shared();
}

DailyTasksQuickPanelController::~DailyTasksQuickPanelController() {
    unregisterHotKey();
    if (panel_) panel_->close();
}

// ---- The hot key.

void DailyTasksQuickPanelController::registerHotKey(const DailyTasksShortcut& s) {
    // A refusal leaves hotKey_ empty, which is how start() and updateShortcut() learn of it. An id
    // already held would be overwritten here and could no longer be given back, so callers
    // unregister first.
    hotKey_ = HotKeys::shared().registerHotKey(s.keyCode, s.modifiers, lifetime_.guard([this] { toggle(); }));
}

void DailyTasksQuickPanelController::unregisterHotKey() {
    if (hotKey_) HotKeys::shared().unregisterHotKey(*hotKey_);
    // Emptied so that a second call, as from stop() and then the destructor, does not give the
    // same id back twice.
    hotKey_.reset();
}

void DailyTasksQuickPanelController::start() {
    unregisterHotKey();
    if (!HotKeys::shared().isAvailable()) {
        registrationError = std::string(unavailableMessage);
        return;
    }
    registerHotKey(shortcut.get());
    if (!hotKey_) registrationError = std::string(takenMessage);
}

void DailyTasksQuickPanelController::stop() {
    hide(true);
    unregisterHotKey();
}

void DailyTasksQuickPanelController::updateShortcut(std::uint32_t keyCode, std::uint32_t modifiers) {
    // Both refusals come before the current hot key is touched, so it stays registered and stored
    // as it was.
    if (!DailyTasksShortcut::hasCommandModifier(modifiers)) {
        registrationError = std::string(modifierMessage);
        return;
    }
    if (!HotKeys::shared().isAvailable()) {
        registrationError = std::string(unavailableMessage);
        return;
    }
    const DailyTasksShortcut previous = shortcut.get();
    const DailyTasksShortcut next{keyCode, DailyTasksShortcut::supportedModifiers(modifiers)};
    // hotKey_ holds a single id, so the old combination must be given up before the new one is
    // tried.
    unregisterHotKey();
    registerHotKey(next);
    // The shortcut is published and saved after the registration has succeeded; a combination that
    // was refused never reaches the preferences.
    if (hotKey_) {
        shortcut = next;
        next.save();
        registrationError = std::nullopt;
        return;
    }
    registerHotKey(previous);  // roll back: the old combination keeps working
    registrationError = std::string(takenMessage);
}

void DailyTasksQuickPanelController::resetShortcut() {
    auto d = DailyTasksShortcut::defaultValue();
    // Goes through the same checks as a shortcut the user picks, so the default can be refused
    // too, and the current one then stays.
    updateShortcut(d.keyCode, d.modifiers);
}

// ---- The panel.

double DailyTasksQuickPanelController::contentHeight(std::size_t taskCount) {
    // No task and one task both give 214, raised to 250; two give 278 and five 470. Six give 534,
    // cut to 520, and more tasks change nothing.
    double raw = taskCount == 0 ? 214 : 150 + 64 * static_cast<double>(std::min<std::size_t>(taskCount, 6));
    return std::clamp(raw, 250.0, 520.0);
}

namespace {

// Falls back to the first screen when none is marked primary, and to null when the list is empty.
// The result points into the caller's vector and is valid as long as that is.
const Screen* quickPanelPrimary(const std::vector<Screen>& screens) {
    for (auto& s : screens)
        if (s.isPrimary) return &s;
    return screens.empty() ? nullptr : &screens.front();
}

}  // namespace

Point DailyTasksQuickPanelController::storedFromGlobal(Point p, const std::vector<Screen>& screens) {
    const Screen* primary = quickPanelPrimary(screens);
    if (!primary) return p;
    // On a primary screen at 0, 0 that is 1080 high, y 300 is stored as 780, and
    // globalFromStored() turns 780 back into 300. Both directions subtract y from the same bottom
    // edge, so they must change together.
    return {p.x - primary->frame.x, primary->frame.maxY() - p.y};
}

Point DailyTasksQuickPanelController::globalFromStored(Point p, const std::vector<Screen>& screens) {
    const Screen* primary = quickPanelPrimary(screens);
    if (!primary) return p;
    return {p.x + primary->frame.x, primary->frame.maxY() - p.y};
}

std::optional<Point> DailyTasksQuickPanelController::placement(Size size, const std::vector<Screen>& screens, Point pointer,
                                                               std::optional<Point> savedCenter) {
    const Screen* chosen = nullptr;
    Point centre;
    // A saved centre that lies on no present screen, as after a display was unplugged, is passed
    // over and the pointer's screen is used.
    if (savedCenter) {
        for (auto& s : screens)
            if (s.frame.contains(*savedCenter)) {
                chosen = &s;
                centre = *savedCenter;
                break;
            }
    }
    if (!chosen) {
        for (auto& s : screens)
            if (s.frame.contains(pointer)) {
                chosen = &s;
                break;
            }
        if (!chosen) chosen = quickPanelPrimary(screens);
        // Reached with an empty screen list; position() then leaves the panel where it is.
        if (!chosen) return std::nullopt;
        centre = chosen->visibleFrame.center();
    }
    const Rect& v = chosen->visibleFrame;
    double x = centre.x - size.width / 2, y = centre.y - size.height / 2;
    // The right bound is applied last and so wins. On a visible frame from 0 to 1920 a panel 370
    // wide centred at 1900 starts at 1715 and is moved to 1538, which leaves 12 points at the
    // right.
    x = std::max(x, v.minX() + margin);
    x = std::min(x, v.maxX() - size.width - margin);
    // y grows downward here: the bottom bound first, so that the top edge keeps its margin on a short screen.
    y = std::min(y, v.maxY() - size.height - margin);
    y = std::max(y, v.minY() + margin);
    return Point{x, y};
}

void DailyTasksQuickPanelController::show() {
    auto& store = DailyTasksStore::shared();
    const double height = contentHeight(store.tasksOn(Calendar::current().startOfDay(RunLoop::main().now())).size());
    // The window is kept between shows, so its settings, the store in its environment and the
    // frame subscription are set up once. The height of 420 is replaced by position() before the
    // window appears.
    if (!panel_) {
        panel_ = std::make_unique<Window>(WindowStyle::panel, Rect{0, 0, width, 420});
        panel_->setLevel(WindowLevel::floating);
        panel_->setBackground(Color::clear());
        panel_->setHasShadow(true);
        panel_->setTitle("Daily Tasks Quick Panel");
        panel_->setMovableByBackground(true);
        // A click inside leaves the keyboard with the application the user is in; the quick-add row asks
        // for it while it is open.
        panel_->setCanBecomeKey(false);
        panel_->setCollectionBehavior(CollectionBehavior::canJoinAllSpaces | CollectionBehavior::transient |
                                      CollectionBehavior::ignoresCycle | CollectionBehavior::fullScreenAuxiliary);
        panel_->environment().provide(store);
        panelMoves_ = panel_->frameChanged().subscribe([this](Rect frame) { panelMoved(frame); });
    }
    // Raised before installContent(), which uses the number as the identity of the content.
    ++generation_;
    const std::uint64_t g = generation_;
    installContent();
    position(height);
    isPresented_ = true;
    // Made transparent before it is shown, so that it does not flash at full opacity ahead of the
    // fade.
    panel_->setOpacity(0);
    panel_->show();
    panel_->animateOpacity(1, fadeIn, TimingCurve::easeOut());
    // Put off by one turn so that a click being handled while show() runs does not count as one
    // outside the panel. A hide or another show before then makes g stale, and nothing is
    // installed for it.
    RunLoop::main().post(lifetime_.guard([this, g] {
        if (generation_ == g && isPresented_) installOutsideClickMonitors();
    }));
}

void DailyTasksQuickPanelController::installContent() {
    panel_->setContent(View(DailyTasksQuickPanelView{
                                .shortcutText = shortcut.get().displayName(),
                                .onDismiss = lifetime_.guard([this] { hide(false); }),
                                .onWantsKeyboard = lifetime_.guard([this] { takeKeyboard(); }),
                                .onReleasesKeyboard = lifetime_.guard([this] { giveKeyboardBack(); }),
                            })
                           .id(std::to_string(generation_))  // every show starts the content afresh
                           .focusRingStyle(neonFocusRing));
}

void DailyTasksQuickPanelController::position(double height) {
    std::optional<Point> saved;
    auto& prefs = Preferences::standard();
    const auto screens = Window::screens();
    // A coordinate missing from the preferences counts as 0; without the flag the stored centre is
    // not looked at.
    if (prefs.boolean(hasCustomPositionKey).value_or(false))
        saved = globalFromStored({prefs.number(centerXKey).value_or(0), prefs.number(centerYKey).value_or(0)}, screens);
    auto origin = placement({width, height}, screens, Window::pointerLocation(), saved);
    // Raised around setFrame() and lowered a turn later, which also covers a frame change reported
    // after the call returns. Without it panelMoved() could store this placement as if the user
    // had dragged the panel there.
    isPositioningProgrammatically_ = true;
    panel_->setFrame(origin ? Rect::of(*origin, {width, height}) : Rect{panel_->frame().x, panel_->frame().y, width, height});
    RunLoop::main().post(lifetime_.guard([this] { isPositioningProgrammatically_ = false; }));
}

void DailyTasksQuickPanelController::takeKeyboard() {
    if (!panel_ || !isPresented_) return;
    // Once the panel accepts the keyboard, a further call leaves focusBefore_ alone, so the window
    // remembered first is not lost.
    if (!panel_->canBecomeKey()) {
        const std::uint64_t focused = ui::Window::focusedNativeWindow();
        if (focused != panel_->nativeWindowId()) focusBefore_ = focused;
        panel_->setCanBecomeKey(true);
    }
    panel_->makeKeyAndShow();
}

void DailyTasksQuickPanelController::giveKeyboardBack() {
    // Forgotten even when the method returns early, so an old window id cannot be focused later.
    // The row's closing and hide() both call this; the second call finds the panel no longer
    // accepting the keyboard and stops.
    const std::uint64_t before = std::exchange(focusBefore_, 0);
    if (!panel_ || !panel_->canBecomeKey()) return;
    // Read before the panel stops accepting the keyboard, since that change may take the keyboard
    // from it.
    const bool holdsKeyboard = panel_->isKey();
    panel_->setCanBecomeKey(false);
    // A click elsewhere has already moved the keyboard on: it stays where the user put it.
    if (holdsKeyboard && before) ui::Window::focusNativeWindow(before);
}

void DailyTasksQuickPanelController::hide(bool immediately) {
    if (!isPresented_ || !panel_) {
        removeOutsideClickMonitors();
        return;
    }
    giveKeyboardBack();
    // Cleared before the fade ends, so a hot key press during the fade shows the panel again
    // instead of hiding it twice.
    isPresented_ = false;
    const std::uint64_t g = ++generation_;
    removeOutsideClickMonitors();
    if (immediately) {
        panel_->hide();
        panel_->setOpacity(1);
        return;
    }
    // If the hide made generation 5 and a show during the fade makes it 6, the end of this fade
    // finds 5 and leaves the window visible. The token is tested first because the controller may
    // be gone by the time the posted step runs.
    panel_->animateOpacity(0, fadeOut, TimingCurve::easeIn(), [this, g, alive = lifetime_.token()](bool) {
        RunLoop::main().post([this, g, alive] {
            if (!alive.lock() || !panel_ || generation_ != g) return;  // shown again meanwhile
            panel_->hide();
            panel_->setOpacity(1);
        });
    });
}

void DailyTasksQuickPanelController::toggle() {
    if (isPresented_) hide(false);
    else show();
}

void DailyTasksQuickPanelController::installOutsideClickMonitors() {
    // Cancels earlier monitors, so installing again does not leave two sets.
    removeOutsideClickMonitors();
    localClicks_ = MouseMonitor::addLocalMouseDownMonitor(lifetime_.guard([this](MouseButton, Point, Window* window) {
        if (window != panel_.get()) hide(false);
    }));
    // A global click brings no window to compare with the panel, so whichever is reported hides
    // it, one turn later.
    globalClicks_ = MouseMonitor::addGlobalMouseDownMonitor(lifetime_.guard([this](MouseButton, Point) {
        RunLoop::main().post(lifetime_.guard([this] { hide(false); }));
    }));
}

void DailyTasksQuickPanelController::removeOutsideClickMonitors() {
    localClicks_.cancel();
    globalClicks_.cancel();
}

void DailyTasksQuickPanelController::panelMoved(const Rect& frame) {
    if (!isPresented_ || isPositioningProgrammatically_) return;
    // The centre is stored rather than the corner, so a panel with another height at the next show
    // opens around the same point.
    auto centre = storedFromGlobal(frame.center(), Window::screens());
    auto& prefs = Preferences::standard();
    prefs.set(hasCustomPositionKey, true);
    prefs.set(centerXKey, centre.x);
    prefs.set(centerYKey, centre.y);
}

}  // namespace morvane
