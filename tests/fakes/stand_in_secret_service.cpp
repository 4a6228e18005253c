/*
 * Plays a desktop keyring over D-Bus, so that a test can run client code against it and then
 * inspect or change what it holds. The constructor puts one virtual object on the bus for the
 * service path and the tree below it, and handleMessage picks the answer from path, interface and
 * member. That object works on thread_ while the public methods run on the caller's thread; both
 * use one State, guarded by one shared mutex. Metatypes are registered before the first message,
 * and the object leaves the bus before its thread ends.
 */
#include "fakes/stand_in_secret_service.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDateTime>
#include <QTimer>

#include <cstdlib>

namespace morvane::test::standin {

// A secret as the Secret Service hands it over: (session, parameters, value, content type).
struct Secret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

// Writes the D-Bus struct (oayays). The field order is the wire format, so it has to stay the same
// here and in operator>>.
QDBusArgument& operator<<(QDBusArgument& arg, const Secret& s) {
    arg.beginStructure();
    arg << s.session << s.parameters << s.value << s.contentType;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, Secret& s) {
    arg.beginStructure();
    arg >> s.session >> s.parameters >> s.value >> s.contentType;
    arg.endStructure();
    return arg;
}

using Secrets = QMap<QDBusObjectPath, Secret>;
using Attributes = QMap<QString, QString>;

}  // namespace morvane::test::standin

// Has to stand at global scope, outside the namespace; it lets a Secret travel in a QVariant.
Q_DECLARE_METATYPE(morvane::test::standin::Secret)

namespace morvane::test {

namespace {

using standin::Attributes;
using standin::Secret;
using standin::Secrets;
using Paths = QList<QDBusObjectPath>;

const QString kService = QStringLiteral("/org/freedesktop/secrets");
const QString kCollection = QStringLiteral("/org/freedesktop/secrets/collection/login");
// A second path for the same collection: handleMessage and properties treat it like kCollection.
const QString kDefaultAlias = QStringLiteral("/org/freedesktop/secrets/aliases/default");
const QString kSession = QStringLiteral("/org/freedesktop/secrets/session/s1");
const QString kPrompts = QStringLiteral("/org/freedesktop/secrets/prompt/");
const QString kIsLocked = QStringLiteral("org.freedesktop.Secret.Error.IsLocked");
const QString kNoSuchObject = QStringLiteral("org.freedesktop.Secret.Error.NoSuchObject");

// The static's initialiser runs once however many services a test makes. Without the registration
// QtDBus could not marshal these types in replies.
void registerTypes() {
    static const bool done = [] {
        qDBusRegisterMetaType<Secret>();
        qDBusRegisterMetaType<Secrets>();
        qDBusRegisterMetaType<Attributes>();
        return true;
    }();
    (void)done;
}

// Converts to object paths first, because a QStringList would go out as "as" where the protocol
// wants "ao".
QVariant pathsValue(const QStringList& paths) {
    Paths out;
    for (auto& p : paths) out << QDBusObjectPath(p);
    return QVariant::fromValue(out);
}

// What the Secret Service says when a collection's lock changes: the collection changed, and its "Locked".
void tellLockChanged(const QDBusConnection& connection, bool locked) {
    QDBusConnection bus(connection);
    auto changed = QDBusMessage::createSignal(kService, "org.freedesktop.Secret.Service", "CollectionChanged");
    changed << QVariant::fromValue(QDBusObjectPath(kCollection));
    bus.send(changed);
    auto property = QDBusMessage::createSignal(kCollection, "org.freedesktop.DBus.Properties", "PropertiesChanged");
    // The arguments are the interface, the properties with their new values, and the names of
    // those changed without a value, here none.
    property << QStringLiteral("org.freedesktop.Secret.Collection") << QVariantMap{{"Locked", locked}} << QStringList();
    bus.send(property);
}

Attributes keychainAttributes(const std::string& service, const std::string& account) {
    return {{"user", QString::fromStdString(account)},
            {"server", QString::fromStdString(service)},
            {"type", "plaintext"},
            {"xdg:schema", "org.qt.keychain"}};
}

// True when the item has every wanted pair; its extra attributes don't matter, and an empty
// `wanted` matches any item. An item with user=a, server=b, type=plaintext matches {user=a} but
// not {user=a, server=c}.
bool matches(const Attributes& item, const Attributes& wanted) {
    for (auto it = wanted.begin(); it != wanted.end(); ++it)
        if (item.value(it.key()) != it.value()) return false;
    return true;
}

}  // namespace

// The object QtDBus calls for each message. It shares the mutex and the State with its
// StandInSecretService, but prompts_ and itemNumber_ are its own and are touched by handleMessage
// alone.
struct StandInSecretService::Object : QDBusVirtualObject {
    Object(std::shared_ptr<std::mutex> mutex, std::shared_ptr<State> state)
        : mutex_(std::move(mutex)), state_(std::move(state)) {}

