// Opens immersion on the X server named by DISPLAY, as the timer page's button does, and reports what
// another X client reads back, one "key=value" per line: whether the mode still shows once the window
// system has had its say, full screen over the whole display with the keyboard, and whether Escape leaves
// it. Run by immersion_x11_test.cpp under its own Xvfb, with and without a window manager.

#include "enforcement/inert_enforcement.h"
#include "platform/preferences.h"
#include "platform/qt/qt_run_loop.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "screens/immersion/immersion_views.h"
#include "session/focus_session_coordinator.h"

#include <QApplication>
#include <QElapsedTimer>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:libdbus-1\n"; }

using namespace morvane;

namespace {

// Runs the event loop until `done` holds or `ms` milliseconds have passed.
void spinImmersion(int ms, const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms && !done()) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Another application on the same server.
class Observer {
public:
    Observer() : c_(xcb_connect(nullptr, nullptr)) { root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root; }
    ~Observer() { xcb_disconnect(c_); }

    // Where the window lies on the root, as x,y,width,height.
    std::string rootGeometry(xcb_window_t w) {
        auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
        auto* t = xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, w, root_, 0, 0), nullptr);
        std::string out = g && t ? std::to_string(t->dst_x) + "," + std::to_string(t->dst_y) + "," +
                                       std::to_string(g->width) + "," + std::to_string(g->height)
                                 : "";
        std::free(g);
        std::free(t);
        return out;
    }
    bool viewable(xcb_window_t w) {
        auto* a = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
        const bool on = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        return on;
    }
    xcb_window_t focused() {
        auto* r = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
        xcb_window_t w = r ? r->focus : XCB_NONE;
        std::free(r);
        return w;
    }
    void press(xcb_keycode_t key) {
        xcb_test_fake_input(c_, XCB_KEY_PRESS, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(c_, XCB_KEY_RELEASE, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }

private:
    xcb_connection_t* c_;
    xcb_window_t root_;
};

}  // namespace

int main(int argc, char** argv) {
    Preferences::useMemoryStorage(true);
    QApplication app(argc, argv);
    attachRunLoopToQt(RunLoop::main());
    installInertEnforcement();
    ImmersionWindow::install();
    auto& presenter = ImmersionPresenter::shared();
    auto& coordinator = FocusSessionCoordinator::shared();

    presenter.show();
    auto* surface = dynamic_cast<ImmersionWindow*>(presenter.surface());
    if (!surface) return 1;
    ui::Window& window = surface->window();
    spinImmersion(5000, [&] { return !presenter.isShowing() || (window.isFullScreen() && window.isKey()); });
    // What the window system reports after the window went full screen (the state it found at mapping,
    // the window manager's own changes) comes in this time.
    spinImmersion(1500, [] { return false; });
    Observer observer;
    const bool showing = presenter.isShowing();
    std::printf("showing=%d\n", showing);
    if (!showing) return 0;
    const auto id = xcb_window_t(window.nativeWindowId());
    std::printf("fullScreen=%d\n", window.isFullScreen());
    std::printf("hudSuppressed=%d\n", coordinator.isHUDSuppressed());
    std::printf("viewable=%d\n", observer.viewable(id));
    std::printf("geometry=%s\n", observer.rootGeometry(id).c_str());
    std::printf("focused=%d\n", observer.focused() == id);
    std::printf("key=%d\n", window.isKey());

    observer.press(9);  // Escape
    // Out of full screen first, as the window manager reports it (it may take a while on a loaded machine).
    spinImmersion(10000, [&] { return !presenter.isShowing(); });
    std::printf("left=%d\n", !presenter.isShowing());
    std::printf("hudSuppressedAfter=%d\n", coordinator.isHUDSuppressed());
    std::printf("viewableAfter=%d\n", observer.viewable(id));
    SharedInstances::reset();
    std::fflush(stdout);
    return 0;
}
