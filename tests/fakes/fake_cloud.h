#pragma once

#include "platform/cloud_database.h"
#include "platform/serial_queue.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace morvane::test {

class FakeCloudEngine;

// One user's private cloud in memory, shared by the containers (one a device) it opens. Records keep a
// change tag; a save must name the tag of the copy the server holds (else 14 with the server's copy), a
// save naming a tag the server no longer knows fails with 11, one into a missing zone with 26 (28 once the
// user deleted it). Every change is numbered, and an engine fetches what came after its last fetch.
//
// Each container answers on a thread of its own and each engine runs on another, as a real service
// does; with SerialQueue::setRunInlineForTesting they run at once on the caller's thread.
class FakeCloud {
public:
    FakeCloud() = default;
    FakeCloud(const FakeCloud&) = delete;
    FakeCloud& operator=(const FakeCloud&) = delete;

    // What the next calls answer. Set them before the call, from the main thread.
    struct Faults {
        std::optional<CloudError> accountStatus;  // the account check fails
        std::optional<CloudError> read;           // the next direct read fails whole
        std::optional<CloudError> fetch;          // the next fetch fails
        std::optional<CloudError> send;           // the next send fails
        std::map<std::string, CloudError> save;   // the next save of a record name fails
    };

    int accountStatus = static_cast<int>(CloudAccountStatus::available);

    CloudContainer::Opener opener();
    // The identifiers the containers were opened with, in order.
    std::vector<std::string> opened() const;
    // The live engines, oldest first.
    std::vector<FakeCloudEngine*> engines() const;
    Faults& faults() { return faults_; }

    // The server side, as another device or the user elsewhere would change it.
    std::optional<CloudRecord> stored(const CloudRecordID& id) const;
    // Stores the record whatever its tag; gives the stored copy with its new tag.
    CloudRecord put(CloudRecord record);
    void removeRecord(const CloudRecordID& id);
    void deleteZone(const CloudZoneID& zone, bool byUser);
    // Every engine hears of the account change.
    void accountChanged(cloudevent::AccountChange::Kind kind);
    int saves() const;

    // ---- For the containers and engines -------------------------------------------------------------
    CloudDatabase::RecordsAnswer records(const std::vector<CloudRecordID>& ids);
    CloudResult<int> account();
    std::optional<CloudError> takeFetchFault();
    std::optional<CloudError> takeSendFault();
    CloudResult<CloudRecord> save(const CloudRecord& record);
    void saveZone(const CloudZoneID& zone);
    void removeZone(const CloudZoneID& zone);
    // The zones saved and deleted after `since`, and the records of `zone` changed after `since`.
    struct Changes {
        std::vector<CloudZoneID> savedZones, deletedZones;
        std::vector<CloudRecord> records;
        std::uint64_t upTo = 0;
    };
    Changes databaseChanges(std::uint64_t since) const;
    Changes zoneChanges(const CloudZoneID& zone, std::uint64_t since) const;
    std::vector<CloudZoneID> zones() const;
    void enroll(FakeCloudEngine* engine);
    void leave(FakeCloudEngine* engine);

private:
    struct Zone {
        bool exists = true;
        bool deletedByUser = false;
        std::uint64_t changed = 0;  // when it was last saved or deleted
        std::map<std::string, std::pair<CloudRecord, std::uint64_t>> records;
    };
    mutable std::mutex mutex_;
    std::uint64_t sequence_ = 0;
    std::map<CloudZoneID, Zone> zones_;
    std::vector<FakeCloudEngine*> engines_;
    std::vector<std::string> opened_;
    Faults faults_;
    int saves_ = 0;
};

// A sync engine over the fake cloud: explicit fetches and sends, one at a time in the order they were
// asked for, with the events of each in the order the real service reports them.
class FakeCloudEngine : public CloudSyncEngine {
public:
    FakeCloudEngine(FakeCloud& cloud, std::optional<CloudSyncState::Serialization> kept,
                    CloudSyncEngineDelegate& delegate);
    ~FakeCloudEngine() override;

    CloudSyncState& state() override { return state_; }
    void fetchChanges(CloudScope scope, std::function<void(std::optional<CloudError>)> done) override;
    void sendChanges(CloudScope scope, std::function<void(std::optional<CloudError>)> done) override;

    // Reports an event as the engine would, from its own thread.
    void deliver(CloudEvent event);
    // Whether the engine was made from a kept state.
    bool startedFromKeptState() const { return fromKept_; }

private:
    using Step = std::function<void(std::function<void()> finished)>;
    void enqueue(Step step);
    void next();
    void fetch(const CloudScope& scope, std::function<void(std::optional<CloudError>)> done,
               std::function<void()> finished);
    void send(const CloudScope& scope, std::function<void(std::optional<CloudError>)> done,
              std::function<void()> finished);
    void emit(CloudEvent event) { delegate_.handleEvent(std::move(event), *this); }

    FakeCloud& cloud_;
    CloudSyncEngineDelegate& delegate_;
    CloudSyncState state_;
    bool fromKept_;
    // On the engine's thread only.
    std::deque<Step> steps_;
    bool running_ = false;
    SerialQueue queue_{"com.morvane.test.cloud-engine"};
};

}  // namespace morvane::test
