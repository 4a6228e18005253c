#pragma once

#include "platform/accessibility_watcher.h"
#include "platform/signal.h"
#include "platform/workspace.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace morvane {

// Tells the browser engine the moment something changes in a watched browser (a window title, the
// focused or main window, a new window), so that a blocked site is covered as soon as it opens instead
// of at the engine's next poll. It watches the running processes of the browsers it is given, attaches
// browsers launched later, and works only while the application is trusted to observe other
// applications. Main thread.
class BrowserTitleWatcher : public ObservableObject {
public:
    // Delays after the system's trust notice and after a launch notice, before acting on them.
    static constexpr double trustRecheckDelay = 0.6;
    static constexpr double launchAttachDelay = 1.5;
    // The notice of the application becoming active, on the default notification center.
    static constexpr const char* applicationDidBecomeActiveNotice = "ApplicationDidBecomeActive";

    static BrowserTitleWatcher& shared();
    BrowserTitleWatcher();
    ~BrowserTitleWatcher() override;

    Published<bool> isTrusted{this};
    // The report: called on the main thread, outside the platform's own callback, with the bundle
    // identifier of the browser that changed.
    std::function<void(const std::string&)> onChange;

    // Asks for trust, letting the system prompt the user, and publishes the answer.
    void askForTrust();
    // Watches the running processes of these browsers and those launched later (replacing the set).
    void start(const std::set<std::string>& bundleIDs);
    // Detaches everything and stops following launches; the set and the report stay.
    void stop();

    bool isRunning() const { return isRunning_; }
    const std::set<std::string>& bundleIDs() const { return bundleIDs_; }
    // The watched processes and the browser each belongs to.
    std::map<std::int32_t, std::string> watchedProcesses() const;

private:
    struct Watch {
        std::unique_ptr<AccessibilityObservation> observer;
        std::string bundleID;
    };
    void recheckTrust();
    void attachAll();
    void attach(const RunningApplication& app);

    std::set<std::string> bundleIDs_;
    bool isRunning_ = false;
    std::map<std::int32_t, Watch> watched_;
    std::vector<Subscription> workspaceObservers_;
    std::vector<Subscription> trustObservers_;
    Lifetime lifetime_;
};

}  // namespace morvane
