#include "platform/qt/keychain_secret_store.h"

#include <qt6keychain/keychain.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QThread>

#include <chrono>
#include <future>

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

}  // namespace

struct KeychainSecretStore::Worker {
    QThread thread;
    QObject* context = nullptr;  // lives on the thread; the jobs are made there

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
            return keychainResult(KeychainStatus::failed, "the secret service did not answer in time");
        return answer.get();
    }
};

KeychainSecretStore::KeychainSecretStore(double timeout) : worker_(Worker::shared()), timeout_(timeout) {}

std::unique_ptr<SecretStore> KeychainSecretStore::applicationStack() {
    return std::make_unique<SecretStoreWithKnownEmptyNames>(
        [] {
            return std::make_unique<SecretStoreWithFileFallback>(std::make_unique<KeychainSecretStore>(),
                                                                 std::make_unique<FileSecretStore>());
        },
        SecretStoreWithKnownEmptyNames::defaultFile());
}

void KeychainSecretStore::useAsBackEnd() {
    QueuedSecretStore::useBackEnd([] { return QueuedSecretStore::onItsOwnThread(&KeychainSecretStore::applicationStack); });
}

SecretResult KeychainSecretStore::read(const std::string& service, const std::string& account) {
    return worker_.run(
        [service, account] {
            auto* job = new QKeychain::ReadPasswordJob(QString::fromStdString(service));
            job->setKey(QString::fromStdString(account));
            return job;
        },
        timeout_,
        [](QKeychain::Job& job, SecretResult& r) {
            r.secret = static_cast<QKeychain::ReadPasswordJob&>(job).textData().toStdString();
        });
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
    return r;
}

}  // namespace morvane
