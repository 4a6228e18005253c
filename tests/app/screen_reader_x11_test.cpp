// The application as a screen reader meets it: on an X server of the test's own with a window manager, on a
// private session bus that carries the accessibility bus, with every module on. The reader reads the whole
// tree over AT-SPI after each page change, hears the focus move as Tab moves it, and takes only the signals
// its library accepts; the application then quits cleanly.

#include "fakes/atspi_states.h"
#include "fakes/child_process.h"
#include "fakes/test_world.h"
#include "model/all_cases.h"
#include "model/module_store.h"
#include "model/vesk_module.h"
#include "platform/json.h"
#include "platform/preferences.h"
#include "platform/process_runner.h"
#include "platform/x11/x11_test_support.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace morvane;
using namespace morvane::test;

namespace {

// AT-SPI's numbering of the states a reader speaks of.
enum : int { kChecked = 4, kEnabled = 8, kExpandable = 9, kExpanded = 10, kFocusable = 11, kFocused = 12, kSelected = 23 };

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "screen_reader_x11_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// Waits in real time while the test's own D-Bus connections go on reading.
bool spinFor(const std::function<bool()>& done, std::chrono::milliseconds limit = peerDeadline) {
    return waitFor([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }, limit);
}

// A program whose standard output the test reads line by line, in a process group of its own.
class Reading {
public:
    Reading(std::vector<std::string> argv, const std::map<std::string, std::string>& environment) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::dup2(fds[1], 1);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            for (auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        fd_ = fds[0];
    }
    ~Reading() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

    // The lines written since the last call (none when nothing came within `ms`).
    std::vector<std::string> lines(int ms = 0) {
        std::vector<std::string> out;
        pollfd p{fd_, POLLIN, 0};
        while (fd_ >= 0 && ::poll(&p, 1, ms) > 0) {
            char buf[65536];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) break;
            pending_.append(buf, std::size_t(n));
            ms = 0;
        }
        for (std::size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
            out.push_back(pending_.substr(0, nl));
            pending_.erase(0, nl + 1);
        }
        return out;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string pending_;
};

// One element as a reader reads it.
struct ReadElement {
    QString service, path;
    QString name, role, description;
    std::uint64_t states = 0;
    std::optional<double> value, minimum, maximum;
    std::vector<ReadElement> children;
    bool has(int state) const { return states & (std::uint64_t(1) << state); }
};

class Reader {
public:
    explicit Reader(const QString& address) : name_("morvane-reader-" + QString::number(::getpid())) {
        bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, name_));
    }
    ~Reader() {
        bus_.reset();
        QDBusConnection::disconnectFromBus(name_);
    }
    bool connected() const { return bus_->isConnected(); }

    QDBusMessage call(const QString& service, const QString& path, const QString& iface, const QString& method,
                      const QVariantList& args = {}) {
        auto m = QDBusMessage::createMethodCall(service, path, iface, method);
        m.setArguments(args);
        return bus_->call(m, QDBus::Block, 10000);
    }
    QVariant property(const QString& service, const QString& path, const QString& iface, const QString& name) {
        QDBusMessage r = call(service, path, "org.freedesktop.DBus.Properties", "Get", {iface, name});
        if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) return {};
        return r.arguments().front().value<QDBusVariant>().variant();
    }
    // As a reader that listens for these events: the toolkit sends only what someone listens for.
    void listenFor(const QStringList& events) {
        for (const QString& e : events)
            call("org.a11y.atspi.Registry", "/org/a11y/atspi/registry", "org.a11y.atspi.Registry", "RegisterEvent",
                 {e, QStringList(), QString()});
    }

    std::vector<std::pair<QString, QString>> children(const QString& service, const QString& path) {
        std::vector<std::pair<QString, QString>> out;
        QDBusMessage r = call(service, path, "org.a11y.atspi.Accessible", "GetChildren");
        if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) return out;
        const QDBusArgument arg = r.arguments().front().value<QDBusArgument>();
        arg.beginArray();
        while (!arg.atEnd()) {
            QString s;
            QDBusObjectPath p;
            arg.beginStructure();
            arg >> s >> p;
            arg.endStructure();
            out.emplace_back(s, p.path());
        }
        arg.endArray();
        return out;
    }

    ReadElement read(const QString& service, const QString& path, int depth = 64) {
        ReadElement e;
        e.service = service;
        e.path = path;
        e.name = property(service, path, "org.a11y.atspi.Accessible", "Name").toString();
        e.description = property(service, path, "org.a11y.atspi.Accessible", "Description").toString();
        QDBusMessage role = call(service, path, "org.a11y.atspi.Accessible", "GetRoleName");
        if (!role.arguments().isEmpty()) e.role = role.arguments().front().toString();
        e.states = atspiStates(call(service, path, "org.a11y.atspi.Accessible", "GetState"));
        QDBusMessage ifaces = call(service, path, "org.a11y.atspi.Accessible", "GetInterfaces");
        if (!ifaces.arguments().isEmpty() && ifaces.arguments().front().toStringList().contains("org.a11y.atspi.Value")) {
            auto number = [&](const char* n) -> std::optional<double> {
                QVariant v = property(service, path, "org.a11y.atspi.Value", n);
                return v.isValid() ? std::optional(v.toDouble()) : std::nullopt;
            };
            e.value = number("CurrentValue");
            e.minimum = number("MinimumValue");
            e.maximum = number("MaximumValue");
        }
        if (depth > 0)
            for (auto& [s, p] : children(service, path)) e.children.push_back(read(s, p, depth - 1));
        return e;
    }

    // The application's window, read whole; empty when the application is not (or no longer) on the bus.
    std::optional<ReadElement> window(const QString& title) {
        for (auto& [s, p] : children("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"))
            for (auto& [ws, wp] : children(s, p))
                if (property(ws, wp, "org.a11y.atspi.Accessible", "Name").toString() == title) return read(ws, wp);
        return std::nullopt;
    }

