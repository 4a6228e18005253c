// Raises the focus gate on the X server named by DISPLAY, as the application does, and reports what
// another X client reads back from the server, one "key=value" per line: whether the gate covers the
// screen, is above a window that came in front of it again within the second, holds the keyboard, starts
// the session on a click of its button and gives the keyboard back to the window that had it. With
// --two-screens (a server of two displays side by side): whether a click on the other display's gate
// stays there, with the keyboard where it was. With --small-monitor: where the gate and the HUD are while a
// monitor of a client's making stands for the screen's output. Run by gate_x11_test.cpp under its own Xvfb.

#include "enforcement/inert_enforcement.h"
#include "platform/preferences.h"
#include "platform/qt/qt_run_loop.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "platform/ui/node.h"
#include "screens/gate/focus_windows.h"
#include "session/timer_service.h"

#include "platform/x11/x11_test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:libdbus-1\n"; }

using namespace morvane;

namespace {

// Runs the event loop until `done` holds or `ms` milliseconds have passed; the time it took.
qint64 spin(int ms, const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms && !done()) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return t.elapsed();
}

// Another application on the same server.
class Other {
public:
    Other() : c_(xcb_connect(nullptr, nullptr)) { root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root; }
    ~Other() { xcb_disconnect(c_); }

    // A window that hears of clicks on it (clicked()).
    xcb_window_t window(int x, int y, int w, int h, bool overrideRedirect) {
        xcb_window_t id = xcb_generate_id(c_);
        std::uint32_t values[] = {overrideRedirect ? 1u : 0u, XCB_EVENT_MASK_BUTTON_PRESS};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, id, root_, std::int16_t(x), std::int16_t(y), std::uint16_t(w),
                          std::uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(c_, id);
        sync();
        return id;
    }
    void raise(xcb_window_t w) {
        std::uint32_t mode = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c_, w, XCB_CONFIG_WINDOW_STACK_MODE, &mode);
        sync();
    }
    void focus(xcb_window_t w) {
        xcb_set_input_focus(c_, XCB_INPUT_FOCUS_PARENT, w, XCB_CURRENT_TIME);
        sync();
    }
    xcb_window_t focused() {
        auto* r = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
        xcb_window_t w = r ? r->focus : XCB_NONE;
        std::free(r);
        return w;
    }
    // Whether this client could take the keyboard (it lets go at once).
    bool canGrabKeyboard() {
        auto* r = xcb_grab_keyboard_reply(
            c_, xcb_grab_keyboard(c_, 0, root_, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
        const bool ok = r && r->status == XCB_GRAB_STATUS_SUCCESS;
        std::free(r);
        if (ok) xcb_ungrab_keyboard(c_, XCB_CURRENT_TIME);
        sync();
        return ok;
    }
    // The top-level windows from bottom to top.
    std::vector<xcb_window_t> stack() {
        auto* r = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
        std::vector<xcb_window_t> out;
        if (r) {
            auto* w = xcb_query_tree_children(r);
            out.assign(w, w + xcb_query_tree_children_length(r));
        }
        std::free(r);
        return out;
    }
    // Whether `a` lies above `b`.
    bool above(xcb_window_t a, xcb_window_t b) {
        auto s = stack();
        auto ia = std::find(s.begin(), s.end(), a), ib = std::find(s.begin(), s.end(), b);
        return ia != s.end() && ib != s.end() && ia > ib;
    }
    void click(int x, int y) {
        xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, std::int16_t(x), std::int16_t(y), 0);
        xcb_test_fake_input(c_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(c_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
    }
    void movePointer(int x, int y) {
        xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, std::int16_t(x), std::int16_t(y), 0);
        sync();
    }
    // Whether a press reached `w` since the last call.
    bool clicked(xcb_window_t w) {
        sync();
        bool pressed = false;
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
            if ((e->response_type & 0x7F) == XCB_BUTTON_PRESS &&
                reinterpret_cast<xcb_button_press_event_t*>(e)->event == w)
                pressed = true;
            std::free(e);
        }
        return pressed;
    }
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
    xcb_connection_t* c() const { return c_; }
    xcb_window_t root() const { return root_; }

private:
    xcb_connection_t* c_;
    xcb_window_t root_;
};

