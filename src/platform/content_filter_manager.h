#pragma once

// The system's content-filter manager: the one place where the filter's configuration lives outside the
// application. On Linux the filter is the `morvane-filter@<uid>.service` system unit and its manager is
// systemd (platform/qt/systemd_filter_manager.h); without one installed, the manager finds no filter.
//
// The fields reflect the system as last loaded or saved. load() and save() answer on the main run loop,
// after the call returned; main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace morvane {

struct ContentFilterProvider {
    bool filterSockets = false;
    std::string organization;
    bool operator==(const ContentFilterProvider&) const = default;
};

// Why a load or a save failed: `permissionDenied` when the system refused the change (no administrator
// approved it), `failed` for anything else. `message` is a sentence for the user.
struct ContentFilterError {
    enum class Kind { failed, permissionDenied };
    Kind kind = Kind::failed;
    std::string message;
};

class ContentFilterManager {
public:
    using Completion = std::function<void(std::optional<ContentFilterError>)>;

    // The manager chosen with useBackEnd(); by default one that finds no filter installed.
    static ContentFilterManager& shared();
    static void useBackEnd(std::function<std::unique_ptr<ContentFilterManager>()> make);

    virtual ~ContentFilterManager() = default;

    // The filter program is installed, so that it can be switched on (as last loaded).
    bool isInstalled = false;
    std::optional<ContentFilterProvider> providerConfiguration;
    std::string localizedDescription;
    bool isEnabled = false;

    // Reads the filter's state from the system into the fields above.
    virtual void load(Completion completion);
    // Makes the system run the filter, or stop it, as `isEnabled` says.
    virtual void save(Completion completion);
};

}  // namespace morvane