private:
    QString name_;
    std::unique_ptr<QDBusConnection> bus_;
};

const ReadElement* find(const ReadElement& e, const std::function<bool(const ReadElement&)>& match) {
    if (match(e)) return &e;
    for (auto& c : e.children)
        if (auto* f = find(c, match)) return f;
    return nullptr;
}
const ReadElement* named(const ReadElement& e, const QString& name, const QString& role = {}) {
    return find(e, [&](const ReadElement& x) { return x.name == name && (role.isEmpty() || x.role == role); });
}
int count(const ReadElement& e) {
    int n = 1;
    for (auto& c : e.children) n += count(c);
    return n;
}

// One line per element, indented by depth: role "name" (description) = value [states].
void outline(const ReadElement& e, int depth, std::string& out) {
    out += std::string(std::size_t(depth) * 2, ' ') + e.role.toStdString() + " \"" + e.name.toStdString() + "\"";
    if (!e.description.isEmpty()) out += " (" + e.description.toStdString() + ")";
    if (e.value)
        out += " = " + QString::number(*e.value).toStdString() + " in " + QString::number(e.minimum.value_or(0)).toStdString() +
               "…" + QString::number(e.maximum.value_or(0)).toStdString();
    std::string states;
    for (auto [bit, word] : {std::pair{kChecked, "checked"}, {kExpanded, "expanded"}, {kFocused, "focused"}, {kSelected, "selected"}})
        if (e.has(bit)) states += std::string(states.empty() ? "" : " ") + word;
    if (!e.has(kEnabled)) states += std::string(states.empty() ? "" : " ") + "disabled";
    if (!states.empty()) out += " [" + states + "]";
    out += "\n";
    for (auto& c : e.children) outline(c, depth + 1, out);
}

// The signals seen on the accessibility bus by a monitor, as a reader's library receives them.
struct BusSignal {
    std::string interface, member, signature, path, detail;
    std::int64_t detail1 = 0;
};

