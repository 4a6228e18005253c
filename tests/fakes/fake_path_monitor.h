#pragma once

#include "platform/path_monitor.h"
#include "platform/run_loop.h"

#include <functional>
#include <memory>

namespace morvane::test {

// A path monitor the test switches by hand; the update goes through the main run loop, as the real one's.
class FakePathMonitor : public PathMonitor {
public:
    // What the monitors made by `maker()` share: whether started, and the update to call.
    struct Hub {
        int started = 0;
        std::function<void(bool)> update;
        void report(bool satisfied) {
            RunLoop::main().post([this, satisfied] {
                if (update) update(satisfied);
            });
        }
    };
    explicit FakePathMonitor(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) {}
    ~FakePathMonitor() override { hub_->update = nullptr; }
    void start(std::function<void(bool)> update) override {
        ++hub_->started;
        hub_->update = std::move(update);
        hub_->report(true);
    }

private:
    std::shared_ptr<Hub> hub_;
};

}  // namespace morvane::test
