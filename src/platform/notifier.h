#pragma once

#include <functional>
#include <memory>
#include <string>

namespace morvane {

// A notification shown at once on this desktop.
struct LocalNotification {
    std::string identifier;  // unique per notification
    std::string title;
    std::string body;
    bool playsSound = true;  // the desktop's default notification sound
};

// Posts local notifications. Failures are absorbed: a notification that cannot be shown is dropped.
// Main thread; posting never blocks it.
class Notifier {
public:
    // The instance made by the back end chosen with useBackEnd(), or one that shows nothing.
    static Notifier& shared();
    // Chooses how shared() makes the instance (the application does this at start-up).
    static void useBackEnd(std::function<std::unique_ptr<Notifier>()> make);

    virtual ~Notifier() = default;
    // Asks for the right to show alerts with sound where the desktop knows such a right; the answer is
    // not reported.
    virtual void requestAuthorization() {}
    virtual void post(const LocalNotification& notification) = 0;
};

class SilentNotifier : public Notifier {
public:
    void post(const LocalNotification&) override {}
};

}  // namespace morvane
