#include "platform/qt/keychain_secret_store.h"

#include <qt6keychain/keychain.h>

#include "platform/logger.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <vector>

namespace morvane {

namespace {

using KeychainStatus = SecretResult::Status;

SecretResult keychainResult(KeychainStatus status, std::string message = {}) {
    SecretResult r;
    r.status = status;
    r.message = std::move(message);
    return r;
}

// Whether anything on the session bus keeps secrets: the Secret Service running or startable, or KWallet.
bool secretServiceReachable() {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    for (const char* name : {"org.freedesktop.secrets", "org.kde.kwalletd6", "org.kde.kwalletd5", "org.kde.kwalletd"}) {
        if (bus.interface()->isServiceRegistered(name).value()) return true;
    }
    auto activatable = bus.interface()->activatableServiceNames().value();
    return activatable.contains("org.freedesktop.secrets");
}

constexpr const char* secretsName = "org.freedesktop.secrets";
constexpr const char* secretsPath = "/org/freedesktop/secrets";
constexpr const char* lockedText = "the keyring is locked";
constexpr const char* timedOutText = "the secret service did not answer in time";

// What the Secret Service itself holds under a name, asked without a prompt: the items QtKeychain keeps it
// in (attributes "user" = account, "server" = service), unlocked or locked, and whether any collection is
// locked. A keyring whose unlock was declined answers a lookup as if nothing were there; this tells that
// answer from a search that found nothing. Nothing (`reached` false) when the service did not answer.
struct SecretServiceSearch {
    bool reached = false;
    int unlocked = 0;
    int locked = 0;
    bool collectionLocked = false;
    std::optional<double> modified;  // of the first unlocked item found, in seconds since 1970
};

SecretServiceSearch searchSecretService(const std::string& service, const std::string& account, int timeoutMs) {
    SecretServiceSearch found;
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return found;
    qDBusRegisterMetaType<QMap<QString, QString>>();
    auto search = QDBusMessage::createMethodCall(secretsName, secretsPath, "org.freedesktop.Secret.Service",
                                                 "SearchItems");
    search << QVariant::fromValue(
        QMap<QString, QString>{{"user", QString::fromStdString(account)}, {"server", QString::fromStdString(service)}});
    auto items = bus.call(search, QDBus::Block, timeoutMs);
    if (items.type() != QDBusMessage::ReplyMessage || items.arguments().size() != 2) return found;
    const auto unlockedItems = qdbus_cast<QList<QDBusObjectPath>>(items.arguments().at(0));
    found.unlocked = static_cast<int>(unlockedItems.size());
    found.locked = static_cast<int>(qdbus_cast<QList<QDBusObjectPath>>(items.arguments().at(1)).size());
    auto property = [&](const QString& path, const QString& interface, const QString& name) -> std::optional<QVariant> {
        auto get = QDBusMessage::createMethodCall(secretsName, path, "org.freedesktop.DBus.Properties", "Get");
        get << interface << name;
        auto answer = bus.call(get, QDBus::Block, timeoutMs);
        if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) return std::nullopt;
        return qdbus_cast<QDBusVariant>(answer.arguments().at(0)).variant();
    };
    if (!unlockedItems.isEmpty())
        if (auto modified = property(unlockedItems.front().path(), "org.freedesktop.Secret.Item", "Modified");
            modified && modified->canConvert<qulonglong>())
            found.modified = static_cast<double>(modified->toULongLong());
    auto collections = property(secretsPath, "org.freedesktop.Secret.Service", "Collections");
    if (!collections) return found;
    for (auto& path : qdbus_cast<QList<QDBusObjectPath>>(*collections)) {
        auto locked = property(path.path(), "org.freedesktop.Secret.Collection", "Locked");
        // A collection that does not say is taken as one that may hide the name.
        if (!locked || locked->toBool()) found.collectionLocked = true;
    }
    found.reached = true;
    return found;
}

// A lookup or removal that found nothing, checked against the Secret Service's own search: an item there
// that is locked makes it a failure (the keyring is locked and its unlock was declined), and a locked
// collection makes it `partial`.
SecretResult confirmNothingThere(SecretResult r, const std::string& service, const std::string& account, double timeout,
                                 const char* stillThere) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(secretsName).value())
        return r;  // another keeper (KWallet) answered, which tells a locked wallet apart itself
    auto found = searchSecretService(service, account, static_cast<int>(std::min(timeout, 5.0) * 1000));
    if (!found.reached) {
        r.partial = true;
        return r;
    }
    if (found.locked > 0) return keychainResult(KeychainStatus::failed, lockedText);
    if (found.unlocked > 0) return keychainResult(KeychainStatus::failed, stillThere);
    r.partial = found.collectionLocked;
    return r;
}

}  // namespace

