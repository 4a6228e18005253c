#pragma once

// The content filter's manager on Linux: systemd, over its D-Bus API on the system bus, managing the
// filter's unit for this user (`morvane-filter@<uid>.service`, which an administrator installs with
// scripts/install-filter). A load reads the unit's file state and active state: an installed unit is the
// filter being there, enabled and running is the filter switched on. A save enables and starts the unit,
// or stops and disables it; systemd asks polkit for an administrator, and a refusal is `permissionDenied`.
// Without systemd on the bus, or without the unit, a load finds no filter installed; a switch-off then has
// nothing to stop and succeeds.
//
// The calls block on a queue of their own (an approval may take the user a while) and answer on the main
// run loop.

#include "platform/content_filter_manager.h"
#include "platform/serial_queue.h"
#include <memory>
#include <string>
#include <variant>

namespace morvane {

class SystemdFilterManager : public ContentFilterManager {
public:
    struct Options {
        std::string unit;
        // The bus systemd is on; empty for the system bus.
        std::string busAddress;
    };

    struct UnitState {
        bool installed = false;
        bool enabled = false;  // the unit file is enabled
        bool active = false;   // the unit runs (or is starting)
        bool operator==(const UnitState&) const = default;
    };

    explicit SystemdFilterManager(Options options);
    ~SystemdFilterManager() override;

    // "morvane-filter@<uid>.service" for the user running this process.
    static std::string unitForThisUser();
    // Makes ContentFilterManager::shared() this manager on the system bus, for this user's unit.
    static void useAsBackEnd();

    void load(Completion completion) override;
    void save(Completion completion) override;

    // The D-Bus exchanges themselves, blocking (the queue's work; public for tests).
    std::variant<UnitState, ContentFilterError> query() const;
    std::optional<ContentFilterError> apply(bool enable) const;

private:
    Options options_;
    // Answers posted to the main run loop do nothing once the manager is gone.
    std::shared_ptr<char> alive_ = std::make_shared<char>();
    SerialQueue queue_{"com.morvane.content-filter"};
};

}  // namespace morvane
