#pragma once

#include "platform/ui/key_event.h"
#include "platform/ui/view.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace morvane {

// The Settings row of the quick panel's shortcut: the shortcut, recorded anew by pressing it (Escape gives
// up; a key without Control, Alt or Super beeps and goes on waiting), Preview (toggles the panel) and
// Reset (the default), and under them the controller's registration error. While it records it holds the
// display's keyboard, so that a combination another program has taken still reaches it and is refused with
// the controller's message; modifier keys pressed on the way to a combination pass silently. It records only
// keys typed into this application: when its window loses the focus or the application stops being the
// active one, the keyboard goes back at once and the recording ends.
struct DailyTasksShortcutSettingsRow {
    static constexpr const char* title = "Daily Tasks quick panel";
    static constexpr const char* detail = "Show today's progress over any app. No timer or rendering runs in the background.";
    static constexpr const char* recordingText = "Press shortcut\u2026";
    // What a screen reader calls the recording button, whose value is the shortcut, and what pressing it does.
    static constexpr const char* shortcutName = "Quick panel shortcut";
    static constexpr const char* shortcutHint = "Press, then press the new shortcut";

    // The macOS key code and modifier bits of a key press; the code is none for a key the table lacks.
    static std::pair<std::optional<std::uint32_t>, std::uint32_t> shortcutOf(const ui::KeyEvent& event);
    // Whether the press is of a modifier key alone (Control, Alt, Shift, Super, AltGr, the locks).
    static bool isModifierPress(const ui::KeyEvent& event);
    // What a key that makes no shortcut rings: the desktop's bell (tests listen in).
    static std::function<void()>& bell();

    ui::View body(ui::Environment& env) const;
    bool operator==(const DailyTasksShortcutSettingsRow&) const = default;
};

}  // namespace morvane
