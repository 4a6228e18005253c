// The morvane executable: makes sure it is the user's only instance, makes the application object and runs
// the event loop until it is quit or terminated.

#include "application.h"
#include "enforcement/site_block_engine.h"
#include "platform/bundle.h"
#include "platform/calendar.h"
#include "platform/log_quoted.h"
#include "platform/logger.h"
#include "platform/login_world.h"
#include "platform/paths.h"
#include "platform/process_keeper.h"
#include "platform/qt/qt_run_loop.h"
#include "platform/run_loop.h"
#include "platform/single_instance.h"
#include "platform/unfinished_work.h"
#include "platform/x11/session_bus.h"
#include "platform/x11/x11_connection.h"
#include "schedule/engine/schedule_watchdog.h"
#include "shell/app_delegate.h"
#include "shell/launch_agents.h"

#include <QApplication>
#include <QSocketNotifier>

#include <malloc.h>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

// Read by LeakSanitizer in the sanitizer build, unused otherwise. Qt's own tray code, asked whether a tray host
// is there, makes a D-Bus interface for the host's watcher, whose introspected meta-object Qt never frees: it
// is lost in Qt (within QDBusMetaObject::createMetaObject) whenever a desktop runs a tray host, whatever this
// program does. The sanitizer's fast unwinder stops in QtDBus, built without frame pointers, so the report
// may name no frame outside it: such a leak is matched by the library. A leak of this program's own objects
// is still reported, its stack starting in this program's code.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:QGenericUnixTheme::createPlatformSystemTrayIcon\n"
           "leak:QDBusMetaObject::createMetaObject\n"
           "leak:libQt6DBus.so\n";
}

namespace {

int gSignalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    char c = 1;
    ssize_t ignored = ::write(gSignalPipe[1], &c, 1);
    (void)ignored;
}

// SIGTERM, SIGINT and SIGHUP (systemd ends services and sessions with SIGTERM, a closed terminal sends
// SIGHUP) end the event loop through a pipe, so that shutdown runs on the main thread. The handler is
// installed before the application starts: a signal that comes while it is still starting waits in the
// pipe and ends it as soon as the pipe is read.
bool catchTerminationSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0) return false;
    struct sigaction sa {};
    sa.sa_handler = onTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        if (sigaction(signal, &sa, nullptr) != 0) return false;
    return true;
}

// Ends the event loop whatever the windows say. quit() asks the windows to close, stops at the first that
// refuses (the main window only hides itself) and then gives up while any window still shows, such as a
// scheduled block's floating progress bar it never asked; exit() only ends the loop.
void endEventLoop() { QApplication::exit(0); }

bool isSet(const char* variable) {
    const char* v = std::getenv(variable);
    return v && *v;
}

}  // namespace

