/*
 * Turns registered shortcuts into X key grabs and posts their callbacks to the main run loop when
 * the keys are pressed. Callers register and unregister on their own threads, while one event
 * thread reads the connection, and both sides meet in the registration map under the mutex. A
 * registration keeps the keycodes it was grabbed on, which serve to match events and to release
 * the grabs later. When the keyboard mapping changes, the event thread moves the grabs itself.
 * Without a connection no thread starts and registering returns nothing.
 */
#include "platform/x11/x11_hot_keys.h"

#include "platform/logger.h"
#include "platform/run_loop.h"
#include "platform/x11/x11_connection.h"

#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <cstring>

namespace morvane::x11 {

namespace {

const Logger& hotKeysLog() {
    static const Logger log("com.morvane.app", "HotKeys");
    return log;
}

constexpr std::uint32_t kNumLockKeysym = 0xff7f;
constexpr std::uint8_t kBadAccess = 10;

// A grab names the exact modifiers, so each chord is grabbed also with Caps Lock, Num Lock and both on.
std::array<std::uint16_t, 4> lockVariants(std::uint16_t numLockMask) {
    // With Num Lock on 0x10 this gives 0, 0x02, 0x10 and 0x12, each of which is combined with the
    // chord's own modifiers.
    return {0, XCB_MOD_MASK_LOCK, numLockMask, static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | numLockMask)};
}

}  // namespace

void X11HotKeys::useAsBackEnd() {
    HotKeys::useBackEnd([] { return std::make_unique<X11HotKeys>(); });
}

// Control and shift together give 0x4 | 0x1 = 0x5. Flags other than these four are dropped.
std::uint16_t X11HotKeys::xModifiers(std::uint32_t modifiers) {
    std::uint16_t mask = 0;
    if (modifiers & modifier_flag::control) mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & modifier_flag::option) mask |= XCB_MOD_MASK_1;
    if (modifiers & modifier_flag::shift) mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & modifier_flag::command) mask |= XCB_MOD_MASK_4;
    return mask;
}

X11HotKeys::X11HotKeys(const std::string& displayName) {
    connection_ = Connection::open(displayName);
    if (!connection_) {
        hotKeysLog().notice("no X server: global shortcuts are unavailable");
        return;
    }
    auto* c = connection_->raw();
    symbols_ = xcb_key_symbols_alloc(c);
    wakeWindow_ = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, wakeWindow_, connection_->root(), -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_flush(c);
    // The Num Lock mask is read and the wake window made before the thread starts, so neither
    // needs the lock here.
    readNumLockMask();
    thread_ = std::thread([this] { run(); });
}

X11HotKeys::~X11HotKeys() {
    if (!connection_) return;
    auto* c = connection_->raw();
    {
        // The lock is let go before the join below: the event thread takes it in handle() and
        // could otherwise never finish.
        std::scoped_lock lock(mutex_);
        for (auto& [id, r] : registrations_) ungrab(r);
        registrations_.clear();
    }
    xcb_client_message_event_t wake{};
    wake.response_type = XCB_CLIENT_MESSAGE;
    wake.format = 32;
    wake.window = wakeWindow_;
    wake.type = XCB_ATOM_NONE;
    // With an empty event mask the server delivers the message to the client that created the
    // window, which is this connection, so it ends the blocking wait in run().
    xcb_send_event(c, 0, wakeWindow_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&wake));
    xcb_flush(c);
    if (thread_.joinable()) thread_.join();
    // The window and the key symbols go only after the join, because the event thread uses both.
    xcb_destroy_window(c, wakeWindow_);
    xcb_key_symbols_free(symbols_);
}

