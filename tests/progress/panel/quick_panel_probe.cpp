// Starts the quick panel's controller with the real X11 hot keys on the X server named by DISPLAY, beside
// another client's window that holds the input focus, and plays the user with XTest: Control-Alt-D shows
// the panel, a click on a task row counts it and leaves the focus with the other window, the quick-add row
// takes the keyboard and Escape gives it back, a click on the other window hides the panel, and
// Control-Alt-D twice shows and hides it. Then the Settings row records a combination that the other
// client holds. Reports one "key=value" per line. Run by quick_panel_x11_test.cpp under its own Xvfb,
// with a window manager when one is installed.

#include "platform/preferences.h"
#include "platform/qt/qt_run_loop.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "platform/ui/mouse_monitor.h"
#include "platform/x11/x11_hot_keys.h"
#include "progress/panel/daily_tasks_quick_panel_controller.h"
#include "progress/panel/daily_tasks_shortcut_settings_row.h"
#include "progress/tasks/daily_tasks_store.h"
#include "platform/calendar.h"
#include "platform/ui/node.h"
#include "platform/ui/window.h"

#include <QApplication>
#include <QElapsedTimer>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:libdbus-1\n"; }

using namespace morvane;

namespace {

void spinPanel(int ms, const std::function<bool()>& done = {}) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms && !(done && done())) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

xcb_window_t focusOfPanelProbe(xcb_connection_t* c) {
    auto* r = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    xcb_window_t f = r ? r->focus : xcb_window_t(XCB_WINDOW_NONE);
    std::free(r);
    return f;
}

void sendKey(xcb_connection_t* c, xcb_key_symbols_t* symbols, std::uint8_t type, xcb_keysym_t keysym) {
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
    if (!codes) return;
    xcb_test_fake_input(c, type, codes[0], XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    std::free(codes);
    xcb_flush(c);
    spinPanel(30);
}

void chord(xcb_connection_t* c, xcb_key_symbols_t* symbols) {
    sendKey(c, symbols, XCB_KEY_PRESS, 0xffe3);
    sendKey(c, symbols, XCB_KEY_PRESS, 0xffe9);
    sendKey(c, symbols, XCB_KEY_PRESS, 'd');
    sendKey(c, symbols, XCB_KEY_RELEASE, 'd');
    sendKey(c, symbols, XCB_KEY_RELEASE, 0xffe9);
    sendKey(c, symbols, XCB_KEY_RELEASE, 0xffe3);
}

void clickAt(xcb_connection_t* c, xcb_window_t root, ui::Point p) {
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, std::int16_t(p.x), std::int16_t(p.y), 0);
    xcb_test_fake_input(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c);
}

// The screen point at the middle of a view of a window's content.
std::optional<ui::Point> pointOf(ui::Window& window, const std::function<const ui::Node*(const ui::Node&)>& find) {
    const ui::Node* root = window.contentNode();
    const ui::Node* n = root ? find(*root) : nullptr;
    if (!n) return std::nullopt;
    const ui::Rect f = n->frame(), w = window.frame();
    return ui::Point{w.x + f.x + f.width / 2, w.y + f.y + f.height / 2};
}

const ui::Node* buttonLabelled(const ui::Node& root, std::string_view label) {
    for (const ui::Node* b : root.findAll("Button"))
        if (b->accessibilityLabel() == label) return b;
    return nullptr;
}

// Whether the focus is in `window` (the window itself, or a child Qt made for it).
bool focusIn(xcb_connection_t* c, std::uint64_t window) {
    xcb_window_t f = focusOfPanelProbe(c);
    for (int depth = 0; f != XCB_WINDOW_NONE && depth < 8; ++depth) {
        if (f == window) return true;
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, f), nullptr);
        if (!tree) return false;
        const xcb_window_t parent = tree->parent, top = tree->root;
        std::free(tree);
        if (parent == top) break;
        f = parent;
    }
    return false;
}

void chordOf(xcb_connection_t* c, xcb_key_symbols_t* symbols, xcb_keysym_t key) {
    sendKey(c, symbols, XCB_KEY_PRESS, 0xffe3);
    sendKey(c, symbols, XCB_KEY_PRESS, 0xffe9);
    sendKey(c, symbols, XCB_KEY_PRESS, key);
    sendKey(c, symbols, XCB_KEY_RELEASE, key);
    sendKey(c, symbols, XCB_KEY_RELEASE, 0xffe9);
    sendKey(c, symbols, XCB_KEY_RELEASE, 0xffe3);
}

}  // namespace