// The gate on two displays side by side, the pointer on the left one: a click on the right one's ambient
// gate reaches neither the window beneath it nor the keyboard, which stays with the task field.
int twoScreens() {
    Other other;
    const xcb_window_t beneath = other.window(2100, 100, 800, 600, false);
    other.movePointer(400, 300);
    auto& coordinator = FocusSessionCoordinator::shared();
    auto windows = std::make_unique<FocusWindows>(coordinator);
    TimerService::shared().toggleTimer();
    std::printf("gates=%zu\n", windows->gates().size());
    if (windows->gates().size() != 2) return 0;
    ui::Window* gate = windows->interactiveGate();
    ui::Window* ambient = windows->gates()[0].window.get() == gate ? windows->gates()[1].window.get()
                                                                     : windows->gates()[0].window.get();
    spin(3000, [&] { return gate->isExposed() && gate->hasKeyboardGrab() && ambient->isExposed(); });
    const auto f = ambient->frame();
    std::printf("interactiveFrame=%g,%g\n", gate->frame().x, gate->frame().y);
    std::printf("ambientFrame=%g,%g,%g,%g\n", f.x, f.y, f.width, f.height);
    std::printf("ambientAboveBeneath=%d\n", other.above(xcb_window_t(ambient->nativeWindowId()), beneath));
    (void)other.clicked(beneath);
    other.click(2400, 400);
    spin(500, [] { return false; });
    std::printf("clickReachedBeneath=%d\n", other.clicked(beneath));
    std::printf("gateShowing=%d\n", coordinator.isGateShowing());
    std::printf("grab=%d\n", gate->hasKeyboardGrab());
    std::printf("otherCanGrab=%d\n", other.canGrabKeyboard());
    std::printf("gateFocused=%d\n", other.focused() == xcb_window_t(gate->nativeWindowId()));
    windows.reset();
    SharedInstances::reset();
    std::fflush(stdout);
    return 0;
}

std::string text(const ui::Rect& r) {
    char out[96];
    std::snprintf(out, sizeof out, "%g,%g,%g,%g", r.x, r.y, r.width, r.height);
    return out;
}