    QString introspect(const QString&) const override { return {}; }

    // Holds the mutex for the whole call, so a test's change() falls between two calls and not
    // inside one. Each branch ends by sending a reply or an error of its own, which is why the
    // result is that of the send.
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& connection) override {
        QDBusConnection bus(connection);
        std::unique_lock lock(*mutex_);
        State& s = *state_;
        const QString path = m.path(), interface = m.interface(), member = m.member();
        // Recorded before anything is checked, so refused calls are listed too. Unlock on
        // org.freedesktop.Secret.Service becomes "Service.Unlock".
        s.calls << interface.section('.', -1) + "." + member;
        const auto args = m.arguments();
        // A delayed answer is sent by a timer on this thread, so the thread stays free for other
        // calls meanwhile; 0.5 becomes 500 ms. The connection and the answer are captured by value
        // because handleMessage has returned by then.
        auto send = [&bus](const QDBusMessage& answer, double delay = 0) {
            if (delay <= 0) return bus.send(answer);
            QTimer::singleShot(static_cast<int>(delay * 1000), [bus, answer]() mutable { bus.send(answer); });
            return true;
        };
        auto reply = [&](const QList<QVariant>& values, double delay = 0) { return send(m.createReply(values), delay); };
        auto error = [&](const QString& name) { return send(m.createErrorReply(name, name)); };
        const bool isCollection = path == kCollection || path == kDefaultAlias;
        const bool isItem = s.items.contains(path);

        if (interface == QLatin1String("org.freedesktop.DBus.Properties")) {
            // Empty for an unknown path, so GetAll answers an empty map there and Get falls to the
            // error below, as any other member of this interface does.
            auto all = properties(s, path);
            if (member == QLatin1String("GetAll")) return reply({all});
            if (member == QLatin1String("Get") && args.size() == 2 && all.contains(args[1].toString()))
                return reply({QVariant::fromValue(QDBusVariant(all.value(args[1].toString())))});
            return error(QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"));
        }
        if (path == kService && interface == QLatin1String("org.freedesktop.Secret.Service")) {
            if (member == QLatin1String("OpenSession")) {
                // Secrets cross the bus unencrypted here, so a client that offers an encrypted
                // session first has to ask again with "plain".
                if (args.value(0).toString() != QLatin1String("plain"))
                    return error(QStringLiteral("org.freedesktop.DBus.Error.NotSupported"));
                return reply({QVariant::fromValue(QDBusVariant(QString())), QVariant::fromValue(QDBusObjectPath(kSession))});
            }
            if (member == QLatin1String("SearchItems")) {
                auto wanted = qdbus_cast<Attributes>(args.value(0));
                QStringList found;
                for (auto it = s.items.begin(); it != s.items.end(); ++it)
                    if (matches(it->attributes, wanted)) found << it.key();
                // The answer is two lists, unlocked items then locked ones. One lock covers all
                // items, so whatever was found goes into one list and the other is empty.
                return s.locked ? reply({pathsValue({}), pathsValue(found)}) : reply({pathsValue(found), pathsValue({})});
            }
            if (member == QLatin1String("Unlock")) {
                QStringList asked;
                for (auto& p : qdbus_cast<Paths>(args.value(0))) asked << p.path();
                // Nothing to unlock: the paths come back as already unlocked, and "/" says that no
                // prompt is needed.
                if (!s.locked) return reply({pathsValue(asked), QVariant::fromValue(QDBusObjectPath("/"))});
                // Entries are never removed from prompts_, so size + 1 gives a fresh path each
                // time: prompt/1, then prompt/2. The collection stays locked until the client
                // calls the prompt.
                QString prompt = kPrompts + QString::number(prompts_.size() + 1);
                prompts_[prompt] = asked;
                return reply({pathsValue({}), QVariant::fromValue(QDBusObjectPath(prompt))});
            }
            if (member == QLatin1String("Lock")) {
                s.locked = true;
                return reply({args.value(0), QVariant::fromValue(QDBusObjectPath("/"))});
            }
            if (member == QLatin1String("GetSecrets")) {
                if (s.locked) return error(kIsLocked);
                Secrets out;
                // Unknown paths are left out of the answer rather than failing the whole call.
                for (auto& p : qdbus_cast<Paths>(args.value(0)))
                    if (s.items.contains(p.path()))
                        out[p] = Secret{QDBusObjectPath(kSession), {}, s.items[p.path()].secret, "text/plain"};
                return reply({QVariant::fromValue(out)}, s.secretDelay);
            }
            // An alias other than "default" answers "/", meaning that no collection has it.
            if (member == QLatin1String("ReadAlias"))
                return reply({QVariant::fromValue(QDBusObjectPath(args.value(0).toString() == "default" ? kCollection : "/"))});
        }
        if (isCollection && interface == QLatin1String("org.freedesktop.Secret.Collection") &&
            member == QLatin1String("CreateItem")) {
            if (s.locked) return error(kIsLocked);
            auto properties = qdbus_cast<QVariantMap>(args.value(0));
            // The attributes are a map nested in the properties map, so they need a demarshalling
            // step of their own.
            auto attributes = qdbus_cast<Attributes>(properties.value("org.freedesktop.Secret.Item.Attributes"));
            auto secret = qdbus_cast<Secret>(args.value(1));
            QString itemPath;
            // The third argument is the replace flag. With it, an item whose attributes are
            // exactly equal is overwritten under its old path; a partial match as in matches() is
            // not enough. Without it, a new item is made even beside an equal one.
            for (auto it = s.items.begin(); it != s.items.end(); ++it)
                if (args.value(2).toBool() && it->attributes == attributes) itemPath = it.key();
            if (itemPath.isEmpty()) itemPath = kCollection + "/i" + QString::number(++itemNumber_);
            // Stored at once; secretDelay holds back only the answer. A test can therefore see the
            // item through state() before the client hears that it was created.
            s.items[itemPath] = Item{attributes, secret.value, quint64(QDateTime::currentSecsSinceEpoch())};
            return reply({QVariant::fromValue(QDBusObjectPath(itemPath)), QVariant::fromValue(QDBusObjectPath("/"))},
                         s.secretDelay);
        }
        if (isItem && interface == QLatin1String("org.freedesktop.Secret.Item")) {
            // Comes before the member is looked at, so a locked collection refuses Delete as well
            // as GetSecret.
            if (s.locked) return error(kIsLocked);
            if (member == QLatin1String("Delete")) {
                s.items.remove(path);
                return reply({QVariant::fromValue(QDBusObjectPath("/"))}, s.secretDelay);
            }
            if (member == QLatin1String("GetSecret"))
                return reply({QVariant::fromValue(Secret{QDBusObjectPath(kSession), {}, s.items[path].secret, "text/plain"})},
                             s.secretDelay);
        }
        if (path.startsWith(kPrompts) && interface == QLatin1String("org.freedesktop.Secret.Prompt")) {
            // Answered, then completed: dismissed as Cancel does, or with what it was asked to unlock.
            reply({});
            // A Dismiss call always dismisses; another call on the prompt does what dismissPrompts
            // says.
            const bool dismissed = member == QLatin1String("Dismiss") || s.dismissPrompts;
            // The lock change is announced before Completed, so a client that waits for Completed
            // has been sent the new "Locked" value by then.
            if (!dismissed && s.locked) {
                s.locked = false;
                tellLockChanged(bus, false);
            }
            auto completed = QDBusMessage::createSignal(path, "org.freedesktop.Secret.Prompt", "Completed");
            // Completed carries the dismissed flag and a variant with the unlocked paths, which is
            // an empty list when dismissed.
            completed << dismissed << QVariant::fromValue(QDBusVariant(pathsValue(dismissed ? QStringList{} : prompts_.value(path))));
            return send(completed);
        }
        if (path == kSession && member == QLatin1String("Close")) return reply({});
        // Tells a path that does not exist, such as a deleted item, from a known object asked for
        // a method it lacks.
        if (!isCollection && !isItem && path != kService && !path.startsWith(kPrompts)) return error(kNoSuchObject);
        return error(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));
    }

