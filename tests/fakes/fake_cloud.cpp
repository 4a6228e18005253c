/*
 * Keeps a cloud's zones and records in maps behind one mutex and runs sync engines against them.
 * Storing a record and making or deleting a zone take the next number of one shared sequence, and
 * a fetch asks for what is numbered above the tokens in its engine's state. An engine queues each
 * fetch or send as a step; what the delegate answers is taken back to the engine's own queue, and
 * the step ends with `done` and then `finished`, which lets the next one start. The cloud must
 * outlive its containers and engines, which hold it by reference.
 */
#include "fakes/fake_cloud.h"

#include <algorithm>

namespace morvane::test {

namespace {

CloudError fakeCloudError(int code, std::string description) { return CloudError{code, std::move(description), {}}; }

// The key of a zone in the "zones" object of the tokens: zone "Notes" of owner "me" gives
// "Notes/me". Looking up, storing and erasing a token must all go through it to meet the same
// entry.
std::string fakeZoneToken(const CloudZoneID& zone) { return zone.zoneName + "/" + zone.ownerName; }

// One device's view of the cloud: the account check and direct reads answered on its own thread.
class FakeCloudContainer : public CloudContainer, private CloudDatabase {
public:
    explicit FakeCloudContainer(FakeCloud& cloud) : cloud_(cloud) {}

