// Global hot keys on an X server of the test's own, pressed through XTest as a user would.

#include "platform/x11/x11_hot_keys.h"

#include "fakes/test_world.h"
#include "x11_test_support.h"

#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <gtest/gtest.h>

using namespace morvane;

namespace {

constexpr std::uint32_t kKeyD = 2, kKeyT = 17;
constexpr std::uint32_t kControlOption = modifier_flag::control | modifier_flag::option;

// Presses keys by keysym through XTest, as the keyboard would.
class FakeKeyboard {
public:
    explicit FakeKeyboard(test::XClient& x) : x_(x), symbols_(xcb_key_symbols_alloc(x.raw())) {}
    ~FakeKeyboard() { xcb_key_symbols_free(symbols_); }

    void down(std::uint32_t keysym) { send(XCB_KEY_PRESS, keysym); }
    // A key by its keycode, whatever the mapping says.
    void rawTap(xcb_keycode_t code) {
        for (auto type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
            xcb_test_fake_input(x_.raw(), std::uint8_t(type), code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            x_.sync();
            ::usleep(2000);
        }
    }
    void up(std::uint32_t keysym) { send(XCB_KEY_RELEASE, keysym); }
    void tap(std::uint32_t keysym) { down(keysym); up(keysym); }
    // Control, Alt (Mod1) and the key, then all released.
    void chord(std::uint32_t keysym) {
        down(0xffe3);
        down(0xffe9);
        tap(keysym);
        up(0xffe9);
        up(0xffe3);
    }

private:
    void send(std::uint8_t type, std::uint32_t keysym) {
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, keysym);
        ASSERT_TRUE(codes && *codes != XCB_NO_SYMBOL) << keysym;
        xcb_test_fake_input(x_.raw(), type, codes[0], XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        std::free(codes);
        x_.sync();
        ::usleep(2000);  // distinct server times, as a person's presses have
    }
    test::XClient& x_;
    xcb_key_symbols_t* symbols_;
};

// Runs the main queue until `count` reaches `wanted` or five seconds pass (the grab thread and the X server
// share a loaded machine with other tests); then a little longer, so that a call too many would show.
void settle(test::TestWorld& world, const int& count, int wanted) {
    for (int i = 0; i < 500 && count < wanted; ++i) {
        world.loop().runPending();
        ::usleep(10000);
    }
    for (int i = 0; i < 5; ++i) {
        ::usleep(10000);
        world.loop().runPending();
    }
}

}  // namespace

TEST(X11HotKeysTest, AGrabbedChordCallsOncePerPressWithTheLocksOnAndATakenOneFails) {
    test::XvfbServer server;
    if (!server.available()) GTEST_SKIP() << "Xvfb is not installed";
    test::TestWorld world;
    test::XClient x(server.display());
    ASSERT_TRUE(x.ok());
    FakeKeyboard keyboard(x);

    x11::X11HotKeys hotKeys(server.display());
    ASSERT_TRUE(hotKeys.isAvailable());
    int pressed = 0;
    auto id = hotKeys.registerHotKey(kKeyD, kControlOption, [&] { ++pressed; });
    ASSERT_TRUE(id);

    keyboard.chord('d');
    settle(world, pressed, 1);
    EXPECT_EQ(pressed, 1);
    keyboard.chord('d');
    settle(world, pressed, 2);
    EXPECT_EQ(pressed, 2);

    // Held down, a key pressed again before its release is the same press.
    keyboard.down(0xffe3);
    keyboard.down(0xffe9);
    keyboard.down('d');
    keyboard.down('d');
    keyboard.up('d');
    keyboard.up(0xffe9);
    keyboard.up(0xffe3);
    settle(world, pressed, 3);
    EXPECT_EQ(pressed, 3);

    // Num Lock and Caps Lock on.
    keyboard.tap(0xff7f);
    keyboard.tap(0xffe5);
    keyboard.chord('d');
    settle(world, pressed, 4);
    EXPECT_EQ(pressed, 4);
    keyboard.tap(0xff7f);
    keyboard.tap(0xffe5);

    // Another application holds Control-Alt-T: the registration fails and leaves no grab of its own
    // behind, and the earlier hot key still works.
    test::XClient other(server.display());
    xcb_key_symbols_t* otherSymbols = xcb_key_symbols_alloc(other.raw());
    xcb_keycode_t* t = xcb_key_symbols_get_keycode(otherSymbols, 't');
    xcb_key_symbols_free(otherSymbols);
    ASSERT_TRUE(t);
    auto* error = xcb_request_check(other.raw(), xcb_grab_key_checked(other.raw(), 1, other.root(), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_LOCK,
                                                                      t[0], XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    ASSERT_EQ(error, nullptr);
    int taken = 0;
    EXPECT_FALSE(hotKeys.registerHotKey(kKeyT, kControlOption, [&] { ++taken; }));
    // Without Caps Lock the combination is free: had the failed registration kept its plain grab, this
    // client could not take it.
    error = xcb_request_check(other.raw(), xcb_grab_key_checked(other.raw(), 1, other.root(), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1,
                                                                t[0], XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    EXPECT_EQ(error, nullptr);
    std::free(error);
    std::free(t);
    keyboard.chord('d');
    settle(world, pressed, 5);
    EXPECT_EQ(pressed, 5);

    // Unregistered, the chord does nothing.
    hotKeys.unregisterHotKey(*id);
    keyboard.chord('d');
    settle(world, pressed, 6);
    EXPECT_EQ(pressed, 5);
    EXPECT_EQ(taken, 0);
}

// A key the keyboard mapping moves (here: D given a second key) is grabbed again where it now is.
TEST(X11HotKeysTest, AKeyboardMappingChangeGrabsTheKeyWhereItNowIs) {
    test::XvfbServer server;
    if (!server.available()) GTEST_SKIP() << "Xvfb is not installed";
    test::TestWorld world;
    test::XClient x(server.display());
    ASSERT_TRUE(x.ok());
    FakeKeyboard keyboard(x);
    x11::X11HotKeys hotKeys(server.display());
    int pressed = 0;
    ASSERT_TRUE(hotKeys.registerHotKey(kKeyD, kControlOption, [&] { ++pressed; }));

    const xcb_keycode_t spare = 250;
    const xcb_keysym_t d = 'd';
    xcb_change_keyboard_mapping(x.raw(), 1, spare, 1, &d);
    x.sync();
    for (int attempt = 0; attempt < 50 && pressed == 0; ++attempt) {
        keyboard.down(0xffe3);
        keyboard.down(0xffe9);
        keyboard.rawTap(spare);
        keyboard.up(0xffe9);
        keyboard.up(0xffe3);
        settle(world, pressed, 1);
    }
    EXPECT_EQ(pressed, 1);
}

TEST(X11HotKeysTest, MacKeyCodesMapToKeysymsAndBack) {
    struct Case {
        std::uint32_t keyCode, keysym;
    };
    for (auto c : {Case{2, 'd'}, Case{27, '-'}, Case{36, 0xff0d}, Case{53, 0xff1b}, Case{83, 0xffb1}, Case{122, 0xffbe},
                   Case{126, 0xff52}, Case{49, ' '}}) {
        EXPECT_EQ(keysymForMacKeyCode(c.keyCode), c.keysym) << c.keyCode;
        EXPECT_EQ(macKeyCodeForKeysym(c.keysym), c.keyCode) << c.keysym;
    }
    EXPECT_EQ(macKeyCodeForKeysym('D'), 2u);      // a shifted letter is the same key
    EXPECT_EQ(macKeyCodeForKeysym(0xff9c), 83u);  // the keypad's 1 without Num Lock
    EXPECT_FALSE(keysymForMacKeyCode(10));        // the ISO section key has no place here
    EXPECT_FALSE(macKeyCodeForKeysym(0x1008ff13));
    EXPECT_EQ(x11::X11HotKeys::xModifiers(modifier_flag::supported),
              XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_4);
}
