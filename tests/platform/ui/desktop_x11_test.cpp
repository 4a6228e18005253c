// Windows and desktop services on a real X server of the test's own, read back by another X client: window
// levels in order, collection hints, click-through, non-activating panels, the compositor's blur, clicks in
// other applications; the tray item as a StatusNotifierItem host sees it, and a page as a screen reader
// reads it over AT-SPI, each on a session bus of the test's own.

#include "platform/process_runner.h"
#include "platform/ui/private/core.h"

#include "fakes/atspi_states.h"
#include "fakes/test_world.h"
#include "platform/x11/x11_test_support.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

namespace morvane::ui {
namespace {

using test::XvfbServer;

// Splits each line at its first equals sign, so a value may hold more of them, and "closes=1"
// becomes the key "closes" with "1". A line without one is skipped, and a repeated key keeps its
// last value. The tests read the map with the subscript operator, so a key that was not printed
// reads as an empty string.
std::map<std::string, std::string> facts(const std::string& output) {
    std::map<std::string, std::string> out;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (auto eq = line.find('='); eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    return out;
}

// `deadline` only ends a probe that hangs, where its waits have no deadline of their own.
ProcessResult runProbe(const XvfbServer& server, const std::string& mode, double deadline = 60) {
    ProcessRequest req;
    req.program = MORVANE_UI_DESKTOP_PROBE;
    req.arguments = {mode};
    // DISPLAY sends the probe to the test's own server, and xcb makes Qt use its X11 backend
    // there.
    req.environment = {{"DISPLAY", server.display()}, {"QT_QPA_PLATFORM", "xcb"}};
    req.deadline = deadline;
    return SystemProcessRunner().run(req);
}

// The probe does the window work in a process of its own and prints what it found, and the test
// compares the printed facts. A probe that failed ends the test at the ASSERT, with its error
// output, before any fact is compared.
TEST(DesktopX11Test, WindowsKeepTheirLevelsHintsAndInputShapes) {
    XvfbServer server;
    if (!server.available()) GTEST_SKIP() << "Xvfb is not available";
    auto result = runProbe(server, "windows");
    ASSERT_TRUE(result.succeeded()) << result.errorOutput;
    auto f = facts(result.output);
    // Bottom to top: the normal windows in the order they came to the front, then each level above.
    EXPECT_EQ(f["stack"], "normal,normal2,status,floating,saver") << result.output;
    // On every workspace, out of the taskbar and pager, above others and typed to show over full screen.
    for (auto* state : {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_ABOVE"})
        EXPECT_NE(f["state"].find(state), std::string::npos) << state << " in " << f["state"];
    // All ones is the _NET_WM_DESKTOP value for a window that is on every desktop.
    EXPECT_EQ(f["desktop"], "FFFFFFFF");
    // A window may name several types in order of preference, and a window manager takes the first
    // it knows, so the order is part of what is checked.
    EXPECT_EQ(f["type"], "_NET_WM_WINDOW_TYPE_NOTIFICATION,_NET_WM_WINDOW_TYPE_UTILITY");
    // The plain window is the counterpart: the hints of the panel must not show on an ordinary
    // window.
    EXPECT_EQ(f["plainState"].find("STICKY"), std::string::npos);
    EXPECT_EQ(f["focusKept"], "1");  // a panel that cannot become key leaves the focus where it was
    EXPECT_EQ(f["veilInput"], "0");  // clicks go through
    EXPECT_EQ(f["plainInput"], "1");
    EXPECT_EQ(f["blurAvailable"], "0");
    EXPECT_EQ(f["blurWithout"], "0");
    EXPECT_EQ(f["blurActive"], "1");
    EXPECT_EQ(f["blurWith"], "1");
}

TEST(DesktopX11Test, AWindowWhollyCoveredByAnotherIsNotExposedUntilItShowsAgain) {
    XvfbServer server;
    if (!server.available()) GTEST_SKIP() << "Xvfb is not available";
    auto result = runProbe(server, "covered");
    ASSERT_TRUE(result.succeeded()) << result.errorOutput;
    auto f = facts(result.output);
    EXPECT_EQ(f["shown"], "1") << result.output;
    EXPECT_EQ(f["partlyCovered"], "1");
    EXPECT_EQ(f["whollyCovered"], "0");
    // Visible and exposed are separate facts: a window under another is still shown as far as the
    // application is concerned, while its exposure has gone to 0.
    EXPECT_EQ(f["stillVisible"], "1");
    EXPECT_EQ(f["uncovered"], "1");
    EXPECT_EQ(f["notices"], "3");  // shown, covered, shown again
}

// A window out of sight (hidden, minimised, on another workspace, wholly covered) builds and draws nothing
// while what it shows changes three times, and its first frame back shows the present state, which the X
// server then holds; one partly covered draws on. Under openbox, which unmaps a minimised window and those
// of another workspace.
TEST(DesktopX11Test, AWindowOutOfSightNeitherBuildsNorDrawsAndComesBackWithThePresentState) {
    XvfbServer server;
    if (!server.available()) GTEST_SKIP() << "Xvfb is not available";
    // Declared after the server, so it is destroyed first, while the display it manages still
    // exists.
    test::OpenboxWindowManager manager(server.display());
    if (!manager.available()) GTEST_SKIP() << "openbox is not available";
    auto result = runProbe(server, "unseen", 600);  // each of its waits has the peer deadline
    ASSERT_TRUE(result.succeeded()) << result.errorOutput;
    auto f = facts(result.output);
    EXPECT_EQ(f["waitedInVain"], "") << result.output;
    for (const char* way : {"hidden", "minimised", "elsewhere", "covered"}) {
        SCOPED_TRACE(way);
        // Joined with a suffix below to give the key, so "hidden" reads hiddenRuns, hiddenDraws,
        // hiddenFirstFrame and hiddenOnScreen.
        const std::string w = way;
        EXPECT_EQ(f[w + "Runs"], "0") << result.output;
        EXPECT_EQ(f[w + "Draws"], "0");
        EXPECT_EQ(f[w + "FirstFrame"], "1");
        EXPECT_EQ(f[w + "OnScreen"], "1");
    }
    // The partly covered window is the control: its count of 1 shows that the zeros above come
    // from being out of sight and not from a counter that stands still.
    EXPECT_EQ(f["partlyCoveredRuns"], "1");
    EXPECT_EQ(f["partlyCoveredOnScreen"], "1");
    EXPECT_EQ(f["runsAtRest"], "0");
}

// Another client destroys our windows (as `xdotool windowclose` does), unmaps them (`xdotool windowunmap`),
// puts one inside a window of its own (`xdotool windowreparent`), hands one to the window manager
// (`xdotool set_window --overrideredirect 0`) and takes a held panel's "above" state away (`wmctrl`), without
// a window manager and under Openbox: each is made, mapped, put back or asked again when it is next needed
// (once: what the manager keeps then stands), and the server's complaints about the windows that went stay
// out of the log.
TEST(DesktopX11Test, AWindowTakenAwayByAnotherClientComesBackWhenNeeded) {
    // Each round gets a fresh server, so nothing from the unmanaged round reaches the managed one.
    // A skip returns from the whole test, so without openbox the first round has already been
    // checked when the test is marked as skipped.
    for (const bool managed : {false, true}) {
        SCOPED_TRACE(managed ? "under openbox" : "without a window manager");
        XvfbServer server;
        if (!server.available()) GTEST_SKIP() << "Xvfb is not available";
        // Filled only in the managed round, and declared after the server so that the manager goes
        // before its display does.
        std::optional<test::OpenboxWindowManager> manager;
        if (managed) {
            manager.emplace(server.display());
            if (!manager->available()) GTEST_SKIP() << "openbox is not available";
        }
        auto result = runProbe(server, "destroyed", 600);  // each of its waits has the peer deadline
        ASSERT_TRUE(result.succeeded()) << result.errorOutput;
        auto f = facts(result.output);
        EXPECT_EQ(f["waitedInVain"], "") << result.output;
        EXPECT_EQ(f["grabbed"], "1");
        EXPECT_EQ(f["heldBack"], "1") << "a panel the application holds up comes back at once";
        EXPECT_EQ(f["keyedBack"], "1");
        // Checked only without a manager, because a window manager may decide for itself which
        // window has the focus.
        if (!managed) {
            EXPECT_EQ(f["keyedHasFocus"], "1") << "with the keyboard it had";
        }
        EXPECT_EQ(f["keyedGrabLost"], "1") << "its grab went with it, for its owner to take again";
        EXPECT_EQ(f["keyedGrabsAgain"], "1");
        EXPECT_EQ(f["closes"], "1") << "a closable window takes it as the user's close";
        EXPECT_EQ(f["closableShown"], "0");
        EXPECT_EQ(f["closableBack"], "1") << "and shows again when asked";
        EXPECT_EQ(f["closableExposed"], "1");
        EXPECT_EQ(f["hiddenBack"], "1") << "one destroyed while hidden shows when next shown";
        EXPECT_EQ(f["heldMapped"], "1") << "unmapped, a window the application holds up is mapped again";
        EXPECT_EQ(f["keyedMapped"], "1");
        EXPECT_EQ(f["keyedGrabsAfterUnmap"], "1");
        EXPECT_EQ(f["closableMapped"], "0") << "a closable window unmapped waits for its next show";
        EXPECT_EQ(f["closableShownAgain"], "1");
        EXPECT_EQ(f["keyedOnRoot"], "1") << "put inside another client's window, one above the window manager leaves it";
        EXPECT_EQ(f["keyedBypassesAgain"], "1") << "handed to the window manager, it is taken back";
        if (managed) {
            EXPECT_EQ(f["heldAboveAgain"], "1") << "a held panel asks again to be kept above";
            // Has to come before the conversion below, since std::stoi throws on an empty string.
            ASSERT_FALSE(f["stateChangesAtRest"].empty()) << result.output;
            // A ceiling and not an exact count: 0, 1 or 2 changes pass, while a panel and a
            // manager that keep answering each other would go past it.
            EXPECT_LE(std::stoi(f["stateChangesAtRest"]), 2) << "the panel and the manager ask and answer at rest";
        }
        EXPECT_EQ(result.errorOutput.find("XCB error"), std::string::npos) << result.errorOutput;
    }
}

TEST(DesktopX11Test, ClicksInOtherApplicationsReachTheGlobalMonitorOnly) {
    XvfbServer server;
    if (!server.available()) GTEST_SKIP() << "Xvfb is not available";
    auto result = runProbe(server, "clicks");
    ASSERT_TRUE(result.succeeded()) << result.errorOutput;
    auto f = facts(result.output);
    EXPECT_EQ(f["available"], "1");
    // Each click is button@x,y, with a semicolon between two. The whole string is compared, so a
    // click in the application's own window turning up here would fail the test as surely as a
    // missing one.
    EXPECT_EQ(f["global"], "left@450,450;right@900,700") << result.output;
    EXPECT_EQ(f["local"], "mine");
}

TEST(DesktopX11Test, TheDesktopsScrollsPressesAndKeysAreRecordedOnlyWhileAsked) {
    XvfbServer server;
    if (!server.available()) GTEST_SKIP() << "Xvfb is not available";
    auto result = runProbe(server, "inputs");
    ASSERT_TRUE(result.succeeded()) << result.errorOutput;
    auto f = facts(result.output);
    // Read before recording is asked for; "stopped" below is the same check after it has ended.
    EXPECT_EQ(f["unrecorded"], "none");
    EXPECT_EQ(f["wheel"], "scroll") << "a wheel step is a scroll, not a press";
    EXPECT_EQ(f["click"], "scroll,press");
    // The three lists are cumulative: each step adds its own kind to those before it, so the order
    // of wheel, click and key matters.
    EXPECT_EQ(f["key"], "scroll,press,key");
    EXPECT_EQ(f["stopped"], "none");
}

// ---- a session bus of our own ----

// A child process in a process group of its own, ended with its group.
class Child {
public:
    Child() : p_(std::make_unique<QProcess>()) {
        // Runs in the child between fork and exec, so it has to be set before the process starts.
        // It makes the child the leader of a new group whose id is its own pid, which lets stop()
        // signal the child and whatever it started by the negative pid.
        p_->setChildProcessModifier([] { ::setpgid(0, 0); });
    }
    ~Child() { stop(); }
    QProcess& process() { return *p_; }
    void stop() {
        // Also what makes a second call harmless. A process that is not running has the id 0, and
        // a kill with 0 would signal the test's own group.
        if (p_->state() == QProcess::NotRunning) return;
        ::kill(-pid_t(p_->processId()), SIGTERM);
        // The group gets three seconds to end after SIGTERM, then SIGKILL, and one more second for
        // the child to be collected.
        if (!p_->waitForFinished(3000)) ::kill(-pid_t(p_->processId()), SIGKILL), p_->waitForFinished(1000);
    }
    // Reads standard output until a line starting with `prefix`, spinning the event loop.
    std::string waitForLine(const std::string& prefix, int ms = 15000) {
        // Returns what follows the prefix: with "available=" the line "available=1" gives "1". An
        // empty result means that the time ran out, that the process ended first, or that nothing
        // followed the prefix.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            while (p_->canReadLine()) {
                std::string line = p_->readLine().trimmed().toStdString();
                // Lines that do not match are consumed as well, so a later call cannot wait for
                // one that has already passed; they stay in seen_ for the failure messages.
                seen_ += line + "\n";
                // rfind from position 0 can match only at the start of the line. An empty prefix
                // matches whatever line comes first.
                if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
            }
            // A process that has ended may still have lines buffered, so the loop gives up only
            // when those are read too.
            if (p_->state() == QProcess::NotRunning && !p_->canReadLine()) break;
            // The wait is kept short so that events are processed between reads: a Watcher living
            // in this thread answers the probe's calls only from the event loop, and the probe may
            // need that answer before it prints the awaited line.
            p_->waitForReadyRead(50);
            QCoreApplication::processEvents();
        }
        return {};
    }
    const std::string& seen() const { return seen_; }

private:
    std::unique_ptr<QProcess> p_;
    std::string seen_;
};

// Tests the condition at least once, and once more after the time is up, so a state reached during
// the last pause still counts. The limit is looked at only between calls: a condition that blocks
// on D-Bus can make the whole wait longer than ms.
bool spinUntil(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (done()) return true;
        // Handling events here delivers incoming D-Bus calls and flushes what was written to a
        // child's input; the sleep after it keeps the polling from taking a whole core.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ::usleep(10000);
    }
    return done();
}

// Owns a private dbus-daemon and one connection to it. Use conn() only after start() has returned
// true, as it dereferences a pointer that is null until then. On destruction the connection is
// closed first, and the daemon ends afterwards with its Child member.
class SessionBus {
public:
    bool start() {
        detail::ensureApplication();  // D-Bus connections need the application's event loop
        if (::access("/usr/bin/dbus-daemon", X_OK) != 0) return false;
        // With --nofork the daemon stays the direct child, so Child can end it; --print-address
        // makes it write its address to standard output, where the next step reads it.
        daemon_.process().start("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address"});
        if (!daemon_.process().waitForStarted(5000)) return false;
        // The empty prefix takes the first line printed, which is the address.
        address_ = daemon_.waitForLine("");
        if (address_.empty()) return false;
        // Qt keeps connections by name within a process and hands back the existing one for a name
        // already in use, so the counter gives each bus its own: the first bus in process 4242 is
        // "morvane-test-4242-1", the second ends in 2.
        name_ = "morvane-test-" + std::to_string(::getpid()) + "-" + std::to_string(++count_);
        conn_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QString::fromStdString(address_), QString::fromStdString(name_)));
        return conn_->isConnected();
    }
    ~SessionBus() {
        if (conn_) {
            // Qt closes a connection only when no QDBusConnection object refers to it any more, so
            // ours is dropped before the name is released.
            conn_.reset();
            QDBusConnection::disconnectFromBus(QString::fromStdString(name_));
        }
    }
    const std::string& address() const { return address_; }
    QDBusConnection& conn() { return *conn_; }