int main(int argc, char** argv) {
    // The process holds secrets (the account's token, the OBS password, a typed password while it is
    // checked): no core dump is written of it, and other processes of the user can neither attach to it
    // nor read its memory through /proc. For good, from the start, before any secret is read.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // Days and weeks turn in the system's time zone, whatever zone the launch is given (TZ): the week of the
    // emergency pass, a mission's day and hours. Before anything reads a calendar, or asks for a local time
    // through the C library, which would wait on a FIFO TZ names.
    const auto zoneVariableDropped = morvane::Calendar::dropZoneVariableThatCannotBeRead();
    morvane::Calendar::followHostTimeZone();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    bool scheduledLaunch = false;
    // An address given by the desktop (a sign-in redirect through the launcher entry's scheme) or with
    // --open-url goes to the running instance.
    std::string openURL;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--open-url" && i + 1 < arguments.size()) openURL = arguments[i + 1];
        else if (arguments[i].find(":/") != std::string::npos && !arguments[i].starts_with("-")) openURL = arguments[i];
    }
    for (auto& arg : arguments) {
        if (arg == "--version") {
            auto& bundle = morvane::Bundle::main();
            std::printf("Morvane %s (%s)\n", bundle.version().c_str(), bundle.build().c_str());
            return 0;
        }
        // The schedule service's condition: answered from the stored plan, with no toolkit and no display.
        if (arg == "--schedule-watchdog") return morvane::ScheduleWatchdog::run();
        // The guardian's check: Morvane known by its instance lock, let go on when stopped, started when gone.
        if (arg == "--guardian") return morvane::GuardianAgent::check();
        if (arg == "--scheduled-launch") scheduledLaunch = true;
    }
    // A launch in the background (a scheduled one, or one the guardian makes) only makes sure Morvane runs:
    // it never takes the focus, nor asks a running Morvane to show itself.
    const bool inBackground = morvane::AppDelegate::launchesInBackground(arguments);
    // The keeper of a running instance (its child): lets it go on whenever something stops it.
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == morvane::ProcessKeeper::argument)
            return morvane::ProcessKeeper::run(std::atoi(arguments[i + 1].c_str()),
                                               i + 2 < arguments.size() && arguments[i + 2] == morvane::ProcessKeeper::relaunchArgument);
    // While a promise is held its Morvane runs in the world recorded for it: a launch with other folders, no
    // display, another platform or anything else in its environment (a library preloaded, a time zone, a
    // variable of Morvane's own) starts itself again in that world before it does anything else. A private
    // home (MORVANE_HOME) keeps its own world: it never holds the real home's instance.
    if (!isSet("MORVANE_HOME")) {
        if (auto world = morvane::LoginWorld::worldToRunIn(morvane::LoginWorld::processEntries(), morvane::LoginWorld::readRecord())) {
            morvane::logProcessLine("Morvane starts again in the world its promise is kept in.");
            std::vector<char*> environment;
            for (auto& entry : *world) environment.push_back(entry.data());
            environment.push_back(nullptr);
            std::fflush(nullptr);
            // By its path, so that it keeps its name among the processes; the running file itself when that
            // path no longer leads to it.
            const std::string self = morvane::Paths::executable().string();
            std::error_code ec;
            if (!self.empty() && std::filesystem::exists(self, ec)) ::execve(self.c_str(), argv, environment.data());
            ::execve("/proc/self/exe", argv, environment.data());
            morvane::logProcessLine("Morvane could not start again in that world: " + std::string(std::strerror(errno)));
        }
    }
    morvane::LoginWorld::noteLaunch();
    if (!catchTerminationSignals()) return 1;
    std::signal(SIGPIPE, SIG_IGN);
    // Images of a window's size (the kept layers of a moving page, the orb's art) come and go with what is on
    // screen: mapped on their own, their memory goes back to the system as soon as they are freed, instead
    // of staying in the heap once the threshold has risen past their size.
    mallopt(M_MMAP_THRESHOLD, 512 * 1024);

    morvane::Logger log("com.morvane.app", "App");
    if (zoneVariableDropped) log.error(*zoneVariableDropped);
    if (isSet("TZ"))
        log.info("the time zone TZ names is not followed: days and weeks turn in the system's, " +
                 morvane::Calendar::defaultTimeZoneId());
    // One instance per user: a later launch brings the running one forward (a scheduled one only makes
    // sure it runs) and ends here. Without the instance lock nothing would keep a second copy off the same
    // preferences, so a launch that can neither take it nor find it held does not start.
    using Outcome = morvane::SingleInstance::Outcome;
    auto claim = morvane::SingleInstance::claim(morvane::Paths::instanceLock(), morvane::Paths::runtime(),
                                                !openURL.empty() ? "open-url " + openURL
                                                : inBackground ? "background" : "show");
    switch (claim.outcome) {
        case Outcome::delivered: return 0;
        case Outcome::noAnswer:
            if (!claim.problem.empty()) log.error("the running instance cannot be asked: " + claim.problem);
            morvane::logProcessLine("Morvane is already running but does not answer.");
            return 1;
        case Outcome::failed:
            log.error("cannot start: " + claim.problem);
            morvane::logProcessLine("Morvane cannot start: it could not make sure that it runs only once (" +
                                    claim.problem + ").");
            return 1;
        case Outcome::primary:
            if (!claim.problem.empty()) log.error("a later launch cannot bring this one forward: " + claim.problem);
            break;
    }

    // Without a display the services (block page, schedules) still run, on the offscreen platform; so they
    // do where the display named cannot be reached, which would otherwise end the toolkit at its start. The
    // list is set for the toolkit alone: the programs Morvane starts get the variable as it was.
    const std::optional<std::string> askedPlatforms =
        isSet("QT_QPA_PLATFORM") ? std::optional<std::string>(std::getenv("QT_QPA_PLATFORM")) : std::nullopt;
    const std::string platforms = morvane::x11::toolkitPlatforms();
    ::setenv("QT_QPA_PLATFORM", platforms.c_str(), 1);

    // Qt asks for the session bus as the first window shows; without one it would start a bus of its own
    // and wait for it.
    morvane::x11::settleSessionBus();

    QApplication app(argc, argv);
    app.setApplicationName("Morvane");
    if (askedPlatforms) ::setenv("QT_QPA_PLATFORM", askedPlatforms->c_str(), 1);
    else ::unsetenv("QT_QPA_PLATFORM");
    if (QGuiApplication::platformName() == "offscreen" && (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY")))
        log.error("Morvane shows no window, tray item, HUD or gate: it runs offscreen, as " +
                  (platforms == "offscreen" ? std::string("QT_QPA_PLATFORM asks")
                   : askedPlatforms         ? "no platform QT_QPA_PLATFORM asks for (\"" +
                                                  morvane::logQuoted(*askedPlatforms) + "\") could start"
                   : isSet("DISPLAY") ? "the display \"" + morvane::logQuoted(std::getenv("DISPLAY")) + "\" cannot be reached"
                                      : std::string("no display it can use is set")) +
                  "; its services go on");
    // A part that cannot see the windows is said where a user looks for why something is not judged.
    if (auto unseen = morvane::SiteBlockEngine::windowsUnseenNote()) log.error(morvane::logQuoted(*unseen));
    app.setQuitOnLastWindowClosed(false);  // a tray resident: closing the window only hides it

    // A termination read before the event loop runs (starting may turn a nested loop) is kept, and the
    // loop then does not start at all: exit() outside the loop is lost.
    bool terminated = false;
    QSocketNotifier notifier(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char c;
        ssize_t ignored = ::read(gSignalPipe[0], &c, 1);
        (void)ignored;
        terminated = true;
        endEventLoop();
    });

    auto& loop = morvane::RunLoop::main();
    morvane::attachRunLoopToQt(loop);

    log.info(scheduledLaunch ? "started for a scheduled mission" : inBackground ? "started again by its guardian" : "started");
    morvane::Application application(arguments, std::move(claim.instance));

    int code = terminated ? 0 : QApplication::exec();
    application.shutDown();
    log.info("stopped");
    // Work the shutdown left running (an image the face reader is still reading) would go on under the
    // static destructors: the process ends without them, everything of its own already saved.
    if (morvane::UnfinishedWork::any()) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