int main(int argc, char** argv) {
    Preferences::useMemoryStorage(true);
    QApplication app(argc, argv);
    attachRunLoopToQt(RunLoop::main());
    x11::X11HotKeys::useAsBackEnd();

    // The editor: another client's window, holding the focus.
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(other);
    xcb_window_t editor = xcb_generate_id(other);
    xcb_create_window(other, XCB_COPY_FROM_PARENT, editor, root, 0, 0, 300, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(other, editor);
    xcb_flush(other);
    spinPanel(200);
    xcb_set_input_focus(other, XCB_INPUT_FOCUS_POINTER_ROOT, editor, XCB_CURRENT_TIME);
    xcb_flush(other);

    auto& store = DailyTasksStore::shared();
    store.addTask("Water", 3, DailyTaskRecurrence::daily, RunLoop::main().now());
    const auto task = store.tasks.get().front();
    auto& controller = DailyTasksQuickPanelController::shared();
    controller.start();
    std::printf("registered=%d\n", controller.isHotKeyRegistered() ? 1 : 0);
    std::printf("selectingBefore=%d\n", ui::MouseMonitor::isSelectingGlobalPresses() ? 1 : 0);

    chord(other, symbols);
    spinPanel(3000, [&] { return controller.panel() && controller.panel()->isExposed() && controller.watchesOutsideClicks(); });
    std::printf("shown=%d\n", controller.isPresented() && controller.panel() && controller.panel()->isExposed() ? 1 : 0);
    std::printf("focusKept=%d\n", focusOfPanelProbe(other) == editor ? 1 : 0);
    std::printf("selectingShown=%d\n", ui::MouseMonitor::isSelectingGlobalPresses() ? 1 : 0);

    // A click on a task row counts it; the keyboard stays with the editor.
    ui::Window& panel = *controller.panel();
    if (auto row = pointOf(panel, [](const ui::Node& r) {
            const ui::Node* t = r.find("Text", "Water");
            return t ? t->ancestor("Button") : nullptr;
        })) {
        clickAt(other, root, *row);
        spinPanel(3000, [&] { return store.progress(task, RunLoop::main().now()) == 1; });
        spinPanel(300);
    }
    std::printf("rowCounted=%d\n", store.progress(task, RunLoop::main().now()) == 1 ? 1 : 0);
    std::printf("rowClickKeptFocus=%d\n", focusOfPanelProbe(other) == editor && controller.isPresented() ? 1 : 0);

    // The quick-add row takes the keyboard; Escape closes it and gives the keyboard back.
    if (auto add = pointOf(panel, [](const ui::Node& r) { return buttonLabelled(r, "Add a task for today"); })) clickAt(other, root, *add);
    spinPanel(3000, [&] { return focusIn(other, panel.nativeWindowId()); });
    std::printf("quickAddTookFocus=%d\n", focusIn(other, panel.nativeWindowId()) ? 1 : 0);
    sendKey(other, symbols, XCB_KEY_PRESS, 0xff1b);
    sendKey(other, symbols, XCB_KEY_RELEASE, 0xff1b);
    spinPanel(3000, [&] { return focusOfPanelProbe(other) == editor; });
    std::printf("focusGivenBack=%d\n", focusOfPanelProbe(other) == editor && controller.isPresented() ? 1 : 0);

    // A click on the editor, away from the panel.
    xcb_test_fake_input(other, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, 150, 100, 0);
    xcb_test_fake_input(other, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(other, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(other);
    spinPanel(3000, [&] { return !controller.panel()->isVisible(); });
    std::printf("hiddenByClick=%d\n", !controller.isPresented() && !controller.panel()->isVisible() ? 1 : 0);
    std::printf("selectingHidden=%d\n", ui::MouseMonitor::isSelectingGlobalPresses() ? 1 : 0);

    chord(other, symbols);
    spinPanel(3000, [&] { return controller.panel()->isVisible(); });
    std::printf("shownAgain=%d\n", controller.isPresented() ? 1 : 0);
    chord(other, symbols);
    spinPanel(3000, [&] { return !controller.panel()->isVisible(); });
    std::printf("hiddenByKey=%d\n", !controller.isPresented() && !controller.panel()->isVisible() ? 1 : 0);

    // The Settings row records a combination the other client holds: the recorder still sees it and says it
    // is taken, keeping the old shortcut.
    xcb_keycode_t* t = xcb_key_symbols_get_keycode(symbols, 't');
    xcb_void_cookie_t grab = xcb_grab_key_checked(other, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, t ? t[0] : 0,
                                                  XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_generic_error_t* grabError = xcb_request_check(other, grab);
    std::printf("otherHoldsChord=%d\n", t && !grabError ? 1 : 0);
    std::free(grabError);
    std::free(t);
    ui::Window settings(ui::WindowStyle::titled, {200, 200, 640, 120});
    settings.environment().provide(controller);
    settings.setContent(ui::View(DailyTasksShortcutSettingsRow{}));
    settings.makeKeyAndShow();
    spinPanel(3000, [&] { return settings.isExposed() && settings.isKey(); });
    spinPanel(300);
    const std::string before = controller.shortcut.get().displayName();
    if (auto recorder = pointOf(settings, [&](const ui::Node& r) { return r.find("Text", before); })) clickAt(other, root, *recorder);
    spinPanel(3000, [&] { return settings.contentNode() && settings.contentNode()->find("Text", DailyTasksShortcutSettingsRow::recordingText); });
    std::printf("recording=%d\n", settings.contentNode()->find("Text", DailyTasksShortcutSettingsRow::recordingText) ? 1 : 0);
    sendKey(other, symbols, XCB_KEY_PRESS, 0xffe3);  // Control, on the way to the chord: silently
    chordOf(other, symbols, 't');
    spinPanel(3000, [&] { return controller.registrationError.get().has_value(); });
    spinPanel(200);
    sendKey(other, symbols, XCB_KEY_RELEASE, 0xffe3);
    std::printf("takenSaid=%d\n", controller.registrationError.get() == std::optional<std::string>(DailyTasksQuickPanelController::takenMessage) ? 1 : 0);
    std::printf("shortcutKept=%d\n", controller.shortcut.get().displayName() == before ? 1 : 0);
    std::printf("recordingEnded=%d\n", settings.contentNode()->find("Text", before) ? 1 : 0);

    // Recording, the user clicks the other client and types there: the keyboard goes back with the focus,
    // the keys reach that client, nothing rings and nothing is recorded, not even Control-C.
    int bells = 0;
    DailyTasksShortcutSettingsRow::bell() = [&bells] { ++bells; };
    const std::uint32_t keyMask = XCB_EVENT_MASK_KEY_PRESS;
    xcb_change_window_attributes(other, editor, XCB_CW_EVENT_MASK, &keyMask);
    xcb_flush(other);
    auto recorderPoint = [&] {
        return pointOf(settings, [&](const ui::Node& r) { return r.find("Text", controller.shortcut.get().displayName()); });
    };
    auto isRecording = [&] { return settings.contentNode() && settings.contentNode()->find("Text", DailyTasksShortcutSettingsRow::recordingText); };
    if (auto recorder = recorderPoint()) clickAt(other, root, *recorder);
    spinPanel(3000, [&] { return isRecording() && settings.hasKeyboardGrab(); });
    std::printf("recordingAgain=%d\n", isRecording() && settings.hasKeyboardGrab() ? 1 : 0);
    clickAt(other, root, {150, 100});
    spinPanel(1000, [&] { return focusOfPanelProbe(other) == editor; });
    if (focusOfPanelProbe(other) != editor) {  // no window manager to focus a clicked window: as one would
        xcb_set_input_focus(other, XCB_INPUT_FOCUS_POINTER_ROOT, editor, XCB_CURRENT_TIME);
        xcb_flush(other);
    }
    spinPanel(3000, [&] { return !settings.hasKeyboardGrab() && !isRecording(); });
    std::printf("grabGoneWithFocus=%d\n", !settings.hasKeyboardGrab() ? 1 : 0);
    std::printf("recordingEndedWithFocus=%d\n", !isRecording() ? 1 : 0);
    while (auto* e = xcb_poll_for_event(other)) std::free(e);
    int typed = 0;
    for (xcb_keysym_t key : {xcb_keysym_t('e'), xcb_keysym_t('c'), xcb_keysym_t('h'), xcb_keysym_t('o')}) {
        sendKey(other, symbols, XCB_KEY_PRESS, key);
        sendKey(other, symbols, XCB_KEY_RELEASE, key);
        ++typed;
    }
    sendKey(other, symbols, XCB_KEY_PRESS, 0xffe3);  // Control-C, as a terminal user stops a program
    sendKey(other, symbols, XCB_KEY_PRESS, 'c');
    sendKey(other, symbols, XCB_KEY_RELEASE, 'c');
    sendKey(other, symbols, XCB_KEY_RELEASE, 0xffe3);
    typed += 2;
    spinPanel(300);
    int reached = 0;
    while (auto* e = xcb_poll_for_event(other)) {
        if ((e->response_type & 0x7f) == XCB_KEY_PRESS && reinterpret_cast<xcb_key_press_event_t*>(e)->event == editor) ++reached;
        std::free(e);
    }
    std::printf("keysReachedOther=%d\n", reached == typed ? 1 : 0);
    std::printf("noBell=%d\n", bells == 0 ? 1 : 0);
    std::printf("shortcutUntouched=%d\n", controller.shortcut.get().displayName() == before ? 1 : 0);

    // Hidden and shown again during a recording, the row does not claim to listen.
    settings.makeKeyAndShow();
    spinPanel(3000, [&] { return settings.isKey(); });
    if (auto recorder = recorderPoint()) clickAt(other, root, *recorder);
    spinPanel(3000, [&] { return isRecording(); });
    const bool recordingBeforeHide = isRecording();
    settings.hide();
    spinPanel(300);
    settings.makeKeyAndShow();
    spinPanel(3000, [&] { return settings.isExposed() && settings.isKey(); });
    spinPanel(300);
    std::printf("hideEndsRecording=%d\n", recordingBeforeHide && !isRecording() && !settings.hasKeyboardGrab() ? 1 : 0);
    settings.close();
    std::fflush(stdout);

    SharedInstances::reset();
    xcb_key_symbols_free(symbols);
    xcb_disconnect(other);
    return 0;
}
