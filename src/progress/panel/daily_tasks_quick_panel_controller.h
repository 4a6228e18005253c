#pragma once

#include "platform/hot_keys.h"
#include "platform/signal.h"
#include "platform/ui/geometry.h"
#include "platform/ui/window.h"
#include "progress/tasks/daily_tasks_shortcut.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// The daily tasks' quick panel and the global hot key that toggles it from any application. The hot key is
// registered from start() at launch to the end of the process. The panel floats above other windows on
// every workspace, out of the taskbar, without activating the application or taking the keyboard (a click in
// it leaves the keyboard where it was; only its quick-add row takes it, and gives it back when it closes); it
// opens under the pointer or
// where the user last dragged it, kept 12 points inside the screen, fades in over 0.11 s and out over
// 0.085 s, and hides on a click anywhere outside it. Hidden, it runs no timer and watches no clicks.
// Every show and hide increases a generation that the deferred steps check. Main thread.
class DailyTasksQuickPanelController final : public ObservableObject {
public:
    static constexpr const char* hasCustomPositionKey = "vx_dailyTasksQuickPanel_hasCustomPosition";
    // The panel's centre, origin at the bottom-left corner of the primary display, y up.
    static constexpr const char* centerXKey = "vx_dailyTasksQuickPanel_centerX";
    static constexpr const char* centerYKey = "vx_dailyTasksQuickPanel_centerY";

    static constexpr const char* takenMessage = "That shortcut is already used by the desktop or another app.";
    static constexpr const char* modifierMessage = "Use Command, Option, or Control in the shortcut.";
    static constexpr const char* unavailableMessage =
        "Global shortcuts aren't available in this session. Use Preview to open the panel.";

    static constexpr double width = 370, margin = 12;
    static constexpr double fadeIn = 0.11, fadeOut = 0.085;

    static DailyTasksQuickPanelController& shared();
    DailyTasksQuickPanelController();
    ~DailyTasksQuickPanelController() override;
    DailyTasksQuickPanelController(const DailyTasksQuickPanelController&) = delete;
    DailyTasksQuickPanelController& operator=(const DailyTasksQuickPanelController&) = delete;

    Published<DailyTasksShortcut> shortcut{this, DailyTasksShortcut::load()};
    Published<std::optional<std::string>> registrationError{this};

    // Registers the shortcut; a refusal leaves the message, and a session without global hot keys says so.
    void start();
    // Hides the panel at once and gives the hot key up.
    void stop();
    // Registers a new shortcut in place of the current one and stores it, or keeps the current one
    // registered and says why not.
    void updateShortcut(std::uint32_t keyCode, std::uint32_t modifiers);
    void resetShortcut();

    void toggle();
    void show();
    void hide(bool immediately);
    bool isPresented() const { return isPresented_; }
    std::uint64_t presentationGeneration() const { return generation_; }
    // The panel; none before the first show.
    ui::Window* panel() const { return panel_.get(); }
    // Whether the outside-click watchers are installed (only while presented).
    bool watchesOutsideClicks() const { return localClicks_.active() || globalClicks_.active(); }
    bool isHotKeyRegistered() const { return hotKey_.has_value(); }

    // The content height for a number of today's tasks: 214 with none, else 150 + 64 a task up to six,
    // within 250 to 520.
    static double contentHeight(std::size_t taskCount);
    // Where a panel of `size` goes: centred on the saved centre's screen when a screen holds it, else on the
    // visible frame of the screen under the pointer (else the primary one), then kept `margin` inside that
    // screen's visible frame (the top and right edges win on a screen too small). Top-left coordinates.
    static std::optional<ui::Point> placement(ui::Size size, const std::vector<ui::Screen>& screens, ui::Point pointer,
                                              std::optional<ui::Point> savedCenter);
    // Between the UI layer's coordinates (top-left origin, y down) and the stored ones (the bottom-left
    // corner of the primary display, y up).
    static ui::Point storedFromGlobal(ui::Point p, const std::vector<ui::Screen>& screens);
    static ui::Point globalFromStored(ui::Point p, const std::vector<ui::Screen>& screens);

private:
    void registerHotKey(const DailyTasksShortcut& s);
    void unregisterHotKey();
    void installContent();
    void position(double height);
    void installOutsideClickMonitors();
    void removeOutsideClickMonitors();
    void panelMoved(const ui::Rect& frame);
    // The quick-add row opened: the panel takes the keyboard, remembering who had it.
    void takeKeyboard();
    // The row closed or the panel hides: the panel no longer accepts the keyboard, and gives it back to the
    // window that had it when the panel still holds it.
    void giveKeyboardBack();

    std::optional<HotKeys::Id> hotKey_;
    std::unique_ptr<ui::Window> panel_;
    Subscription panelMoves_, localClicks_, globalClicks_;
    std::uint64_t generation_ = 0;
    std::uint64_t focusBefore_ = 0;  // the native window that had the keyboard before the row took it
    bool isPresented_ = false;
    bool isPositioningProgrammatically_ = false;
    Lifetime lifetime_;
};

}  // namespace morvane
