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

    // Lifts every blocking order and lets every service finish (saved preferences reach the disk).
    void shutDown();

private:
    std::unique_ptr<AppDelegate> delegate_;
};

}  // namespace morvane
