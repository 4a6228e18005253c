#pragma once

#include <cstdint>
#include <string>

namespace morvane::ui {

// The named keys; letters, digits and punctuation are `character` with their text.
enum class Key {
    unknown,
    character,
    returnKey,
    enter,  // on the keypad
    escape,
    space,
    tab,
    backspace,
    deleteForward,
    left,
    right,
    up,
    down,
    home,
    end,
    pageUp,
    pageDown,
};

// Modifier keys held with a key, as flags. Where the design speaks of the Command key, the Linux build
// uses Control (`shortcut`), and Option is Alt.
namespace Modifier {
inline constexpr unsigned shift = 1u << 0;
inline constexpr unsigned control = 1u << 1;
inline constexpr unsigned alt = 1u << 2;
inline constexpr unsigned meta = 1u << 3;    // the Super ("Windows") key
inline constexpr unsigned keypad = 1u << 4;  // the key is on the numeric keypad
inline constexpr unsigned shortcut = control;
// The modifiers that make a key a command rather than typing.
inline constexpr unsigned commandKeys = control | alt | meta;
}  // namespace Modifier

struct KeyEvent {
    Key key = Key::unknown;
    // The text the key types with its modifiers ("Q" with Shift), empty for keys that type nothing.
    std::string characters;
    // The text of the key with Shift applied but no other modifier: "w" for Ctrl-W, "W" for Ctrl-Shift-W.
    std::string charactersIgnoringModifiers;
    unsigned modifiers = 0;
    bool isRepeat = false;
    // The X keycode (the key's position, whatever the layout) and keysym, 0 when unknown.
    std::uint32_t nativeKeyCode = 0;
    std::uint32_t nativeKeySym = 0;

    bool has(unsigned modifier) const { return (modifiers & modifier) == modifier; }
    // Exactly these of Control, Alt and Meta are held (Shift and the keypad flag are not looked at).
    bool commandModifiersAre(unsigned wanted) const { return (modifiers & Modifier::commandKeys) == wanted; }

    // A key with its text, for tests and for the harness.
    static KeyEvent character(std::string text, unsigned modifiers = 0);
    static KeyEvent named(Key key, unsigned modifiers = 0);
};

}  // namespace morvane::ui