// A monitor of a client's making (`xrandr --setmonitor`) stands for the screen's output: 16 x 16 before the
// gate, 720 x 450 while it shows and while the session's HUD comes up, then none. The gate covers the whole
// screen all along, and the HUD keeps its place on it.
int smallMonitor() {
    Other other;
    // Qt takes the monitors for its screens: each change is waited for until Qt has it.
    auto qtScreenWidth = [](int width) {
        return spin(10000, [&] {
            auto screens = QGuiApplication::screens();
            return screens.size() == 1 && screens.front()->geometry().width() == width;
        }) < 10000;
    };
    auto monitor = [&](const char* name, int width, int height) {
        return test::setMonitor(other.c(), other.root(), name, 0, 0, width, height, true, true) && qtScreenWidth(width);
    };
    std::printf("small=%d\n", monitor("SMALL", 16, 16));
    auto& coordinator = FocusSessionCoordinator::shared();
    auto windows = std::make_unique<FocusWindows>(coordinator);
    TimerService::shared().toggleTimer();  // Vesk mode without a lane raises the gate
    ui::Window* gate = windows->interactiveGate();
    if (!gate) return 1;
    spin(3000, [&] { return gate->isExposed(); });
    std::printf("gatesBefore=%zu\n", windows->gates().size());
    std::printf("gateBefore=%s\n", text(gate->frame()).c_str());

    test::deleteMonitor(other.c(), other.root(), "SMALL");
    std::printf("middle=%d\n", monitor("MIDDLE", 720, 450));
    spin(1000, [] { return false; });  // the screens are looked at again on the next turns
    gate = windows->interactiveGate();
    if (!gate) return 1;
    std::printf("gatesDuring=%zu\n", windows->gates().size());
    std::printf("gateDuring=%s\n", text(gate->frame()).c_str());

    // "Start focus": the session starts and its HUD comes up.
    const ui::Node* start = gate->contentNode() ? gate->contentNode()->find("Text", "Start focus") : nullptr;
    if (!start) return 2;
    const ui::Rect f = gate->frame(), b = start->frame();
    other.click(int(f.x + b.midX()), int(f.y + b.midY()));
    spin(5000, [&] { return !coordinator.isGateShowing() && windows->hud() && windows->hud()->isExposed(); });
    if (!windows->hud()) return 3;
    // Where the HUD is kept: its place held within the main screen's visible frame.
    auto kept = [&]() -> std::string {
        auto main = ui::Window::mainScreen();
        if (!main) return "";
        const ui::Rect v = main->visibleFrame;
        const ScreenPoint o = coordinator.hudOrigin({v.x, v.y, v.width, v.height});
        return text({o.x, o.y, windows->hud()->frame().width, windows->hud()->frame().height});
    };
    std::printf("hudDuring=%s\n", text(windows->hud()->frame()).c_str());
    test::deleteMonitor(other.c(), other.root(), "MIDDLE");
    std::printf("whole=%d\n", qtScreenWidth(1920));
    // A window manager that keeps windows on the monitors may have moved it meanwhile: it comes back.
    spin(10000, [&] { return text(windows->hud()->frame()) == kept(); });
    std::printf("hudAfter=%s\n", text(windows->hud()->frame()).c_str());
    std::printf("hudKept=%s\n", kept().c_str());
    windows.reset();
    SharedInstances::reset();
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Preferences::useMemoryStorage(true);
    QApplication app(argc, argv);
    attachRunLoopToQt(RunLoop::main());
    installInertEnforcement();
    if (argc > 1 && std::string(argv[1]) == "--two-screens") return twoScreens();
    if (argc > 1 && std::string(argv[1]) == "--small-monitor") return smallMonitor();

    Other other;
    const xcb_window_t editor = other.window(100, 100, 400, 300, false);
    other.focus(editor);
    std::printf("focusBefore=%d\n", other.focused() == editor);

    auto& coordinator = FocusSessionCoordinator::shared();
    auto windows = std::make_unique<FocusWindows>(coordinator);
    TimerService::shared().toggleTimer();  // Vesk mode without a lane raises the gate
    std::printf("gateShowing=%d\n", coordinator.isGateShowing());
    std::printf("gates=%zu\n", windows->gates().size());
    ui::Window* gate = windows->interactiveGate();
    if (!gate) return 1;
    spin(3000, [&] { return gate->isExposed() && gate->hasKeyboardGrab(); });
    const auto gateId = xcb_window_t(gate->nativeWindowId());
    const auto f = gate->frame();
    std::printf("gateFrame=%g,%g,%g,%g\n", f.x, f.y, f.width, f.height);
    std::printf("gateAboveEditor=%d\n", other.above(gateId, editor));
    std::printf("grab=%d\n", gate->hasKeyboardGrab());
    std::printf("otherCanGrab=%d\n", other.canGrabKeyboard());
    std::printf("gateFocused=%d\n", other.focused() == gateId);

    // Another window comes in front of the gate; the gate is on top again within the second.
    const xcb_window_t intruder = other.window(0, 0, 800, 600, true);
    other.raise(intruder);
    std::printf("intruderOnTop=%d\n", other.above(intruder, gateId));
    const qint64 took = spin(2500, [&] { return other.above(gateId, intruder); });
    std::printf("reraised=%d\n", other.above(gateId, intruder));
    // The re-raise comes with the next tick of the one-second timer; a loaded machine may add a little.
    std::printf("reraisedWithinASecond=%d\n", took <= 1500);

    // A click on "Start focus" records the first lane, takes the gate down from inside its own click and
    // starts the session.
    const ui::Node* start = gate->contentNode() ? gate->contentNode()->find("Text", "Start focus") : nullptr;
    if (!start) return 2;
    const ui::Rect b = start->frame();
    other.click(int(f.x + b.midX()), int(f.y + b.midY()));
    spin(2000, [&] { return !coordinator.isGateShowing() && other.focused() == editor; });
    std::printf("started=%d\n", TimerService::shared().isRunning.get());
    std::printf("gatesAfter=%zu\n", windows->gates().size());
    std::printf("otherCanGrabAfter=%d\n", other.canGrabKeyboard());
    std::printf("focusRestored=%d\n", other.focused() == editor);
    windows.reset();
    SharedInstances::reset();
    std::fflush(stdout);
    return 0;
}
