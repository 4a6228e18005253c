// Shows windows on the X server named by DISPLAY and reports what the server shows, one "key=value" per
// line. Run by window_test.cpp under its own Xvfb.

#include "platform/qt/qt_run_loop.h"
#include "platform/run_loop.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

// Fontconfig and D-Bus keep their caches until the process ends; under LeakSanitizer they are not our leaks.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:libdbus-1\n"; }


using namespace morvane;
using namespace morvane::ui;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    attachRunLoopToQt(RunLoop::main());

    int taps = 0;
    Window window(WindowStyle::borderless, {40, 30, 200, 120});
    window.setTitle("Morvane probe");
    window.setLevel(WindowLevel::screenSaver);
    window.setBackground(Color::black());
    window.setContent(ZStack({Color::hex(0x20C040), Text("Probe").font(Font::system(18, Weight::semibold))})
                          .onTap([&] { ++taps; }));
    // Latches: one true from the signal is enough, and a later loss of exposure does not clear it.
    // It is printed apart from isExposed(), so the signal and the state are checked separately.
    bool exposedSeen = false;
    auto sub = window.exposureChanged().subscribe([&](bool e) { exposedSeen = exposedSeen || e; });

    Window panel(WindowStyle::panel, {300, 200, 120, 60});
    panel.setLevel(WindowLevel::floating);
    panel.setCanBecomeKey(false);
    panel.setContent(Color::hex(0x3050E0));

    window.makeKeyAndShow();
    panel.show();
    QElapsedTimer t;
    t.start();
    // Waits up to five seconds for both windows. Running out of time is not an error here: the
    // facts are printed all the same, and the reader sees exposed=0 or panelExposed=0.
    while (t.elapsed() < 5000 && !(window.isExposed() && panel.isExposed())) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    // Let the first paint land on the server.
    for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);

    QScreen* screen = QGuiApplication::primaryScreen();
    // Window id 0 grabs the whole screen, so the coordinates given to hex() are screen
    // coordinates, not a window's.
    QImage shot = screen->grabWindow(0).toImage();
    auto hex = [&](int x, int y) {
        QColor c = shot.pixelColor(x, y);
        // Six hex digits and the terminator take seven bytes.
        char buf[8];
        std::snprintf(buf, sizeof buf, "%02X%02X%02X", c.red(), c.green(), c.blue());
        return std::string(buf);
    };
    Rect f = window.frame();
    std::printf("exposed=%d\n", window.isExposed() ? 1 : 0);
    std::printf("exposedSignal=%d\n", exposedSeen ? 1 : 0);
    std::printf("panelExposed=%d\n", panel.isExposed() ? 1 : 0);
    std::printf("frame=%g,%g,%g,%g\n", f.x, f.y, f.width, f.height);
    // For a frame at 40,30 this reads 45,35. The content's green there, rather than the window's
    // black background, shows that the content was painted.
    std::printf("corner=%s\n", hex(int(f.x) + 5, int(f.y) + 5).c_str());
    // The panel covers x 300 to 419 and y 200 to 259, clear of the first window, which ends before
    // 240,150.
    std::printf("panelPixel=%s\n", hex(310, 210).c_str());
    std::printf("screens=%zu\n", Window::screens().size());
    auto main = Window::mainScreen();
    std::printf("mainScreen=%g,%g\n", main ? main->frame.width : 0, main ? main->frame.height : 0);
    window.hide();
    panel.close();
    std::printf("hidden=%d\n", window.isVisible() ? 0 : 1);
    std::fflush(stdout);
    return 0;
}
