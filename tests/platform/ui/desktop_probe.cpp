// Shows windows and desktop services on the X server named by DISPLAY and reports what another X client
// reads back from the server, one "key=value" per line. Run by desktop_x11_test.cpp under its own Xvfb
// (and, for the tray and accessibility, on a session bus of the test's own). The first argument names what
// to show: "windows", "covered", "clicks", "inputs", "tray", "page", "destroyed" or "unseen".

#include "platform/qt/qt_run_loop.h"
#include "platform/run_loop.h"
#include "platform/ui/controls.h"
#include "platform/ui/menu.h"
#include "platform/ui/private/qt_menu.h"
#include "platform/ui/mouse_monitor.h"
#include "platform/ui/status_item.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"
#include "platform/x11/x11_probe_waits.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QWidget>
#include <QSocketNotifier>

#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:libdbus-1\n"; }

using namespace morvane;
using namespace morvane::ui;

namespace {

void spin(int ms, const std::function<bool()>& done = {}) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms && !(done && done())) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Another client of the X server: what any program (a window manager, xprop) would read.
class Reader {
public:
    Reader() : c_(xcb_connect(nullptr, nullptr)) { root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root; }
    ~Reader() { xcb_disconnect(c_); }
    xcb_connection_t* c() { return c_; }
    xcb_window_t root() const { return root_; }

    xcb_atom_t atom(const char* name) {
        auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
    }
    std::string atomName(xcb_atom_t a) {
        auto* r = xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, a), nullptr);
        std::string s = r ? std::string(xcb_get_atom_name_name(r), std::size_t(xcb_get_atom_name_name_length(r))) : "";
        std::free(r);
        return s;
    }
    std::vector<std::uint32_t> values(xcb_window_t w, const char* property) {
        auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, atom(property), XCB_ATOM_ANY, 0, 256), nullptr);
        std::vector<std::uint32_t> out;
        if (r && r->format == 32) {
            auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
            out.assign(v, v + xcb_get_property_value_length(r) / 4);
        }
        std::free(r);
        return out;
    }
    bool hasProperty(xcb_window_t w, const char* property) {
        auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, atom(property), XCB_ATOM_ANY, 0, 1), nullptr);
        bool has = r && r->type != XCB_ATOM_NONE;
        std::free(r);
        return has;
    }
    std::string atomNames(xcb_window_t w, const char* property) {
        std::string out;
        for (auto a : values(w, property)) out += (out.empty() ? "" : ",") + atomName(a);
        return out;
    }
    std::vector<xcb_window_t> stacking() {
        auto* r = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
        std::vector<xcb_window_t> out;
        if (r) out.assign(xcb_query_tree_children(r), xcb_query_tree_children(r) + xcb_query_tree_children_length(r));
        std::free(r);
        return out;
    }
    int inputRectangles(xcb_window_t w) {
        auto* r = xcb_shape_get_rectangles_reply(c_, xcb_shape_get_rectangles(c_, w, XCB_SHAPE_SK_INPUT), nullptr);
        int n = r ? xcb_shape_get_rectangles_rectangles_length(r) : -1;
        std::free(r);
        return n;
    }
    xcb_window_t focus() {
        auto* r = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
        xcb_window_t f = r ? r->focus : xcb_window_t(XCB_WINDOW_NONE);
        std::free(r);
        return f;
    }

private:
    xcb_connection_t* c_;
    xcb_window_t root_;
};

