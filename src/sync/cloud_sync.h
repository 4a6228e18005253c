#pragma once

#include "platform/cloud_database.h"
#include "platform/date.h"
#include "platform/logger.h"
#include "platform/signal.h"
#include "sync/account_sync.h"
#include "sync/sync_transport.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace morvane {

class Preferences;

// The cloud line: keeps the shared document's two parts in the user's private cloud database, one record
// per part ("session", "rules") of type "FocusPart" in one zone, each record's "payload" the part's JSON
// with its stamp. It merges nothing itself: an upload reads the hub's document when the engine asks for
// it, and every document built from downloaded records goes to the hub, which weighs it by its stamps.
// Beside that it keeps a status, the system fields of the last known server copy of each record (the next
// upload is built on them, so that it replaces that copy) and the engine's state across launches.
//
// The engine calls the line from its own thread; the line hands every call back to the main thread and
// touches its state there alone.
class CloudSync : public ObservableObject, public SyncTransport, private CloudSyncEngineDelegate {
public:
    struct Status {
        enum class Kind { off, upToDate, failed, syncing };
        Kind kind = Kind::off;
        std::string text;  // off: why the line does not sync; failed: the last error that counts
        Date date;         // upToDate: when the last fetch or send finished

        static Status off(std::string why) { return {Kind::off, std::move(why), Date()}; }
        static Status upToDate(Date at) { return {Kind::upToDate, "", at}; }
        static Status failed(std::string description) { return {Kind::failed, std::move(description), Date()}; }
        static Status syncing() { return {Kind::syncing, "", Date()}; }
        bool operator==(const Status&) const = default;
    };

    struct Config {
        std::string containerID;
        std::string zoneName = "Focus";
        Preferences* defaults = nullptr;  // the standard preferences when none
        // The hub's document as it is now.
        std::function<SyncDocument()> read;
        // A document built from downloaded records, holding only the parts that came.
        std::function<void(const SyncDocument&)> receive;
        // A fetch completed; may come many times.
        std::function<void()> caughtUp;
        CloudContainer::Opener open;
    };

    static constexpr const char* stateKey = "vx_cloud_state";
    static constexpr const char* fieldsKeyPrefix = "vx_cloud_fields_";
    static constexpr const char* recordType = "FocusPart";

    static constexpr const char* notStarted = "Not started yet.";
    static constexpr const char* unreachable = "The cloud isn't reachable right now.";
    static constexpr const char* restricted = "The cloud is restricted on this device.";
    static constexpr const char* noAccount =
        "Sign in to your cloud account on this device to share sessions with your other devices.";

    // The hub's cloud line over the container named by "VXCloudContainer", opened with `open`; nothing when
    // that key is missing or empty, or when there is no way to open a container here.
    static std::unique_ptr<CloudSync> make(const SyncTransport::Hooks& hooks, CloudContainer::Opener open);
    explicit CloudSync(Config config);
    ~CloudSync() override;

    // Changes only when the new value differs.
    Published<Status> status{this, Status::off(notStarted)};

    // Makes the engine once (a later call does nothing) and checks the account.
    void start() override;
    // Looks for news: reads both records directly, then fetches, then sends. `done` comes on the main
    // thread when it is over (at once without an engine).
    void refresh(std::function<void()> done = {});
    // Queues an upload of the named parts and asks the engine to send now.
    void changed(bool session, bool rules) override;
    void refresh(const std::string&) override { refresh(); }

    bool hasUnsentChanges() const;
    // Queues the zone's deletion and sends; `done` gets the send's error (at once and without one when
    // there is no engine).
    void eraseZone(std::function<void(std::optional<CloudError>)> done);

    const CloudZoneID& zone() const { return zone_; }

private:
    // CloudSyncEngineDelegate, on the engine's thread: each hands the work to the main thread.
    void handleEvent(CloudEvent event, CloudSyncEngine& engine) override;
    void nextRecordZoneChangeBatch(CloudScope scope, CloudSyncEngine& engine,
                                   std::function<void(std::optional<CloudRecordZoneChangeBatch>)> reply) override;
    void nextFetchChangesOptions(CloudScope scope, CloudSyncEngine& engine,
                                 std::function<void(CloudScope)> reply) override;

    void handle(const CloudEvent& event, CloudSyncEngine& engine);
    void checkAccount();
    void look(std::function<void()> then);
    void note(const CloudError& error);
    void absorb(const CloudRecord& record, SyncDocument& document);
    std::optional<CloudRecord> record(const CloudRecordID& id);
    void resolve(const cloudevent::SentRecordZoneChanges::FailedSave& failure, CloudSyncEngine& engine);
    void offerEverything();
    void forgetServer();
    void setStatus(Status next);
    void keepSystemFields(const CloudRecord& record);
    // The part a record of the zone names; the line ignores every other name.
    std::optional<SyncPart> part(const CloudRecordID& id) const;
    CloudRecordID recordID(SyncPart part) const;
    // A callback that may come on any thread and runs `fn` on the main thread while the line lives.
    template <class F>
    auto onMain(F fn) const;

    Config config_;
    Preferences& defaults_;
    CloudZoneID zone_;
    std::shared_ptr<CloudContainer> container_;
    CloudDatabase* database_ = nullptr;
    std::unique_ptr<CloudSyncEngine> engine_;
    Logger log_;
    Lifetime lifetime_;
    std::weak_ptr<char> alive_ = lifetime_.token();
};

}  // namespace morvane