struct KeychainSecretStore::Worker {
    QThread thread;
    QObject* context = nullptr;  // lives on the thread; the jobs are made there

    // A read this launch met a locked keyring and its unlock was declined, or is still asked: later reads of
    // what the keyring keeps locked say so at once, without asking the user a second time. It holds until a
    // search finds no collection locked (the keyring was unlocked meanwhile).
    std::atomic<bool> unlockAsked{false};

    // Who wants to hear of an unlock, by the store that asked; heard on the thread, through the Secret
    // Service's signals, each burst of them told once.
    std::mutex listenersLock;
    std::map<const KeychainSecretStore*, std::function<void()>> listeners;
    bool watching = false;  // on the thread
    QTimer* settle = nullptr;

    void listen(const KeychainSecretStore* store, std::function<void()> told) {
        {
            std::scoped_lock lock(listenersLock);
            listeners[store] = std::move(told);
        }
        QMetaObject::invokeMethod(context, [this] {
            if (watching) return;
            watching = true;
            settle = new QTimer(context);
            settle->setSingleShot(true);
            settle->setInterval(250);
            QObject::connect(settle, &QTimer::timeout, context, [this] {
                std::vector<std::function<void()>> tell;
                {
                    std::scoped_lock lock(listenersLock);
                    for (auto& [listener, fn] : listeners) tell.push_back(fn);
                }
                for (auto& fn : tell) fn();
            });
            // A collection's lock changes with CollectionChanged and a PropertiesChanged of its "Locked"; the
            // slot takes none of their arguments. Without moc, the timer's own slot starts the burst's wait.
            auto bus = QDBusConnection::sessionBus();
            bus.connect(secretsName, secretsPath, "org.freedesktop.Secret.Service", "CollectionChanged", settle,
                        SLOT(start()));
            bus.connect(secretsName, secretsPath, "org.freedesktop.Secret.Service", "CollectionCreated", settle,
                        SLOT(start()));
            bus.connect(secretsName, QString(), "org.freedesktop.DBus.Properties", "PropertiesChanged", settle,
                        SLOT(start()));
        });
    }
    void forget(const KeychainSecretStore* store) {
        std::scoped_lock lock(listenersLock);
        listeners.erase(store);
    }

    // The one of the process, kept until it exits: a job made on any other thread would reach QtKeychain's
    // scheduler across threads.
    static Worker& shared() {
        static Worker* worker = new Worker();
        return *worker;
    }

    Worker() {
        thread.setObjectName("com.morvane.secrets");
        thread.start();
        context = new QObject();
        context->moveToThread(&thread);
    }

    // Runs one job on the thread and waits for its answer.
    SecretResult run(std::function<QKeychain::Job*()> make, double timeout,
                     std::function<void(QKeychain::Job&, SecretResult&)> read = {}) {
        auto promise = std::make_shared<std::promise<SecretResult>>();
        auto answer = promise->get_future();
        QMetaObject::invokeMethod(context, [make = std::move(make), read = std::move(read), promise] {
            if (!secretServiceReachable()) {
                promise->set_value(keychainResult(KeychainStatus::noService, "no secret service on the session bus"));
                return;
            }
            QKeychain::Job* job = make();
            job->setAutoDelete(true);
            job->setInsecureFallback(false);
            QObject::connect(job, &QKeychain::Job::finished, job, [read, promise](QKeychain::Job* done) {
                SecretResult r;
                switch (done->error()) {
                case QKeychain::NoError:
                    if (read) read(*done, r);
                    break;
                case QKeychain::EntryNotFound: r = keychainResult(KeychainStatus::missing); break;
                case QKeychain::NoBackendAvailable:
                    r = keychainResult(KeychainStatus::noService, done->errorString().toStdString());
                    break;
                default: r = keychainResult(KeychainStatus::failed, done->errorString().toStdString()); break;
                }
                promise->set_value(std::move(r));
            });
            job->start();
        });
        auto wait = std::chrono::duration<double>(timeout);
        if (answer.wait_for(wait) != std::future_status::ready)
            return keychainResult(KeychainStatus::failed, timedOutText);
        return answer.get();
    }
};