void windows() {
    Reader reader;
    auto make = [](int level, Rect frame, Color color) {
        auto w = std::make_unique<Window>(level == WindowLevel::normal ? WindowStyle::titled : WindowStyle::panel, frame);
        w->setLevel(level);
        w->setContent(color);
        return w;
    };
    // Shown highest level first, so that showing order alone would stack them upside down.
    auto saver = make(WindowLevel::screenSaver, {0, 0, 100, 100}, Color::hex(0x111111));
    auto status = make(WindowLevel::status, {20, 20, 100, 100}, Color::hex(0x222222));
    auto floating = make(WindowLevel::floating, {40, 40, 100, 100}, Color::hex(0x333333));
    auto normal = make(WindowLevel::normal, {60, 60, 100, 100}, Color::hex(0x444444));
    saver->setTitle("saver"), status->setTitle("status"), floating->setTitle("floating"), normal->setTitle("normal");
    for (auto* w : {saver.get(), status.get(), floating.get(), normal.get()}) w->show();
    spin(300);
    auto second = make(WindowLevel::normal, {80, 80, 100, 100}, Color::hex(0x555555));
    second->setTitle("normal2");
    second->makeKeyAndShow();
    floating->setLevel(WindowLevel::status);  // a level change re-sorts at once
    spin(300);
    std::map<xcb_window_t, std::string> names;
    for (auto* w : {saver.get(), status.get(), floating.get(), normal.get(), second.get()})
        names[xcb_window_t(w->nativeWindowId())] = w->title();
    std::string order;
    for (auto id : reader.stacking())
        if (names.count(id)) order += (order.empty() ? "" : ",") + names[id];
    std::printf("stack=%s\n", order.c_str());

    // Collection behaviours as EWMH hints.
    Window panel(WindowStyle::panel, {300, 300, 120, 80});
    panel.setCollectionBehavior(CollectionBehavior::canJoinAllSpaces | CollectionBehavior::ignoresCycle |
                                CollectionBehavior::fullScreenAuxiliary);
    panel.setLevel(WindowLevel::floating);
    panel.setCanBecomeKey(false);
    panel.setContent(Color::hex(0x3050E0));
    xcb_window_t before = reader.focus();
    panel.show();
    spin(300);
    auto pid = xcb_window_t(panel.nativeWindowId());
    std::printf("state=%s\n", reader.atomNames(pid, "_NET_WM_STATE").c_str());
    auto desktop = reader.values(pid, "_NET_WM_DESKTOP");
    std::printf("desktop=%X\n", desktop.empty() ? 0u : desktop[0]);
    std::printf("type=%s\n", reader.atomNames(pid, "_NET_WM_WINDOW_TYPE").c_str());
    std::printf("focusKept=%d\n", reader.focus() == before && before == xcb_window_t(second->nativeWindowId()) ? 1 : 0);

    Window plain(WindowStyle::borderless, {500, 300, 80, 80});
    plain.setContent(Color::hex(0x202020));
    plain.show();
    spin(200);
    std::printf("plainState=%s\n", reader.atomNames(xcb_window_t(plain.nativeWindowId()), "_NET_WM_STATE").c_str());

    // Click-through: an empty input shape.
    Window veil(WindowStyle::borderless, {0, 400, 200, 100});
    veil.setIgnoresMouseEvents(true);
    veil.setContent(Color::hex(0x101010).opacity(0.5));
    veil.show();
    spin(200);
    std::printf("veilInput=%d\n", reader.inputRectangles(xcb_window_t(veil.nativeWindowId())));
    std::printf("plainInput=%d\n", reader.inputRectangles(xcb_window_t(plain.nativeWindowId())));

    // Blur: absent without a compositor; asked for once one offers it.
    Window glass(WindowStyle::borderless, {600, 400, 100, 100});
    glass.setBackground(Color::black(0.4));
    glass.setBlurBehind(true);
    glass.show();
    spin(200);
    std::printf("blurAvailable=%d\n", Window::isBlurBehindAvailable() ? 1 : 0);
    std::printf("blurWithout=%d\n", reader.hasProperty(xcb_window_t(glass.nativeWindowId()), "_KDE_NET_WM_BLUR_BEHIND_REGION") ? 1 : 0);
    // Play the compositor: hold the screen's compositing selection and announce the blur.
    xcb_window_t owner = xcb_generate_id(reader.c());
    xcb_create_window(reader.c(), XCB_COPY_FROM_PARENT, owner, reader.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(reader.c(), owner, reader.atom("_NET_WM_CM_S0"), XCB_CURRENT_TIME);
    xcb_change_property(reader.c(), XCB_PROP_MODE_REPLACE, reader.root(), reader.atom("_KDE_NET_WM_BLUR_BEHIND_REGION"),
                        XCB_ATOM_CARDINAL, 32, 0, nullptr);
    xcb_flush(reader.c());
    reader.focus();  // a round trip: the server has it all
    Window glass2(WindowStyle::borderless, {700, 400, 100, 100});
    glass2.setBackground(Color::black(0.4));
    glass2.setBlurBehind(true);
    glass2.show();
    spin(200);
    std::printf("blurActive=%d\n", glass2.isBlurBehindActive() ? 1 : 0);
    std::printf("blurWith=%d\n", reader.hasProperty(xcb_window_t(glass2.nativeWindowId()), "_KDE_NET_WM_BLUR_BEHIND_REGION") ? 1 : 0);
}

// A window wholly covered by another stops counting as exposed, and counts again when the other goes; one
// only partly covered stays exposed. Each state is reported once reached (or after a wait).
void covered() {
    Window mine(WindowStyle::borderless, {100, 100, 300, 200});
    mine.setContent(Color::hex(0x20C040));
    int notices = 0;
    auto sub = mine.exposureChanged().subscribe([&](bool) { ++notices; });
    mine.show();
    spin(3000, [&] { return mine.isExposed(); });
    std::printf("shown=%d\n", mine.isExposed() ? 1 : 0);
    Window part(WindowStyle::borderless, {250, 50, 400, 400});
    part.setContent(Color::hex(0x2040C0));
    part.show();
    spin(3000, [&] { return part.isExposed(); });
    spin(300, [&] { return !mine.isExposed(); });
    std::printf("partlyCovered=%d\n", mine.isExposed() ? 1 : 0);
    Window cover(WindowStyle::borderless, {0, 0, 800, 600});
    cover.setContent(Color::hex(0xC04020));
    cover.show();
    spin(3000, [&] { return !mine.isExposed(); });
    std::printf("whollyCovered=%d\n", mine.isExposed() ? 1 : 0);
    std::printf("stillVisible=%d\n", mine.isVisible() ? 1 : 0);
    cover.hide();
    spin(3000, [&] { return mine.isExposed(); });
    std::printf("uncovered=%d\n", mine.isExposed() ? 1 : 0);
    std::printf("notices=%d\n", notices);
}

// A window out of sight builds and draws nothing while what it shows changes, and shows the present state
// as it comes back: hidden, minimised (iconified by the window manager, as `xdotool windowminimize` asks),
// on another workspace, and wholly covered; one partly covered goes on drawing. Its content reads a value
// that changes; its body runs and the values its canvas drew are counted. Run under a window manager.
struct Ticker : ObservableObject {
    Published<int> value{this, 0};
};
int tickerRuns = 0;
std::vector<int> tickerDrawn;
std::uint32_t tickerRgb(int value) { return std::uint32_t((40 + 10 * value) & 0xFF) << 16 | 0x8020; }
struct TickerView {
    View body(Environment& env) const {
        ++tickerRuns;
        const int value = env.get<Ticker>().value.get();
        return Canvas([value](Painter& p, Size size) {
            tickerDrawn.push_back(value);
            p.fillRect({0, 0, size.width, size.height}, Color::hex(tickerRgb(value)));
        });
    }
};

void unseen() {
    Reader other;
    auto pump = [] { QApplication::processEvents(QEventLoop::AllEvents, 20); };
    auto waitFor = [&](const char* what, const std::function<bool()>& done) {
        const bool reached = test::waitForX11State(done, pump);
        if (!reached) std::printf("waitedInVain=%s\n", what);
        return reached;
    };
    // Everything the application would do for what happened so far: the render asked for on the run loop
    // (a post made before this one's) and the window's paint that it asks of Qt.
    auto settle = [&] {
        bool done = false;
        RunLoop::main().post([&] { done = true; });
        waitFor("the run loop's turn", [&] { return done; });
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    };
    auto clientMessage = [&](xcb_window_t window, const char* type, std::uint32_t a, std::uint32_t b = 0) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = window;
        ev.type = other.atom(type);
        ev.data.data32[0] = a;
        ev.data.data32[1] = b;
        xcb_send_event(other.c(), 0, other.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&ev));
        other.focus();  // a round trip
    };
    // The colour the X server shows near the window's left edge (left uncovered below).
    auto shown = [&](const Window& w) {
        auto* r = xcb_get_image_reply(other.c(),
                                      xcb_get_image(other.c(), XCB_IMAGE_FORMAT_Z_PIXMAP, xcb_window_t(w.nativeWindowId()),
                                                    20, std::int16_t(w.frame().height / 2), 1, 1, ~0u),
                                      nullptr);
        std::uint32_t pixel = 0;
        if (r && xcb_get_image_data_length(r) >= 4) std::memcpy(&pixel, xcb_get_image_data(r), 4);
        std::free(r);
        return pixel & 0xFFFFFF;
    };

    Ticker ticker;
    Window mine(WindowStyle::titled, {100, 100, 300, 200});
    mine.setTitle("mine");
    mine.environment().provide(ticker);
    mine.setContent(TickerView{});
    mine.makeKeyAndShow();
    waitFor("the window to show", [&] { return mine.isExposed() && !tickerDrawn.empty(); });

    // `hide` takes the window out of sight, `bring` brings it back; the value changes in between.
    auto trial = [&](const char* name, const std::function<void()>& hide, const std::function<void()>& bring) {
        hide();
        waitFor(name, [&] { return !mine.isSeen(); });
        settle();
        const int runs = tickerRuns;
        const std::size_t draws = tickerDrawn.size();
        for (int i = 0; i < 3; ++i) {
            ticker.value = ticker.value.get() + 1;
            settle();
        }
        std::printf("%sRuns=%d\n", name, tickerRuns - runs);
        std::printf("%sDraws=%d\n", name, int(tickerDrawn.size() - draws));
        bring();
        waitFor("the window back", [&] { return mine.isSeen() && mine.isExposed() && tickerDrawn.size() > draws; });
        std::printf("%sFirstFrame=%d\n", name, tickerDrawn[draws] == ticker.value.get() ? 1 : 0);
        waitFor("the present colour on screen", [&] { return shown(mine) == tickerRgb(ticker.value.get()); });
        std::printf("%sOnScreen=%d\n", name, shown(mine) == tickerRgb(ticker.value.get()) ? 1 : 0);
    };
    const xcb_window_t native = xcb_window_t(mine.nativeWindowId());
    trial("hidden", [&] { mine.hide(); }, [&] { mine.makeKeyAndShow(); });
    // WM_CHANGE_STATE with IconicState, as a taskbar or `xdotool windowminimize` asks.
    trial("minimised", [&] { clientMessage(native, "WM_CHANGE_STATE", 3); }, [&] { mine.makeKeyAndShow(); });
    // Another workspace, and back, as a pager asks.
    const auto desktops = other.values(other.root(), "_NET_NUMBER_OF_DESKTOPS");
    if (!desktops.empty() && desktops.front() > 1) {
        trial("elsewhere", [&] { clientMessage(other.root(), "_NET_CURRENT_DESKTOP", 1); },
              [&] { clientMessage(other.root(), "_NET_CURRENT_DESKTOP", 0); });
    }
    // Another window over all of it, then over a part only.
    Window cover(WindowStyle::borderless, {0, 0, 800, 600});
    cover.setContent(Color::hex(0xC04020));
    cover.setLevel(WindowLevel::floating);
    trial("covered", [&] { cover.show(); }, [&] { cover.hide(); });
    const Rect place = mine.frame();
    cover.setFrame({place.x + 150, 0, 550, place.maxY() + 100});
    cover.show();
    waitFor("the part to be covered", [&] { return cover.isExposed(); });
    settle();
    const int runs = tickerRuns;
    ticker.value = ticker.value.get() + 1;
    settle();
    waitFor("the part left to show the present colour", [&] { return shown(mine) == tickerRgb(ticker.value.get()); });
    std::printf("partlyCoveredRuns=%d\n", tickerRuns - runs);
    std::printf("partlyCoveredOnScreen=%d\n", shown(mine) == tickerRgb(ticker.value.get()) ? 1 : 0);
    // At rest nothing is built again.
    settle();
    const int rest = tickerRuns;
    settle();
    std::printf("runsAtRest=%d\n", tickerRuns - rest);
}

