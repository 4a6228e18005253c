#pragma once

// The watcher of a desktop panel that shows tray items (StatusNotifierItems), as the test's own on the bus it
// is given: it takes the name "org.kde.StatusNotifierWatcher", says a host is there, and records the items
// that register. It lives on a thread of its own with a connection of its own, so that it answers while the
// test waits on anything else.

#include <QStringList>
#include <QThread>

#include <memory>
#include <mutex>
#include <string>

class QDBusConnection;

namespace morvane::test {

class StandInTrayHost {
public:
    // On the bus at `address` (a D-Bus address); `ok()` says whether the name could be taken.
    explicit StandInTrayHost(const std::string& address);
    ~StandInTrayHost();
    StandInTrayHost(const StandInTrayHost&) = delete;
    StandInTrayHost& operator=(const StandInTrayHost&) = delete;

    bool ok() const { return ok_; }
    QStringList items() const;

    struct Watcher;

private:
    std::shared_ptr<std::mutex> mutex_;
    std::shared_ptr<QStringList> items_;
    QThread thread_;
    Watcher* watcher_ = nullptr;
    std::unique_ptr<QDBusConnection> bus_;
    QString name_;
    bool ok_ = false;
};

}  // namespace morvane::test
