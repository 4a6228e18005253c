/*
 * Turns the manager's on/off state into blocking D-Bus calls to systemd, and systemd's replies
 * back into that state. load() and save() put the work on queue_: query() asks for the file state,
 * then the unit's object path, then its active state, while apply() sends the enable and start
 * pair or the stop and disable pair. Both post the outcome to the main run loop, where a load's
 * result reaches the inherited flags and where completions run. Error replies are sorted by D-Bus
 * error name into no systemd, no unit, refusal or plain failure.
 */
#include "platform/qt/systemd_filter_manager.h"

#include "platform/logger.h"
#include "platform/run_loop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QStringList>

#include <unistd.h>

namespace morvane {

namespace {

Logger& systemdFilterLog() {
    static Logger logger("com.morvane.app", "ContentFilter");
    return logger;
}

const QString kSystemd = QStringLiteral("org.freedesktop.systemd1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kManagerInterface = QStringLiteral("org.freedesktop.systemd1.Manager");
// Long enough for an administrator to read the prompt and type a password.
constexpr int kApprovalTimeoutMs = 5 * 60 * 1000;
// Nobody has to answer a prompt for these calls, so they give up far sooner than the ones that may
// ask for approval.
constexpr int kQueryTimeoutMs = 25 * 1000;

// Qt keeps connections by name, so with an address the first call opens the connection and later
// calls get the same one back.
QDBusConnection systemdBus(const std::string& address) {
    if (address.empty()) return QDBusConnection::systemBus();
    return QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("morvane-content-filter"));
}

// `mayAskForApproval` decides two things together: whether a prompt may appear, and whether the
// wait is 5 minutes or 25 seconds. The reads in query() pass false, so a load never brings up a
// password prompt.
QDBusMessage callSystemd(const QDBusConnection& bus, const QString& path, const QString& interface, const QString& method,
                         const QList<QVariant>& arguments, bool mayAskForApproval) {
    QDBusMessage message = QDBusMessage::createMethodCall(kSystemd, path, interface, method);
    message.setArguments(arguments);
    // Lets systemd ask polkit, which asks the user for an administrator's password through the desktop's agent.
    message.setInteractiveAuthorizationAllowed(mayAskForApproval);
    // systemd runs from boot or not at all: the bus's stand-in activation file for it only fails.
    message.setAutoStartService(false);
    return bus.call(message, QDBus::Block, mayAskForApproval ? kApprovalTimeoutMs : kQueryTimeoutMs);
}

// A timed-out or undeliverable call also comes back as a message that is not a reply, so it counts
// as an error here.
bool isError(const QDBusMessage& reply) { return reply.type() != QDBusMessage::ReplyMessage; }

// Nobody answers for systemd: no system bus, or a system without systemd on it.
bool isNoSystemd(const QDBusMessage& reply) {
    const QString name = reply.errorName();
    return name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
           name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
           name == QLatin1String("org.freedesktop.DBus.Error.NoServer") ||
           name == QLatin1String("org.freedesktop.DBus.Error.Disconnected") ||
           name.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn."));
}

// The first name is about a missing unit file, the second about a unit systemd does not have
// loaded; callers treat both as "no such unit".
bool isNoUnit(const QDBusMessage& reply) {
    const QString name = reply.errorName();
    return name == QLatin1String("org.freedesktop.DBus.Error.FileNotFound") ||
           name == QLatin1String("org.freedesktop.systemd1.NoSuchUnit");
}

bool isRefusal(const QDBusMessage& reply) {
    const QString name = reply.errorName();
    return name == QLatin1String("org.freedesktop.DBus.Error.AccessDenied") ||
           name == QLatin1String("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired");
}

// The log gets the D-Bus error name, while the caller's error carries systemd's readable message
// instead.
ContentFilterError failure(const std::string& sentence, const QDBusMessage& reply) {
    systemdFilterLog().error(sentence + " (" + reply.errorName().toStdString() + ")");
    return {ContentFilterError::Kind::failed, sentence + " " + reply.errorMessage().toStdString()};
}

// The specific causes are tested first because failure() accepts any reply; only what is left over
// is logged as an error.
ContentFilterError switchError(bool enable, const QDBusMessage& reply) {
    if (isRefusal(reply))
        return {ContentFilterError::Kind::permissionDenied,
                enable ? "An administrator's approval is needed to switch the content filter on."
                       : "An administrator's approval is needed to switch the content filter off."};
    if (isNoUnit(reply))
        return {ContentFilterError::Kind::failed,
                "The content filter is not installed: an administrator installs it with scripts/install-filter."};
    return failure(enable ? "systemd could not switch the content filter on." : "systemd could not switch the content filter off.",
                   reply);
}

}  // namespace

SystemdFilterManager::SystemdFilterManager(Options options) : options_(std::move(options)) {}

// Queued closures reach options_ and alive_ through `this`, so the queue is drained while those
// members still exist.
SystemdFilterManager::~SystemdFilterManager() { queue_.drain(); }

std::string SystemdFilterManager::unitForThisUser() {
    return "morvane-filter@" + std::to_string(::getuid()) + ".service";
}

void SystemdFilterManager::useAsBackEnd() {
    ContentFilterManager::useBackEnd([] { return std::make_unique<SystemdFilterManager>(Options{unitForThisUser(), {}}); });
}

std::variant<SystemdFilterManager::UnitState, ContentFilterError> SystemdFilterManager::query() const {
    QDBusConnection bus = systemdBus(options_.busAddress);
    // A default UnitState has every flag false, so an unreachable bus reads as "not installed"
    // rather than as an error.
    if (!bus.isConnected()) return UnitState{};
    const QString unit = QString::fromStdString(options_.unit);

    QDBusMessage fileState = callSystemd(bus, kManagerPath, kManagerInterface, QStringLiteral("GetUnitFileState"), {unit}, false);
    if (isError(fileState)) {
        // Only these two causes mean "not installed". Anything else, such as a timeout, must stay
        // an error, or a load would report an installed filter as missing.
        if (isNoSystemd(fileState) || isNoUnit(fileState)) return UnitState{};
        return failure("systemd could not tell whether the content filter is installed.", fileState);
    }
    UnitState state;
    state.installed = true;
    const QString fileStateText = fileState.arguments().value(0).toString();
    // "enabled-runtime" lasts until the next reboot but counts as enabled. Other states, such as
    // "disabled" or "masked", leave the unit installed and not enabled.
    state.enabled = fileStateText == QLatin1String("enabled") || fileStateText == QLatin1String("enabled-runtime");

    // LoadUnit also works for a unit that is not in systemd's memory, such as a stopped one, and
    // its reply holds the object path that the property read needs.
    QDBusMessage loaded = callSystemd(bus, kManagerPath, kManagerInterface, QStringLiteral("LoadUnit"), {unit}, false);
    if (isError(loaded)) return failure("systemd could not load the content filter's unit.", loaded);
    const QString unitPath = qvariant_cast<QDBusObjectPath>(loaded.arguments().value(0)).path();
    QDBusMessage activeState =
        callSystemd(bus, unitPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                    {QStringLiteral("org.freedesktop.systemd1.Unit"), QStringLiteral("ActiveState")}, false);
    if (isError(activeState)) return failure("systemd could not tell whether the content filter runs.", activeState);
    // Properties.Get wraps its value in a D-Bus variant, hence the two steps to the string. A
    // missing argument ends as an empty string, which counts as not active.
    const QString active = qvariant_cast<QDBusVariant>(activeState.arguments().value(0)).variant().toString();
    // StartUnit replies once the job is queued, so a load soon after a switch-on may still find
    // "activating"; that counts as running.
    state.active = active == QLatin1String("active") || active == QLatin1String("activating") ||
                   active == QLatin1String("reloading");
    return state;
}

std::optional<ContentFilterError> SystemdFilterManager::apply(bool enable) const {
    QDBusConnection bus = systemdBus(options_.busAddress);
    const QString unit = QString::fromStdString(options_.unit);
    const QStringList units{unit};
    const QString replace = QStringLiteral("replace");
    if (!bus.isConnected()) {
        if (!enable) return std::nullopt;  // nothing can run the filter
        return ContentFilterError{ContentFilterError::Kind::failed,
                                  "The system bus does not answer, so the content filter cannot be switched on."};
    }

    if (enable) {
        // The flags are `runtime` (false: the enablement outlasts a reboot) and `force` (false:
        // links to other units are not replaced). Enabling goes first, so if it is refused nothing
        // is started.
        QDBusMessage enabled = callSystemd(bus, kManagerPath, kManagerInterface, QStringLiteral("EnableUnitFiles"),
                                           {units, false, false}, true);
        if (isError(enabled)) return switchError(true, enabled);
        QDBusMessage started =
            callSystemd(bus, kManagerPath, kManagerInterface, QStringLiteral("StartUnit"), {unit, replace}, true);
        if (isError(started)) return switchError(true, started);
        return std::nullopt;
    }

    // Stopping comes first: if it is refused, the method returns with the unit still enabled.
    QDBusMessage stopped = callSystemd(bus, kManagerPath, kManagerInterface, QStringLiteral("StopUnit"), {unit, replace}, true);
    // systemd answers NoSuchUnit for a unit that is not loaded, yet its file may still be enabled
    // for the next boot, so this case goes on to the disabling.
    if (isError(stopped) && !isNoUnit(stopped)) {
        if (isNoSystemd(stopped)) return std::nullopt;
        return switchError(false, stopped);
    }
    QDBusMessage disabled =
        callSystemd(bus, kManagerPath, kManagerInterface, QStringLiteral("DisableUnitFiles"), {units, false}, true);
    if (isError(disabled) && !isNoUnit(disabled)) return switchError(false, disabled);
    return std::nullopt;
}

void SystemdFilterManager::load(Completion completion) {
    queue_.async([this, completion = std::move(completion)]() mutable {
        auto result = query();
        // The flags are written on the main run loop, not on the queue's thread. The weak pointer
        // is tested before `this` is touched, since the manager may be destroyed between the post
        // and its turn.
        RunLoop::main().post([this, alive = std::weak_ptr(alive_), result = std::move(result), completion = std::move(completion)] {
            if (!alive.lock()) return;
            // On an error the flags and the provider configuration keep their earlier values.
            if (auto error = std::get_if<ContentFilterError>(&result)) return completion(*error);
            const auto& state = std::get<UnitState>(result);
            isInstalled = state.installed;
            // All three are needed: a unit that is enabled but has failed, or one that runs but is
            // not enabled, reads as switched off.
            isEnabled = state.installed && state.enabled && state.active;
            // The unit is the provider's configuration: it is there once an administrator installed it.
            if (!state.installed) providerConfiguration.reset();
            else if (!providerConfiguration) providerConfiguration = ContentFilterProvider{true, "Morvane"};
            completion(std::nullopt);
        });
    });
}

void SystemdFilterManager::save(Completion completion) {
    // isEnabled is copied when save() is called, so later changes to it do not alter a save
    // already queued. The outcome is not written back: after a refusal isEnabled keeps the
    // requested value until a load reads the real one.
    queue_.async([this, enable = isEnabled, completion = std::move(completion)]() mutable {
        auto error = apply(enable);
        RunLoop::main().post([alive = std::weak_ptr(alive_), error = std::move(error), completion = std::move(completion)] {
            if (alive.lock()) completion(error);
        });
    });
}

}  // namespace morvane
