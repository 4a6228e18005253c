#pragma once

#include "platform/date.h"
#include "platform/geometry.h"
#include "platform/kept_record.h"
#include "platform/signal.h"
#include "rules/scroll/scroll_guard.h"
#include "rules/scroll/scroll_prompt_presenter.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// Runs the scroll guard. It owns the live ScrollGuard value, keeps its settings under
// "vx_scrollGuard_settings" and its closed sites as a held promise, one record under "vx_scrollGuard_closed"
// and in scroll-guard-closed.json beside the data and in the real home's state folder (platform/
// kept_record.h), every place joined at launch (each site closed until the latest date any place gives, an
// entry that cannot be read closed for the longest break) and written back, follows the "scrollGuard"
// module switch, and tells the browser engine whether it must watch the browsers for the guard's sake.
// The engine hands it the tabs it read at every look: it counts active use of the watched sites (from the
// desktop's input idle times), puts the question on its prompt, and on "Quit this website" closes the site
// and asks the engine to look again at once. The engine asks it whether a host belongs to a closed site.
// The count itself is never stored: a relaunch starts it at zero. Main thread.
class ScrollGuardService : public ObservableObject {
public:
    // One tab on screen as the browser engine reports it.
    struct Tab {
        std::string host;
        std::optional<ScreenRect> frame;  // its window's frame, top-left origin, when known
        bool underPointer = false;        // its window is the one under the pointer
        bool inFront = false;             // the shown tab of the frontmost application
        friend bool operator==(const Tab&, const Tab&) = default;
    };
    using Closure = ScrollGuard::Closure;

    static constexpr const char* settingsKey = "vx_scrollGuard_settings";
    static constexpr const char* closedKey = "vx_scrollGuard_closed";
    static constexpr const char* closedFileName = "scroll-guard-closed.json";

    static ScrollGuardService& shared();
    // Loads the settings (the defaults when absent or undecodable) and the closed sites (every place of
    // their record joined), drops the closed sites that have reopened and writes the rest back to every
    // place. Starts nothing.
    ScrollGuardService();
    // A service around a given rule that reads and writes no preferences and leaves the engine alone.
    explicit ScrollGuardService(ScrollGuard demo);
    ~ScrollGuardService() override;
    ScrollGuardService(const ScrollGuardService&) = delete;
    ScrollGuardService& operator=(const ScrollGuardService&) = delete;

    // Called once at launch: follows the module switch from now on, applying the current one at once.
    void start();
    // The panel the question is shown on; the application hands it over before start(). Without one the
    // question is counted and answered by nobody.
    void setPrompt(std::unique_ptr<ScrollPromptPresenter> prompt);

    // The live rule: settings, count, closed sites.
    Published<ScrollGuard> rule;
    const ScrollGuard::Settings& settings() const { return rule.get().settings; }
    bool isOn() const { return isOn_; }

    // Within 1 ... 60 and 5 ... 240, stored at once.
    void setMinutes(std::int64_t minutes);
    void setBreakMinutes(std::int64_t minutes);
    // A typed site as its bare domain; refused (false) when it has no dot or a listed site covers it already.
    bool add(const std::string& site);
    // Ignored while the site is closed (even when its time has passed and no look dropped it yet).
    void remove(const std::string& site);

    // One look of the browser engine: the tabs it read that have a web host, in reading order.
    virtual void observe(const std::vector<Tab>& tabs, double elapsed, Date now);
    // The closed site covering a host and the minutes until it reopens; none otherwise.
    virtual std::optional<Closure> closed(const std::string& host, Date now) const;

    // How the service reaches the browser engine, which installs this when it is made: whether the engine
    // must keep watching for the guard, and a look at the browsers at once. The last answer given before
    // the hook was installed is repeated to it after the current turn.
    void setEngineHook(std::function<void(bool)> setScrollGuardActive, std::function<void()> lookAtOnce);

private:
    void set(bool on);
    void syncEngine();
    void saveSettings();
    void saveClosed();

    std::unique_ptr<ScrollPromptPresenter> prompt_;
    bool isOn_ = false;
    Subscription cancellable_;
    bool isDemo_ = false;
    std::function<void(bool)> engineHook_;
    std::function<void()> lookHook_;
    std::optional<bool> lastReport_;
    KeptRecord closedRecord_{closedKey, closedFileName};
    Lifetime lifetime_;
};

}  // namespace morvane