class ScreenReaderTest : public WorldTest {
protected:
    void SetUp() override {
        for (const char* program : {"/usr/libexec/at-spi-bus-launcher", "/usr/bin/dbus-daemon", "/usr/bin/busctl", "/usr/bin/xdotool"})
            if (::access(program, X_OK) != 0) GTEST_SKIP() << program << " is not installed";
        if (!server.available()) GTEST_SKIP() << "Xvfb is not available";
        application();
        windowManager = std::make_unique<OpenboxWindowManager>(server.display());
        ASSERT_TRUE(windowManager->available());

        // A session bus of the test's own, that starts no service (the user's keyring stays out of it), then
        // the accessibility bus its launcher starts on it.
        const std::string socket = (world.home() / "bus").string();
        sessionAddress = "unix:path=" + socket;
        const std::filesystem::path config = world.home() / "session.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                 "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>" + sessionAddress + "</listen>"
                                 "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        sessionBus = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + config.string()});
        ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(socket); })) << "no session bus";
        busLauncher = std::make_unique<Child>(std::vector<std::string>{"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"},
                                              server.display(), 0, std::vector<std::pair<std::string, std::string>>{{"DBUS_SESSION_BUS_ADDRESS", sessionAddress}});
        QString a11yAddress;
        {
            QDBusConnection session = QDBusConnection::connectToBus(QString::fromStdString(sessionAddress), "morvane-reader-session");
            ASSERT_TRUE(spinFor([&] {
                QDBusMessage r = session.call(QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"),
                                              QDBus::Block, 2000);
                if (r.type() == QDBusMessage::ReplyMessage && !r.arguments().isEmpty()) a11yAddress = r.arguments().front().toString();
                return !a11yAddress.isEmpty();
            })) << "no accessibility bus";
        }
        QDBusConnection::disconnectFromBus("morvane-reader-session");
        reader = std::make_unique<Reader>(a11yAddress);
        ASSERT_TRUE(reader->connected());
        monitor = std::make_unique<Reading>(
            std::vector<std::string>{"/usr/bin/busctl", "--address=" + a11yAddress.toStdString(), "monitor", "--json=short",
                                     "--match=type='signal',interface='org.a11y.atspi.Event.Object'",
                                     "--match=type='signal',interface='org.a11y.atspi.Event.Focus'"},
            std::map<std::string, std::string>{});
        reader->listenFor({"Object:ChildrenChanged:", "Object:StateChanged:", "Focus:"});

        // Every module on.
        auto preferences = Preferences::atFile("com.morvane.app", world.home() / "Preferences" / "com.morvane.app.json");
        std::vector<std::string> modules;
        for (VeskModule m : allCases<VeskModule>()) modules.emplace_back(toRaw(m));
        preferences->set(ModuleStore::key, modules);
        preferences->synchronize();

        app = std::make_unique<Child>(std::vector<std::string>{MORVANE_EXECUTABLE}, server.display(), 0,
                                      std::vector<std::pair<std::string, std::string>>{
                                          {"QT_QPA_PLATFORM", "xcb"},
                                          {"DBUS_SESSION_BUS_ADDRESS", sessionAddress},
                                          {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
                                          {"WAYLAND_DISPLAY", ""},
                                          {"XDG_CURRENT_DESKTOP", ""},
                                      });
        ASSERT_TRUE(spin([&] { return app->ended() || page().has_value(); })) << "the window never read over the bus";
        ASSERT_FALSE(app->ended()) << app->outcome();
    }
    void TearDown() override {
        if (!app) return;
        // Quitting with the buses present ends cleanly (the sanitizer build finds nothing left behind).
        ::kill(app->pid(), SIGTERM);
        EXPECT_EQ(app->outcome(), "exit 0");
    }

    std::optional<ReadElement> page() { return reader->window("Morvane"); }

    // The signals the monitor saw since the last call.
    std::vector<BusSignal> signalsSeen() {
        drain(50);
        return std::exchange(heard, {});
    }
    // Reads what the monitor wrote, so that it never waits on a full pipe.
    void drain(int ms = 0) {
        if (!monitor) return;
        std::vector<BusSignal>& out = heard;
        for (const std::string& line : monitor->lines(ms)) {
            if (line.empty() || line.front() != '{') continue;
            const Json j = Json::parse(line, nullptr, false);
            if (!j.is_object() || j.value("type", "") != "signal") continue;
            BusSignal s;
            s.interface = j.value("interface", "");
            s.member = j.value("member", "");
            s.path = j.value("path", "");
            if (auto p = j.find("payload"); p != j.end() && p->is_object()) {
                s.signature = p->value("type", "");
                const Json& data = (*p)["data"];
                if (data.is_array() && data.size() >= 2 && data[0].is_string() && data[1].is_number_integer()) {
                    s.detail = data[0].get<std::string>();
                    s.detail1 = data[1].get<std::int64_t>();
                }
            }
            out.push_back(std::move(s));
        }
    }
    // Waits in real time while the test's D-Bus connections and the monitor go on reading.
    bool spin(const std::function<bool()>& done, std::chrono::milliseconds limit = peerDeadline) {
        return spinFor([&] {
            drain();
            return done();
        }, limit);
    }

    // Presses the sidebar's entry as a reader does, and waits until it reads as the selected one.
    void select(const QString& entry) {
        std::optional<ReadElement> window = page();
        ASSERT_TRUE(window) << "the application left the bus";
        const ReadElement* item = named(*window, entry, "list item");
        ASSERT_TRUE(item) << entry.toStdString();
        QDBusMessage done = reader->call(item->service, item->path, "org.a11y.atspi.Action", "DoAction", {0});
        ASSERT_EQ(done.type(), QDBusMessage::ReplyMessage) << done.errorMessage().toStdString();
        ASSERT_TRUE(spin([&] {
            std::optional<ReadElement> w = page();
            const ReadElement* i = w ? named(*w, entry, "list item") : nullptr;
            return app->ended() || (i && i->has(kSelected));
        })) << entry.toStdString() << " never read as selected";
        ASSERT_FALSE(app->ended()) << "ended after " << entry.toStdString() << ": " << app->outcome();
    }

    void key(const std::string& keys) {
        ProcessRequest r;
        r.program = "/usr/bin/xdotool";
        r.arguments = {"key", keys};
        r.deadline = double(peerDeadline.count());
        r.environment = {{"DISPLAY", server.display()}};
        EXPECT_TRUE(SystemProcessRunner().run(r).succeeded());
    }

    XvfbServer server{"1400x900x24"};
    std::unique_ptr<OpenboxWindowManager> windowManager;
    std::string sessionAddress;
    std::unique_ptr<Child> sessionBus, busLauncher, app;
    std::unique_ptr<Reader> reader;
    std::unique_ptr<Reading> monitor;
    std::vector<BusSignal> heard;
};

}  // namespace

