#pragma once

// One named list of the shared rules: sites, service ids and Mac applications. The main list carries the
// same fixed id on every device.

#include "platform/json.h"
#include "platform/uuid.h"

#include <optional>
#include <string>
#include <vector>

namespace morvane {

namespace syncdoc {
struct Codec;
}

struct SharedBlocklist {
    struct MacApp {
        std::string name;
        std::string bundleID;

        bool operator==(const MacApp& other) const;
        Json toJson() const;
        // Both keys are required.
        static std::optional<MacApp> fromJson(const Json& j);
    };

    Uuid id;
    std::string name;
    std::string symbol = "square.stack.3d.up";
    std::vector<std::string> sites;     // host names, as the user's rules hold them
    std::vector<std::string> services;  // FocusService ids
    std::vector<MacApp> macApps;

    // A new empty list with a fresh random id.
    SharedBlocklist();

    // 7A3B0000-0000-4000-8000-000000000001 on every device.
    static const Uuid& mainID();
    // A new main list: "Distracting", symbol "flame", empty lists.
    static SharedBlocklist main();
    bool isMain() const { return id == mainID(); }

    // This list followed by what `other` adds: new sites and services in order, applications by bundle id.
    // The id, name and symbol stay this list's; repeats already inside this list stay.
    SharedBlocklist joined(const SharedBlocklist& other) const;

    bool operator==(const SharedBlocklist& other) const;
    Json toJson() const;
    static std::optional<SharedBlocklist> fromJson(const Json& j);

private:
    friend struct syncdoc::Codec;
    struct NoId {};
    explicit SharedBlocklist(NoId) {}
};

}  // namespace morvane