private:
    Child daemon_;
    std::string address_, name_;
    std::unique_ptr<QDBusConnection> conn_;
    static inline int count_ = 0;
};

QProcessEnvironment probeEnvironment(const XvfbServer& server, const SessionBus& bus) {
    // Starts from the caller's environment, so paths and locale stay, and then replaces what would
    // lead the child to the user's own display or session bus.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(server.display()));
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(bus.address()));
    // Programs adapt to the desktop named here, so without it the result does not depend on the
    // desktop the test is started from.
    env.remove("XDG_CURRENT_DESKTOP");
    return env;
}

// The watcher of a desktop panel that shows StatusNotifierItems: it records the items that register.
class Watcher : public QDBusVirtualObject {
public:
    // In order of registration; the tray test takes the first.
    QStringList items;

    // Describes the same methods and properties that handleMessage answers, so the two have to be
    // changed together.
    QString introspect(const QString&) const override {
        return R"(<interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
</interface>)";
    }

    // Returning true says that the message has been answered here; false leaves it to Qt to send
    // the caller an error.
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
        if (m.member() == "RegisterStatusNotifierItem") {
            QString s = m.arguments().value(0).toString();
            // An item may register by bus name or by object path. For a path the sender's own bus
            // name is kept instead: "/StatusNotifierItem" sent by ":1.5" is stored as ":1.5", so
            // each entry can be used as the service to call.
            items << (s.startsWith('/') ? m.service() : s);
            c.send(m.createReply());
            return true;
        }
        // Acknowledged but not stored, as the property for a registered host is answered with true
        // in any case.
        if (m.member() == "RegisterStatusNotifierHost") {
            c.send(m.createReply());
            return true;
        }
        if (m.interface() == "org.freedesktop.DBus.Properties" && m.member() == "Get") {
            // The arguments of Get are the interface and then the property name, hence index 1.
            // The reply type is a variant, so the value is wrapped in a QDBusVariant; in the map
            // of GetAll below Qt does that wrapping itself.
            c.send(m.createReply(QVariant::fromValue(QDBusVariant(property(m.arguments().value(1).toString())))));
            return true;
        }
        if (m.interface() == "org.freedesktop.DBus.Properties" && m.member() == "GetAll") {
            QVariantMap all;
            for (auto* n : {"RegisteredStatusNotifierItems", "IsStatusNotifierHostRegistered", "ProtocolVersion"}) all[n] = property(n);
            c.send(m.createReply(all));
            return true;
        }
        return false;
    }

