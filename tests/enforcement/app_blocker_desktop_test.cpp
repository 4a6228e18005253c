// The app blocker on a real desktop: the Linux workspace over real processes, desktop entries in a
// folder of the test's own and an X server of its own (Xvfb), and the workspace's defences against odd
// entries, odd /proc contents, reused process ids and other users' processes.

#include "fakes/child_process.h"
#include "fakes/test_world.h"
#include "platform/shared_instances.h"
#include "platform/x11/linux_workspace.h"
#include "platform/x11/process_control.h"
#include "platform/x11/x11_test_support.h"
#include "enforcement/app_blocker.h"
#include "platform/process_runner.h"
#include "platform/qt/keychain_secret_store.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QList>
#include <QMap>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <thread>

using namespace morvane;
using namespace morvane::test;
namespace fs = std::filesystem;

namespace {

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

const std::string kKilled = "signal " + std::to_string(SIGKILL), kTerminated = "signal " + std::to_string(SIGTERM);

RunningApplication processRecord(pid_t pid) {
    RunningApplication app;
    app.processIdentifier = pid;
    app.bundleIdentifier = "test.desktop";
    if (auto facts = x11::readProcessFacts("/proc", pid)) app.processStartTime = facts->startTicks;
    return app;
}

// --- Under Xvfb, with real X clients ---

class DesktopTest : public WorldTest {
protected:
    DesktopTest() {
        bin = world.home() / "bin";
        apps = world.home() / "applications";
        fs::create_directories(bin);
        // Processes are matched to entries by their program too, so the names are unique to this test
        // process: tests running side by side would otherwise find each other's programs.
        tag = std::to_string(::getpid());
    }
    // A copy of the test application under its own name, with a desktop entry of the given id.
    std::string program(const std::string& role, const std::string& id, const std::string& extra = "") {
        fs::path file = bin / ("morvane-test-" + role + "-" + tag);
        if (!fs::exists(file)) fs::copy_file(MORVANE_DESKTOP_TEST_APP, file);
        write(apps / id, "[Desktop Entry]\nType=Application\nName=" + role + "\nExec=" + file.string() + " %U\n" + extra);
        return file.string();
    }
    x11::LinuxWorkspace& installWorkspace(const std::string& display) {
        x11::LinuxWorkspace::Settings s;
        s.applicationFolders = {apps};
        s.displayName = display;
        return SharedInstances::install<Workspace>(std::make_unique<x11::LinuxWorkspace>(s));
    }
    // The test's own applications: browsers running on the machine (other tests' among them) are known by
    // their builds, whatever entries the test gives.
    std::map<std::string, ActivationPolicy> policies(Workspace& ws) const {
        std::map<std::string, ActivationPolicy> out;
        for (auto& a : ws.runningApplications())
            if (a.executableURL.string().starts_with(world.home().string())) out[*a.bundleIdentifier] = a.activationPolicy;
        return out;
    }
    // Whether the test's application `id` runs and shows a window. Not policies(ws)[id]: a program not listed yet
    // (still starting, not yet running what its entry names) would read there as the first policy, regular.
    bool shows(Workspace& ws, const std::string& id) const {
        const auto now = policies(ws);
        const auto it = now.find(id);
        return it != now.end() && it->second == ActivationPolicy::regular;
    }

