#pragma once

namespace morvane {

// The one place where the state of the focus session becomes blocking orders. This first form offers the
// entry point the session engine calls; deciding the orders and driving the app and browser enforcers
// come with the enforcement work. Main thread only.
class BlockingCoordinator {
public:
    static BlockingCoordinator& shared();
    virtual ~BlockingCoordinator() = default;

    // Decides afresh what must be blocked now and issues complete orders.
    virtual void sync();
};

}  // namespace morvane
