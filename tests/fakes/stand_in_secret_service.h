#pragma once

// A Secret Service of the test's own on a private session bus (the tests run under with_private_bus.sh):
// one collection, "login", that can be locked, and items kept in memory, answering what libsecret (through
// QtKeychain) and the application ask of the service. Its unlock prompt can be dismissed, as a user who
// presses Cancel does, and the calls that handle a secret (create, get, delete) can be made to take their
// time, as a slow keyring does. It lives on a thread of its own with a bus connection of its own.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

class QDBusConnection;

namespace morvane::test {

class StandInSecretService {
public:
    struct Item {
        QMap<QString, QString> attributes;
        QByteArray secret;
        quint64 modified = 0;  // seconds since 1970, when it was made or last replaced
    };
    struct State {
        bool locked = false;         // the collection is locked
        bool dismissPrompts = true;  // an unlock prompt is dismissed; otherwise it unlocks the collection
        double secretDelay = 0;      // seconds before CreateItem, GetSecrets and Delete answer
        QMap<QString, Item> items;   // by object path
        QStringList calls;           // "Interface.Member" of every call, in order
    };

    // Takes the service's name on the bus of DBUS_SESSION_BUS_ADDRESS; `ok()` says whether it could.
    StandInSecretService();
    ~StandInSecretService();
    StandInSecretService(const StandInSecretService&) = delete;
    StandInSecretService& operator=(const StandInSecretService&) = delete;

    bool ok() const { return ok_; }
    State state() const;
    // A change of the lock is told as the Secret Service tells it (CollectionChanged, PropertiesChanged).
    void change(const std::function<void(State&)>& edit);

    // The secret kept under QtKeychain's attributes for a service and an account, if any.
    std::optional<std::string> secret(const std::string& service, const std::string& account) const;
    // Keeps one as QtKeychain would have.
    void keep(const std::string& service, const std::string& account, const std::string& secret);

    struct Object;

private:
    std::shared_ptr<std::mutex> mutex_;
    std::shared_ptr<State> state_;
    QThread thread_;
    Object* object_ = nullptr;
    std::unique_ptr<QDBusConnection> bus_;
    bool ok_ = false;
};

}  // namespace morvane::test
