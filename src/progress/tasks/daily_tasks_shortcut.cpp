#include "progress/tasks/daily_tasks_shortcut.h"

#include "platform/logger.h"
#include "platform/preferences.h"

#include <limits>
#include <utility>

namespace morvane {

DailyTasksShortcut DailyTasksShortcut::load() {
    auto& prefs = Preferences::standard();
    auto keyCode = prefs.integer(keyCodeKey);
    auto modifiers = prefs.integer(modifiersKey);
    if (!keyCode || !modifiers) return defaultValue();
    constexpr auto most = static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max());
    if (*keyCode < 0 || *keyCode > most || *modifiers < 0 || *modifiers > most) return defaultValue();
    // Only a key the recorder can set: a code no key has would be shown and grabbed as nothing.
    if (!keysymForMacKeyCode(static_cast<std::uint32_t>(*keyCode))) return defaultValue();
    DailyTasksShortcut stored{static_cast<std::uint32_t>(*keyCode), supportedModifiers(static_cast<std::uint32_t>(*modifiers))};
    // A damaged value without Control, Option or Command would take a plain key from every application.
    if (!hasCommandModifier(stored.modifiers)) {
        Logger("com.morvane.app", "DailyTasks").notice("the stored quick panel shortcut has no command modifier; using the default");
        return defaultValue();
    }
    return stored;
}

void DailyTasksShortcut::save() const {
    auto& prefs = Preferences::standard();
    prefs.set(keyCodeKey, static_cast<std::int64_t>(keyCode));
    prefs.set(modifiersKey, static_cast<std::int64_t>(modifiers));
}

// As the desktop writes key combinations: "Ctrl+Alt+D". Option is the Alt key here, Command the Super key
// (the grab uses those).
std::string DailyTasksShortcut::displayName() const {
    std::string out;
    if (modifiers & modifier_flag::control) out += "Ctrl+";
    if (modifiers & modifier_flag::option) out += "Alt+";
    if (modifiers & modifier_flag::shift) out += "Shift+";
    if (modifiers & modifier_flag::command) out += "Super+";
    return out + keyName(keyCode);
}

std::string DailyTasksShortcut::keyName(std::uint32_t keyCode) {
    static const std::pair<std::uint32_t, const char*> names[] = {
        {0, "A"}, {1, "S"}, {2, "D"}, {3, "F"}, {4, "H"}, {5, "G"}, {6, "Z"}, {7, "X"}, {8, "C"}, {9, "V"},
        {11, "B"}, {12, "Q"}, {13, "W"}, {14, "E"}, {15, "R"}, {16, "Y"}, {17, "T"},
        {18, "1"}, {19, "2"}, {20, "3"}, {21, "4"}, {22, "6"}, {23, "5"}, {24, "="}, {25, "9"}, {26, "7"},
        {27, "-"}, {28, "8"}, {29, "0"},
        {30, "]"}, {31, "O"}, {32, "U"}, {33, "["}, {34, "I"}, {35, "P"},
        {36, "Return"},
        {37, "L"}, {38, "J"}, {39, "'"}, {40, "K"}, {41, ";"}, {42, "\\"}, {43, ","}, {44, "/"}, {45, "N"}, {46, "M"},
        {47, "."},
        {48, "Tab"}, {49, "Space"}, {50, "`"}, {51, "Backspace"},
        {123, "Left"}, {124, "Right"}, {125, "Down"}, {126, "Up"},
    };
    for (auto& [code, name] : names)
        if (code == keyCode) return name;
    return "Key " + std::to_string(keyCode);
}

}  // namespace morvane