    fs::path bin, apps;
    std::string tag;
};

TEST_F(DesktopTest, AnAllowlistOrderQuitsTheOutsidersAndKeepsTheAllowed) {
    XvfbServer xvfb;
    if (!xvfb.available()) GTEST_SKIP() << "Xvfb is not available";
    const std::string d = xvfb.display();
    Child editor({program("editor", "editor.desktop")}, d);
    Child handler({program("handler", "handler.desktop", "NoDisplay=true\n")}, d);
    Child tray({program("tray", "tray.desktop"), "--no-window"}, d);
    Child game({program("game", "game.desktop")}, d);
    // Outsiders whose windows claim to be no application's: one the window manager never sees, one typed
    // as a tool window.
    Child floating({program("floating", "floating.desktop"), "--override-redirect"}, d);
    Child utility({program("utility", "utility.desktop"), "--type", "UTILITY"}, d);
    // Browsers: one quits when asked, one ignores the request but closes with its window, one ignores
    // everything.
    Child firefox({program("firefox", "firefox-esr.desktop")}, d);
    Child opera({program("opera", "opera.desktop"), "--ignore-term"}, d);
    Child vivaldi({program("vivaldi", "vivaldi-stable.desktop"), "--ignore-close", "--ignore-term"}, d);
    program("unused", "unused-helper.desktop", "NoDisplay=true\n");

    auto& ws = installWorkspace(d);
    const std::map<std::string, ActivationPolicy> expected = {
        {"editor.desktop", ActivationPolicy::regular},        {"handler.desktop", ActivationPolicy::regular},
        {"tray.desktop", ActivationPolicy::accessory},        {"game.desktop", ActivationPolicy::regular},
        {"floating.desktop", ActivationPolicy::regular},      {"utility.desktop", ActivationPolicy::regular},
        {"firefox-esr.desktop", ActivationPolicy::regular},   {"opera.desktop", ActivationPolicy::regular},
        {"vivaldi-stable.desktop", ActivationPolicy::regular}};
    ASSERT_TRUE(waitFor([&] { return policies(ws) == expected; }));

    // The catalogue lists the entries meant for menus, and a helper entry only while it runs with a window.
    auto& blocker = AppBlockerService::shared();
    std::vector<std::string> listed;
    for (auto& a : blocker.getInstalledApps()) listed.push_back(a.name);
    EXPECT_EQ(listed, (std::vector<std::string>{"editor", "firefox", "floating", "game", "handler", "opera", "tray",
                                                "utility", "vivaldi"}));

    blocker.startAllowlist({"editor.desktop", "handler.desktop"});
    EXPECT_TRUE(ws.isWatching());
    EXPECT_EQ(game.outcome(), kKilled);           // at once, by force
    EXPECT_EQ(floating.outcome(), kKilled);
    EXPECT_EQ(utility.outcome(), kKilled);
    EXPECT_EQ(firefox.outcome(), kTerminated);    // asked to quit as a whole
    EXPECT_TRUE(opera.running());
    world.advance(AppBlockerService::browserRetryDelay);  // asked again: now its window is closed
    EXPECT_EQ(opera.outcome(), "exit 0");
    world.advance(30);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(vivaldi.running());  // a browser is never forced
    EXPECT_TRUE(editor.running());
    EXPECT_TRUE(handler.running());
    EXPECT_TRUE(tray.running());

    // An outsider launched while the order stands is quit as soon as its window shows.
    Child again({program("game", "game.desktop")}, d);
    ASSERT_TRUE(waitFor([&] {
        world.advance(1);
        return again.ended();
    }));
    EXPECT_EQ(again.outcome(), kKilled);

    blocker.stopBlocking();
    EXPECT_FALSE(ws.isWatching());
    EXPECT_TRUE(editor.running());
}

// A window inside an allowed application's window gives what shows it no cover: made inside it (`xterm
// -into`) or moved into it (`xdotool windowreparent`), it is its own application's and judged as such, under
// a lane and under a list alike.
TEST_F(DesktopTest, AWindowInsideAnAllowedOneGivesItNoCover) {
    XvfbServer xvfb;
    if (!xvfb.available()) GTEST_SKIP() << "Xvfb is not available";
    const std::string d = xvfb.display();
    XClient client(d);
    Child editor({program("editor", "editor.desktop")}, d);
    Child browser({program("browser", "browser.desktop")}, d);
    std::optional<xcb_window_t> editorWindow, browserWindow;
    ASSERT_TRUE(waitFor([&] { return (editorWindow = client.windowOf(editor.pid())) && (browserWindow = client.windowOf(browser.pid())); }));
    const std::string into = std::to_string(*editorWindow);
    Child shell({program("shell", "shell.desktop"), "--into", into}, d);
    client.reparent(*browserWindow, *editorWindow, 30, 30);

    auto& ws = installWorkspace(d);
    ASSERT_TRUE(waitFor([&] {
        return policies(ws) == std::map<std::string, ActivationPolicy>{{"editor.desktop", ActivationPolicy::regular},
                                                                       {"browser.desktop", ActivationPolicy::regular},
                                                                       {"shell.desktop", ActivationPolicy::regular}};
    }));
    auto& blocker = AppBlockerService::shared();
    blocker.startAllowlist({"editor.desktop"});
    EXPECT_EQ(shell.outcome(), kKilled);
    EXPECT_EQ(browser.outcome(), kKilled);
    EXPECT_TRUE(editor.running());
    blocker.stopBlocking();

    Child listed({program("shell", "shell.desktop"), "--into", into}, d);
    ASSERT_TRUE(waitFor([&] { return shows(ws, "shell.desktop"); }));
    blocker.startBlocking({BlockedApp{.name = "Shell", .bundleID = "shell.desktop"}});
    EXPECT_EQ(listed.outcome(), kKilled);
    EXPECT_TRUE(editor.running());
    blocker.stopBlocking();
}

TEST_F(DesktopTest, HidingAndClosingReachOnlyTheApplicationsOwnWindows) {
    XvfbServer xvfb;
    if (!xvfb.available()) GTEST_SKIP() << "Xvfb is not available";
    const std::string d = xvfb.display();
    Child a({program("first", "first.desktop"), "--ignore-term"}, d);
    Child b({program("second", "second.desktop")}, d);
    auto& ws = installWorkspace(d);
    const std::map<std::string, ActivationPolicy> bothShown = {{"first.desktop", ActivationPolicy::regular},
                                                               {"second.desktop", ActivationPolicy::regular}};
    ASSERT_TRUE(waitFor([&] { return policies(ws) == bothShown; }));
    RunningApplication first;
    for (auto& app : ws.runningApplications())
        if (app.bundleIdentifier == "first.desktop") first = app;
    ASSERT_EQ(first.processIdentifier, a.pid());
    EXPECT_EQ(first.bundleURL, (apps / "first.desktop").lexically_normal());

    EXPECT_TRUE(ws.hide(first));  // without a window manager the request goes nowhere, but it is made
    EXPECT_TRUE(ws.terminate(first));  // SIGTERM, which it ignores
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(a.running());
    EXPECT_TRUE(ws.terminate(first));  // asked again: its window is closed
    EXPECT_EQ(a.outcome(), "exit 0");
    EXPECT_TRUE(ws.isTerminated(first));
    EXPECT_TRUE(b.running());
}

TEST_F(DesktopTest, AWindowIsTheProcessesTheServerKnowsEvenWhenItNamesAnother) {
    XvfbServer xvfb;
    if (!xvfb.available()) GTEST_SKIP() << "Xvfb is not available";
    const std::string d = xvfb.display();
    // A client in a sandbox of its own writes its process id inside that sandbox (there it is 2).
    Child sandboxed({program("notes", "notes.desktop"), "--wm-pid", "2"}, d);
    Child plain({program("editor", "editor.desktop")}, d);
    auto& ws = installWorkspace(d);
    const std::map<std::string, ActivationPolicy> bothShown = {{"notes.desktop", ActivationPolicy::regular},
                                                               {"editor.desktop", ActivationPolicy::regular}};
    ASSERT_TRUE(waitFor([&] { return policies(ws) == bothShown; }));

    AppBlockerService::shared().startAllowlist({"editor.desktop"});
    EXPECT_EQ(sandboxed.outcome(), kKilled);
    EXPECT_TRUE(plain.running());
}

// A program whose entry runs it inside a terminal (Terminal=true) is an application like any other, inside
// whichever terminal runs it: a list that names it quits it (and the terminal that runs only it ends with it);
// a lane that allows it keeps it and the terminal that shows it for as long as it runs there, and nothing
// else that terminal runs.
TEST_F(DesktopTest, AProgramInsideATerminalIsTheApplicationItsEntryNames) {
    XvfbServer xvfb;
    if (!xvfb.available()) GTEST_SKIP() << "Xvfb is not available";
    const std::string d = xvfb.display();
    // Programs with no window of their own whose entries run them in a terminal, and a terminal emulator.
    auto inTerminal = [&](const std::string& role, const std::string& id) {
        fs::path file = bin / ("morvane-test-" + role + "-" + tag);
        if (!fs::exists(file)) fs::copy_file("/bin/sleep", file);
        write(apps / id, "[Desktop Entry]\nType=Application\nName=" + role + "\nExec=" + file.string() + " %F\nTerminal=true\n");
        return file.string();
    };
    const std::string editor = inTerminal("editor", "editor.desktop"), pager = inTerminal("pager", "pager.desktop");
    const std::string terminal = program("terminal", "terminal.desktop", "Categories=System;TerminalEmulator;\n");
    auto& ws = installWorkspace(d);
    auto& blocker = AppBlockerService::shared();
    auto find = [&](const std::string& id) -> std::optional<RunningApplication> {
        for (auto& a : ws.runningApplications())
            if (a.bundleIdentifier == id && a.executableURL.string().starts_with(world.home().string())) return a;
        return std::nullopt;
    };

    {
        Child term({terminal, "--terminal", editor, "600"}, d);
        ASSERT_TRUE(waitFor([&] { return shows(ws, "editor.desktop") && shows(ws, "terminal.desktop"); }));
        blocker.startBlocking({BlockedApp{.name = "Editor", .bundleID = "editor.desktop"}});
        EXPECT_TRUE(waitFor([&] { return term.ended(); })) << "the listed program ran on in its terminal";
        EXPECT_EQ(term.outcome(), "exit 0");  // the terminal that ran only it ended with it
        blocker.stopBlocking();
    }

    Child term({terminal, "--terminal", "/bin/sh", "-c", editor + " 600 & " + pager + " 600 & exec /bin/sleep 600"}, d);
    std::optional<RunningApplication> shown, other, shows;
    ASSERT_TRUE(waitFor([&] {
        shown = find("editor.desktop"), other = find("pager.desktop"), shows = find("terminal.desktop");
        return shown && other && shows && shows->terminalApplications.size() == 2;
    })) << "the terminal was not seen showing both";
    EXPECT_EQ(shown->activationPolicy, ActivationPolicy::regular);
    blocker.startAllowlist({"editor.desktop"});
    EXPECT_TRUE(waitFor([&] { return processEnded(other->processIdentifier); })) << "another program in the terminal stayed";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(term.running()) << "the terminal of an allowed program was quit";
    EXPECT_FALSE(processEnded(shown->processIdentifier)) << "the allowed program was ended";
    for (int i = 0; i < 3; ++i) world.advance(1);
    EXPECT_TRUE(term.running());

    // Once the allowed program has ended, the terminal is an outsider like any other.
    ::kill(shown->processIdentifier, SIGKILL);
    EXPECT_TRUE(waitFor([&] {
        world.advance(1);
        return term.ended();
    })) << "the terminal stayed after what kept it ended";
    EXPECT_EQ(term.outcome(), kKilled);
    blocker.stopBlocking();
}

// Quitting a terminal ends nothing the order keeps (an application a lane allows, or one no rule names). The
// fixture terminal runs a real interactive shell (bash, with job control) and types into it as its user would:
// two programs with windows of their own as jobs, in the background, stopped or in the foreground, and a program
// whose entry runs it in a terminal (as Vim's does). An interactive shell passes the terminal's hangup on to
// every job it runs, and whatever runs in the terminal's foreground gets it whatever is done: a terminal with a
// kept program there is kept hidden until that program ends, then quit.
TEST_F(DesktopTest, QuittingATerminalEndsNothingTheOrderKeeps) {
    XvfbServer xvfb;
    if (!xvfb.available()) GTEST_SKIP() << "Xvfb is not available";
    if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "bash is not installed";
    const std::string d = xvfb.display();
    const std::string editor = program("editor", "editor.desktop"), notes = program("notes", "notes.desktop");
    const std::string terminal = program("terminal", "terminal.desktop", "Categories=System;TerminalEmulator;\n");
    const fs::path vim = bin / ("morvane-test-vim-" + tag);
    fs::copy_file("/bin/sleep", vim);
    write(apps / "vim.desktop", "[Desktop Entry]\nType=Application\nName=vim\nExec=" + vim.string() + " %F\nTerminal=true\n");
    const fs::path screens = world.home() / "screens";
    fs::create_directories(screens);
    fs::permissions(screens, fs::perms::owner_all);

    struct RecordingWorkspace : x11::LinuxWorkspace {
        using LinuxWorkspace::LinuxWorkspace;
        std::vector<std::int32_t> hidden;
        bool hide(const RunningApplication& app) override {
            hidden.push_back(app.processIdentifier);
            return LinuxWorkspace::hide(app);
        }
    };
    x11::LinuxWorkspace::Settings settings;
    settings.applicationFolders = {apps};
    settings.displayName = d;
    auto& ws = static_cast<RecordingWorkspace&>(SharedInstances::install<Workspace>(std::make_unique<RecordingWorkspace>(settings)));
    auto& blocker = AppBlockerService::shared();
    auto find = [&](const std::string& id) -> std::optional<RunningApplication> {
        for (auto& a : ws.runningApplications())
            if (a.bundleIdentifier == id && a.executableURL.string().starts_with(world.home().string())) return a;
        return std::nullopt;
    };
    // The same process, still running (not stopped), with what it holds.
    auto runs = [](const RunningApplication& a) {
        auto facts = x11::readProcessFacts("/proc", a.processIdentifier);
        return facts && facts->startTicks == a.processStartTime && facts->state != 'T' && facts->state != 'Z';
    };

    enum class Fate { lives, quit, none };  // quit: by its own rule
    const std::string shell = "/bin/bash --norc --noprofile --noediting -i";
    const std::string list;  // no lane: a Soft Block list naming the terminal
    struct Row {
        const char* what;
        std::vector<std::string> lane;
        std::string command;  // what the terminal runs
        std::string keys;     // typed into it
        bool held;            // kept hidden until what its foreground runs ends
        Fate editorFate, notesFate;
        bool vimInside = false;  // the allowed terminal program keeps the terminal while it runs
        bool stopNotes = false;  // the notes job is stopped (as `kill -STOP %2` does) once it shows
    } rows[] = {
        {"lane: jobs in the background", {"editor.desktop"}, shell, editor + " &\n" + notes + " &\n", false, Fate::lives, Fate::quit},
        {"list: jobs in the background", {}, shell, editor + " &\n" + notes + " &\n", false, Fate::lives, Fate::lives},
        {"list: a stopped job", {}, shell, editor + " &\n" + notes + " &\n", false, Fate::lives, Fate::lives, false, true},
        {"list: a job in the foreground", {}, shell, editor + " &\n" + notes + "\n", true, Fate::lives, Fate::lives},
        {"lane: a job in the foreground", {"editor.desktop", "notes.desktop"}, shell, editor + " &\n" + notes + "\n", true,
         Fate::lives, Fate::lives},
        {"lane: Vim in the foreground, then :wq", {"editor.desktop", "vim.desktop"}, shell, editor + " &\n" + vim.string() + " 600\n",
         false, Fate::lives, Fate::none, true},
        {"lane: Vim in GNU screen", {"vim.desktop"}, "/usr/bin/screen -S morvane-test-" + tag + " " + vim.string() + " 600", "",
         false, Fate::none, Fate::none, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.command.starts_with("/usr/bin/screen") && ::access("/usr/bin/screen", X_OK) != 0) {
            std::cout << "[  SKIPPED ] " << row.what << ": GNU screen is not installed\n";
            continue;
        }
        std::vector<std::string> argv = {terminal, "--keys", row.keys, "--terminal"};
        for (std::size_t at = 0, end; at < row.command.size(); at = end + 1) {
            end = std::min(row.command.find(' ', at), row.command.size());
            argv.push_back(row.command.substr(at, end - at));
        }
        Child term(argv, d, 0, {{"TERM", "xterm"}, {"HISTFILE", ""}, {"SCREENDIR", screens.string()}});
        std::optional<RunningApplication> e, n, v, shows;
        // Each shows its window before the order is given: one still starting is no application the order judges
        // yet, and is judged only at the workspace's next look, on the clock the test turns.
        const auto regular = [](const std::optional<RunningApplication>& a) { return a && a->activationPolicy == ActivationPolicy::regular; };
        ASSERT_TRUE(waitFor([&] {
            e = find("editor.desktop"), n = find("notes.desktop"), v = find("vim.desktop"), shows = find("terminal.desktop");
            return regular(shows) && (row.editorFate == Fate::none || regular(e)) && (row.notesFate == Fate::none || regular(n)) &&
                   (!row.vimInside || (v && shows->terminalApplications.size() == 1));
        })) << "the terminal's programs did not start as typed";
        if (row.stopNotes) {
            ::kill(n->processIdentifier, SIGSTOP);
            ASSERT_TRUE(waitFor([&] { return !runs(*n); }));
        }
        // Whatever is left of the row ends with it, by the very processes: a shell's jobs are in groups of their own.
        std::vector<RunningApplication> left;
        for (auto& a : {e, n, v})
            if (a) left.push_back(*a);
        struct Reaper {
            std::vector<RunningApplication>& left;
            ~Reaper() {
                for (auto& a : left) x11::signalProcess(a.processIdentifier, a.processStartTime, SIGKILL);
            }
        } reaper{left};
        if (v)
            if (auto place = x11::readProcessFacts("/proc", v->processIdentifier))
                left.push_back(processRecord(place->parent));  // screen's server, or the shell
        if (e)
            if (auto place = x11::readProcessFacts("/proc", e->processIdentifier)) left.push_back(processRecord(place->session));

        if (row.lane.empty()) blocker.startBlocking({BlockedApp{.name = "Terminal", .bundleID = "terminal.desktop"}});
        else blocker.startAllowlist(row.lane);
        if (row.held) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_TRUE(term.running()) << "the terminal was quit with a kept program in its foreground";
            const auto held = blocker.heldApplications();
            EXPECT_TRUE(held.size() == 1 && held[0].processIdentifier == term.pid());
            EXPECT_GE(std::count(ws.hidden.begin(), ws.hidden.end(), term.pid()), 1) << "the kept terminal was not hidden";
            world.advance(3 * AppBlockerService::heldCheckInterval);
            EXPECT_TRUE(term.running());
            // What its foreground ran ends: the terminal is quit at the next look, and nothing else with it.
            ::kill(n->processIdentifier, SIGTERM);
            ASSERT_TRUE(waitFor([&] { return processEnded(n->processIdentifier); }));
            n.reset();
            world.advance(AppBlockerService::heldCheckInterval);
        } else if (row.vimInside) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_TRUE(term.running()) << "the terminal showing the allowed program was quit";
            EXPECT_TRUE(runs(*v));
            if (row.command.starts_with("/usr/bin/screen")) {
                blocker.stopBlocking();
                continue;
            }
            ::kill(v->processIdentifier, SIGTERM);  // :wq
            EXPECT_TRUE(waitFor([&] {
                world.advance(1);
                return term.ended();
            })) << "the terminal stayed once the allowed program ended";
        }
        EXPECT_EQ(term.outcome(), kKilled);
        EXPECT_TRUE(!e || runs(*e)) << "the kept editor was ended with its terminal";
        EXPECT_TRUE(!n || row.notesFate != Fate::lives || runs(*n)) << "the notes were ended with their terminal";
        EXPECT_TRUE(!n || row.notesFate != Fate::quit || waitFor([&] { return processEnded(n->processIdentifier); }));
        EXPECT_TRUE(blocker.heldApplications().empty());
        blocker.stopBlocking();
    }
}

