#pragma once

#include "platform/date.h"
#include "platform/geometry.h"
#include "platform/signal.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// The scroll guard: it watches how long the user keeps scrolling chosen sites and, when the user quits
// one from its prompt, closes the site for a while. The browser engine hands it the tabs on screen at
// every look while the guard needs them, and asks it whether a host belongs to a closed site. Main thread.
//
// This is the part the browser engine relies on: the closed sites (as the guard keeps them under
// "vx_scrollGuard_closed"), the engine's activity flag and the look's tabs. Counting active use, the
// prompt and the settings come with the scroll-guard feature itself.
class ScrollGuardService : public ObservableObject {
public:
    // One tab on screen as the browser engine reports it.
    struct Tab {
        std::string host;
        std::optional<ScreenRect> frame;  // its window's frame, when known
        bool underPointer = false;        // its window is the one under the pointer
        bool inFront = false;             // the shown tab of the frontmost application
        friend bool operator==(const Tab&, const Tab&) = default;
    };
    // A closed site: its domain and the whole minutes until it reopens.
    struct Closure {
        std::string domain;
        std::int64_t minutes = 0;
        friend bool operator==(const Closure&, const Closure&) = default;
    };

    static constexpr const char* closedKey = "vx_scrollGuard_closed";

    static ScrollGuardService& shared();
    // Reads the closed sites kept in the standard preferences and drops those that have reopened.
    ScrollGuardService();
    ~ScrollGuardService() override = default;
    ScrollGuardService(const ScrollGuardService&) = delete;
    ScrollGuardService& operator=(const ScrollGuardService&) = delete;

    // Called once at launch: tells the engine whether it must watch browsers for the guard's sake.
    void start();

    // One look of the browser engine. Drops closed sites that have reopened by `now`.
    virtual void observe(const std::vector<Tab>& tabs, double elapsed, Date now);
    // For a host equal to or under a closed site that reopens after `now`: that site and the minutes until
    // it reopens (rounded up, at least 1). None otherwise.
    virtual std::optional<Closure> closed(const std::string& host, Date now) const;

    // Closed domains and the moment each reopens.
    Published<std::map<std::string, Date>> closedSites{this};

    // How the service reaches the browser engine, which installs this when it is made: called with
    // whether the engine must keep watching for the guard. The last answer given before the hook was
    // installed is repeated to it after the current turn.
    void setEngineHook(std::function<void(bool)> setScrollGuardActive);

private:
    void syncEngine();
    bool expire(Date now);

    std::function<void(bool)> engineHook_;
    std::optional<bool> lastReport_;
    Lifetime lifetime_;
};

}  // namespace morvane
