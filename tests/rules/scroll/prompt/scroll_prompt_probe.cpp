// Shows the scroll guard's question panel on the X server named by DISPLAY over another client's window
// that holds the input focus, clicks "Keep scrolling" as the user would (XTest), and reports, one
// "key=value" per line, whether the answer ran and where the focus is. With the argument "managed" it
// first waits for a window manager to take the screen. Every step waits for the state it needs (the
// window manager's announcement, the browser's window shown and focused, the panel shown, the answer),
// and the focus is read once the window manager and the panel have handled the click. Run by
// scroll_prompt_x11_test.cpp under its own Xvfb.

#include "platform/qt/qt_run_loop.h"
#include "platform/run_loop.h"
#include "platform/ui/node.h"
#include "platform/x11/x11_probe_waits.h"
#include "rules/scroll/prompt/scroll_prompt.h"

#include <QApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string_view>

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:libdbus-1\n"; }

using namespace morvane;
using namespace morvane::ui;

namespace {

void pumpPrompt() { QApplication::processEvents(QEventLoop::AllEvents, 20); }

bool waitForPrompt(const std::function<bool()>& done) { return test::waitForX11State(done, pumpPrompt); }

// Everything the panel's own connection asked of the server so far has been carried out.
void roundTripOfThePanel() {
    pumpPrompt();
    if (auto* x = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        test::inputFocus(x->connection());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    attachRunLoopToQt(RunLoop::main());

    // The browser: another client's window, holding the focus.
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    const bool managed = argc > 1 && std::string_view(argv[1]) == "managed";
    if (managed) {
        waitForPrompt([&] { return test::windowManagerRuns(other, root); });
        std::printf("managed=%d\n", test::windowManagerRuns(other, root) ? 1 : 0);
    }
    xcb_window_t browser = xcb_generate_id(other);
    xcb_create_window(other, XCB_COPY_FROM_PARENT, browser, root, 100, 50, 1000, 700, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(other, browser);
    xcb_flush(other);
    // Shown (under a window manager, framed), and the manager done with it, which focuses a new window
    // itself: only then is the focus given, so that nothing the manager still does moves it.
    waitForPrompt([&] { return test::isViewable(other, browser); });
    if (managed) test::roundTripThroughWindowManager(other, root, pumpPrompt);
    xcb_set_input_focus(other, XCB_INPUT_FOCUS_POINTER_ROOT, browser, XCB_CURRENT_TIME);
    xcb_flush(other);
    waitForPrompt([&] { return test::inputFocus(other) == browser; });
    std::printf("focusBefore=%d\n", test::inputFocus(other) == browser ? 1 : 0);

    int keeps = 0, quits = 0;
    ScrollPrompt prompt(false);
    prompt.show({"reddit.com", 7}, ScreenRect{100, 50, 1000, 700}, 30, [&] { ++keeps; }, [&] { ++quits; });
    const Window& panel = *prompt.panel();
    waitForPrompt([&] { return panel.isExposed() && panel.contentNode(); });
    std::printf("exposed=%d\n", panel.isExposed() ? 1 : 0);
    const Node* keep = panel.contentNode() ? panel.contentNode()->find("Text", ScrollPromptText::keep) : nullptr;
    if (keep && keep->ancestor("Button")) {
        Rect b = keep->ancestor("Button")->frame();
        auto x = std::int16_t(panel.frame().x + b.x + b.width / 2), y = std::int16_t(panel.frame().y + b.y + b.height / 2);
        xcb_test_fake_input(other, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, x, y, 0);
        xcb_test_fake_input(other, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(other, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(other);
        waitForPrompt([&] { return keeps > 0; });
    }
    // Whatever the click made the panel or the window manager do about the focus is done by now.
    roundTripOfThePanel();
    if (managed) test::roundTripThroughWindowManager(other, root, pumpPrompt);
    std::printf("keeps=%d\nquits=%d\n", keeps, quits);
    std::printf("focusKept=%d\n", test::inputFocus(other) == browser ? 1 : 0);
    std::fflush(stdout);
    xcb_disconnect(other);
    return 0;
}
