#pragma once

#include "platform/notifier.h"

#include <QDBusMessage>

#include <string>

namespace morvane {

// Notifications through the desktop's notification server (org.freedesktop.Notifications on the session
// bus). Sending does not wait for the server; without a session bus or a server nothing is shown.
class DBusNotifier : public Notifier {
public:
    explicit DBusNotifier(std::string applicationName = "Morvane");

    void post(const LocalNotification& notification) override;

    // The Notify call that shows the notification.
    QDBusMessage notifyCall(const LocalNotification& notification) const;

    // Makes Notifier::shared() a DBusNotifier (called once at start-up).
    static void useAsBackEnd();

private:
    std::string applicationName_;
};

}  // namespace morvane
