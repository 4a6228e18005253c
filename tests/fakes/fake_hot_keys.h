#pragma once

#include "platform/hot_keys.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"

#include <map>
#include <set>
#include <utility>

namespace morvane::test {

// Hot keys that a test presses itself. Combinations marked taken fail to register, as those another
// application holds would; `available` false stands for a session without global hot keys.
class FakeHotKeys : public HotKeys {
public:
    static FakeHotKeys& install() { return SharedInstances::install<HotKeys>(std::make_unique<FakeHotKeys>()); }

    bool isAvailable() const override { return available; }
    std::optional<Id> registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers, std::function<void()> pressed) override {
        modifiers &= modifier_flag::supported;
        if (!available || taken.contains({keyCode, modifiers}) || !keysymForMacKeyCode(keyCode)) return std::nullopt;
        registered[nextId] = {{keyCode, modifiers}, std::move(pressed)};
        return nextId++;
    }
    void unregisterHotKey(Id id) override { registered.erase(id); }

    // Presses the combination: each registration of it is called on the next turn of the main queue.
    void press(std::uint32_t keyCode, std::uint32_t modifiers) {
        for (auto& [id, r] : registered)
            if (r.first == std::pair{keyCode, modifiers}) RunLoop::main().post(r.second);
    }
    bool isRegistered(std::uint32_t keyCode, std::uint32_t modifiers) const {
        for (auto& [id, r] : registered)
            if (r.first == std::pair{keyCode, modifiers}) return true;
        return false;
    }

    bool available = true;
    std::set<std::pair<std::uint32_t, std::uint32_t>> taken;
    std::map<Id, std::pair<std::pair<std::uint32_t, std::uint32_t>, std::function<void()>>> registered;
    Id nextId = 1;
};

}  // namespace morvane::test