// A window is also the program's that talks to the server through a relay (each connection on a TCP port
// passed on to the server's socket, as socat does): the server knows only the relay, and a list that names
// the program quits it all the same.
TEST_F(DesktopTest, AWindowShownThroughARelayIsTheProgramsBehindIt) {
    XvfbServer xvfb;
    if (!xvfb.available()) GTEST_SKIP() << "Xvfb is not available";
    const std::string d = xvfb.display();
    int port = 0;
    for (int p = 6100 + ::getpid() % 800; !port && p < 6999; ++p) {
        int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<std::uint16_t>(p));
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(probe, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) port = p;
        ::close(probe);
    }
    ASSERT_NE(port, 0);
    const fs::path relayProgram = bin / ("morvane-test-relay-" + tag);  // no entry names it
    fs::copy_file(MORVANE_DESKTOP_TEST_APP, relayProgram);
    Child relay({relayProgram.string(), "--relay", std::to_string(port)}, d);
    // The program starts once the relay listens.
    ASSERT_TRUE(waitFor([&] {
        int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<std::uint16_t>(port));
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool listening = ::connect(probe, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
        ::close(probe);
        return listening;
    }));
    auto viewer = std::make_unique<Child>(std::vector<std::string>{program("viewer", "viewer.desktop")},
                                          "127.0.0.1:" + std::to_string(port - 6000));
    auto& ws = installWorkspace(d);
    ASSERT_TRUE(waitFor([&] { return shows(ws, "viewer.desktop"); }))
        << "the window shown through the relay was not the program's";
    // The relay's process for that connection (a child of the listening one) is named as showing the program's
    // windows, for those that judge the windows (a browser's tabs) rather than the program.
    std::vector<std::int32_t> relays;
    for (auto& a : ws.runningApplications())
        if (a.bundleIdentifier == "viewer.desktop") relays = a.windowRelays;
    ASSERT_EQ(relays.size(), 1u) << "the relay was not named";
    std::ifstream status("/proc/" + std::to_string(relays.front()) + "/status");
    std::string line, parent;
    while (std::getline(status, line))
        if (line.starts_with("PPid:")) parent = line.substr(line.find_first_not_of(" \t", 5));
    EXPECT_EQ(parent, std::to_string(relay.pid()));
    AppBlockerService::shared().startBlocking({BlockedApp{.name = "Viewer", .bundleID = "viewer.desktop"}});
    EXPECT_EQ(viewer->outcome(), kKilled);
    AppBlockerService::shared().stopBlocking();
}

