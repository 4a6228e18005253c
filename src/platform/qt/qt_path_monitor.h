#pragma once

#include "platform/path_monitor.h"

#include <memory>

class QObject;

namespace morvane {

// Reachability through QNetworkInformation (NetworkManager's back end on most desktops): the path is up
// while the reachability is online, or unknown. Without a back end that reports reachability it stays up.
class QtPathMonitor : public PathMonitor {
public:
    QtPathMonitor();
    ~QtPathMonitor() override;

    void start(std::function<void(bool satisfied)> update) override;

    // Makes PathMonitor::make() give QtPathMonitors (once at start-up, after the Qt application exists).
    static void useAsBackEnd();

private:
    std::unique_ptr<QObject> receiver_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace morvane
