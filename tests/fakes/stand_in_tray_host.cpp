/*
 * Acts as the tray's StatusNotifierWatcher, so that an application's tray icon has something to
 * register with. The Watcher answers on thread_ and adds each registered item to a list, which
 * items() copies out for the test under the mutex they share. The destructor takes the Watcher off
 * the bus before deleting it and ending the thread.
 */
#include "fakes/stand_in_tray_host.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QVariantMap>

namespace morvane::test {

struct StandInTrayHost::Watcher : QDBusVirtualObject {
    Watcher(std::shared_ptr<std::mutex> mutex, std::shared_ptr<QStringList> items)
        : mutex_(std::move(mutex)), items_(std::move(items)) {}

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

    bool handleMessage(const QDBusMessage& m, const QDBusConnection& connection) override {
        QDBusConnection c(connection);
        if (m.member() == "RegisterStatusNotifierItem") {
            // An item may register with an object path instead of a bus name; it is then listed
            // under its sender's name. "/StatusNotifierItem" from ":1.7" is kept as ":1.7", while
            // "org.example.Item" is kept as it is.
            QString s = m.arguments().value(0).toString();
            std::scoped_lock lock(*mutex_);
            *items_ << (s.startsWith('/') ? m.service() : s);
            return c.send(m.createReply());
        }
        if (m.member() == "RegisterStatusNotifierHost") return c.send(m.createReply());
        if (m.interface() == "org.freedesktop.DBus.Properties" && m.member() == "Get")
            return c.send(m.createReply(QVariant::fromValue(QDBusVariant(property(m.arguments().value(1).toString())))));
        if (m.interface() == "org.freedesktop.DBus.Properties" && m.member() == "GetAll") {
            QVariantMap all;
            for (auto* n : {"RegisteredStatusNotifierItems", "IsStatusNotifierHostRegistered", "ProtocolVersion"})
                all[n] = property(n);
            return c.send(m.createReply(all));
        }
        // Not handled here, so QtDBus answers the caller itself.
        return false;
    }

    // Takes the mutex itself, so it must be called without it. A name other than the first two
    // gives the item list.
    QVariant property(const QString& name) const {
        if (name == "IsStatusNotifierHostRegistered") return true;
        if (name == "ProtocolVersion") return 0;
        std::scoped_lock lock(*mutex_);
        return *items_;
    }

    std::shared_ptr<std::mutex> mutex_;
    std::shared_ptr<QStringList> items_;
};

StandInTrayHost::StandInTrayHost(const std::string& address)
    : mutex_(std::make_shared<std::mutex>()), items_(std::make_shared<QStringList>()) {
    thread_.start();
    watcher_ = new Watcher(mutex_, items_);
    watcher_->moveToThread(&thread_);
    static int count = 0;
    // The number keeps connections apart: connecting under a name already in use would give back
    // the existing connection.
    name_ = QStringLiteral("stand-in-tray-host-%1").arg(++count);
    bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QString::fromStdString(address), name_));
    // The object comes before the name, so an application that sees the watcher appear can
    // register at once.
    ok_ = bus_->isConnected() && bus_->registerVirtualObject("/StatusNotifierWatcher", watcher_) &&
          bus_->registerService("org.kde.StatusNotifierWatcher");
}

// The blocking delete needs the thread's event loop, so quit() has to follow it.
StandInTrayHost::~StandInTrayHost() {
    if (bus_) {
        bus_->unregisterObject("/StatusNotifierWatcher");
        bus_->unregisterService("org.kde.StatusNotifierWatcher");
        bus_.reset();
        QDBusConnection::disconnectFromBus(name_);
    }
    // Deleted on its own thread, where the bus's bookkeeping for it lives.
    QMetaObject::invokeMethod(watcher_, [watcher = watcher_] { delete watcher; }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

QStringList StandInTrayHost::items() const {
    std::scoped_lock lock(*mutex_);
    return *items_;
}

}  // namespace morvane::test