// The keyring's own unlock prompt (gnome-keyring and gcr-prompter on a private bus, with_keyring_prompter.sh,
// ctest -R KeyringPrompter) under a lane that allows nothing: the prompt stays up, whatever the lane, until
// the password is typed, and what it guards is then read. A copy of another program under the prompter's
// name is quit as any other.
TEST_F(DesktopTest, ALaneLeavesTheKeyringsUnlockPromptAlone) {
    if (!std::getenv("MORVANE_TEST_KEYRING_PROMPTER")) GTEST_SKIP() << "runs under with_keyring_prompter.sh";
    XvfbServer xvfb;
    if (!xvfb.available()) GTEST_SKIP() << "Xvfb is not available";
    const std::string d = xvfb.display();
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QCoreApplication qt(argc, argv);
    auto bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    qDBusRegisterMetaType<QMap<QString, QString>>();
    // The prompter, started by the bus for the keyring, shows on the test's display.
    auto environment = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "UpdateActivationEnvironment");
    environment << QVariant::fromValue(QMap<QString, QString>{{"DISPLAY", QString::fromStdString(d)}});
    ASSERT_EQ(bus.call(environment).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(KeychainSecretStore().write("com.morvane.test", "obs", "kept").ok());
    auto lock = QDBusMessage::createMethodCall("org.freedesktop.secrets", "/org/freedesktop/secrets",
                                               "org.freedesktop.Secret.Service", "Lock");
    lock << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath("/org/freedesktop/secrets/collection/login")});
    ASSERT_EQ(bus.call(lock).type(), QDBusMessage::ReplyMessage);

    // The lane sees no other entries than the test's own: the prompter is known by its program alone.
    fs::create_directories(apps);
    fs::path impostor = bin / "gcr-prompter";
    fs::copy_file(MORVANE_DESKTOP_TEST_APP, impostor);
    write(apps / "impostor.desktop", "[Desktop Entry]\nType=Application\nName=Impostor\nExec=" + impostor.string() + "\n");
    auto& ws = installWorkspace(d);
    auto& blocker = AppBlockerService::shared();
    blocker.startAllowlist({});

    auto read = std::async(std::launch::async, [] { return KeychainSecretStore(120).read("com.morvane.test", "obs"); });
    auto prompter = [&]() -> std::optional<RunningApplication> {
        for (auto& app : ws.runningApplications())
            if (app.executableURL.filename() == "gcr-prompter" && app.activationPolicy == ActivationPolicy::regular &&
                app.systemProgram)
                return app;
        return std::nullopt;
    };
    ASSERT_TRUE(waitFor([&] {
        world.advance(1);
        return prompter().has_value();
    })) << "the unlock prompt did not show";
    const auto shown = *prompter();
    EXPECT_TRUE(shown.systemProgram);
    // The lane looks again and again, as it does while a session runs.
    for (int i = 0; i < 10; ++i) {
        world.advance(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(ws.isTerminated(shown)) << "the lane closed the unlock prompt";

    Child copy({impostor.string()}, d);
    EXPECT_TRUE(waitFor([&] {
        world.advance(1);
        return copy.ended();
    })) << "a copy under the prompter's name stayed";
    EXPECT_FALSE(ws.isTerminated(shown));

    if (::access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed to type the password";
    // xdotool's "type" takes every word after it: the Return goes apart.
    for (std::vector<std::string> keys : {std::vector<std::string>{"type", "test-password"}, std::vector<std::string>{"key", "Return"}}) {
        ProcessRequest press;
        press.program = "/usr/bin/xdotool";
        press.arguments = {"search", "--sync", "--onlyvisible", "--class", "gcr-prompter", "windowfocus", "--sync", "%1"};
        press.arguments.insert(press.arguments.end(), keys.begin(), keys.end());
        press.deadline = 60;
        press.environment = {{"DISPLAY", d}};
        auto pressed = SystemProcessRunner().run(press);
        EXPECT_TRUE(pressed.succeeded()) << pressed.errorOutput;
    }
    ASSERT_EQ(read.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the read did not end";
    auto r = read.get();
    EXPECT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(r.secret, "kept");
    blocker.stopBlocking();
}

// --- Process requests: only the very process, only this user's ---

TEST(ProcessRequests, ASignalGoesOnlyToTheProcessTheRecordDescribes) {
    Child sleeper({"/bin/sleep", "30"});
    ASSERT_TRUE(waitFor([&] { return x11::readProcessFacts("/proc", sleeper.pid()).has_value(); }));
    x11::LinuxWorkspace ws(x11::LinuxWorkspace::Settings{.applicationFolders = {}});
    auto right = processRecord(sleeper.pid());
    ASSERT_NE(right.processStartTime, 0u);

    // The same id with another start time is a process that has ended; its id now names someone else.
    auto reused = right;
    reused.processStartTime += 1;
    EXPECT_TRUE(ws.isTerminated(reused));
    EXPECT_FALSE(ws.isTerminated(right));
    EXPECT_FALSE(ws.forceTerminate(reused));
    EXPECT_FALSE(ws.terminate(reused));
    EXPECT_FALSE(ws.hide(reused));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(sleeper.running());

    EXPECT_TRUE(ws.forceTerminate(right));
    EXPECT_EQ(sleeper.outcome(), kKilled);
    EXPECT_TRUE(ws.isTerminated(right));
    EXPECT_FALSE(ws.forceTerminate(right));  // gone: nothing is sent

    // Never this process, never the first process (signal 0 only asks whether a signal could go).
    EXPECT_EQ(x11::signalProcess(::getpid(), 0, 0), x11::SignalOutcome::refused);
    EXPECT_EQ(x11::signalProcess(1, 0, 0), x11::SignalOutcome::refused);
    EXPECT_FALSE(ws.forceTerminate(processRecord(::getpid())));
}

TEST(ProcessRequests, AProcessOfAnotherUserIsNeverSignalled) {
    if (::getuid() != 0) GTEST_SKIP() << "starting a process as another user needs root";
    const uid_t nobody = 65534;
    Child other({"/bin/sleep", "30"}, {}, nobody);
    ASSERT_TRUE(waitFor([&] {
        auto facts = x11::readProcessFacts("/proc", other.pid());
        return facts && !facts->ownedByThisUser;
    }));
    x11::LinuxWorkspace ws(x11::LinuxWorkspace::Settings{.applicationFolders = {}});
    auto record = processRecord(other.pid());
    EXPECT_EQ(x11::signalProcess(other.pid(), record.processStartTime, SIGKILL), x11::SignalOutcome::refused);
    EXPECT_FALSE(ws.forceTerminate(record));
    EXPECT_FALSE(ws.terminate(record));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(other.running());
}

// --- Odd input ---

// /proc/<pid>/stat: `image` stands for where the program's memory image lies (its code, stack, arguments),
// which a new program (exec) moves.
std::string statLine(const std::string& pid, const std::string& name, unsigned long long start,
                     unsigned long long image = 0) {
    std::string line = pid + " (" + name + ") S 1";
    for (int i = 0; i < 17; ++i) line += " 0";
    line += " " + std::to_string(start) + " 0 0 0";
    for (int field = 26; field <= 52; ++field) line += " " + std::to_string(field == 28 ? image : 0);
    return line + "\n";
}

TEST(LinuxWorkspaceInput, ProcessesThatVanishOrLookOddAreSkipped) {
    TestWorld world;
    fs::path proc = world.home() / "proc", appsDir = world.home() / "applications";
    std::string program = (world.home() / "bin/morvane-odd-program").string();
    write(program, "");
    write(appsDir / "odd.desktop", "[Desktop Entry]\nType=Application\nName=Odd\nExec=" + program + "\n");
    write(proc / "uptime", "100000.00 0.00\n");
    auto process = [&](const std::string& pid, const std::string& stat, const std::string& exe) {
        fs::create_directories(proc / pid);
        if (!stat.empty()) write(proc / pid / "stat", stat);
        if (!exe.empty()) fs::create_symlink(exe, proc / pid / "exe");
    };
    process("100", statLine("100", "odd", 5000), program);
    process("101", "", "");                                 // vanished: its files are gone
    process("102", "102 (trunc", program);                   // cut short
    process("103", statLine("103", "we) ird", 5000), program);  // a name with a parenthesis
    process("104", "104 (few) S 1 0\n", program);            // too few fields
    process("105", statLine("105", "gone", 5000), "/nonexistent/other");
    process("abc", statLine("1", "x", 1), program);
    write(proc / "106", "not a folder");

    x11::LinuxWorkspace ws(x11::LinuxWorkspace::Settings{.applicationFolders = {appsDir}, .processRoot = proc});
    std::vector<std::int32_t> pids;
    for (auto& a : ws.runningApplications()) pids.push_back(a.processIdentifier);
    EXPECT_EQ(pids, (std::vector<std::int32_t>{100, 103}));
    // The processes vanish while they are being watched: one whose facts can no longer be read is gone too
    // (every look reads them, to see a process that started another program).
    fs::remove_all(proc / "100");
    pids.clear();
    for (auto& a : ws.runningApplications()) pids.push_back(a.processIdentifier);
    EXPECT_EQ(pids, (std::vector<std::int32_t>{103}));
    write(proc / "103" / "stat", "");
    EXPECT_TRUE(ws.runningApplications().empty());
}

TEST(LinuxWorkspaceNotices, LooksOnlyWhileObservedAndTellsLaunchesAndExits) {
    TestWorld world;
    fs::path proc = world.home() / "proc", appsDir = world.home() / "applications";
    std::string program = (world.home() / "bin/morvane-watched-program").string();
    write(program, "");
    write(appsDir / "watched.desktop", "[Desktop Entry]\nType=Application\nName=Watched\nExec=" + program + "\n");
    write(proc / "uptime", "100000.00 0.00\n");
    auto start = [&](const std::string& pid) {
        write(proc / pid / "stat", statLine(pid, "watched", 5000));
        fs::create_symlink(program, proc / pid / "exe");
    };
    start("100");
    x11::LinuxWorkspace ws(x11::LinuxWorkspace::Settings{
        .applicationFolders = {appsDir}, .processRoot = proc, .displayName = ":9876"});
    EXPECT_FALSE(ws.isWatching());

    std::vector<std::string> told;
    auto launches = ws.didLaunchApplication().subscribe(
        [&](const RunningApplication& a) { told.push_back("launch " + std::to_string(a.processIdentifier)); });
    EXPECT_TRUE(ws.isWatching());
    world.advance(5);
    EXPECT_TRUE(told.empty());  // already running when the watch began
    start("101");
    world.advance(0.5);
    EXPECT_TRUE(told.empty());
    world.advance(0.5);
    EXPECT_EQ(told, (std::vector<std::string>{"launch 101"}));

    auto exits = ws.didTerminateApplication().subscribe(
        [&](const RunningApplication& a) { told.push_back("exit " + std::to_string(a.processIdentifier)); });
    fs::remove_all(proc / "100");
    world.advance(1);
    EXPECT_EQ(told, (std::vector<std::string>{"launch 101", "exit 100"}));

    launches.cancel();
    EXPECT_TRUE(ws.isWatching());
    exits.cancel();
    EXPECT_FALSE(ws.isWatching());
    start("102");
    fs::remove_all(proc / "101");
    world.advance(5);
    EXPECT_EQ(told.size(), 2u);
}

// A process that starts another program (exec) keeps its id and start time: it is read again and, as the
// application it now is, announced again, whenever it does, however long it ran before.
TEST(LinuxWorkspaceNotices, AProcessThatStartsAnotherProgramIsAnnouncedAsIt) {
    TestWorld world;
    fs::path proc = world.home() / "proc", appsDir = world.home() / "applications";
    std::string shell = (world.home() / "bin/morvane-waiting-shell").string(),
                browser = (world.home() / "bin/morvane-later-browser").string();
    write(shell, "a shell");
    write(browser, "a browser");
    write(appsDir / "shell.desktop", "[Desktop Entry]\nType=Application\nName=Shell\nExec=" + shell + "\n");
    write(appsDir / "browser.desktop", "[Desktop Entry]\nType=Application\nName=Browser\nExec=" + browser + "\n");
    write(proc / "uptime", "100000.00 0.00\n");
    write(proc / "100/stat", statLine("100", "shell", 5000, 1111));
    fs::create_symlink(shell, proc / "100/exe");
    x11::LinuxWorkspace ws(x11::LinuxWorkspace::Settings{
        .applicationFolders = {appsDir}, .processRoot = proc, .displayName = ":9876"});
    std::vector<std::string> told;
    auto launches = ws.didLaunchApplication().subscribe(
        [&](const RunningApplication& a) { told.push_back(*a.bundleIdentifier); });
    world.advance(60);
    EXPECT_TRUE(told.empty());

    fs::remove(proc / "100/exe");
    fs::create_symlink(browser, proc / "100/exe");
    write(proc / "100/stat", statLine("100", "browser", 5000, 2222));
    world.advance(1);
    EXPECT_EQ(told, std::vector<std::string>{"browser.desktop"});
    ASSERT_EQ(ws.runningApplications().size(), 1u);
    EXPECT_EQ(ws.runningApplications().front().executableURL, browser);
}

TEST(LinuxWorkspaceInput, OddDesktopEntriesGiveNothingOrTheirBestReading) {
    TestWorld world;
    fs::path user = world.home() / "user/applications", system = world.home() / "system/applications";
    auto entry = [](const std::string& body) { return "[Desktop Entry]\nType=Application\nExec=tool\n" + body; };
    write(user / "shadowed.desktop", entry("Name=Gone\nHidden=true\n"));
    write(user / "escaped.desktop", entry("Name=Tab\\tand\\sspace\\nnext \\\\ end\n"));
    write(system / "shadowed.desktop", entry("Name=System Copy\n"));
    write(system / "noname.desktop", entry(""));
    write(system / "notype.desktop", "[Desktop Entry]\nName=No Type\nExec=tool\n");
    write(system / "link.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.com\n");
    write(system / "garbage.desktop", std::string("\0\xff\xfe[Desktop Entry\n==\n\x01\x02", 22));
    write(system / "huge.desktop", entry("Name=Huge\nComment=" + std::string(300 * 1024, 'x') + "\n"));
    write(system / "twice.desktop", entry("Name=First\n[Desktop Entry]\nName=Second\n"));
    write(system / "helper.desktop", entry("Name=Helper\nNoDisplay=true\n"));
    write(system / "vendor/tool.desktop", entry("Name=Vendor Tool\n"));
    write(system / "Name=only.desktop", "Name=No Group\n");
    fs::create_directories(system / "folder.desktop");
    ASSERT_EQ(::mkfifo((system / "fifo.desktop").c_str(), 0600), 0);  // opening it would wait forever

    x11::LinuxWorkspace ws(x11::LinuxWorkspace::Settings{
        .applicationFolders = {user, world.home() / "missing/applications", system}, .displayName = ":9876"});
    std::map<std::string, std::pair<std::string, bool>> found;
    for (auto& a : ws.installedApplications()) found[a.bundleIdentifier] = {a.name, a.isHelper};
    EXPECT_EQ(found, (std::map<std::string, std::pair<std::string, bool>>{
                         {"escaped.desktop", {"Tab and space next \\ end", false}},
                         {"helper.desktop", {"Helper", true}},
                         {"noname.desktop", {"noname.desktop", false}},
                         {"twice.desktop", {"First", false}},
                         {"vendor-tool.desktop", {"Vendor Tool", false}}}));

    EXPECT_FALSE(ws.installedApplication(system / "fifo.desktop"));
    EXPECT_FALSE(ws.installedApplication(system / "folder.desktop"));
    EXPECT_FALSE(ws.installedApplication(system / "huge.desktop"));
    EXPECT_FALSE(ws.installedApplication(user / "shadowed.desktop"));
    auto vendor = ws.installedApplication(system / "vendor/../vendor/tool.desktop");
    ASSERT_TRUE(vendor);
    EXPECT_EQ(vendor->bundleIdentifier, "vendor-tool.desktop");
    EXPECT_EQ(vendor->url, system / "vendor/tool.desktop");
    write(world.home() / "elsewhere/picked.desktop", entry("Name=Picked\n"));
    auto picked = ws.installedApplication(world.home() / "elsewhere/picked.desktop");
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->bundleIdentifier, "picked.desktop");
    EXPECT_EQ(ws.urlForApplication("vendor-tool.desktop"), system / "vendor/tool.desktop");
    EXPECT_FALSE(ws.urlForApplication("shadowed.desktop"));
}

TEST(LinuxWorkspaceInput, AnUnreadableFolderIsSkipped) {
    if (::getuid() == 0) GTEST_SKIP() << "permissions do not hold back root";
    TestWorld world;
    fs::path system = world.home() / "applications";
    write(system / "open.desktop", "[Desktop Entry]\nType=Application\nName=Open\nExec=tool\n");
    write(system / "locked/inside.desktop", "[Desktop Entry]\nType=Application\nName=Inside\nExec=tool\n");
    fs::permissions(system / "locked", fs::perms::none);
    x11::LinuxWorkspace ws(x11::LinuxWorkspace::Settings{.applicationFolders = {system}, .displayName = ":9876"});
    auto apps = ws.installedApplications();
    fs::permissions(system / "locked", fs::perms::owner_all);
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].bundleIdentifier, "open.desktop");
}