private:
    QVariant property(const QString& name) const {
        if (name == "IsStatusNotifierHostRegistered") return true;
        if (name == "ProtocolVersion") return 0;
        // The fallback for every other name, which is how RegisteredStatusNotifierItems gets its
        // list.
        return items;
    }
};

// One entry of a dbusmenu layout: its label, type, toggle state and children.
struct LayoutItem {
    QString label, type, shortcut;
    // -1 when the entry reports no toggle state; 1 is switched on, and only that gets the "[x]" in
    // outline().
    int toggle = -1;
    bool enabled = true;
    std::vector<LayoutItem> children;
    // Writes the direct children on one line, so a whole menu can be compared as one string: Open
    // Morvane, a separator and Quit give "Open Morvane|—|Quit". Entries of submenus are not
    // written.
    std::string outline() const {
        std::string s;
        for (auto& c : children) {
            if (!s.empty()) s += "|";
            s += c.type == "separator" ? "—" : c.label.toStdString();
            if (c.toggle == 1) s += "[x]";
            if (!c.enabled) s += "(off)";
        }
        return s;
    }
};

// Reads one layout node: an id, a map of properties and an array of children, each the same
// structure inside a variant. The argument is a stream, so the fields have to be read in this
// order, and the id is read only to get past it.
LayoutItem readLayout(const QDBusArgument& arg) {
    LayoutItem item;
    int id = 0;
    QVariantMap props;
    arg.beginStructure();
    arg >> id >> props;
    // dbusmenu marks the access key with an underscore in the label; it is taken out so that
    // labels compare as the user sees them.
    item.label = props.value("label").toString().remove('_');
    item.type = props.value("type").toString();
    // dbusmenu leaves out properties that have their default value, so a missing "enabled" means
    // true, and a missing "toggle-state" becomes -1 below.
    item.enabled = props.value("enabled", true).toBool();
    item.toggle = props.value("toggle-state", -1).toInt();
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant v;
        arg >> v;
        item.children.push_back(readLayout(v.variant().value<QDBusArgument>()));
    }
    arg.endArray();
    arg.endStructure();
    return item;
}

