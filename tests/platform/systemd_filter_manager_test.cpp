// The content filter's manager against a stand-in for systemd on a private bus (test machines run no
// systemd): what a load reads, what a save asks for, and how a refusal, a missing unit and a missing
// systemd come back. Run by the SystemdFilterManagerBus test on a private bus (with_private_bus.sh);
// skipped elsewhere.

#include "platform/qt/systemd_filter_manager.h"

#include "fakes/test_world.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace morvane {
namespace {

// Stands for a missing unit file both when its state is read and when it is enabled or disabled.
const QString kFileNotFound = QStringLiteral("org.freedesktop.DBus.Error.FileNotFound");

// Answers the few calls of systemd's manager that the filter's manager makes, for one unit.
class StandInSystemd : public QDBusVirtualObject {
public:
    // Read and replaced as a whole, so that a test sees one consistent moment. The fixture fills
    // it by position: a field added or moved here changes what those braces mean.
    struct State {
        bool installed = true;
        bool enabled = false;
        bool active = false;
        bool refuse = false;  // polkit says no
        QStringList calls;
        bool everySwitchMayAsk = true;  // every switching call allowed an approval prompt
    };

    // Hands out a copy under the lock, since the test reads it on its own thread while calls are
    // answered on another.
    State get() {
        std::scoped_lock lock(mutex_);
        return state_;
    }
    void set(State s) {
        std::scoped_lock lock(mutex_);
        state_ = std::move(s);
    }

    QString introspect(const QString&) const override { return {}; }

    // Tells calls apart by their method name alone, not by path or interface. The name is recorded
    // before anything is decided, so refused and unknown calls are in `calls` as well. Questions
    // return early; whatever gets past them is treated as a switching call.
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override {
        std::scoped_lock lock(mutex_);
        const QString member = m.member();
        state_.calls << member;
        auto reply = [&](const QList<QVariant>& arguments) { return bus.send(m.createReply(arguments)); };
        auto error = [&](const QString& name) { return bus.send(m.createErrorReply(name, name)); };
        if (member == QLatin1String("GetUnitFileState")) {
            if (!state_.installed) return error(kFileNotFound);
            return reply({state_.enabled ? QStringLiteral("enabled") : QStringLiteral("disabled")});
        }
        // Answers whether or not the unit is installed, as `Get` does below, so only
        // `GetUnitFileState` shows that a unit is missing.
        if (member == QLatin1String("LoadUnit"))
            return reply({QVariant::fromValue(QDBusObjectPath("/org/freedesktop/systemd1/unit/morvane_2dfilter_401000_2eservice"))});
        // The text goes inside a D-Bus variant, the form in which a property's value is returned.
        // Whichever property is asked for, the answer is the active state.
        if (member == QLatin1String("Get"))
            return reply({QVariant::fromValue(QDBusVariant(state_.active ? QStringLiteral("active") : QStringLiteral("inactive")))});

        // One call without the permission turns this false, and it stays false until the next
        // `set`. Questions have returned above and do not count.
        state_.everySwitchMayAsk = state_.everySwitchMayAsk && m.isInteractiveAuthorizationAllowed();
        // Comes before any change, so a refused call leaves `enabled` and `active` as they were.
        if (state_.refuse) return error(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
        // The error depends on the call: enabling and disabling miss the file, starting and
        // stopping miss the unit. Switching off a missing filter can meet either name.
        if (!state_.installed)
            return error(member.endsWith(QLatin1String("UnitFiles")) ? kFileNotFound : QStringLiteral("org.freedesktop.systemd1.NoSuchUnit"));
        if (member == QLatin1String("EnableUnitFiles") || member == QLatin1String("DisableUnitFiles")) {
            state_.enabled = member.startsWith(QLatin1String("Enable"));
            return reply({true});
        }
        if (member == QLatin1String("StartUnit") || member == QLatin1String("StopUnit")) {
            state_.active = member == QLatin1String("StartUnit");
            return reply({QVariant::fromValue(QDBusObjectPath("/org/freedesktop/systemd1/job/1"))});
        }
        return error(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));
    }

private:
    std::mutex mutex_;
    State state_;
};

class SystemdFilterManagerTest : public test::WorldTest {
protected:
    void SetUp() override {
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        // An address alone could be that of the user's real session bus, so the marker variable is
        // required too. Skipping returns from here with `bus_` empty and the thread not started.
        if (!std::getenv("MORVANE_TEST_PRIVATE_BUS") || !address)
            GTEST_SKIP() << "needs a private bus: run through the SystemdFilterManagerBus test (with_private_bus.sh)";
        address_ = address;
        // A process may have only one application object, so one that exists already is used.
        if (!QCoreApplication::instance()) app_ = std::make_unique<QCoreApplication>(argc_, argv_);
        thread_.start();
        standIn_ = new StandInSystemd;
        // Done before the object is registered, so that no call can reach it on the test's thread.
        standIn_->moveToThread(&thread_);
        bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QString::fromStdString(address_), "stand-in"));
        ASSERT_TRUE(bus_->registerService(QStringLiteral("org.freedesktop.systemd1")));
        // `SubPath` brings in the paths below this one too, among them the unit path that
        // `LoadUnit` hands out and that `Get` is then sent to.
        ASSERT_TRUE(bus_->registerVirtualObject(QStringLiteral("/org/freedesktop/systemd1"), standIn_,
                                                QDBusConnection::SubPath));
    }
    void TearDown() override {
        // Still runs after a skipped `SetUp`, when there is nothing to undo.
        if (!bus_) return;
        bus_->unregisterObject(QStringLiteral("/org/freedesktop/systemd1"));
        bus_->unregisterService(QStringLiteral("org.freedesktop.systemd1"));
        // The named connection closes only when no `QDBusConnection` refers to it any more, so
        // this one goes before the disconnect.
        bus_.reset();
        QDBusConnection::disconnectFromBus("stand-in");
        // Deleted on its own thread, where the bus's bookkeeping for it lives.
        QMetaObject::invokeMethod(standIn_, [this] { delete standIn_; }, Qt::BlockingQueuedConnection);
        // Only now may the thread end: the blocking deletion above needs its event loop running.
        thread_.quit();
        thread_.wait();
    }

    SystemdFilterManager::Options options() const { return {"morvane-filter@1000.service", address_}; }
    // Replaces everything, so the recorded calls start empty and the prompt flag starts true
    // again.
    void standInIs(bool installed, bool enabled, bool active, bool refuse = false) {
        standIn_->set({installed, enabled, active, refuse, {}, true});
    }

    std::string address_;
    // The application object keeps references to these instead of copies. Declared before `app_`,
    // they are destroyed after it.
    int argc_ = 1;
    char name_[8] = "test";
    char* argv_[1] = {name_};
    std::unique_ptr<QCoreApplication> app_;
    QThread thread_;
    StandInSystemd* standIn_ = nullptr;
    std::unique_ptr<QDBusConnection> bus_;
};

