// Starts the quick panel's controller with the real X11 hot keys on the X server named by DISPLAY, beside
// another client's window that holds the input focus, and plays the user with XTest: Control-Alt-D shows
// the panel, a click on the other window hides it, and Control-Alt-D twice shows and hides it. Reports
// one "key=value" per line. Run by quick_panel_x11_test.cpp under its own Xvfb.

#include "platform/preferences.h"
#include "platform/qt/qt_run_loop.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "platform/ui/mouse_monitor.h"
#include "platform/x11/x11_hot_keys.h"
#include "progress/panel/daily_tasks_quick_panel_controller.h"

#include <QApplication>
#include <QElapsedTimer>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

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

    auto& controller = DailyTasksQuickPanelController::shared();
    controller.start();
    std::printf("registered=%d\n", controller.isHotKeyRegistered() ? 1 : 0);
    std::printf("selectingBefore=%d\n", ui::MouseMonitor::isSelectingGlobalPresses() ? 1 : 0);

    chord(other, symbols);
    spinPanel(3000, [&] { return controller.panel() && controller.panel()->isExposed() && controller.watchesOutsideClicks(); });
    std::printf("shown=%d\n", controller.isPresented() && controller.panel() && controller.panel()->isExposed() ? 1 : 0);
    std::printf("focusKept=%d\n", focusOfPanelProbe(other) == editor ? 1 : 0);
    std::printf("selectingShown=%d\n", ui::MouseMonitor::isSelectingGlobalPresses() ? 1 : 0);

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
    std::fflush(stdout);

    SharedInstances::reset();
    xcb_key_symbols_free(symbols);
    xcb_disconnect(other);
    return 0;
}