// Blocks for up to five seconds. A failed call or an empty reply gives an invalid QVariant, which
// reads as an empty string, so the caller's comparison fails with a message and nothing throws.
QVariant itemProperty(QDBusConnection& c, const QString& service, const QString& path, const QString& iface, const QString& name) {
    auto m = QDBusMessage::createMethodCall(service, path, "org.freedesktop.DBus.Properties", "Get");
    m << iface << name;
    QDBusMessage r = c.call(m, QDBus::Block, 5000);
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) return {};
    // The reply holds the value inside a D-Bus variant, which is unwrapped here once for all
    // callers.
    return r.arguments().front().value<QDBusVariant>().variant();
}

std::string menuOutline(QDBusConnection& c, const QString& service, const QString& menuPath) {
    auto m = QDBusMessage::createMethodCall(service, menuPath, "com.canonical.dbusmenu", "GetLayout");
    // Parent 0 is the root of the menu, depth -1 asks for all levels, and the empty list asks for
    // every property.
    m << 0 << -1 << QStringList();
    QDBusMessage r = c.call(m, QDBus::Block, 5000);
    // A good reply has two values, the revision and then the layout. A failure is returned as
    // text, so a polling caller just tries again and the last error shows up in the failed
    // expectation.
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().size() < 2) return "error: " + r.errorMessage().toStdString();
    return readLayout(r.arguments().at(1).value<QDBusArgument>()).outline();
}

