#pragma once

#include "platform/hot_keys.h"

#include <cstdint>
#include <string>

namespace morvane {

// The quick panel's global shortcut: a macOS virtual key code and the modifier bits (`modifier_flag`),
// kept in the preferences in that form so that stored values read the same everywhere.
struct DailyTasksShortcut {
    static constexpr const char* keyCodeKey = "vx_dailyTasksQuickPanel_keyCode";
    static constexpr const char* modifiersKey = "vx_dailyTasksQuickPanel_modifiers";

    std::uint32_t keyCode = 2;  // D
    std::uint32_t modifiers = modifier_flag::control | modifier_flag::option;

    // Control-Option-D.
    static DailyTasksShortcut defaultValue() { return {}; }
    static std::uint32_t supportedModifiers(std::uint32_t modifiers) { return modifiers & modifier_flag::supported; }
    // Whether the modifiers hold Control, Option or Command, without which a shortcut would take a key
    // from every application.
    static bool hasCommandModifier(std::uint32_t modifiers) {
        return (modifiers & (modifier_flag::control | modifier_flag::option | modifier_flag::command)) != 0;
    }

    // The stored shortcut; the default when either key is missing or out of range (a key code no key has,
    // a number beyond 32 bits, any number not whole), or when the stored modifiers hold none of Control,
    // Option or Command. Loading writes nothing.
    static DailyTasksShortcut load();
    void save() const;

    // The modifiers' names (Ctrl, Alt, Shift, Super, in that order) and the key's, joined by "+":
    // "Ctrl+Alt+D".
    std::string displayName() const;
    // "A", "Return", "Space" ...; "Key <code>" for a key without a name.
    static std::string keyName(std::uint32_t keyCode);

    bool operator==(const DailyTasksShortcut&) const = default;
};

}  // namespace morvane
