#pragma once

#include "shell/app_delegate.h"

#include <memory>

namespace morvane {

class ShellHost;

// The application object: it makes the delegate, brings the process-wide stores and services into being
// in a fixed order and starts the background services (the block page, the budget and scroll guard
// rules). The desktop side then calls the delegate's launch. Main thread only.
class MorvaneApp {
public:
    explicit MorvaneApp(ShellHost& host);
    ~MorvaneApp();
    MorvaneApp(const MorvaneApp&) = delete;
    MorvaneApp& operator=(const MorvaneApp&) = delete;

    AppDelegate& delegate() { return *delegate_; }

    // The delegate goes, every blocking order is lifted and the services' background work finishes. The
    // process-wide instances stay: whoever made something that still uses them ends them after it.
    void stopServices();
    // stopServices(), then every process-wide instance ends (saved preferences reach the disk).
    void shutDown();

private:
    std::unique_ptr<AppDelegate> delegate_;
};

}  // namespace morvane