KeychainSecretStore::KeychainSecretStore(double timeout) : worker_(Worker::shared()), timeout_(timeout) {}

KeychainSecretStore::~KeychainSecretStore() { worker_.forget(this); }

void KeychainSecretStore::watchUnlocks(std::function<void()> told) { worker_.listen(this, std::move(told)); }

std::optional<double> KeychainSecretStore::changedAt(const std::string& service, const std::string& account) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(secretsName).value())
        return std::nullopt;
    return searchSecretService(service, account, static_cast<int>(std::min(timeout_, 5.0) * 1000)).modified;
}

std::unique_ptr<SecretStore> KeychainSecretStore::applicationStack() {
    return std::make_unique<SecretStoreWithKnownEmptyNames>(
        [] {
            return std::make_unique<SecretStoreWithFileFallback>(std::make_unique<KeychainSecretStore>(),
                                                                 std::make_unique<FileSecretStore>());
        },
        SecretStoreWithKnownEmptyNames::defaultFile());
}

void KeychainSecretStore::useAsBackEnd() {
    QueuedSecretStore::useBackEnd([] {
        return QueuedSecretStore::onItsOwnThread(&KeychainSecretStore::applicationStack,
                                                 [](const std::vector<QueuedSecretStore::UnkeptChange>& changes) {
            Logger log("com.morvane.app", "Secrets");
            for (auto& change : changes)
                log.error("the last change of " + change.name.first + " " + change.name.second +
                          " could not be kept before quitting: the secret service did not answer in time");
            SecretStoreWithKnownEmptyNames::markUnkept(SecretStoreWithKnownEmptyNames::defaultFile(), changes);
        });
    });
}

SecretResult KeychainSecretStore::read(const std::string& service, const std::string& account) {
    // Asked once: a read of what the keyring keeps locked, after the user declined (or has not yet answered)
    // its unlock this launch, says so without a second prompt.
    if (worker_.unlockAsked) {
        auto found = searchSecretService(service, account, static_cast<int>(std::min(timeout_, 5.0) * 1000));
        if (found.reached) {
            if (found.locked > 0) return keychainResult(KeychainStatus::failed, lockedText);
            if (!found.collectionLocked) worker_.unlockAsked = false;
        }
    }
    auto r = worker_.run(
        [service, account] {
            auto* job = new QKeychain::ReadPasswordJob(QString::fromStdString(service));
            job->setKey(QString::fromStdString(account));
            return job;
        },
        timeout_,
        [](QKeychain::Job& job, SecretResult& found) {
            found.secret = static_cast<QKeychain::ReadPasswordJob&>(job).textData().toStdString();
        });
    if (r.status == KeychainStatus::missing)
        r = confirmNothingThere(std::move(r), service, account, timeout_, "the secret service holds it but did not hand it over");
    // A locked keyring's unlock declined (or its prompt closed, or failing), or a read that ran out of time
    // with its prompt perhaps still up: no second prompt for a read this launch.
    if (r.status == KeychainStatus::failed) {
        if (r.message == lockedText || r.message == timedOutText) {
            worker_.unlockAsked = true;
        } else {
            auto found = searchSecretService(service, account, static_cast<int>(std::min(timeout_, 5.0) * 1000));
            if (found.reached && (found.locked > 0 || found.collectionLocked)) worker_.unlockAsked = true;
        }
    }
    return r;
}

SecretResult KeychainSecretStore::write(const std::string& service, const std::string& account, const std::string& secret) {
    return worker_.run(
        [service, account, secret] {
            auto* job = new QKeychain::WritePasswordJob(QString::fromStdString(service));
            job->setKey(QString::fromStdString(account));
            job->setTextData(QString::fromStdString(secret));
            return job;
        },
        timeout_);
}

SecretResult KeychainSecretStore::remove(const std::string& service, const std::string& account) {
    auto r = worker_.run(
        [service, account] {
            auto* job = new QKeychain::DeletePasswordJob(QString::fromStdString(service));
            job->setKey(QString::fromStdString(account));
            return job;
        },
        timeout_);
    if (r.status == KeychainStatus::missing) r = keychainResult(KeychainStatus::ok);
    if (r.ok()) r = confirmNothingThere(std::move(r), service, account, timeout_, "the secret service kept it");
    return r;
}

}  // namespace morvane
