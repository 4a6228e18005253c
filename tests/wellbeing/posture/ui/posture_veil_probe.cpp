// Raises the posture veil on a real X server and reports what another client sees: the veil's panels with
// their frames, whether each is mapped, and whether a click where they lie reaches the window beneath.
// posture_veil_x11_test.cpp runs it under an Xvfb of its own, with or without a compositing manager.

#include "platform/qt/qt_run_loop.h"
#include "platform/run_loop.h"
#include "wellbeing/posture/ui/posture_veil.h"

#include <QApplication>
#include <QElapsedTimer>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:libdbus-1\n"; }

using namespace morvane;

namespace {

// Runs Qt's events and the run loop's due timers (the fades step on them) for up to `ms`.
void postureProbeSpin(int ms, const std::function<bool()>& done = {}) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms && !(done && done())) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        RunLoop::main().runPending();
    }
}

bool postureProbeMapped(xcb_connection_t* c, xcb_window_t w) {
    auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    const bool mapped = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    return mapped;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    attachRunLoopToQt(RunLoop::main());

    // Another application's window under the veil, listening for presses.
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    xcb_window_t beneath = xcb_generate_id(other);
    const std::uint32_t events = XCB_EVENT_MASK_BUTTON_PRESS;
    xcb_create_window(other, XCB_COPY_FROM_PARENT, beneath, root, 100, 100, 300, 300, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    xcb_map_window(other, beneath);
    xcb_flush(other);

    DesktopPostureVeil veil;
    veil.set(0.8, "You're sinking into the chair.");
    postureProbeSpin(1500);

    std::printf("compositing=%d\n", ui::Window::isCompositingAvailable() ? 1 : 0);
    std::printf("screens=%zu\n", ui::Window::screens().size());
    std::printf("panels=%zu\n", veil.panels().size());
    for (std::size_t i = 0; i < veil.panels().size(); ++i) {
        const auto& panel = veil.panels()[i];
        const ui::Rect f = panel->frame();
        std::printf("panel%zu=%d,%d,%d,%d alpha=%.2f\n", i, int(f.x), int(f.y), int(f.width), int(f.height), panel->alpha());
    }
    // The panels' X windows, as another client sees them: mapped ones above the window beneath.
    int mapped = 0;
    auto* tree = xcb_query_tree_reply(other, xcb_query_tree(other, root), nullptr);
    if (tree) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
            if (children[i] != beneath && postureProbeMapped(other, children[i])) ++mapped;
        std::free(tree);
    }
    std::printf("mappedAbove=%d\n", mapped);

    // A click through the veil onto the window beneath.
    xcb_test_fake_input(other, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, 200, 200, 0);
    xcb_test_fake_input(other, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(other, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(other);
    bool pressed = false;
    postureProbeSpin(1500, [&] {
        while (xcb_generic_event_t* e = xcb_poll_for_event(other)) {
            if ((e->response_type & 0x7f) == XCB_BUTTON_PRESS) pressed = true;
            std::free(e);
        }
        return pressed;
    });
    std::printf("clickBeneath=%d\n", pressed ? 1 : 0);

    veil.set(0, "");
    postureProbeSpin(1000);
    int stillShown = 0;
    for (const auto& panel : veil.panels()) {
        stillShown += panel->isVisible();
    }
    std::printf("shownAfterOff=%d\n", stillShown);
    std::fflush(stdout);
    xcb_disconnect(other);
    return 0;
}
