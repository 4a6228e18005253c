// Shows the scroll guard's question panel on the X server named by DISPLAY over another client's window
// that holds the input focus, clicks "Keep scrolling" as the user would (XTest), and reports, one
// "key=value" per line, whether the answer ran and where the focus is. With the argument "managed" it
// first waits for a window manager to take the screen. Run by scroll_prompt_x11_test.cpp under its own Xvfb.

#include "platform/qt/qt_run_loop.h"
#include "platform/run_loop.h"
#include "platform/ui/node.h"
#include "rules/scroll/prompt/scroll_prompt.h"

#include <QApplication>
#include <QElapsedTimer>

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

void spinPrompt(int ms, const std::function<bool()>& done = {}) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms && !(done && done())) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Whether a window manager announces itself on the root window.
bool windowManagerRuns(xcb_connection_t* c, xcb_window_t root) {
    const char name[] = "_NET_SUPPORTING_WM_CHECK";
    auto* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
    if (!a) return false;
    auto* p = xcb_get_property_reply(c, xcb_get_property(c, 0, root, a->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
    const bool runs = p && xcb_get_property_value_length(p) > 0;
    std::free(p);
    std::free(a);
    return runs;
}

xcb_window_t focusOf(xcb_connection_t* c) {
    auto* r = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    xcb_window_t f = r ? r->focus : xcb_window_t(XCB_WINDOW_NONE);
    std::free(r);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    attachRunLoopToQt(RunLoop::main());

    // The browser: another client's window, holding the focus.
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    if (argc > 1 && std::string_view(argv[1]) == "managed") {
        spinPrompt(10000, [&] { return windowManagerRuns(other, root); });
        std::printf("managed=%d\n", windowManagerRuns(other, root) ? 1 : 0);
    }
    xcb_window_t browser = xcb_generate_id(other);
    xcb_create_window(other, XCB_COPY_FROM_PARENT, browser, root, 100, 50, 1000, 700, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(other, browser);
    xcb_flush(other);
    spinPrompt(200);
    xcb_set_input_focus(other, XCB_INPUT_FOCUS_POINTER_ROOT, browser, XCB_CURRENT_TIME);
    xcb_flush(other);
    std::printf("focusBefore=%d\n", focusOf(other) == browser ? 1 : 0);

    int keeps = 0, quits = 0;
    ScrollPrompt prompt(false);
    prompt.show({"reddit.com", 7}, ScreenRect{100, 50, 1000, 700}, 30, [&] { ++keeps; }, [&] { ++quits; });
    const Window& panel = *prompt.panel();
    spinPrompt(2000, [&] { return panel.isExposed() && panel.contentNode(); });
    std::printf("exposed=%d\n", panel.isExposed() ? 1 : 0);
    const Node* keep = panel.contentNode() ? panel.contentNode()->find("Text", ScrollPromptText::keep) : nullptr;
    if (keep && keep->ancestor("Button")) {
        Rect b = keep->ancestor("Button")->frame();
        auto x = std::int16_t(panel.frame().x + b.x + b.width / 2), y = std::int16_t(panel.frame().y + b.y + b.height / 2);
        xcb_test_fake_input(other, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, x, y, 0);
        xcb_test_fake_input(other, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(other, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(other);
        spinPrompt(2000, [&] { return keeps > 0; });
        spinPrompt(200);
    }
    std::printf("keeps=%d\nquits=%d\n", keeps, quits);
    std::printf("focusKept=%d\n", focusOf(other) == browser ? 1 : 0);
    std::fflush(stdout);
    xcb_disconnect(other);
    return 0;
}
