#pragma once

#include "platform/notifier.h"

#include <string>
#include <utility>
#include <vector>

namespace morvane::test {

// Records every notification posted and every authorization request. Install it with install().
class FakeNotifier : public Notifier {
public:
    static FakeNotifier& install();

    void requestAuthorization() override { ++authorizationRequests; }
    void post(const LocalNotification& notification) override { posted.push_back(notification); }

    // Title and body of each notification, in order.
    std::vector<std::pair<std::string, std::string>> texts() const;

    std::vector<LocalNotification> posted;
    int authorizationRequests = 0;
};

}  // namespace morvane::test
