#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace morvane {

// How websites are blocked system-wide.
enum class WebsiteBlockingBackend { networkExtension };

// Whether system-wide website blocking can be used.
struct NativeBlockerAvailability {
    struct PermissionRequired {
        std::string message;
        bool operator==(const PermissionRequired&) const = default;
    };
    struct Failed {
        std::string message;
        bool operator==(const Failed&) const = default;
    };
    struct Unknown {
        bool operator==(const Unknown&) const = default;
    };
    struct Ready {
        bool operator==(const Ready&) const = default;
    };
    struct RequiresExtensionTarget {
        bool operator==(const RequiresExtensionTarget&) const = default;
    };
    using Value = std::variant<Unknown, PermissionRequired, Failed, Ready, RequiresExtensionTarget>;

    Value value;

    static NativeBlockerAvailability permissionRequired(std::string message) {
        return {PermissionRequired{std::move(message)}};
    }
    static NativeBlockerAvailability failed(std::string message) { return {Failed{std::move(message)}}; }
    static NativeBlockerAvailability unknown() { return {Unknown{}}; }
    static NativeBlockerAvailability ready() { return {Ready{}}; }
    static NativeBlockerAvailability requiresExtensionTarget() { return {RequiresExtensionTarget{}}; }

    bool isReady() const { return std::holds_alternative<Ready>(value); }

    // What the status view says of it: a short title and a sentence.
    std::string title() const;
    std::string detail() const;
    bool operator==(const NativeBlockerAvailability&) const = default;
};

// What website blocking is doing: the record the website blocker keeps of its last order.
struct NativeBlockerStatus {
    WebsiteBlockingBackend backend = WebsiteBlockingBackend::networkExtension;
    NativeBlockerAvailability availability = NativeBlockerAvailability::unknown();
    bool isEnabledInPreferences = false;
    std::vector<std::string> blockedDomains;
    std::string sessionType = "idle";
    std::optional<std::string> lastErrorDescription;

    bool operator==(const NativeBlockerStatus&) const = default;
};

}  // namespace morvane
