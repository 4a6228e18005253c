#pragma once

#include "platform/hot_keys.h"

#include <xcb/xcb.h>

#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

typedef struct _XCBKeySymbols xcb_key_symbols_t;

namespace morvane::x11 {

class Connection;

// Global hot keys as passive key grabs on the root window, on a connection and a thread of their own.
// A combination is grabbed as it is and again with Caps Lock and Num Lock, so that either lock left on
// does not stop it; a grab another client holds (BadAccess) undoes the grabs made for it and fails.
// The keys are found from their keysyms again when the keyboard mapping changes. Presses are handed to
// the main queue, one per press: an auto-repeated press is not one.
class X11HotKeys : public HotKeys {
public:
    // Connects to `displayName`, or to $DISPLAY; unavailable without an X server or under Wayland.
    explicit X11HotKeys(const std::string& displayName = {});
    ~X11HotKeys() override;

    // Makes HotKeys::shared() an X11HotKeys (called once at start-up).
    static void useAsBackEnd();

    bool isAvailable() const override { return connection_ != nullptr; }
    std::optional<Id> registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers, std::function<void()> pressed) override;
    void unregisterHotKey(Id id) override;

    // The X modifier mask of `modifier_flag` bits: Control, Mod1 (option), Shift, Mod4 (command).
    static std::uint16_t xModifiers(std::uint32_t modifiers);

private:
    struct Registration {
        std::uint32_t keysym;
        std::uint16_t modifiers;
        std::vector<xcb_keycode_t> keycodes;  // grabbed
        std::function<void()> pressed;
        bool down = false;
        xcb_timestamp_t releasedAt = 0;  // the last release, to tell the server's repeats from presses
    };

    // Grabs the registration's keycodes with every lock variant; on a refusal undoes them and fails.
    bool grab(Registration& r);
    void ungrab(Registration& r);
    // Lets go of the combinations `keycodes` were grabbed with under `numLockMask`, except those `r` holds now.
    void ungrabMoved(const std::vector<xcb_keycode_t>& keycodes, std::uint16_t numLockMask, const Registration& r);
    std::vector<xcb_keycode_t> keycodesOf(std::uint32_t keysym);
    void readNumLockMask();
    void run();
    void handle(xcb_generic_event_t* event);

    std::unique_ptr<Connection> connection_;
    xcb_window_t wakeWindow_ = 0;  // an unmapped window of ours: a message sent to it ends the thread
    std::mutex mutex_;              // guards everything below
    xcb_key_symbols_t* symbols_ = nullptr;
    std::uint16_t numLockMask_ = XCB_MOD_MASK_2;
    std::map<Id, Registration> registrations_;
    Id nextId_ = 1;
    std::thread thread_;
};

}  // namespace morvane::x11
