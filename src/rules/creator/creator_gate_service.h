#pragma once

#include "platform/date.h"
#include "platform/run_loop.h"
#include "platform/serial_queue.h"
#include "platform/signal.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

class CreatorGateStore;
class OBSWebSocketService;

// Enforces the creator gate: while it is switched on, the gated sites may load only while OBS records or
// streams as the rule asks, and for the grace period after. While the gate is closed, every 2.5 s the tabs
// of gated sites in the running supported browsers are sent to the wall (CreatorGateWall, served by the
// block page server), one run at a time on a queue of its own, through BrowserScripting, which says for
// each browser whether its tabs got there. Main thread.
class CreatorGateService : public ObservableObject {
public:
    // A supported browser: its name as the scripts address it, and the ids it runs under (its bundle
    // identifier and, on Linux, the desktop-file ids of its packages).
    struct Browser {
        std::string_view name;
        std::vector<std::string_view> ids;
    };

    static constexpr double tickInterval = 2.5;
    // Said of a running browser whose tabs cannot be reached, so that a closed gate never looks enforced:
    // its name and, where the tab reader can tell, why ("the Morvane extension is not connected (...)").
    static std::string unreachableText(std::string_view browserName, std::string_view why);

    static CreatorGateService& shared();
    CreatorGateService();
    ~CreatorGateService() override;

    Published<bool> isGateUnlocked{this, false};
    Published<std::optional<Date>> lastRedirectAt{this};
    Published<std::optional<std::string>> lastRedirectError{this};

    // Wires the service to its settings and to the OBS client, and applies the configuration. Once, at launch.
    void bind(CreatorGateStore& store, OBSWebSocketService& obs);

    bool isRedirecting() const { return isRedirecting_; }
    // Told whether the gate is closed on some sites now, whenever that changes, and at once when set (the
    // browser engine, which has browsers it cannot read quit while a rule closes sites). Main thread.
    void setClosingHook(std::function<void(bool closing)> hook);
    bool isTicking() const { return timer_.isActive(); }

    static const std::vector<Browser>& browsers();
    // The hosts a gated domain stands for: X's family for X's current or former domain, else the domain
    // and its "www." host.
    static std::vector<std::string> hostsOf(std::string_view domain);
    // The script that sends one browser's matching tabs to the wall, from the lines of every domain.
    static std::string redirectScript(std::string_view browserName, const std::vector<std::string>& domains,
                                      std::string_view conditionTitle);
    // One run over the running supported browsers: the failures joined by a space, none without any.
    static std::optional<std::string> redirect(const std::vector<std::string>& domains, const std::string& conditionTitle);

private:
    void applyConfiguration();
    void updateGateState();
    // Whether the gate is open now, by OBS's state, the rule and the grace period.
    void evaluateGate();
    void tick();

    CreatorGateStore* store_ = nullptr;
    OBSWebSocketService* obs_ = nullptr;
    std::vector<Subscription> cancellables_;
    ScopedTimer timer_;
    std::optional<Date> lastUnlockedAt_;
    bool isRedirecting_ = false;
    std::vector<std::string> frameHosts_;  // the gated hosts last kept out of frames
    std::function<void(bool)> closingHook_;
    SerialQueue queue_{"com.morvane.creatorgate"};
    Lifetime lifetime_;
};

}  // namespace morvane