void clicks() {
    Reader other;
    // Another application's window, and one of ours.
    xcb_window_t foreign = xcb_generate_id(other.c());
    xcb_create_window(other.c(), XCB_COPY_FROM_PARENT, foreign, other.root(), 400, 400, 200, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(other.c(), foreign);
    xcb_flush(other.c());
    Window mine(WindowStyle::borderless, {0, 0, 200, 200});
    mine.setContent(Color::hex(0x20C040));
    mine.show();
    std::vector<std::string> global, local;
    auto g = MouseMonitor::addGlobalMouseDownMonitor([&](MouseButton b, Point p) {
        global.push_back(std::string(b == MouseButton::left ? "left" : b == MouseButton::right ? "right" : "other") + "@" +
                         std::to_string(int(p.x)) + "," + std::to_string(int(p.y)));
    });
    auto l = MouseMonitor::addLocalMouseDownMonitor([&](MouseButton, Point, Window* w) { local.push_back(w == &mine ? "mine" : "?"); });
    std::printf("available=%d\n", MouseMonitor::isGlobalMonitoringAvailable() ? 1 : 0);
    spin(300, [&] { return mine.isExposed(); });
    auto click = [&](int x, int y, int button) {
        xcb_test_fake_input(other.c(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, other.root(), std::int16_t(x), std::int16_t(y), 0);
        xcb_test_fake_input(other.c(), XCB_BUTTON_PRESS, std::uint8_t(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(other.c(), XCB_BUTTON_RELEASE, std::uint8_t(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(other.c());
        other.focus();
    };
    click(450, 450, 1);  // on the other application's window
    spin(1000, [&] { return !global.empty(); });
    click(100, 100, 1);  // on ours
    spin(1000, [&] { return !local.empty(); });
    click(900, 700, 3);  // on the desktop
    click(900, 700, 4);  // a wheel step is no press
    spin(1000, [&] { return global.size() >= 2; });
    spin(200);
    std::string gs, ls;
    for (auto& s : global) gs += (gs.empty() ? "" : ";") + s;
    for (auto& s : local) ls += (ls.empty() ? "" : ";") + s;
    std::printf("global=%s\n", gs.c_str());
    std::printf("local=%s\n", ls.c_str());
}

// The desktop's input recorded by kind: a wheel step, a press and a key press from another client, each
// reported as the kinds recorded so far ("scroll,press,key" order); nothing before recording starts, and
// nothing left once it stops.
void inputs() {
    Reader other;
    auto recorded = [] {
        std::string out;
        const std::pair<MouseMonitor::GlobalInput, const char*> kinds[] = {
            {MouseMonitor::GlobalInput::scroll, "scroll"}, {MouseMonitor::GlobalInput::press, "press"}, {MouseMonitor::GlobalInput::key, "key"}};
        for (auto [kind, name] : kinds)
            if (MouseMonitor::lastGlobalInput(kind)) out += (out.empty() ? "" : ",") + std::string(name);
        return out.empty() ? std::string("none") : out;
    };
    auto send = [&](std::uint8_t press, std::uint8_t release, std::uint8_t detail) {
        xcb_test_fake_input(other.c(), press, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(other.c(), release, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(other.c());
    };
    auto step = [&](const char* name, auto&& action) {
        const std::string before = recorded();
        action();
        spin(1000, [&] { return recorded() != before; });
        spin(100);
        std::printf("%s=%s\n", name, recorded().c_str());
    };
    step("unrecorded", [&] { send(XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE, 5); });
    MouseMonitor::setGlobalInputRecording(true);
    spin(200);
    step("wheel", [&] { send(XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE, 5); });
    step("click", [&] { send(XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE, 1); });
    step("key", [&] { send(XCB_KEY_PRESS, XCB_KEY_RELEASE, 38); });
    MouseMonitor::setGlobalInputRecording(false);
    std::printf("stopped=%s\n", recorded().c_str());
}

// Reads lines from standard input and runs `step` for each, until it closes.
void onInput(const std::function<void(const std::string&)>& step, bool& done) {
    auto* n = new QSocketNotifier(0, QSocketNotifier::Read);
    QObject::connect(n, &QSocketNotifier::activated, n, [step, &done, n] {
        char buf[256];
        ssize_t got = ::read(0, buf, sizeof buf - 1);
        if (got <= 0) {
            done = true;
            n->setEnabled(false);
            return;
        }
        std::string text(buf, std::size_t(got));
        std::size_t start = 0;
        for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) step(text.substr(start, nl - start));
    });
}

void tray() {
    StatusItem item;
    item.setImage(ZStack({Circle().stroke(Color::black(0.4), 1.3).frame(12.8, 12.8),
                          Circle().fill(Color::black()).frame(4.8, 4.8).offset(6.4, 0)}));
    item.setToolTip("Morvane");
    bool quit = false;
    item.setMenu(Menu().add("Open Morvane", [] {}).addSeparator().add("Quit", [&] { quit = true; }, {"q"}));
    item.show();
    std::printf("available=%d\n", item.isAvailable() ? 1 : 0);
    std::fflush(stdout);
    bool done = false;
    auto running = [](const std::string& time, bool posture) {
        return Menu().add("⚡ Running · " + time).addSeparator().add("Show Window", [] {}).addChecked("Posture Guard camera", posture, [] {});
    };
    onInput([&](const std::string& line) {
        if (line == "rebuild") item.setMenu(running("24:59", true));
        if (line == "tick") item.setMenu(running("24:58", false));  // the same shape, updated in place
    }, done);
    spin(20000, [&] { return done || quit; });
}

// A page of controls as the application builds them; "tab" on standard input presses Tab in the window.
void page() {
    Window w(WindowStyle::titled, {50, 50, 420, 520});
    w.setTitle("Morvane page");
    struct Page {
        View body(Environment& env) const {
            auto on = env.state<bool>("on", true);
            auto name = env.state<std::string>("name", "Deep work");
            auto minutes = env.state<int>("minutes", 25);
            auto mode = env.state<int>("mode", 0);
            auto step = [minutes](AccessibilityAdjustment a) {
                minutes.set(*minutes + (a == AccessibilityAdjustment::increment ? 1 : -1));
            };
            auto option = [mode](int i, const char* title) {
                return Button([mode, i] { mode.set(i); }, Text(title))
                    .accessibilityRole(AccessibilityRole::radioButton)
                    .accessibilitySelected(*mode == i);
            };
            return VStack({
                Text("Habit"),
                Image::system("scope"),
                Text("12").accessibilityLabel("Sessions today").accessibilityValue("12 of 24"),
                TextField("Preset name", name.binding()),
                Toggle(on.binding()).accessibilityLabel("Sounds").accessibilityHint("Plays a chime"),
                HStack({Button([] {}, Text("-")), Text(std::to_string(*minutes)), Button([] {}, Text("+"))})
                    .accessibilityValue(std::to_string(*minutes) + " min")
                    .accessibilityAdjustableAction(step)
                    .accessibilityLabel("Focus"),
                HStack({option(0, "Pomodoro"), option(1, "Stopwatch")})
                    .accessibilityElement(AccessibilityChildren::contain)
                    .accessibilityLabel("Timer mode"),
                Button("Start focus", [] {}),
                Button("Used this week", [] {}).disabled(),
                Text("hidden").accessibilityHidden(),
            });
        }
    };
    w.setContent(Page{});
    w.show();
    spin(300, [&] { return w.isExposed(); });
    std::printf("shown=1\n");
    std::fflush(stdout);
    bool done = false;
    onInput([&w](const std::string& line) {
        if (line != "tab") return;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        if (QWidget* widget = detail::windowWidget(w)) QApplication::sendEvent(widget, &press);
        std::printf("tabbed=1\n");
        std::fflush(stdout);
    }, done);
    spin(20000, [&] { return done; });
}


// Windows of ours destroyed by another client, as `xdotool windowclose` does, then unmapped by it
// (`xdotool windowunmap`): one the application holds up (a floating panel on every workspace, as the HUD)
// comes back at once; one above the window manager that held the keyboard (as the gate) comes back and can
// take the keyboard again, its lost grab known; a closable one (as the main window, whose close hides it)
// takes a destroy as its close and shows again when asked, as it does once unmapped; one destroyed while
// hidden shows when next shown. Run with a window manager or without one.
void destroyed() {
    Reader other;
    const bool managed = test::windowManagerRuns(other.c(), other.root());
    auto viewable = [&](const Window& w) {
        return w.nativeWindowId() != 0 && test::isViewable(other.c(), xcb_window_t(w.nativeWindowId()));
    };
    auto pump = [] { QApplication::processEvents(QEventLoop::AllEvents, 20); };
    auto waitFor = [&](const char* what, const std::function<bool()>& done) {
        const bool reached = test::waitForX11State(done, pump);
        if (!reached) std::printf("waitedInVain=%s\n", what);
        return reached;
    };
    auto destroy = [&](const Window& w) {
        xcb_destroy_window(other.c(), xcb_window_t(w.nativeWindowId()));
        other.focus();  // a round trip: the server has done it
    };
    auto otherCanGrab = [&] {
        auto* r = xcb_grab_keyboard_reply(other.c(), xcb_grab_keyboard(other.c(), 0, other.root(), XCB_CURRENT_TIME,
                                                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
        const bool grabbed = r && r->status == XCB_GRAB_STATUS_SUCCESS;
        std::free(r);
        if (grabbed) xcb_ungrab_keyboard(other.c(), XCB_CURRENT_TIME), other.focus();
        return grabbed;
    };

    Window held(WindowStyle::panel, {40, 40, 200, 60});
    held.setLevel(WindowLevel::floating);
    held.setCollectionBehavior(CollectionBehavior::canJoinAllSpaces | CollectionBehavior::stationary);
    held.setCanBecomeKey(false);
    held.setContent(Color::hex(0x3050E0));
    Window keyed(WindowStyle::borderless, {300, 40, 200, 100});
    keyed.setLevel(WindowLevel::screenSaver);
    keyed.setContent(Color::hex(0x20C040));
    Window closable(WindowStyle::titled, {40, 300, 300, 200});
    closable.setContent(Color::hex(0xC04020));
    int closes = 0;
    closable.setShouldClose([&] {
        ++closes;
        closable.hide();
        return false;
    });
    Window hidden(WindowStyle::panel, {400, 300, 100, 100});
    hidden.setContent(Color::hex(0x808080));

    closable.show();
    hidden.show();
    held.show();
    keyed.makeKeyAndShow();
    waitFor("the windows to show", [&] {
        return viewable(held) && viewable(keyed) && viewable(closable) && viewable(hidden) && keyed.isExposed();
    });
    std::printf("grabbed=%d\n", keyed.grabKeyboard() ? 1 : 0);
    hidden.hide();
    waitFor("the hidden window to go", [&] { return !viewable(hidden); });

    const auto heldBefore = held.nativeWindowId(), keyedBefore = keyed.nativeWindowId(),
               closableBefore = closable.nativeWindowId(), hiddenBefore = hidden.nativeWindowId();
    for (const Window* w : {&held, &keyed, &closable, &hidden}) destroy(*w);
    waitFor("the held windows to come back", [&] {
        return held.nativeWindowId() != heldBefore && viewable(held) && keyed.nativeWindowId() != keyedBefore &&
               viewable(keyed) && keyed.isExposed();
    });
    std::printf("heldBack=%d\n", viewable(held) && held.nativeWindowId() != heldBefore ? 1 : 0);
    std::printf("keyedBack=%d\n", viewable(keyed) ? 1 : 0);
    // Without a window manager nobody else hands the focus out: it is the window's again.
    if (!managed) {
        waitFor("the keyed window to have the focus", [&] { return other.focus() == xcb_window_t(keyed.nativeWindowId()); });
        std::printf("keyedHasFocus=%d\n", other.focus() == xcb_window_t(keyed.nativeWindowId()) ? 1 : 0);
    }
    std::printf("keyedGrabLost=%d\n", keyed.hasKeyboardGrab() ? 0 : 1);
    std::printf("keyedGrabsAgain=%d\n", keyed.grabKeyboard() && !otherCanGrab() ? 1 : 0);
    // The closable one took it as its close: hidden, its process alive; shown again when asked.
    waitFor("the close to reach the closable window", [&] { return closes > 0; });
    std::printf("closes=%d\n", closes);
    std::printf("closableShown=%d\n", closable.isVisible() ? 1 : 0);
    closable.makeKeyAndShow();
    hidden.show();
    waitFor("the closable and hidden windows to show again", [&] {
        return viewable(closable) && viewable(hidden) && closable.nativeWindowId() != closableBefore &&
               hidden.nativeWindowId() != hiddenBefore && closable.isExposed();
    });
    std::printf("closableBack=%d\n", viewable(closable) && closable.nativeWindowId() != closableBefore ? 1 : 0);
    std::printf("hiddenBack=%d\n", viewable(hidden) && hidden.nativeWindowId() != hiddenBefore ? 1 : 0);
    std::printf("closableExposed=%d\n", closable.isExposed() ? 1 : 0);

    // Unmapped: the held ones are mapped again at once, the keyed one ready to grab the keyboard again; the
    // closable one is mapped by its next show.
    for (const Window* w : {&held, &keyed, &closable}) xcb_unmap_window(other.c(), xcb_window_t(w->nativeWindowId()));
    other.focus();
    waitFor("the held windows to be mapped again", [&] { return viewable(held) && viewable(keyed) && keyed.isExposed(); });
    std::printf("heldMapped=%d\n", viewable(held) ? 1 : 0);
    std::printf("keyedMapped=%d\n", viewable(keyed) ? 1 : 0);
    std::printf("keyedGrabsAfterUnmap=%d\n", !keyed.hasKeyboardGrab() && keyed.grabKeyboard() && !otherCanGrab() ? 1 : 0);
    std::printf("closableMapped=%d\n", viewable(closable) ? 1 : 0);
    closable.makeKeyAndShow();
    waitFor("the closable window to show again", [&] { return viewable(closable); });
    std::printf("closableShownAgain=%d\n", viewable(closable) ? 1 : 0);

    // Put inside a small window of the other client's (`xdotool windowreparent`): the one above the window
    // manager is back on the root window.
    xcb_window_t box = xcb_generate_id(other.c());
    xcb_create_window(other.c(), XCB_COPY_FROM_PARENT, box, other.root(), 900, 600, 50, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const std::uint32_t overrideRedirect = 1;
    xcb_change_window_attributes(other.c(), box, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
    xcb_map_window(other.c(), box);
    xcb_reparent_window(other.c(), xcb_window_t(keyed.nativeWindowId()), box, 0, 0);
    other.focus();
    auto parentOf = [&](const Window& w) {
        auto* r = xcb_query_tree_reply(other.c(), xcb_query_tree(other.c(), xcb_window_t(w.nativeWindowId())), nullptr);
        const xcb_window_t parent = r ? r->parent : xcb_window_t(XCB_WINDOW_NONE);
        std::free(r);
        return parent;
    };
    waitFor("the keyed window to be back on the root window", [&] { return parentOf(keyed) == other.root() && viewable(keyed); });
    std::printf("keyedOnRoot=%d\n", parentOf(keyed) == other.root() ? 1 : 0);

    // Handed to the window manager (`xdotool set_window --overrideredirect 0`, then `windowunmap` and
    // `windowmap`, from a client that does it faster than xdotool does): the window above the manager takes
    // its attribute back, out of any frame the manager gave it, and shows.
    auto bypasses = [&](const Window& w) {
        auto* r = xcb_get_window_attributes_reply(
            other.c(), xcb_get_window_attributes(other.c(), xcb_window_t(w.nativeWindowId())), nullptr);
        const bool on = r && r->override_redirect;
        std::free(r);
        return on;
    };
    const xcb_window_t keyedNow = xcb_window_t(keyed.nativeWindowId());
    const std::uint32_t managedByWM = 0;
    xcb_change_window_attributes(other.c(), keyedNow, XCB_CW_OVERRIDE_REDIRECT, &managedByWM);
    xcb_unmap_window(other.c(), keyedNow);
    xcb_map_window(other.c(), keyedNow);
    other.focus();
    auto aboveTheManager = [&] { return bypasses(keyed) && parentOf(keyed) == other.root() && viewable(keyed); };
    const bool back = waitFor("the keyed window to be above the window manager again", aboveTheManager);
    // A loaded manager may still frame the window for the map it read before the window took its attribute
    // back: the window leaves the frame again, so what counts is where it settles.
    pump();
    std::printf("keyedBypassesAgain=%d\n", back && waitFor("the keyed window to stay above the manager", aboveTheManager) ? 1 : 0);

    // Its "above" state taken away through the window manager (`wmctrl -b remove,above`): the panel the
    // application holds up asks for it again. Told by the manager's own changes of the state list.
    if (managed) {
        const xcb_window_t heldNow = xcb_window_t(held.nativeWindowId());
        const xcb_atom_t netState = other.atom("_NET_WM_STATE"), above = other.atom("_NET_WM_STATE_ABOVE");
        auto hasAbove = [&] {
            auto list = other.values(heldNow, "_NET_WM_STATE");
            return std::find(list.begin(), list.end(), above) != list.end();
        };
        waitFor("the panel to be above", hasAbove);
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(other.c(), heldNow, XCB_CW_EVENT_MASK, &mask);
        other.focus();
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = heldNow;
        ev.type = netState;
        ev.data.data32[0] = 0;  // remove
        ev.data.data32[1] = above;
        ev.data.data32[3] = 2;  // a pager's request, as wmctrl sends it
        xcb_send_event(other.c(), 0, other.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&ev));
        other.focus();
        int changes = 0;
        waitFor("the panel to be above again", [&] {
            while (xcb_generic_event_t* e = xcb_poll_for_event(other.c())) {
                if ((e->response_type & 0x7F) == XCB_PROPERTY_NOTIFY &&
                    reinterpret_cast<xcb_property_notify_event_t*>(e)->atom == netState)
                    ++changes;
                std::free(e);
            }
            return changes >= 2 && hasAbove();
        });
        std::printf("heldAboveAgain=%d\n", changes >= 2 && hasAbove() ? 1 : 0);
        // Openbox keeps "sticky" off the list, and answers every request by writing the list again: asked
        // once for each list it writes, the panel lets it be. Over a stretch at rest the list stays still
        // (a panel asking at every answer changes it thousands of times a second).
        // How often the state list changed over `ms`.
        auto stateChangesOver = [&](int ms) {
            int seen = 0;
            spin(ms, [&] {
                while (xcb_generic_event_t* e = xcb_poll_for_event(other.c())) {
                    if ((e->response_type & 0x7F) == XCB_PROPERTY_NOTIFY &&
                        reinterpret_cast<xcb_property_notify_event_t*>(e)->atom == netState)
                        ++seen;
                    std::free(e);
                }
                return false;
            });
            return seen;
        };
        waitFor("the panel's state list to settle", [&] { return stateChangesOver(300) == 0; });
        std::printf("stateChangesAtRest=%d\n", stateChangesOver(2000));
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    attachRunLoopToQt(RunLoop::main());
    std::string mode = argc > 1 ? argv[1] : "windows";
    if (mode == "windows") windows();
    else if (mode == "clicks") clicks();
    else if (mode == "covered") covered();
    else if (mode == "inputs") inputs();
    else if (mode == "tray") tray();
    else if (mode == "page") page();
    else if (mode == "destroyed") destroyed();
    else if (mode == "unseen") unseen();
    std::fflush(stdout);
    return 0;
}