using State = SystemdFilterManager::UnitState;

TEST_F(SystemdFilterManagerTest, ALoadReadsTheUnitFileAndActiveState) {
    SystemdFilterManager manager(options());
    const struct {
        bool installed, enabled, active;
        State read;
    } cases[] = {
        {true, true, true, {true, true, true}},
        {true, true, false, {true, true, false}},
        {true, false, false, {true, false, false}},
        {false, false, false, {}},
    };
    for (auto& c : cases) {
        standInIs(c.installed, c.enabled, c.active);
        auto read = manager.query();
        ASSERT_TRUE(std::holds_alternative<State>(read));
        EXPECT_EQ(std::get<State>(read), c.read) << c.installed << c.enabled << c.active;
    }

    // Through the queue: the fields follow once the answer is back on the main loop.
    standInIs(true, true, true);
    bool answered = false;
    manager.load([&](std::optional<ContentFilterError> error) {
        EXPECT_FALSE(error);
        answered = true;
    });
    // The main loop has not run since the load, so an answer by now would have come from inside
    // `load` or from another thread.
    EXPECT_FALSE(answered);
    ASSERT_TRUE(world.loop().runUntil([&] { return answered; }, 20));
    EXPECT_TRUE(manager.isInstalled);
    EXPECT_TRUE(manager.isEnabled);
    EXPECT_TRUE(manager.providerConfiguration);
}

TEST_F(SystemdFilterManagerTest, ASaveEnablesAndStartsOrStopsAndDisables) {
    SystemdFilterManager manager(options());
    standInIs(true, false, false);
    // `apply` returns an error or nothing, so false is success. The unit is enabled first and then
    // started.
    EXPECT_FALSE(manager.apply(true));
    auto s = standIn_->get();
    EXPECT_EQ(s.calls, (QStringList{"EnableUnitFiles", "StartUnit"}));
    EXPECT_TRUE(s.enabled && s.active);
    EXPECT_TRUE(s.everySwitchMayAsk);

    // Also empties the list of calls, so that the check below sees only those of switching off.
    standIn_->set({true, true, true, false, {}, true});
    EXPECT_FALSE(manager.apply(false));
    s = standIn_->get();
    // The reverse order of switching on: stopped first, then disabled.
    EXPECT_EQ(s.calls, (QStringList{"StopUnit", "DisableUnitFiles"}));
    EXPECT_FALSE(s.enabled || s.active);

    // Through the queue, as the bridge saves.
    manager.isEnabled = true;
    // The outer optional tells that the callback ran, the inner one whether it brought an error. A
    // single one could not tell success from no answer yet.
    std::optional<std::optional<ContentFilterError>> answer;
    manager.save([&](std::optional<ContentFilterError> error) { answer = error; });
    ASSERT_TRUE(world.loop().runUntil([&] { return answer.has_value(); }, 20));
    EXPECT_FALSE(*answer);
    EXPECT_TRUE(standIn_->get().active);
}

TEST_F(SystemdFilterManagerTest, RefusalsAndMissingPieces) {
    SystemdFilterManager manager(options());
    standInIs(true, false, false, true);
    // The unit is installed here, so the refusal alone makes both directions fail, each with its
    // own wording.
    for (bool enable : {true, false}) {
        auto error = manager.apply(enable);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind, ContentFilterError::Kind::permissionDenied);
        EXPECT_EQ(error->message, enable ? "An administrator's approval is needed to switch the content filter on."
                                         : "An administrator's approval is needed to switch the content filter off.");
    }

    // No unit: nothing to switch on, and nothing to stop.
    standInIs(false, false, false);
    auto error = manager.apply(true);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, ContentFilterError::Kind::failed);
    EXPECT_EQ(error->message, "The content filter is not installed: an administrator installs it with scripts/install-filter.");
    EXPECT_FALSE(manager.apply(false));

    // No systemd on the bus at all: no filter installed, and switching it off succeeds.
    bus_->unregisterService(QStringLiteral("org.freedesktop.systemd1"));
    auto read = manager.query();
    // The text after `<<` is evaluated only on failure, so `std::get` is not reached while the
    // result holds a state.
    ASSERT_TRUE(std::holds_alternative<State>(read)) << std::get<ContentFilterError>(read).message;
    EXPECT_FALSE(std::get<State>(read).installed);
    EXPECT_FALSE(manager.apply(false));
    // Switching on has to report an error here, since nothing was started.
    ASSERT_TRUE(manager.apply(true));
}

}  // namespace
}  // namespace morvane