// The reply is a table of eight rows, one per modifier, and a row's index is its bit: Num Lock
// found in row 4 gives 1 << 4 = 0x10. Unused slots hold keycode 0, so zero is never matched.
// Without a reply the mask stays as it was.
void X11HotKeys::readNumLockMask() {
    auto* c = connection_->raw();
    auto codes = keycodesOf(kNumLockKeysym);
    auto* reply = xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
    if (!reply) return;
    auto* map = xcb_get_modifier_mapping_keycodes(reply);
    int perModifier = reply->keycodes_per_modifier;
    for (int m = 0; m < 8; ++m)
        for (int k = 0; k < perModifier; ++k)
            for (auto code : codes)
                if (code && map[m * perModifier + k] == code) numLockMask_ = static_cast<std::uint16_t>(1 << m);
    std::free(reply);
}

// One keysym can sit on several keys, so all its keycodes are returned; the result is empty when
// the keyboard has none. The list from xcb ends with XCB_NO_SYMBOL and is freed here.
std::vector<xcb_keycode_t> X11HotKeys::keycodesOf(std::uint32_t keysym) {
    std::vector<xcb_keycode_t> out;
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, keysym);
    if (!codes) return out;
    for (auto* k = codes; *k != XCB_NO_SYMBOL; ++k) out.push_back(*k);
    std::free(codes);
    return out;
}