TEST(LinuxWorkspaceInput, IconsComeFromTheThemeOrTheirOwnPath) {
    TestWorld world;
    fs::path data = world.home() / "share", appsDir = data / "applications";
    write(data / "icons/hicolor/48x48/apps/editor.png", "png");
    write(data / "icons/hicolor/256x256/apps/editor.png", "png");
    write(data / "pixmaps/old.xpm", "xpm");
    write(world.home() / "own.svg", "<svg/>");
    auto entry = [&](const std::string& id, const std::string& icon) {
        write(appsDir / id, "[Desktop Entry]\nType=Application\nName=X\nExec=tool\nIcon=" + icon + "\n");
        return appsDir / id;
    };
    x11::LinuxWorkspace ws(x11::LinuxWorkspace::Settings{
        .applicationFolders = {appsDir}, .dataFolders = {data}, .displayName = ":9876"});
    EXPECT_EQ(ws.iconForFile(entry("a.desktop", "editor")), data / "icons/hicolor/256x256/apps/editor.png");
    EXPECT_EQ(ws.iconForFile(entry("b.desktop", "old")), data / "pixmaps/old.xpm");
    EXPECT_EQ(ws.iconForFile(entry("c.desktop", (world.home() / "own.svg").string())), world.home() / "own.svg");
    EXPECT_FALSE(ws.iconForFile(entry("d.desktop", "../../own")));
    EXPECT_FALSE(ws.iconForFile(entry("e.desktop", "missing")));
    EXPECT_FALSE(ws.iconForFile(world.home() / "own.svg"));
}

}  // namespace
