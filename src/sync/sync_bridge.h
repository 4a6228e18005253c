#pragma once

#include "model/blocked_app.h"
#include "model/blocked_site.h"
#include "model/pomodoro_settings.h"
#include "model/schedule_entry.h"
#include "platform/date.h"
#include "platform/logger.h"
#include "platform/run_loop.h"
#include "platform/signal.h"
#include "platform/uuid.h"
#include "sync/sync_planner.h"
#include "sync/sync_transport.h"
#include "syncdoc/kept_sync_document.h"
#include "syncdoc/sync_document.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace morvane {

class AccountCenter;
class BlocklistStore;
class Preferences;
class TimerService;

// The hub between this machine's stores and the shared focus document. It keeps the document across
// launches, publishes the local timer as the session part (250 ms after the timer's last change) and the
// local rules as the rules part (400 ms after the last edit), merges documents from other devices, makes
// the local timer follow a session started elsewhere (and corrects its drift every 20 s), and writes shared
// rules into the local stores. Main thread only.
//
// The mapping between local rules and shared rules keeps what it cannot show locally: where a local value
// still is exactly what an applied shared value became here (a block past midnight ends at midnight, an
// empty label reads "Focus block", seconds become whole minutes), the shared value is sent back, so that
// only the user's own edits leave this machine and an applied document is never stamped back changed.
class SyncBridge : public ObservableObject {
public:
    struct Keys {
        static constexpr const char* document = KeptSyncDocument::key;
        static constexpr const char* followed = "vx_sync_followed";
        static constexpr const char* device = KeptSyncDocument::deviceKey;
        static constexpr const char* joined = "vx_sync_joined";
        static constexpr const char* sharedSiteBlocks = "vx_sync_sharedSiteBlocks";
    };
    static constexpr const char* documentKey = Keys::document;
    static constexpr double sessionDebounce = 0.25;
    static constexpr double rulesDebounce = 0.4;
    static constexpr double lookInterval = 20;
    static constexpr double lookTolerance = 4;
    static constexpr double driftInterval = 20;
    static constexpr double driftTolerance = 2;      // seconds a followed timer may lag or lead
    static constexpr double endedSessionGrace = 5;   // a followed session's own end is not published back
    static constexpr double recentPassSeconds = 5;   // a strict session yields to a pass this fresh

    // The services the hub reads and drives, handed over by the application at start-up.
    struct Links {
        TimerService* timer = nullptr;
        BlocklistStore* blocklists = nullptr;
        std::unique_ptr<SyncPlanner> planner;  // none: no schedules are shared
        std::function<void()> enforce;         // brings the blocking up to date
        std::vector<SyncTransport::Factory> transports;
        // Whether the application became active (the hub then looks for news); none: never.
        Signal<bool>* applicationActive = nullptr;
    };

    // The local rules as the mapping reads them.
    struct LocalRules {
        const std::vector<BlockedSite>& sites;
        const std::vector<BlockedApp>& apps;
        const std::vector<ScheduleEntry>& entries;  // the planner in force
        const PomodoroSettings& settings;
        std::optional<Date> emergencyPassUsedAt;
        const std::set<Uuid>& sharedSiteBlocks;
        bool hardRoutine = false;
    };
    // What shared rules make of the local rules.
    struct AppliedRules {
        std::vector<BlockedSite> sites;
        std::optional<Date> emergencyPassUsedAt;
        std::optional<PomodoroSettings> settings;  // none: the shared lengths cannot be converted
        std::vector<ScheduleEntry> entries;
        std::set<Uuid> sharedSiteBlocks;
    };

    // Whether the standard preferences hold a kept document (readable or not). Makes no hub.
    static bool hasKeptDocument();
    static SyncBridge& shared();
    // The hub of the standard preferences, on the main run loop's clock.
    SyncBridge();
    // A hub keeping its state in `defaults`, whose clock runs `clockOffset` seconds from the run loop's.
    explicit SyncBridge(Preferences& defaults, double clockOffset = 0);
    ~SyncBridge() override;

    // Wires the subscriptions, the timers and the lines, saves a first document, follows the kept session
    // and publishes the local one. Once: a second call does nothing.
    void start(Links links);
    bool isStarted() const { return started_; }
    // The account center among the lines; none when no account server is configured.
    AccountCenter* account() const;
    // Asks the lines for news ("front", "minute").
    void refresh(const std::string& reason);
    // Writes the document and the followed id to the preferences.
    void save();

