#pragma once

#include "platform/signal.h"

#include <any>
#include <functional>
#include <map>
#include <string>

namespace morvane {

struct Notice {
    std::string name;
    std::any payload;
};

// Named notices between components that do not know each other. Main thread only.
class NotificationCenter {
public:
    static NotificationCenter& defaultCenter();

    // An empty name observes every notice.
    [[nodiscard]] Subscription addObserver(const std::string& name, std::function<void(const Notice&)> observer);
    void post(const std::string& name, std::any payload = {});

private:
    std::map<std::string, std::unique_ptr<Signal<const Notice&>>> signals_;
    Signal<const Notice&>& signal(const std::string& name);
};

}  // namespace morvane
