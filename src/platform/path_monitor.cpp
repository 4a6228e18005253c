/*
 * Hands out path monitors from a replaceable factory kept under a mutex, falling back to one that
 * reports an up path once through the main run loop.
 */
#include "platform/path_monitor.h"

#include "platform/run_loop.h"

#include <mutex>

namespace morvane {

namespace {

std::mutex gPathMonitorMutex;
std::function<std::unique_ptr<PathMonitor>()> gPathMonitorFactory;

}  // namespace

std::unique_ptr<PathMonitor> PathMonitor::make() {
    std::function<std::unique_ptr<PathMonitor>()> factory;
    {
        // Copied under the lock but called after its release, so a factory may itself call
        // useBackEnd() without deadlocking.
        std::scoped_lock lock(gPathMonitorMutex);
        factory = gPathMonitorFactory;
    }
    if (factory)
        if (auto monitor = factory()) return monitor;
    return std::make_unique<AlwaysUpPathMonitor>();
}

void PathMonitor::useBackEnd(std::function<std::unique_ptr<PathMonitor>()> make) {
    std::scoped_lock lock(gPathMonitorMutex);
    gPathMonitorFactory = std::move(make);
}

void AlwaysUpPathMonitor::start(std::function<void(bool)> update) {
    // Holds the flag weakly: once the monitor is destroyed, a update still queued does nothing.
    RunLoop::main().post([alive = std::weak_ptr<bool>(alive_), update = std::move(update)] {
        if (alive.lock() && update) update(true);
    });
}

}  // namespace morvane