// Every page, with every module on, read whole after each change; the entries under Rules and Progress come
// and go with their group as the selection moves. Every signal about children is one a reader's library
// takes ("siiv(so)" or "siiva{sv}"), and some arrive.
TEST_F(ScreenReaderTest, EveryPageReadsWholeAfterEachChange) {
    std::vector<QString> visited;
    std::set<QString> seen;
    std::string read;
    for (bool more = true; more;) {
        more = false;
        std::optional<ReadElement> window = page();
        ASSERT_TRUE(window);
        const ReadElement* list = named(*window, "Sidebar", "list");
        ASSERT_TRUE(list) << "no sidebar";
        for (const ReadElement& item : list->children) {
            if (item.role != "list item" || seen.contains(item.name)) continue;
            seen.insert(item.name);
            select(item.name);
            if (HasFatalFailure()) return;
            // Read as the page comes, and again until two readings agree: the entries that leave with a
            // transition are gone by then.
            std::string before, now;
            const bool settled = spin([&] {
                std::optional<ReadElement> w = page();
                if (!w) return true;
                before = std::exchange(now, std::string());
                outline(*w, 0, now);
                return now == before;
            });
            ASSERT_FALSE(app->ended()) << "after " << item.name.toStdString() << ": " << app->outcome();
            ASSERT_TRUE(settled && !now.empty()) << "after " << item.name.toStdString();
            read += "== " + item.name.toStdString() + "\n" + now;
            visited.push_back(item.name);
            more = true;
            break;  // the list may have changed: read it again
        }
    }
    // The five focus and tool entries, the panes of Rules and Progress, Extensions and Settings.
    EXPECT_GE(visited.size(), 15u) << read;
    if (const char* out = std::getenv("MORVANE_READER_OUTLINE")) {
        std::ofstream(out) << read;
    }

    std::vector<BusSignal> childrenChanged;
    for (BusSignal& s : signalsSeen())
        if (s.member == "ChildrenChanged") childrenChanged.push_back(s);
    EXPECT_FALSE(childrenChanged.empty()) << "no signal about children";
    for (const BusSignal& s : childrenChanged)
        EXPECT_TRUE(s.signature == "siiv(so)" || s.signature == "siiva{sv}") << s.signature << " on " << s.path;
}