    // The merged document the hub keeps.
    const SyncDocument& document() const { return document_; }
    const std::optional<Uuid>& followed() const { return followed_; }
    // This machine's device id: "mac-" and 8 lower-case hexadecimal digits, made once and kept.
    const std::string& device();
    // The present moment on this hub's clock.
    Date now() const;
    // True exactly when this machine follows a session started on another device that is not over now.
    bool followsRemoteSession() const;

    // A document from another device: merged (joined at a first meeting), saved, its rules applied and its
    // session followed. A document that changes nothing is ignored.
    void receive(const SyncDocument& other, bool firstMeeting);

    // The user stopped the block of a mission here: unless a change from another device is being applied,
    // the session of the shared schedule's occurrence at the present moment is published stopped, so that
    // the other devices stop it too. Nothing when the document has no such schedule or no occurrence now.
    virtual void blockStoppedHere(const Uuid& scheduleID);

    // --- Timer to shared session --------------------------------------------------------------------------
    // The session the timer shows at `at`; none for an untouched timer or a running scheduled block.
    static std::optional<SharedSession> session(const TimerService& timer, Date at);

    // --- The rules mapping (pure) ---------------------------------------------------------------------
    // The shared rules of the local rules, starting from `current` (the document's).
    static SharedRules rules(const SharedRules& current, const LocalRules& local);
    // One mission as a shared schedule; `known` is the document's schedule of the same id.
    static SharedSchedule block(const ScheduleEntry& entry, const SharedSchedule* known, bool closesSharedSites,
                                bool strictIfNew);
    // The local rules that shared rules make, from the local rules there are now.
    static AppliedRules applied(const SharedRules& shared, const LocalRules& local);
    // One shared schedule as a mission; `known` is the local mission of the same id, `sharedSites` the
    // sites it takes from the main list when it has none of its own.
    static ScheduleEntry entry(const SharedSchedule& shared, const ScheduleEntry* known,
                               const std::vector<BlockedSite>* sharedSites, const std::vector<BlockedApp>& apps);
    // The Soft Block site list that the shared main list makes of the local one.
    static std::vector<BlockedSite> sites(const std::vector<std::string>& domains,
                                          const std::vector<BlockedSite>& existing);
    // The Pomodoro settings that shared lengths make of `local`; none when they cannot be converted.
    static std::optional<PomodoroSettings> pomodoro(const SharedRules::Pomodoro& shared, PomodoroSettings local);
    // The shared lengths of the local settings; `known` lends its values where the settings still hold
    // what they became here.
    static SharedRules::Pomodoro pomodoro(const PomodoroSettings& local, const SharedRules::Pomodoro& known);

    // The ids of the missions whose sites follow the main list ("vx_sync_sharedSiteBlocks").
    std::set<Uuid> sharedSiteBlocks() const;

private:
    friend class SyncBridgeProbe;  // benchmarks time the once-a-second reaction to the timer
    void localSessionChanged();
    void publish(SharedSession session, Date at);
    void followSession(bool driftOnly);
    void localRulesChanged();
    SharedRules macRules() const;
    void refreshSharedSiteBlocks();
    void applyRules();
    void setSharedSiteBlocks(const std::set<Uuid>& ids);
    void tellLines(bool session, bool rules);
    void caughtUp(SyncTransport& line);
    void enforce();
    const std::vector<ScheduleEntry>& activeEntries() const;
    LocalRules localRules(const std::set<Uuid>& siteBlocks) const;
    // The one device id the settings file's damaged text of the device line holds; none when it holds
    // none, or two different ones.
    std::optional<std::string> deviceFromDamagedText() const;
    // The device id kept in the settings file: the device line's when it is one, else the one its damaged
    // lines plainly hold, else what the line holds; none without any.
    std::optional<std::string> keptDevice() const;
    // Calls `fn` with the applying flag set, so that the stores' reactions are not published back.
    template <class F>
    void applying(F&& fn) {
        isApplying_ = true;
        fn();
        isApplying_ = false;
    }

    Preferences& defaults_;
    double clockOffset_;
    SyncDocument document_;
    std::optional<Uuid> followed_;
    std::optional<std::string> device_;
    bool isApplying_ = false;
    bool started_ = false;
    Logger log_;

    TimerService* timer_ = nullptr;
    BlocklistStore* blocklists_ = nullptr;
    std::unique_ptr<SyncPlanner> planner_;
    std::function<void()> enforce_;
    std::vector<std::unique_ptr<SyncTransport>> lines_;
    std::vector<Subscription> watching_;
    ScopedTimer sessionDebounce_;
    ScopedTimer rulesDebounce_;
    ScopedTimer look_;
    ScopedTimer drift_;
    Lifetime lifetime_;
};

}  // namespace morvane