bool X11HotKeys::grab(Registration& r) {
    auto* c = connection_->raw();
    const auto variants = lockVariants(numLockMask_);
    // All the requests are sent before any answer is awaited; a keysym on two keycodes makes eight
    // of them.
    std::vector<xcb_void_cookie_t> cookies;
    auto codes = keycodesOf(r.keysym);
    for (auto code : codes)
        for (auto variant : variants)
            cookies.push_back(xcb_grab_key_checked(c, 1, connection_->root(), r.modifiers | variant, code,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    // BadAccess: another client holds one of the combinations. Any other error fails the grab too.
    bool taken = codes.empty();
    // The loop goes on after a refusal so that the error of each request is collected and freed.
    for (auto cookie : cookies) {
        if (auto* error = xcb_request_check(c, cookie)) {
            if (error->error_code != kBadAccess) hotKeysLog().error("a key grab failed with X error " + std::to_string(error->error_code));
            taken = true;
            std::free(error);
        }
    }
    // Set before the outcome is looked at, since ungrab() releases what is listed here.
    r.keycodes = codes;
    if (taken) {
        ungrab(r);  // the grabs that were made: another client keeps the combination
        return false;
    }
    return true;
}

// Builds the combinations from the current Num Lock mask, so it fits only grabs made under that
// mask; after a change of mask ungrabMoved() takes the old one.
void X11HotKeys::ungrab(Registration& r) {
    auto* c = connection_->raw();
    const auto variants = lockVariants(numLockMask_);
    for (auto code : r.keycodes)
        for (auto variant : variants) xcb_ungrab_key(c, code, connection_->root(), r.modifiers | variant);
    r.keycodes.clear();
    xcb_flush(c);
}

void X11HotKeys::ungrabMoved(const std::vector<xcb_keycode_t>& keycodes, std::uint16_t numLockMask,
                             const Registration& r) {
    auto* c = connection_->raw();
    const auto held = lockVariants(numLockMask_);
    for (auto code : keycodes)
        for (auto variant : lockVariants(numLockMask)) {
            // If Num Lock moved from 0x10 to 0x20 and the key stayed, variants 0 and 0x02 are kept
            // while 0x10 and 0x12 are released. After a failed grab `r` has no keycodes, so all
            // the old combinations go.
            bool stillHeld = std::find(r.keycodes.begin(), r.keycodes.end(), code) != r.keycodes.end() &&
                             std::find(held.begin(), held.end(), variant) != held.end();
            if (!stillHeld) xcb_ungrab_key(c, code, connection_->root(), r.modifiers | variant);
        }
    xcb_flush(c);
}

std::optional<HotKeys::Id> X11HotKeys::registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                      std::function<void()> pressed) {
    if (!connection_) return std::nullopt;
    auto keysym = keysymForMacKeyCode(keyCode);
    if (!keysym) return std::nullopt;
    // Held from the grab until the registration is stored, so a press arriving in between waits in
    // handle() and then finds its entry.
    std::scoped_lock lock(mutex_);
    Registration r{*keysym, xModifiers(modifiers), {}, std::move(pressed)};
    if (!grab(r)) return std::nullopt;
    Id id = nextId_++;
    registrations_.emplace(id, std::move(r));
    return id;
}

void X11HotKeys::unregisterHotKey(Id id) {
    if (!connection_) return;
    std::scoped_lock lock(mutex_);
    auto it = registrations_.find(id);
    if (it == registrations_.end()) return;
    ungrab(it->second);
    registrations_.erase(it);
}

void X11HotKeys::run() {
    auto* c = connection_->raw();
    // The wait returns null once the connection has failed, which also ends the thread.
    while (auto* event = xcb_wait_for_event(c)) {
        // The top bit of the type marks events made with xcb_send_event, as the wake message is,
        // so it is masked off before comparing.
        bool wake = (event->response_type & 0x7f) == XCB_CLIENT_MESSAGE &&
                    reinterpret_cast<xcb_client_message_event_t*>(event)->window == wakeWindow_;
        if (!wake) handle(event);
        std::free(event);
        if (wake) return;
    }
}

void X11HotKeys::handle(xcb_generic_event_t* event) {
    const std::uint16_t relevant = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_4;
    std::scoped_lock lock(mutex_);
    switch (event->response_type & 0x7f) {
        case XCB_KEY_PRESS: {
            auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
            for (auto& [id, r] : registrations_) {
                // Lock and button bits are cleared first: Control with Caps Lock on arrives as
                // 0x06 and is compared as 0x04.
                if ((press->state & relevant) != r.modifiers) continue;
                if (std::find(r.keycodes.begin(), r.keycodes.end(), press->detail) == r.keycodes.end()) continue;
                // The server repeats a held key as a release and a press with the same time.
                bool repeat = r.down || (r.releasedAt != 0 && r.releasedAt == press->time);
                r.down = true;
                // A press at 100 is posted. A repeat arriving as release 600 and press 600 is not,
                // but a release at 700 followed by a press at 900 is posted again.
                if (!repeat) RunLoop::main().post(r.pressed);
            }
            break;
        }
        case XCB_KEY_RELEASE: {
            auto* release = reinterpret_cast<xcb_key_release_event_t*>(event);
            for (auto& [id, r] : registrations_) {
                // Modifiers are not compared here, because the user may let go of them before the
                // key itself.
                if (std::find(r.keycodes.begin(), r.keycodes.end(), release->detail) == r.keycodes.end()) continue;
                r.down = false;
                r.releasedAt = release->time;
            }
            break;
        }
        case XCB_MAPPING_NOTIFY: {
            auto* mapping = reinterpret_cast<xcb_mapping_notify_event_t*>(event);
            if (mapping->request == XCB_MAPPING_POINTER) break;
            // The keys, or the modifier Num Lock is, may be elsewhere now: read the keyboard again and grab
            // where the keys are before letting go of where they were, so that no press falls in between (the
            // server sends this whenever input switches to another keyboard, often with nothing moved).
            xcb_refresh_keyboard_mapping(symbols_, mapping);
            const std::uint16_t oldNumLockMask = numLockMask_;
            readNumLockMask();
            for (auto& [id, r] : registrations_) {
                // A registration whose earlier regrab failed has no keycodes, so it differs from
                // the keyboard and is tried again at the next change if its key exists.
                if (numLockMask_ == oldNumLockMask && keycodesOf(r.keysym) == r.keycodes) continue;
                // Copied because grab() overwrites the list, and the old places are still needed
                // to release them.
                const auto oldKeycodes = r.keycodes;
                if (!grab(r)) hotKeysLog().notice("a global shortcut is taken after a keyboard change");
                ungrabMoved(oldKeycodes, oldNumLockMask, r);
            }
            break;
        }
        default: break;
    }
}

}  // namespace morvane::x11