// Tab, Shift+Tab and the arrow keys move the keyboard focus through the Timer page, the sidebar and the
// Settings page; after each move the reader hears "focus:" and "state-changed:focused" on the element that
// then reads as focused.
TEST_F(ScreenReaderTest, TheFocusIsHeardAsTheKeyboardMovesIt) {
    ProcessRequest activate;
    activate.program = "/usr/bin/xdotool";
    activate.arguments = {"search", "--sync", "--name", "^Morvane$", "windowactivate", "--sync"};
    activate.deadline = double(peerDeadline.count());
    activate.environment = {{"DISPLAY", server.display()}};
    ASSERT_TRUE(SystemProcessRunner().run(activate).succeeded());
    signalsSeen();

    std::string heard;
    // One key; then the focus event it brought and the element it names, which reads as focused.
    auto press = [&](const std::string& keys) -> std::string {
        key(keys);
        std::vector<BusSignal> focus, focused;
        spin([&] {
            for (BusSignal& s : signalsSeen()) {
                if (s.interface == "org.a11y.atspi.Event.Focus") focus.push_back(s);
                if (s.member == "StateChanged" && s.detail == "focused" && s.detail1 == 1) focused.push_back(s);
            }
            return !focus.empty() && !focused.empty();
        });
        EXPECT_EQ(focus.size(), 1u) << "after " << keys;
        if (focus.empty() || focused.empty()) return {};
        EXPECT_EQ(focus.back().path, focused.back().path);
        std::optional<ReadElement> window = page();
        if (!window) return {};
        const ReadElement* now = find(*window, [&](const ReadElement& e) { return e.path == QString::fromStdString(focus.back().path); });
        EXPECT_TRUE(now) << "the focus names no element of the window: " << focus.back().path;
        if (!now) return {};
        EXPECT_TRUE(now->has(kFocused)) << now->name.toStdString();
        const std::string said = now->role.toStdString() + " \"" + now->name.toStdString() + "\"";
        heard += keys + ": " + said + "\n";
        return said;
    };
    // The Timer page comes with the focus on its first option; the arrows go along the options, Tab and
    // Shift+Tab from control to control.
    EXPECT_EQ(press("Right"), "radio button \"Stopwatch\"");
    EXPECT_EQ(press("Left"), "radio button \"Pomodoro\"");
    for (int i = 0; i < 8; ++i) press("Tab");
    press("shift+Tab");
    select("Settings");
    ASSERT_FALSE(HasFatalFailure());
    // The page's first control took the focus as the page came; Shift+Tab goes back into the sidebar's list
    // and the arrows along it.
    std::vector<BusSignal> arrival;
    ASSERT_TRUE(spin([&] {
        for (BusSignal& s : signalsSeen())
            if (s.interface == "org.a11y.atspi.Event.Focus") arrival.push_back(s);
        return !arrival.empty();
    }));
    EXPECT_EQ(press("shift+Tab"), "list item \"Settings\"");
    EXPECT_EQ(press("Up"), "list item \"Extensions\"");
    for (int i = 0; i < 8; ++i) press("Tab");
    if (const char* out = std::getenv("MORVANE_READER_FOCUS")) std::ofstream(out) << heard;
}
