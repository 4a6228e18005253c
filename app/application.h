#pragma once

#include "platform/signal.h"

#include <vector>

namespace morvane {

// The application object: it brings the services up in the order they rely on and keeps blocking in step
// with the session. Windows, the status item and the pages come with the shell.
class Application {
public:
    explicit Application(bool scheduledLaunch);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    bool isScheduledLaunch() const { return scheduledLaunch_; }
    // Lifts every blocking order and lets every service finish (saved preferences reach the disk).
    void shutDown();

private:
    void observeSession();

    bool scheduledLaunch_;
    std::vector<Subscription> subscriptions_;
    Lifetime lifetime_;
};

}  // namespace morvane
