#pragma once

// The Protection page (ProtectionModeView): the session's mode (Vesk mode or Soft Block) and its
// enforcement (Normal or Hardcore), both locked while a session is active, and which rules section shows
// below them. The page reads the timer's settings as they are now, so a change made elsewhere shows at
// once; the view draws the cards from these texts and calls choose() when one is pressed.

#include "model/pomodoro_settings.h"

#include <string_view>

namespace morvane {

enum class ProtectionMode { vesk, softBlock };
enum class Enforcement { normal, hardcore };

// Vesk mode only with isVeskModeEnabled on and isSoftBlocklistEnabled off; every other pair is Soft Block.
ProtectionMode protectionMode(const PomodoroSettings& settings);
Enforcement enforcement(const PomodoroSettings& settings);

struct ChoiceCardText {
    std::string_view title, detail, icon;
};

namespace ProtectionPage {

inline constexpr std::string_view title = "Protection";
inline constexpr std::string_view subtitle = "How a focus session keeps distractions out";
inline constexpr std::string_view lockedStatus = "Locked during the session";
inline constexpr std::string_view modeTitle = "Mode";
inline constexpr std::string_view modeCaption = "One decision: allow only what you need, or block a few things.";
inline constexpr std::string_view enforcementTitle = "Enforcement";
inline constexpr std::string_view enforcementCaption = "Normal lets you stop. Hardcore asks you to commit.";
// The rules section in Vesk mode: a row that says where the lanes are edited, with no action.
inline constexpr std::string_view veskRulesTitle = "Vesk mode rules";
inline constexpr std::string_view veskRulesCaption = "Vesk mode uses your focus presets as allowlists.";
inline constexpr ChoiceCardText veskRulesRow{
    "Edit allowed apps and sites in Focus \u203A Presets",
    "When a session starts, you choose a preset. Only that task's tools stay open.", "scope"};
// The rules section in Soft Block: the Soft Block editor.
inline constexpr std::string_view softRulesTitle = "Soft blocklist";
inline constexpr std::string_view softRulesCaption = "The only apps and sites a Soft Block session closes.";

ChoiceCardText card(ProtectionMode mode);
// The Hardcore card names the way out the mode in force offers.
ChoiceCardText card(Enforcement enforcement);

// From the timer's settings in force.
ProtectionMode mode();
Enforcement enforcement();
// The cards do not react and the header shows lockedStatus while a session is active or held.
bool isLocked();

// A press on a card: its values are written into the settings in force, stored and handed to the timer
// (a card already selected does the same with the same values). Refused while locked: returns false.
bool choose(ProtectionMode mode);
bool choose(Enforcement enforcement);

}  // namespace ProtectionPage

}  // namespace morvane