    void accountStatus(std::function<void(CloudResult<int>)> done) override {
        // The status is read when the queue gets to it, not when the caller asked, so a change
        // made in between shows in the answer.
        queue_.async([this, done = std::move(done)] { done(cloud_.account()); });
    }
    // The container is its own database. The private base keeps records() out of reach except
    // through this reference.
    CloudDatabase& privateCloudDatabase() override { return *this; }
    std::unique_ptr<CloudSyncEngine> makeSyncEngine(CloudDatabase&, std::optional<CloudSyncState::Serialization> kept,
                                                    CloudSyncEngineDelegate& delegate) override {
        // The engine works on the cloud itself, so the database argument goes unused.
        return std::make_unique<FakeCloudEngine>(cloud_, std::move(kept), delegate);
    }
    void records(std::vector<CloudRecordID> ids, std::function<void(RecordsAnswer)> done) override {
        queue_.async([this, ids = std::move(ids), done = std::move(done)] { done(cloud_.records(ids)); });
    }

private:
    FakeCloud& cloud_;
    SerialQueue queue_{"com.morvane.test.cloud-container"};
};

}  // namespace

// ---- The store ---------------------------------------------------------------------------------------------

CloudContainer::Opener FakeCloud::opener() {
    // The opener keeps a bare pointer to this cloud and must not be called after it is gone. Each
    // call makes a new container, also for an identifier seen before.
    return [this](const std::string& identifier) -> std::shared_ptr<CloudContainer> {
        std::scoped_lock lock(mutex_);
        opened_.push_back(identifier);
        return std::make_shared<FakeCloudContainer>(*this);
    };
}

std::vector<std::string> FakeCloud::opened() const {
    std::scoped_lock lock(mutex_);
    return opened_;
}

std::vector<FakeCloudEngine*> FakeCloud::engines() const {
    std::scoped_lock lock(mutex_);
    return engines_;
}

void FakeCloud::enroll(FakeCloudEngine* engine) {
    std::scoped_lock lock(mutex_);
    engines_.push_back(engine);
}

void FakeCloud::leave(FakeCloudEngine* engine) {
    std::scoped_lock lock(mutex_);
    std::erase(engines_, engine);
}

int FakeCloud::saves() const {
    std::scoped_lock lock(mutex_);
    return saves_;
}

std::optional<CloudRecord> FakeCloud::stored(const CloudRecordID& id) const {
    std::scoped_lock lock(mutex_);
    auto zone = zones_.find(id.zoneID);
    // A deleted zone keeps its entry in the map with `exists` off, so finding the entry is not
    // enough.
    if (zone == zones_.end() || !zone->second.exists) return std::nullopt;
    auto it = zone->second.records.find(id.recordName);
    if (it == zone->second.records.end()) return std::nullopt;
    return it->second.first;
}

CloudRecord FakeCloud::put(CloudRecord record) {
    std::scoped_lock lock(mutex_);
    auto [it, made] = zones_.try_emplace(record.recordID.zoneID);
    Zone& zone = it->second;
    // A new or revived zone takes a number of its own, apart from the record's, so that
    // databaseChanges() reports it. In an empty cloud the first put() gives the zone 1 and the
    // record 2, with the tag "tag-2".
    if (made || !zone.exists) zone = Zone{true, false, ++sequence_, {}};
    ++sequence_;
    record.changeTag = "tag-" + std::to_string(sequence_);
    zone.records[record.recordID.recordName] = {record, sequence_};
    return record;
}

void FakeCloud::removeRecord(const CloudRecordID& id) {
    std::scoped_lock lock(mutex_);
    // A later save that still names the record's tag then fails with unknownItem, while one with
    // an empty tag stores it anew.
    if (auto zone = zones_.find(id.zoneID); zone != zones_.end()) zone->second.records.erase(id.recordName);
}

void FakeCloud::deleteZone(const CloudZoneID& zone, bool byUser) {
    std::scoped_lock lock(mutex_);
    // The entry is replaced, not erased: its number lets databaseChanges() report the deletion,
    // and `byUser` decides which error a later save gets. The zone's records go with the old
    // entry.
    zones_[zone] = Zone{false, byUser, ++sequence_, {}};
}

void FakeCloud::accountChanged(cloudevent::AccountChange::Kind kind) {
    // engines() gives a copy and lets go of the mutex before the first event goes out. With queues
    // that run inline, a delegate may call back into the cloud here, and the mutex cannot be
    // locked twice by one thread.
    for (auto* engine : engines()) engine->deliver(cloudevent::AccountChange{kind});
}

CloudDatabase::RecordsAnswer FakeCloud::records(const std::vector<CloudRecordID>& ids) {
    std::scoped_lock lock(mutex_);
    if (auto fault = std::exchange(faults_.read, std::nullopt)) return *fault;
    std::map<CloudRecordID, CloudResult<CloudRecord>> found;
    for (auto& id : ids) {
        auto zone = zones_.find(id.zoneID);
        // One missing zone fails the whole answer, even when other records were found; a missing
        // record only puts an error under its own id.
        if (zone == zones_.end() || !zone->second.exists) return fakeCloudError(CloudError::zoneNotFound, "Zone not found.");
        auto it = zone->second.records.find(id.recordName);
        if (it == zone->second.records.end()) found.emplace(id, fakeCloudError(CloudError::unknownItem, "Record not found."));
        else found.emplace(id, it->second.first);
    }
    return found;
}

CloudResult<int> FakeCloud::account() {
    std::scoped_lock lock(mutex_);
    // This fault is not used up: the check keeps failing until the test clears it, unlike the
    // faults for reads, fetches, sends and saves.
    if (faults_.accountStatus) return *faults_.accountStatus;
    return accountStatus;
}

std::optional<CloudError> FakeCloud::takeFetchFault() {
    std::scoped_lock lock(mutex_);
    return std::exchange(faults_.fetch, std::nullopt);
}

std::optional<CloudError> FakeCloud::takeSendFault() {
    std::scoped_lock lock(mutex_);
    return std::exchange(faults_.send, std::nullopt);
}

CloudResult<CloudRecord> FakeCloud::save(const CloudRecord& record) {
    std::scoped_lock lock(mutex_);
    if (auto fault = faults_.save.find(record.recordID.recordName); fault != faults_.save.end()) {
        // Copied first, since erasing the entry destroys the error it holds. Erasing makes the
        // fault count for one save only.
        CloudError error = fault->second;
        faults_.save.erase(fault);
        return error;
    }
    auto zone = zones_.find(record.recordID.zoneID);
    if (zone == zones_.end() || !zone->second.exists)
        return zone != zones_.end() && zone->second.deletedByUser
                   ? fakeCloudError(CloudError::userDeletedZone, "The user deleted this zone.")
                   : fakeCloudError(CloudError::zoneNotFound, "Zone not found.");
    auto held = zone->second.records.find(record.recordID.recordName);
    // With "tag-2" stored, a first device saving with "tag-2" gets "tag-3" back; a second one
    // still naming "tag-2" is refused and handed the first one's copy. An empty tag is refused too
    // when the record already exists.
    if (held != zone->second.records.end() && held->second.first.changeTag != record.changeTag) {
        CloudError error = fakeCloudError(CloudError::serverRecordChanged, "The record was changed on the server.");
        error.serverRecord = held->second.first;
        return error;
    }
    // A tag says the sender has seen a stored copy, so with none here the record was removed
    // since. Only an empty tag may create a record.
    if (held == zone->second.records.end() && !record.changeTag.empty())
        return fakeCloudError(CloudError::unknownItem, "Record not found.");
    ++saves_;
    CloudRecord kept = record;
    kept.changeTag = "tag-" + std::to_string(++sequence_);
    zone->second.records[record.recordID.recordName] = {kept, sequence_};
    return kept;
}

void FakeCloud::saveZone(const CloudZoneID& zone) {
    std::scoped_lock lock(mutex_);
    auto [it, made] = zones_.try_emplace(zone);
    // A zone that exists is left as it is: saving it again neither empties it nor takes a number.
    if (made || !it->second.exists) it->second = Zone{true, false, ++sequence_, {}};
}

void FakeCloud::removeZone(const CloudZoneID& zone) {
    std::scoped_lock lock(mutex_);
    // Leaves `deletedByUser` off, so later saves get zoneNotFound and not userDeletedZone. An
    // unknown or already deleted zone takes no number and is not reported again.
    if (auto it = zones_.find(zone); it != zones_.end() && it->second.exists) it->second = Zone{false, false, ++sequence_, {}};
}

FakeCloud::Changes FakeCloud::databaseChanges(std::uint64_t since) const {
    std::scoped_lock lock(mutex_);
    Changes changes;
    // A zone has one entry, so one deleted and made again since the last fetch shows only as
    // saved. Record saves do not touch `changed`; zoneChanges() finds those.
    for (auto& [id, zone] : zones_)
        if (zone.changed > since) (zone.exists ? changes.savedZones : changes.deletedZones).push_back(id);
    changes.upTo = sequence_;
    return changes;
}

FakeCloud::Changes FakeCloud::zoneChanges(const CloudZoneID& id, std::uint64_t since) const {
    std::scoped_lock lock(mutex_);
    Changes changes;
    std::vector<std::pair<std::uint64_t, CloudRecord>> changed;
    if (auto zone = zones_.find(id); zone != zones_.end() && zone->second.exists)
        for (auto& [name, entry] : zone->second.records)
            if (entry.second > since) changed.emplace_back(entry.second, entry.first);
    // The map is ordered by record name; this puts the oldest change first. A record saved twice
    // appears once, with its latest copy and number.
    std::sort(changed.begin(), changed.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (auto& entry : changed) changes.records.push_back(std::move(entry.second));
    // Read under the same lock as the records, so a save that comes after this gets a higher
    // number and is left for the next fetch.
    changes.upTo = sequence_;
    return changes;
}

std::vector<CloudZoneID> FakeCloud::zones() const {
    std::scoped_lock lock(mutex_);
    std::vector<CloudZoneID> out;
    for (auto& [id, zone] : zones_)
        if (zone.exists) out.push_back(id);
    return out;
}

// ---- The engine --------------------------------------------------------------------------------------------

FakeCloudEngine::FakeCloudEngine(FakeCloud& cloud, std::optional<CloudSyncState::Serialization> kept,
                                 CloudSyncEngineDelegate& delegate)
    : cloud_(cloud),
      delegate_(delegate),
      state_(kept ? CloudSyncState(std::move(*kept)) : CloudSyncState()),
      fromKept_(kept.has_value()) {
    // Comes last, when the members are built, because from here on another thread can find the
    // engine through engines(). Moving the value out of `kept` left the optional itself filled, so
    // `fromKept_` is still right.
    cloud_.enroll(this);
}

FakeCloudEngine::~FakeCloudEngine() { cloud_.leave(this); }

void FakeCloudEngine::deliver(CloudEvent event) {
    queue_.async([this, event = std::move(event)] { emit(event); });
}

void FakeCloudEngine::fetchChanges(CloudScope scope, std::function<void(std::optional<CloudError>)> done) {
    enqueue([this, scope = std::move(scope), done = std::move(done)](std::function<void()> finished) {
        fetch(scope, done, std::move(finished));
    });
}

void FakeCloudEngine::sendChanges(CloudScope scope, std::function<void(std::optional<CloudError>)> done) {
    enqueue([this, scope = std::move(scope), done = std::move(done)](std::function<void()> finished) {
        send(scope, done, std::move(finished));
    });
}

void FakeCloudEngine::enqueue(Step step) {
    // `steps_` and `running_` have no lock: they are touched only in tasks of this queue.
    queue_.async([this, step = std::move(step)] {
        steps_.push_back(step);
        if (!running_) next();
    });
}

// One fetch or send at a time: the next starts when the one before has finished, on the engine's thread.
void FakeCloudEngine::next() {
    if (steps_.empty()) {
        running_ = false;
        return;
    }
    running_ = true;
    Step step = std::move(steps_.front());
    steps_.pop_front();
    // Posted and not called directly, so the step's own task can return first. A step that never
    // calls `finished` holds back all that come after it.
    step([this] { queue_.async([this] { next(); }); });
}

void FakeCloudEngine::fetch(const CloudScope& given, std::function<void(std::optional<CloudError>)> done,
                            std::function<void()> finished) {
    // `given` lives in the step, which may be gone when the answer comes, so the callback uses
    // only the scope it is handed.
    delegate_.nextFetchChangesOptions(given, *this, [this, done, finished](CloudScope scope) {
        queue_.async([this, scope = std::move(scope), done, finished] {
            emit(cloudevent::WillFetchChanges{});
            // The tokens are not touched yet, so the next fetch finds the same changes again.
            if (auto fault = cloud_.takeFetchFault()) {
                done(fault);
                return finished();
            }
            Json tokens = state_.tokens();
            if (!tokens.contains("zones")) tokens["zones"] = Json::object();
            // Without a token the count starts at 0, which every number is above: a new engine
            // gets everything.
            auto database = cloud_.databaseChanges(tokens.value("database", std::uint64_t{0}));
            tokens["database"] = database.upTo;
            // A zone made again under this name then starts from 0.
            for (auto& deleted : database.deletedZones) tokens["zones"].erase(fakeZoneToken(deleted));
            if (!database.savedZones.empty() || !database.deletedZones.empty())
                emit(cloudevent::FetchedDatabaseChanges{database.savedZones, database.deletedZones});
            // Goes through all zones, not just `savedZones`, as new records do not mark their zone
            // as changed. A zone out of scope keeps its old token, and its records wait for a
            // fetch that includes it.
            for (auto& zone : cloud_.zones()) {
                if (!scope.contains(zone)) continue;
                std::string key = fakeZoneToken(zone);
                emit(cloudevent::WillFetchRecordZoneChanges{zone});
                auto changes = cloud_.zoneChanges(zone, tokens["zones"].value(key, std::uint64_t{0}));
                if (!changes.records.empty()) emit(cloudevent::FetchedRecordZoneChanges{changes.records, {}});
                tokens["zones"][key] = changes.upTo;
                emit(cloudevent::DidFetchRecordZoneChanges{zone});
            }
            // Set before the StateUpdate, so that the state the delegate is given to keep already
            // covers what it has just received.
            state_.setTokens(tokens);
            emit(cloudevent::StateUpdate{state_.serialization()});
            emit(cloudevent::DidFetchChanges{});
            done(std::nullopt);
            finished();
        });
    });
}

void FakeCloudEngine::send(const CloudScope& scope, std::function<void(std::optional<CloudError>)> done,
                           std::function<void()> finished) {
    std::vector<CloudPendingDatabaseChange> database;
    for (auto& change : state_.pendingDatabaseChanges())
        if (scope.contains(change.zoneID)) database.push_back(change);
    auto pending = state_.pendingRecordZoneChanges();
    bool records = std::any_of(pending.begin(), pending.end(),
                               [&](auto& change) { return scope.contains(change.recordID.zoneID); });
    // With nothing to send in this scope no event is reported, and a planned send fault stays for
    // a later send.
    if (database.empty() && !records) {
        done(std::nullopt);
        return finished();
    }
    emit(cloudevent::WillSendChanges{});
    // Nothing has been taken off the pending lists, so the next send tries the same changes.
    if (auto fault = cloud_.takeSendFault()) {
        done(fault);
        return finished();
    }
    // Taken before anything goes out and given to both removeSent() calls, so both refer to the
    // start of this send, not to the later moment when the batch arrives.
    std::uint64_t mark = state_.mark();
    cloudevent::SentDatabaseChanges sentZones;
    // Zones go before records, since a save into a missing zone fails: a new zone and its first
    // records can go in one send.
    for (auto& change : database) {
        bool saving = change.kind == CloudPendingDatabaseChange::Kind::saveZone;
        if (saving) cloud_.saveZone(change.zoneID);
        else cloud_.removeZone(change.zoneID);
        (saving ? sentZones.savedZones : sentZones.deletedZoneIDs).push_back(change.zoneID);
    }
    state_.removeSent(database, mark);
    if (!database.empty()) emit(sentZones);
    auto wrapUp = [this, done, finished] {
        emit(cloudevent::StateUpdate{state_.serialization()});
        emit(cloudevent::DidSendChanges{});
        done(std::nullopt);
        finished();
    };
    if (!records) return wrapUp();
    // One batch is asked for in each send. No batch is a valid answer and still ends the send
    // through wrapUp().
    delegate_.nextRecordZoneChangeBatch(scope, *this, [this, mark, wrapUp](std::optional<CloudRecordZoneChangeBatch> batch) {
        queue_.async([this, mark, wrapUp, batch = std::move(batch)] {
            if (batch) {
                cloudevent::SentRecordZoneChanges sent;
                for (auto& record : batch->recordsToSave) {
                    // Each record succeeds or fails by itself; one refused save does not stop the
                    // rest.
                    auto result = cloud_.save(record);
                    if (auto* saved = std::get_if<CloudRecord>(&result)) sent.savedRecords.push_back(*saved);
                    else sent.failedRecordSaves.push_back({record, std::get<CloudError>(result)});
                }
                for (auto& id : batch->recordIDsToDelete) {
                    cloud_.removeRecord(id);
                    sent.deletedRecordIDs.push_back(id);
                }
                // Given the whole batch, refused saves included, and before the event: a delegate
                // that wants to retry one adds it again while handling the event, and that
                // addition comes after the removal.
                state_.removeSent(batch->changes, mark);
                emit(std::move(sent));
            }
            wrapUp();
        });
    });
}

}  // namespace morvane::test