    // Reads the State without locking: handleMessage already holds the mutex, which is not
    // recursive.
    QVariantMap properties(const State& s, const QString& path) const {
        if (path == kService) return {{"Collections", pathsValue({kCollection})}};
        if (path == kCollection || path == kDefaultAlias)
            return {{"Items", pathsValue(s.items.keys())},
                    {"Label", QStringLiteral("Login")},
                    {"Locked", s.locked},
                    {"Created", QVariant::fromValue<quint64>(0)},
                    {"Modified", QVariant::fromValue<quint64>(0)}};
        if (s.items.contains(path))
            return {{"Locked", s.locked},
                    {"Attributes", QVariant::fromValue(s.items[path].attributes)},
                    {"Label", QStringLiteral("item")},
                    {"Created", QVariant::fromValue<quint64>(0)},
                    {"Modified", QVariant::fromValue<quint64>(s.items[path].modified)}};
        return {};
    }

    // Held through shared_ptr by both sides, so neither depends on the other's lifetime for them.
    std::shared_ptr<std::mutex> mutex_;
    std::shared_ptr<State> state_;
    QMap<QString, QStringList> prompts_;  // what each unlock prompt was asked to unlock
    int itemNumber_ = 0;
};

// The object moves to the running thread before it is registered, so its calls are handled there.
// With no bus address in the environment bus_ stays null and ok_ false, but keep(), secret(),
// change() and state() still work on the memory.
StandInSecretService::StandInSecretService()
    : mutex_(std::make_shared<std::mutex>()), state_(std::make_shared<State>()) {
    registerTypes();
    thread_.start();
    object_ = new Object(mutex_, state_);
    object_->moveToThread(&thread_);
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return;
    bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "stand-in-secrets"));
    // Stops at the first step that fails, leaving ok_ false. SubPath sends calls for the session,
    // items and prompts below kService to this one object, so none of them is registered by
    // itself.
    ok_ = bus_->isConnected() && bus_->registerService("org.freedesktop.secrets") &&
          bus_->registerVirtualObject(kService, object_, QDBusConnection::SubPath);
}

