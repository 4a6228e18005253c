#pragma once

#include "platform/run_loop.h"
#include "platform/signal.h"
#include "platform/uuid.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// What OBS must be doing for the gated sites to open.
enum class CreatorGateCondition { recordingOrStreaming, recordingOnly, streamingOnly, recordingAndStreaming };

const std::array<CreatorGateCondition, 4>& allCreatorGateConditions();
std::string_view toRaw(CreatorGateCondition condition);
// Exactly the four raw values, letter case included.
std::optional<CreatorGateCondition> creatorGateConditionFromRaw(std::string_view raw);
std::string_view title(CreatorGateCondition condition);
std::string_view subtitle(CreatorGateCondition condition);

// One gated site: its identity and its domain, normalised when it entered the store.
struct CreatorGateSite {
    Uuid id = Uuid::random();
    std::string domain;

    std::string cleanDomain() const;
    friend bool operator==(const CreatorGateSite&, const CreatorGateSite&) = default;
};

// The creator gate's settings: the switch, OBS's address and password, the unlock rule, the grace period
// and the gated sites. Six are kept in the standard preferences under "vx_creatorGate_…"; the password
// goes to the secret store (service "com.morvane.app", account "vx_creatorGate_obsPassword"), and one found
// in the preferences, where earlier versions kept it in the clear, is moved there once at launch. The
// secret store answers later (QueuedSecretStore): the password read at launch arrives when it does, unless
// one was typed meanwhile; a typed value is handed to it without waiting once typing pauses (or as the
// store goes, at quit), the last one winning.
// Every set through the setters saves, also of an unchanged value; the published fields tell their readers
// of each. Main thread.
class CreatorGateStore : public ObservableObject {
public:
    static constexpr const char* enabledKey = "vx_creatorGate_isEnabled";
    static constexpr const char* hostKey = "vx_creatorGate_obsHost";
    static constexpr const char* portKey = "vx_creatorGate_obsPort";
    static constexpr const char* passwordKey = "vx_creatorGate_obsPassword";
    static constexpr const char* conditionKey = "vx_creatorGate_condition";
    static constexpr const char* graceKey = "vx_creatorGate_gracePeriodSeconds";
    static constexpr const char* sitesKey = "vx_creatorGate_gatedSites";
    static constexpr const char* secretService = "com.morvane.app";

    static CreatorGateStore& shared();
    // Loads the settings and asks the secret store for the password (moving a stored one there first).
    CreatorGateStore();
    ~CreatorGateStore() override;

    // How long typing must pause before a typed password is handed to the secret store.
    static constexpr double typingPause = 1.0;
    // What the page offers, and so what stored values are read within: a port of 1 to 65535 (0, or none,
    // is the default 4455) and a grace of 0 to 30 seconds. Beyond, the nearest end.
    static constexpr std::int64_t defaultPort = 4455, highestPort = 65535;
    static constexpr std::int64_t longestGraceSeconds = 30;

    Published<bool> isEnabled{this, false};
    Published<std::string> obsHost{this, "127.0.0.1"};
    Published<std::int64_t> obsPort{this, 4455};
    Published<std::string> obsPassword{this, ""};
    Published<CreatorGateCondition> condition{this, CreatorGateCondition::recordingOrStreaming};
    Published<std::int64_t> gracePeriodSeconds{this, 6};
    Published<std::vector<CreatorGateSite>> gatedSites{this, defaultSites()};
    // The password lives in the fallback file (mode 0600) because no secret service answered.
    Published<bool> passwordInFile{this, false};
    // The secret store answered the launch's read (or the password came from the preferences).
    Published<bool> isPasswordLoaded{this, false};
    // Why the password could not be read or kept, in words for the page; nothing once it is kept.
    Published<std::optional<std::string>> passwordProblem{this};

    void setEnabled(bool on);
    void setObsHost(std::string host);
    void setObsPort(std::int64_t port);
    void setObsPassword(std::string password);
    void setCondition(CreatorGateCondition c);
    void setGracePeriodSeconds(std::int64_t seconds);

    // A typed domain, normalised; ignored when empty or already gated.
    void addSite(std::string_view typed);
    // Removes every site with that id, then saves.
    void removeSite(const CreatorGateSite& site);

    // The domain form of the gate: the browser engine's domain of the typed text (SiteHosts::normalizedDomain:
    // the host in its canonical spelling, without one leading "www."), else, for text that holds no host,
    // the text before the first "/" once the schemes are removed, without one leading "www."; X's former
    // and mobile hosts as X's domain. Empty when nothing usable remains.
    static std::string normalizedDomain(std::string_view text);
    static std::vector<CreatorGateSite> defaultSites();

    // The stored list's JSON form, read site by site: the complete sites, in order; none for data that is
    // not an array. `complete`, when given, says whether every element was a complete site.
    static std::optional<std::vector<CreatorGateSite>> decodeSites(std::string_view json, bool* complete = nullptr);
    static std::string encodeSites(const std::vector<CreatorGateSite>& sites);

private:
    void load();
    void save();
    void storePassword(bool moving);
    void readPassword();

    bool isLoading_ = false;
    std::uint64_t passwordEdits_ = 0;  // each set password counts: an older answer does not undo a newer one
    ScopedTimer passwordWrite_;        // the typed password, kept once typing pauses
    bool readingPassword_ = false;
    bool passwordUnread_ = false;  // the kept password could not be read, and nothing was typed since
    Subscription readable_;
    Lifetime lifetime_;
};

}  // namespace morvane
