/*
 * Turns a local notification into a Notify call and sends it over the session bus without waiting
 * for an answer.
 */
#include "platform/qt/dbus_notifier.h"

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace morvane {

DBusNotifier::DBusNotifier(std::string applicationName) : applicationName_(std::move(applicationName)) {}

QDBusMessage DBusNotifier::notifyCall(const LocalNotification& notification) const {
    auto call = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                               "org.freedesktop.Notifications", "Notify");
    QVariantMap hints;
    // The hint is left out for a silent notification, so the call itself names no sound.
    if (notification.playsSound) hints.insert("sound-name", QString("message-new-instant"));
    // The order and the types both have to match Notify's signature, susssasa{sv}i: 0u is sent as
    // the unsigned id and -1 as the signed timeout, and a plain 0 would go out as the wrong type.
    call << QString::fromStdString(applicationName_)  // app_name
         << 0u                                         // replaces_id: always a new notification
         << QString()                                  // app_icon
         << QString::fromStdString(notification.title) << QString::fromStdString(notification.body)
         << QStringList()  // actions
         << hints
         << -1;  // expire_timeout: the server's default
    return call;
}

void DBusNotifier::post(const LocalNotification& notification) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    bus.send(notifyCall(notification));  // the reply (the server's id) is not needed
}

void DBusNotifier::useAsBackEnd() {
    Notifier::useBackEnd([] { return std::make_unique<DBusNotifier>(); });
}

}  // namespace morvane