// The order matters: first no new calls can arrive, then the connection goes, then the object,
// then the thread. The blocking delete needs the thread's event loop, so quit() has to come after
// it.
StandInSecretService::~StandInSecretService() {
    if (bus_) {
        bus_->unregisterObject(kService, QDBusConnection::UnregisterTree);
        bus_->unregisterService("org.freedesktop.secrets");
        bus_.reset();
        QDBusConnection::disconnectFromBus("stand-in-secrets");
    }
    // Deleted on its own thread, where the bus's bookkeeping for it lives.
    QMetaObject::invokeMethod(object_, [object = object_] { delete object; }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

// Returns a copy, so the caller can read it without the lock while the service goes on answering.
StandInSecretService::State StandInSecretService::state() const {
    std::scoped_lock lock(*mutex_);
    return *state_;
}

// `edit` runs with the mutex held, so it must not call state(), secret(), keep() or change() on
// this service: that would lock the mutex twice. The signals go out only if `locked` differs
// afterwards; setting it to the value it had tells nobody.
void StandInSecretService::change(const std::function<void(State&)>& edit) {
    std::scoped_lock lock(*mutex_);
    const bool wasLocked = state_->locked;
    edit(*state_);
    if (bus_ && state_->locked != wasLocked) tellLockChanged(*bus_, state_->locked);
}

// Looks straight into the memory, so it finds a secret even while the collection is locked, and
// adds nothing to `calls`.
std::optional<std::string> StandInSecretService::secret(const std::string& service, const std::string& account) const {
    std::scoped_lock lock(*mutex_);
    Attributes wanted{{"user", QString::fromStdString(account)}, {"server", QString::fromStdString(service)}};
    for (auto& item : state_->items)
        if (matches(item.attributes, wanted)) return item.secret.toStdString();
    return std::nullopt;
}

// The "kept" names can't clash with the "i" names CreateItem gives: the first item kept in an
// empty collection is login/kept1, the first created login/i1.
void StandInSecretService::keep(const std::string& service, const std::string& account, const std::string& secret) {
    std::scoped_lock lock(*mutex_);
    auto path = kCollection + "/kept" + QString::number(state_->items.size() + 1);
    state_->items[path] = Item{keychainAttributes(service, account), QByteArray::fromStdString(secret),
                               quint64(QDateTime::currentSecsSinceEpoch())};
}

}  // namespace morvane::test
