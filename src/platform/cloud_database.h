#pragma once

// The user's private cloud database and the sync engine over it: zones of records, each record carrying
// the server's change tag of the copy it was made from, and an engine that keeps a queue of changes to
// send, fetches what changed since its last fetch, and reports both as events to its delegate. This
// platform has no client of such a service; the cloud line is written on these interfaces and tested on
// an in-process stand-in.

#include "platform/bytes.h"
#include "platform/json.h"

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace morvane {

struct CloudZoneID {
    std::string zoneName;
    std::string ownerName = "__defaultOwner__";
    auto operator<=>(const CloudZoneID&) const = default;
};

struct CloudRecordID {
    std::string recordName;
    CloudZoneID zoneID;
    auto operator<=>(const CloudRecordID&) const = default;
};

struct CloudRecord {
    using Value = std::variant<Bytes, std::string, double>;

    std::string recordType;
    CloudRecordID recordID;
    // The server's version of the copy this record was made from; empty for a record never saved. A save
    // replaces the server's copy only when it names the version the server holds.
    std::string changeTag;
    std::map<std::string, Value> fields;

    // The system fields (identity, type and change tag, not the fields) as an archive, and back: nothing
    // when the archive cannot be read.
    Bytes encodeSystemFields() const;
    static std::optional<CloudRecord> fromSystemFields(const Bytes& archive);
};

struct CloudError {
    // The codes of the cloud service that its callers tell apart; a back end passes others on as they are.
    enum Code : int {
        partialFailure = 2,
        networkUnavailable = 3,
        networkFailure = 4,
        notAuthenticated = 9,
        unknownItem = 11,
        serverRecordChanged = 14,
        zoneNotFound = 26,
        userDeletedZone = 28,
    };
    int code = 0;  // 0: not an error of the cloud service (a local failure)
    std::string description;
    // serverRecordChanged: the copy the server holds.
    std::optional<CloudRecord> serverRecord;
};

// Where the answer of a request lands: a value or an error.
template <class T>
using CloudResult = std::variant<T, CloudError>;

// The account's state as the service sees it on this device.
enum class CloudAccountStatus : int {
    couldNotDetermine = 0,
    available = 1,
    restricted = 2,
    noAccount = 3,
    temporarilyUnavailable = 4,
};

// The private database of one container. Answers arrive on the service's own thread.
class CloudDatabase {
public:
    virtual ~CloudDatabase() = default;
    // The records of the identifiers, each found or failed (unknownItem when it was never saved); the whole
    // request fails with an error when the service cannot answer.
    using RecordsAnswer = CloudResult<std::map<CloudRecordID, CloudResult<CloudRecord>>>;
    virtual void records(std::vector<CloudRecordID> ids, std::function<void(RecordsAnswer)> done) = 0;
};

// Work the engine keeps until it is sent.
struct CloudPendingDatabaseChange {
    enum class Kind { saveZone, deleteZone };
    Kind kind;
    CloudZoneID zoneID;
    bool operator==(const CloudPendingDatabaseChange&) const = default;
};
struct CloudPendingRecordZoneChange {
    enum class Kind { saveRecord, deleteRecord };
    Kind kind;
    CloudRecordID recordID;
    bool operator==(const CloudPendingRecordZoneChange&) const = default;
};

// Which zones an explicit fetch or send covers: all of them, or the listed ones.
struct CloudScope {
    std::optional<std::set<CloudZoneID>> zoneIDs;  // none: all
    static CloudScope all() { return {}; }
    static CloudScope zones(std::set<CloudZoneID> ids) { return {std::move(ids)}; }
    bool contains(const CloudZoneID& zone) const { return !zoneIDs || zoneIDs->count(zone); }
};

// The engine's queue of changes to send and the back end's own place in the server's history. Safe from
// any thread: the owner adds work on its thread while the engine sends on its own. Adding a change that
// is already queued keeps its place in the queue.
class CloudSyncState {
public:
    // What outlives a launch: the queue and the back end's opaque tokens.
    struct Serialization {
        std::vector<CloudPendingDatabaseChange> database;
        std::vector<CloudPendingRecordZoneChange> records;
        Json tokens = Json::object();

        Json toJson() const;
        // Strict: nothing for a value that is not a serialization.
        static std::optional<Serialization> fromJson(const Json& j);
    };

    CloudSyncState() = default;
    explicit CloudSyncState(Serialization kept);

    void add(const std::vector<CloudPendingDatabaseChange>& changes);
    void add(const std::vector<CloudPendingRecordZoneChange>& changes);
    std::vector<CloudPendingDatabaseChange> pendingDatabaseChanges() const;
    std::vector<CloudPendingRecordZoneChange> pendingRecordZoneChanges() const;

    // For the engine: a mark of the queue as it is now, and the removal of sent changes that were not
    // queued again after the mark (a change queued again while it was being sent is still to be sent).
    std::uint64_t mark() const;
    void removeSent(const std::vector<CloudPendingDatabaseChange>& sent, std::uint64_t mark);
    void removeSent(const std::vector<CloudPendingRecordZoneChange>& sent, std::uint64_t mark);

    Json tokens() const;
    void setTokens(Json tokens);
    Serialization serialization() const;

private:
    mutable std::mutex mutex_;
    std::uint64_t added_ = 0;
    std::vector<std::pair<CloudPendingDatabaseChange, std::uint64_t>> database_;
    std::vector<std::pair<CloudPendingRecordZoneChange, std::uint64_t>> records_;
    Json tokens_ = Json::object();
};

// What the engine reports, in the order it happens.
namespace cloudevent {
struct StateUpdate {
    CloudSyncState::Serialization stateSerialization;
};
struct AccountChange {
    enum class Kind { signIn, signOut, switchAccounts };
    Kind kind;
};
struct FetchedDatabaseChanges {
    std::vector<CloudZoneID> modifications;
    std::vector<CloudZoneID> deletions;
};
struct FetchedRecordZoneChanges {
    std::vector<CloudRecord> modifications;
    std::vector<CloudRecordID> deletions;
};
struct SentDatabaseChanges {
    std::vector<CloudZoneID> savedZones;
    std::vector<CloudZoneID> deletedZoneIDs;
};
struct SentRecordZoneChanges {
    struct FailedSave {
        CloudRecord record;
        CloudError error;
    };
    std::vector<CloudRecord> savedRecords;
    std::vector<FailedSave> failedRecordSaves;
    std::vector<CloudRecordID> deletedRecordIDs;
};
struct WillFetchChanges {};
struct WillFetchRecordZoneChanges {
    CloudZoneID zoneID;
};
struct DidFetchRecordZoneChanges {
    CloudZoneID zoneID;
};
struct DidFetchChanges {};
struct WillSendChanges {};
struct DidSendChanges {};
}  // namespace cloudevent

using CloudEvent = std::variant<cloudevent::StateUpdate, cloudevent::AccountChange, cloudevent::FetchedDatabaseChanges,
                                cloudevent::FetchedRecordZoneChanges, cloudevent::SentDatabaseChanges,
                                cloudevent::SentRecordZoneChanges, cloudevent::WillFetchChanges,
                                cloudevent::WillFetchRecordZoneChanges, cloudevent::DidFetchRecordZoneChanges,
                                cloudevent::DidFetchChanges, cloudevent::WillSendChanges, cloudevent::DidSendChanges>;

// One upload: the records to save, built when the engine asks, and the identifiers to delete.
struct CloudRecordZoneChangeBatch {
    std::vector<CloudRecord> recordsToSave;
    std::vector<CloudRecordID> recordIDsToDelete;
    // The changes it was made from, for the engine to take off its queue once sent.
    std::vector<CloudPendingRecordZoneChange> changes;

    // Asks `provider` for the record of every save; a save it has no record for is left out.
    static CloudRecordZoneChangeBatch make(const std::vector<CloudPendingRecordZoneChange>& changes,
                                           const std::function<std::optional<CloudRecord>(const CloudRecordID&)>& provider);
};

class CloudSyncEngine;

// The engine's partner. The engine calls it from its own thread and waits for the replies, which may come
// from any thread.
class CloudSyncEngineDelegate {
public:
    virtual ~CloudSyncEngineDelegate() = default;
    virtual void handleEvent(CloudEvent event, CloudSyncEngine& engine) = 0;
    // The next upload among the pending changes in `scope`; none when there is nothing to send.
    virtual void nextRecordZoneChangeBatch(CloudScope scope, CloudSyncEngine& engine,
                                           std::function<void(std::optional<CloudRecordZoneChangeBatch>)> reply) = 0;
    // The options of a fetch the engine is about to make, from those it was given.
    virtual void nextFetchChangesOptions(CloudScope scope, CloudSyncEngine& engine,
                                         std::function<void(CloudScope)> reply) = 0;
};

// Sends the queued changes and fetches news on request, reporting both through its delegate. The done
// callbacks come on the engine's own thread, after the events of that fetch or send.
class CloudSyncEngine {
public:
    virtual ~CloudSyncEngine() = default;
    virtual CloudSyncState& state() = 0;
    virtual void fetchChanges(CloudScope scope, std::function<void(std::optional<CloudError>)> done) = 0;
    virtual void sendChanges(CloudScope scope, std::function<void(std::optional<CloudError>)> done) = 0;
};

// A container of the cloud service, named by its identifier: the account check, its private database and
// engines over it.
class CloudContainer {
public:
    // Opens the container of an identifier; none where the platform has no client of the service.
    using Opener = std::function<std::shared_ptr<CloudContainer>(const std::string& identifier)>;

    virtual ~CloudContainer() = default;
    // The answer may be a status outside CloudAccountStatus's cases.
    virtual void accountStatus(std::function<void(CloudResult<int>)> done) = 0;
    virtual CloudDatabase& privateCloudDatabase() = 0;
    // An engine over `database` that takes up `kept` (none: a first start) and reports to `delegate`,
    // which must outlive it.
    virtual std::unique_ptr<CloudSyncEngine> makeSyncEngine(CloudDatabase& database,
                                                            std::optional<CloudSyncState::Serialization> kept,
                                                            CloudSyncEngineDelegate& delegate) = 0;
};

}  // namespace morvane
