/*
 * Runs immersion mode as a small state machine around one owned surface: the mode is on exactly
 * while `surface_` is set. Opening and leaving both go through the desktop's full-screen switch,
 * which answers later, so the follow-up steps are queued and check the state again when they run.
 * The ways out end in tearDown(), which may be called repeatedly.
 */
#include "screens/immersion/immersion_presenter.h"

#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "session/focus_session_coordinator.h"
#include "session/timer_service.h"

namespace morvane {

ImmersionPresenter& ImmersionPresenter::shared() { return SharedInstances::get<ImmersionPresenter>(); }

void ImmersionPresenter::show() {
    if (surface_) {
        surface_->bringToFront();
        return;
    }
    if (!factory_) return;
    auto surface = factory_();
    if (!surface) return;  // no display
    surface_ = std::move(surface);
    // If the mode is opened, closed and opened again before the queue turns, the first request
    // holds 1, finds 2 and does nothing; only the second toggles.
    const std::uint64_t generation = ++generation_;
    FocusSessionCoordinator::shared().setHUDSuppressed(true);
    surface_->bringToFront();
    RunLoop::main().post(lifetime_.guard([this, generation] {
        if (surface_ && generation == generation_ && !surface_->isFullScreen()) surface_->toggleFullScreen();
    }));
}

void ImmersionPresenter::dismiss() {
    if (!surface_) return;
    if (!surface_->isFullScreen()) {
        tearDown();
        return;
    }
    surface_->toggleFullScreen();
    // The teardown follows the desktop's report of the exit; a window manager that never sends it (or is
    // slow to) does not keep the mode open.
    exitFallback_ = RunLoop::main().after(exitReportWait, lifetime_.guard([this] { tearDown(); }));
}

void ImmersionPresenter::tearDown() {
    // Cancelled before the early return, so a fallback meant for this window cannot close one
    // opened later.
    exitFallback_.cancel();
    if (!surface_) return;
    auto surface = std::move(surface_);  // isShowing() turns false before anything else happens
    surface->orderOut();
    surface.reset();
    FocusSessionCoordinator::shared().setHUDSuppressed(false);
}

void ImmersionPresenter::toggleTimer() {
    auto& timer = TimerService::shared();
    if (timer.effectiveIsHardcore() && timer.isRunning) return;
    timer.toggleTimer();
}

bool ImmersionPresenter::handleKey(const ui::KeyEvent& event) {
    using ui::Key;
    switch (event.key) {
        case Key::space:
            // Not taken, so the combination stays available to others.
            if ((event.modifiers & (ui::Modifier::shift | ui::Modifier::commandKeys)) != 0) return false;
            toggleTimer();
            return true;
        case Key::escape: dismiss(); return true;
        default: break;
    }
    if (event.commandModifiersAre(ui::Modifier::shortcut) && event.charactersIgnoringModifiers == "w") {
        dismiss();
        return true;
    }
    return false;
}

}  // namespace morvane
