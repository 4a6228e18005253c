#pragma once

#include <functional>
#include <memory>

namespace morvane {

// Watches whether this machine has a usable network path. Main thread: the update runs on the main run
// loop, first soon after start() with the state as it is, then on every change; never once the monitor
// is gone.
class PathMonitor {
public:
    // A monitor of the back end chosen with useBackEnd(); by default one that always says the path is up.
    static std::unique_ptr<PathMonitor> make();
    static void useBackEnd(std::function<std::unique_ptr<PathMonitor>()> make);

    virtual ~PathMonitor() = default;
    virtual void start(std::function<void(bool satisfied)> update) = 0;
};

// Says once that the path is up: the monitor of systems that cannot tell.
class AlwaysUpPathMonitor : public PathMonitor {
public:
    void start(std::function<void(bool satisfied)> update) override;

private:
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace morvane
