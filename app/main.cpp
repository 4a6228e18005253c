// The morvane executable: makes the application object and runs the event loop until it is quit.

#include "application.h"
#include "platform/bundle.h"
#include "platform/logger.h"
#include "platform/qt/qt_run_loop.h"
#include "platform/run_loop.h"

#include <QApplication>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int gSignalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    char c = 1;
    ssize_t ignored = ::write(gSignalPipe[1], &c, 1);
    (void)ignored;
}

bool hasDisplay() {
    auto set = [](const char* v) { return v && *v; };
    return set(std::getenv("DISPLAY")) || set(std::getenv("WAYLAND_DISPLAY"));
}

}  // namespace

int main(int argc, char** argv) {
    bool scheduledLaunch = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--version") {
            auto& bundle = morvane::Bundle::main();
            std::printf("Morvane %s (%s)\n", bundle.version().c_str(), bundle.build().c_str());
            return 0;
        }
        if (arg == "--scheduled-launch") scheduledLaunch = true;
    }

    // Without a display the services (block page, schedules) still run, on the offscreen platform.
    if (!hasDisplay() && !std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::signal(SIGPIPE, SIG_IGN);

    QApplication app(argc, argv);
    app.setApplicationName("Morvane");
    app.setQuitOnLastWindowClosed(false);  // a menu-bar resident: closing the window only hides it

    // SIGTERM and SIGINT end the event loop through a pipe, so that shutdown runs on the main thread.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0) return 1;
    QSocketNotifier notifier(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char c;
        ssize_t ignored = ::read(gSignalPipe[0], &c, 1);
        (void)ignored;
        QApplication::quit();
    });
    struct sigaction sa {};
    sa.sa_handler = onTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    auto& loop = morvane::RunLoop::main();
    morvane::attachRunLoopToQt(loop);

    morvane::Logger log("com.morvane.app", "App");
    log.info(scheduledLaunch ? "started for a scheduled mission" : "started");
    morvane::Application application(scheduledLaunch);

    int code = QApplication::exec();
    application.shutDown();
    log.info("stopped");
    return code;
}
