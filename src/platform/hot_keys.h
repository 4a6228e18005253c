#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace morvane {

// The modifier bits of a stored shortcut (the macOS key-event flags, kept in the preferences as they are).
namespace modifier_flag {
inline constexpr std::uint32_t shift = 0x20000;
inline constexpr std::uint32_t control = 0x40000;
inline constexpr std::uint32_t option = 0x80000;
inline constexpr std::uint32_t command = 0x100000;
inline constexpr std::uint32_t supported = shift | control | option | command;
}  // namespace modifier_flag

// The X keysym of a macOS virtual key code (the 55 named keys, the function keys, the keypad and the
// navigation keys), and back. One table serves both ways.
std::optional<std::uint32_t> keysymForMacKeyCode(std::uint32_t keyCode);
std::optional<std::uint32_t> macKeyCodeForKeysym(std::uint32_t keysym);

// System-wide hot keys: a key with modifiers that calls back, on the main thread, once for each press
// (auto-repeat does not count), whichever application has the keyboard. Main thread.
class HotKeys {
public:
    using Id = std::uint64_t;

    // The instance made by the back end chosen with useBackEnd(), or one that can register nothing.
    static HotKeys& shared();
    static void useBackEnd(std::function<std::unique_ptr<HotKeys>()> make);

    virtual ~HotKeys() = default;
    // Whether this session allows global hot keys at all (not under Wayland nor without an X server).
    virtual bool isAvailable() const = 0;
    // Registers the key (a macOS key code) with the modifiers (`modifier_flag` bits; others are ignored).
    // Nothing when the key cannot be had: unknown, or already taken by the desktop or another application.
    virtual std::optional<Id> registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                             std::function<void()> pressed) = 0;
    virtual void unregisterHotKey(Id id) = 0;
};

class UnavailableHotKeys : public HotKeys {
public:
    bool isAvailable() const override { return false; }
    std::optional<Id> registerHotKey(std::uint32_t, std::uint32_t, std::function<void()>) override { return std::nullopt; }
    void unregisterHotKey(Id) override {}
};

}  // namespace morvane
