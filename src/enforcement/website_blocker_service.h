#pragma once

#include "protection/adult/native_blocker_status.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The facade through which the blocking coordinator orders website blocking. Sites themselves are
// blocked by the browser engine, which sends offending tabs to the loopback block page; this facade
// makes sure the block page server runs whenever sites are blocked and keeps a record of the last order.
// It never changes the system's name resolution, packet filter or hosts file.
//
// It also answers two questions about a privileged helper that older versions installed (a launch
// daemon with a script), and tells that helper to go idle through a trigger file when blocking is
// disabled. On Linux the helper's files never exist, so it always reads as not installed and no trigger
// file is written. Main thread only.
class WebsiteBlockerService {
public:
    struct Settings {
        std::filesystem::path helperPy = "/Library/Application Support/Morvane/helper.py";
        std::filesystem::path helperPlist = "/Library/LaunchDaemons/com.morvane.helper.plist";
        std::filesystem::path triggerFile = "/tmp/vx_trigger";
    };
    static constexpr std::string_view helperVersionMarker = "VX_HELPER_VERSION=3";

    static WebsiteBlockerService& shared();
    WebsiteBlockerService();
    explicit WebsiteBlockerService(Settings settings);
    virtual ~WebsiteBlockerService() = default;

    // Marks website blocking as ready. Called once at start-up.
    virtual void refreshStatus();
    // Makes sure the block page is served (the browser engine decides per tab).
    virtual void serveBlockPageOnly();
    // Records the order (domains cleaned, empty ones dropped, each once, sorted) and makes sure the block
    // page is served. An order without a usable domain changes nothing.
    virtual void startBlocking(const std::vector<std::string>& domains, const std::string& sessionType);
    // Forgets the order and tells an installed helper to go idle, then calls the completion. The block
    // page server keeps running, so a page already shown stays reachable.
    virtual void disableBlocking(const std::function<void()>& completion = nullptr);

    // Whether the helper's launch-daemon file exists.
    bool isHelperInstalled() const;
    // Whether the helper's script is the current version; false when it cannot be read.
    bool isHelperCurrent() const;
    // The helper is not installed by this application: these answer at once and do nothing else.
    void installHelper(const std::function<void(bool)>& completion);
    void uninstallHelper(const std::function<void()>& completion);

    const NativeBlockerStatus& status() const { return status_; }
    const Settings& settings() const { return settings_; }

private:
    Settings settings_;
    NativeBlockerStatus status_;
};

}  // namespace morvane
