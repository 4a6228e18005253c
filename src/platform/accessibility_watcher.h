#pragma once

#include "platform/signal.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace morvane {

// Changes in one application's windows that an observation reports.
enum class AccessibilityEvent { focusedWindowChanged, mainWindowChanged, windowCreated, titleChanged };

// A running observation of one process; it ends when the object is destroyed.
class AccessibilityObservation {
public:
    virtual ~AccessibilityObservation() = default;
};

// Watches other applications' windows: title changes, focus and main-window changes and new windows.
// Main thread; events are delivered on the main thread through the run loop, never inside observe().
class AccessibilityWatcher {
public:
    static AccessibilityWatcher& shared();
    virtual ~AccessibilityWatcher() = default;

    // Whether this application may observe other applications.
    virtual bool isProcessTrusted() = 0;
    // Asks for that permission, letting the system prompt the user when it is missing; the answer is
    // the trust at the time of the call.
    virtual bool requestTrust() = 0;
    // Starts observing the windows of process `pid`; none when the process cannot be observed.
    virtual std::unique_ptr<AccessibilityObservation> observe(std::int32_t pid,
                                                              std::function<void(AccessibilityEvent)> onEvent) = 0;

    // Told on the main thread when the system announces that the trust setting may have changed.
    Signal<>& trustMayHaveChanged() { return trustMayHaveChanged_; }

protected:
    Signal<> trustMayHaveChanged_;
};

}  // namespace morvane