TEST(DesktopX11Test, TheTrayItemRegistersWithItsImageAndAMenuRebuiltOnChange) {
    test::TestWorld world;
    XvfbServer server;
    if (!server.available()) GTEST_SKIP() << "Xvfb is not available";
    SessionBus bus;
    if (!bus.start()) GTEST_SKIP() << "dbus-daemon is not available";
    Watcher watcher;
    // The object is registered before the service name, so whoever sees the name appear can call
    // the object at once. Both come before the probe starts, so that it finds a tray.
    ASSERT_TRUE(bus.conn().registerVirtualObject("/StatusNotifierWatcher", &watcher));
    ASSERT_TRUE(bus.conn().registerService("org.kde.StatusNotifierWatcher"));

    Child probe;
    probe.process().setProcessEnvironment(probeEnvironment(server, bus));
    probe.process().start(MORVANE_UI_DESKTOP_PROBE, {"tray"});
    EXPECT_EQ(probe.waitForLine("available="), "1") << probe.seen();
    // The registration may reach the watcher only after the probe has printed its line, so it is
    // waited for separately.
    ASSERT_TRUE(spinUntil([&] { return !watcher.items.isEmpty(); })) << "no item registered";
    QString service = watcher.items.front();

    EXPECT_EQ(itemProperty(bus.conn(), service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Status").toString(), "Active");
    QVariant icon = itemProperty(bus.conn(), service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap");
    int images = 0, widest = 0;
    {
        const QDBusArgument arg = icon.value<QDBusArgument>();
        // IconPixmap is an array of structures of width, height and pixel bytes, one for each size
        // offered.
        arg.beginArray();
        while (!arg.atEnd()) {
            int w = 0, h = 0;
            QByteArray data;
            arg.beginStructure();
            arg >> w >> h >> data;
            arg.endStructure();
            ++images;
            widest = std::max(widest, w);
            // Four bytes for each pixel: an image of 18 by 18 has to carry 1296 bytes.
            EXPECT_EQ(data.size(), w * h * 4);
        }
        arg.endArray();
    }
    EXPECT_GE(images, 1);
    EXPECT_GE(widest, 18);
    QString menuPath = qvariant_cast<QDBusObjectPath>(
                           itemProperty(bus.conn(), service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Menu"))
                           .path();
    ASSERT_FALSE(menuPath.isEmpty());
    EXPECT_EQ(menuOutline(bus.conn(), service, menuPath), "Open Morvane|—|Quit");

    // The probe takes its commands as lines on standard input. The write is only queued here; the
    // event loop inside spinUntil sends it.
    probe.process().write("rebuild\n");
    std::string after;
    // The result of the wait is not checked: "after" keeps the last outline read, so on a timeout
    // the comparison below shows what the menu really held.
    spinUntil([&] {
        after = menuOutline(bus.conn(), service, menuPath);
        return after.find("Show Window") != std::string::npos;
    });
    // The running line is disabled, hence "(off)", and the camera entry is switched on, hence
    // "[x]".
    EXPECT_EQ(after, "⚡ Running · 24:59(off)|—|Show Window|Posture Guard camera[x]");
    probe.process().write("tick\n");
    spinUntil([&] {
        after = menuOutline(bus.conn(), service, menuPath);
        return after.find("24:58") != std::string::npos;
    });
    // After the tick the time has moved on by one second and the camera entry has lost its mark,
    // so both a changed label and a changed toggle state have to come through.
    EXPECT_EQ(after, "⚡ Running · 24:58(off)|—|Show Window|Posture Guard camera");
    // Ends the probe's standard input and gives it five seconds to finish by itself; if it is
    // still running then, Child's destructor stops it.
    probe.process().closeWriteChannel();
    probe.process().waitForFinished(5000);
}

TEST(DesktopX11Test, WithoutATrayTheItemReportsItselfUnavailable) {
    XvfbServer server;
    if (!server.available()) GTEST_SKIP() << "Xvfb is not available";
    SessionBus bus;
    if (!bus.start()) GTEST_SKIP() << "dbus-daemon is not available";
    Child probe;
    probe.process().setProcessEnvironment(probeEnvironment(server, bus));
    // The same mode as in the tray test with the same kind of bus; only the watcher is absent, so
    // the different answer comes from that.
    probe.process().start(MORVANE_UI_DESKTOP_PROBE, {"tray"});
    EXPECT_EQ(probe.waitForLine("available="), "0") << probe.seen();
    probe.process().closeWriteChannel();
    probe.process().waitForFinished(5000);
}

// ---- accessibility over AT-SPI ----

struct AtspiNode {
    QString name, description, role, text;
    // Bit n stands for the AT-SPI state with number n.
    std::uint64_t states = 0;
    // Where the element was read from, kept so that a later call, such as DoAction, can be sent to
    // the same element.
    QString service, path;
    std::vector<AtspiNode> children;
};

QDBusMessage callAtspi(QDBusConnection& c, const QString& service, const QString& path, const QString& iface,
                       const QString& method, const QVariantList& args = {}) {
    auto m = QDBusMessage::createMethodCall(service, path, iface, method);
    m.setArguments(args);
    return c.call(m, QDBus::Block, 5000);
}

// An element as a screen reader reads it: name, description, role, states, and the text of what holds some.
AtspiNode readAtspi(QDBusConnection& c, const QString& service, const QString& path, int depth) {
    AtspiNode n;
    n.service = service;
    n.path = path;
    n.name = itemProperty(c, service, path, "org.a11y.atspi.Accessible", "Name").toString();
    n.description = itemProperty(c, service, path, "org.a11y.atspi.Accessible", "Description").toString();
    QDBusMessage rr = callAtspi(c, service, path, "org.a11y.atspi.Accessible", "GetRoleName");
    if (!rr.arguments().isEmpty()) n.role = rr.arguments().front().toString();
    n.states = test::atspiStates(callAtspi(c, service, path, "org.a11y.atspi.Accessible", "GetState"));
    QDBusMessage ifaces = callAtspi(c, service, path, "org.a11y.atspi.Accessible", "GetInterfaces");
    if (!ifaces.arguments().isEmpty() && ifaces.arguments().front().toStringList().contains("org.a11y.atspi.Text")) {
        // From offset 0 to -1, which stands for the end of the text. Elements without the Text
        // interface are not asked and keep an empty text.
        QDBusMessage t = callAtspi(c, service, path, "org.a11y.atspi.Text", "GetText", {0, -1});
        if (!t.arguments().isEmpty()) n.text = t.arguments().front().toString();
    }
    // depth is the number of levels still to be read below this element; at 0 the element itself
    // is read but not its children, which bounds the walk.
    if (depth <= 0) return n;
    QDBusMessage r = callAtspi(c, service, path, "org.a11y.atspi.Accessible", "GetChildren");
    if (r.arguments().isEmpty()) return n;
    const QDBusArgument arg = r.arguments().front().value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        QString childService;
        QDBusObjectPath childPath;
        arg.beginStructure();
        // Each child is named by bus name and path, because it may belong to another process: the
        // registry's children are the applications, each on a connection of its own. The recursion
        // therefore goes on with the child's service and not with the parent's.
        arg >> childService >> childPath;
        arg.endStructure();
        n.children.push_back(readAtspi(c, childService, childPath.path(), depth - 1));
    }
    arg.endArray();
    return n;
}

// Depth first, starting with the node itself, so of several elements with one name the first in
// reading order wins. The pointer leads into the tree passed in and is valid only as long as that
// tree is.
const AtspiNode* findNamed(const AtspiNode& n, const QString& name) {
    if (n.name == name) return &n;
    for (auto& c : n.children)
        if (auto* f = findNamed(c, name)) return f;
    return nullptr;
}

// The states a screen reader speaks of (AT-SPI's numbering).
std::string statesOf(std::uint64_t s) {
    static const std::pair<int, const char*> named[] = {{4, "checked"},   {7, "editable"},   {8, "enabled"},
                                                        {11, "focusable"}, {12, "focused"}};
    // Names come out in the order of the table, and other bits are ignored: with bits 4, 8 and 11
    // set, 2320 in all, the result is "checked enabled focusable".
    std::string out;
    for (auto [bit, name] : named)
        if (s & (std::uint64_t(1) << bit)) out += std::string(out.empty() ? "" : " ") + name;
    return out;
}

// One line per element: role, "name", (description), [states], and its text.
void outline(const AtspiNode& n, int depth, std::vector<std::string>& out) {
    // Two spaces of indent for each level, so a radio button inside its panel starts with two.
    std::string line = std::string(std::size_t(depth) * 2, ' ') + n.role.toStdString() + " \"" + n.name.toStdString() + "\"";
    if (!n.description.isEmpty()) line += " (" + n.description.toStdString() + ")";
    // The brackets are written even when none of the named states is set, so a disabled button
    // ends in "[]", while description and text appear only when there is one.
    line += " [" + statesOf(n.states) + "]";
    if (!n.text.isEmpty()) line += " text \"" + n.text.toStdString() + "\"";
    out.push_back(line);
    for (auto& c : n.children) outline(c, depth + 1, out);
}

TEST(DesktopX11Test, AScreenReaderReadsThePageOverAtspi) {
    XvfbServer server;
    if (!server.available()) GTEST_SKIP() << "Xvfb is not available";
    if (::access("/usr/libexec/at-spi-bus-launcher", X_OK) != 0) GTEST_SKIP() << "at-spi2-core is not installed";
    SessionBus bus;
    if (!bus.start()) GTEST_SKIP() << "dbus-daemon is not available";
    QProcessEnvironment env = probeEnvironment(server, bus);
    Child launcher;
    launcher.process().setProcessEnvironment(env);
    launcher.process().start("/usr/libexec/at-spi-bus-launcher", {"--launch-immediately"});
    // The launcher takes its name on the session bus some time after it starts, and a call for the
    // address before that could fail.
    ASSERT_TRUE(spinUntil([&] { return bus.conn().interface()->isServiceRegistered("org.a11y.Bus").value(); }));
    // Accessibility has a bus of its own, apart from the session bus; the launcher's service on
    // the session bus gives out its address.
    auto get = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
    QDBusMessage reply = bus.conn().call(get, QDBus::Block, 5000);
    ASSERT_FALSE(reply.arguments().isEmpty()) << reply.errorMessage().toStdString();
    QString a11yAddress = reply.arguments().front().toString();
    QDBusConnection a11y = QDBusConnection::connectToBus(a11yAddress, "morvane-a11y-reader");
    ASSERT_TRUE(a11y.isConnected());

    Child probe;
    // Makes Qt offer its accessibility tree without a screen reader being switched on. It is added
    // after the launcher has its environment, so only the probe gets it.
    env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    probe.process().setProcessEnvironment(env);
    probe.process().start(MORVANE_UI_DESKTOP_PROBE, {"page"});
    ASSERT_EQ(probe.waitForLine("shown="), "1") << probe.seen();

    // The registry lists the applications; ours holds the window with the page.
    auto readPage = [&](const std::function<bool(const AtspiNode&)>& ready) {
        std::vector<std::string> lines;
        // Reads the whole tree anew on each try, as it may still be filling up. The lines come
        // from the same reading that satisfied "ready"; if none does in time, the result is empty.
        spinUntil([&] {
            AtspiNode desktop = readAtspi(a11y, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root", 6);
            const AtspiNode* page = findNamed(desktop, "Morvane page");
            // Eight is the number of direct children expected: two labels, the text field, the
            // check box, the spin box, the panel and two push buttons. The two radio buttons are
            // inside the panel and make the ten lines compared below.
            if (!page || page->children.size() < 8 || !ready(*page)) return false;
            lines.clear();
            // Starts at the children with depth 0, so the page itself has no line and the check
            // box is at index 3.
            for (auto& c : page->children) outline(c, 0, lines);
            return true;
        });
        return lines;
    };
    const std::vector<std::string> read = readPage([](const AtspiNode&) { return true; });
    EXPECT_EQ(read, (std::vector<std::string>{
                        "label \"Habit\" [enabled]",
                        "label \"Sessions today\" (12 of 24) [enabled]",
                        "text \"Preset name\" [editable enabled focusable] text \"Deep work\"",
                        "check box \"Sounds\" (Plays a chime) [checked enabled focusable]",
                        "spin box \"Focus\" (25 min) [enabled focusable]",
                        "panel \"Timer mode\" [enabled]",
                        "  radio button \"Pomodoro\" [checked enabled focusable]",
                        "  radio button \"Stopwatch\" [enabled focusable]",
                        "push button \"Start focus\" [enabled focusable]",
                        "push button \"Used this week\" []",
                    }));
    // Tab moves the focus, and the reader sees it on the element that has it.
    probe.process().write("tab\ntab\n");
    const std::vector<std::string> focused = readPage([](const AtspiNode& page) {
        const AtspiNode* sounds = findNamed(page, "Sounds");
        // Bit 12 is the focused state. Waiting for it gives both key presses time to take effect
        // before the lines are compared.
        return sounds && (sounds->states & (std::uint64_t(1) << 12));
    });
    // An ASSERT, since the line below indexes the vector and a wait that timed out leaves it
    // empty.
    ASSERT_FALSE(focused.empty()) << "the toggle never read as focused";
    EXPECT_EQ(focused[3], "check box \"Sounds\" (Plays a chime) [checked enabled focusable focused]");
    // A reader presses it as the keyboard would: the switch goes off.
    AtspiNode desktop = readAtspi(a11y, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root", 6);
    // Points into "desktop", which has to stay alive until the action has been sent.
    const AtspiNode* sounds = findNamed(desktop, "Sounds");
    ASSERT_TRUE(sounds);
    // Index 0 is the element's first action.
    QDBusMessage done = callAtspi(a11y, sounds->service, sounds->path, "org.a11y.atspi.Action", "DoAction", {0});
    EXPECT_EQ(done.type(), QDBusMessage::ReplyMessage) << done.errorMessage().toStdString();
    // The reply above does not show the new state, so the page is read again until bit 4, checked,
    // is clear. The element has to be found as well: one missing from the tree does not count as
    // off.
    EXPECT_FALSE(readPage([](const AtspiNode& page) {
                     const AtspiNode* s = findNamed(page, "Sounds");
                     return s && !(s->states & (std::uint64_t(1) << 4));
                 }).empty())
        << "the switch never read as off";
    probe.process().closeWriteChannel();
    probe.process().waitForFinished(5000);
    // Qt holds the named connection for the whole process, so it is released here by its name.
    QDBusConnection::disconnectFromBus("morvane-a11y-reader");
}

}  // namespace
}  // namespace morvane::ui
