/*
 * Keeps the queue of cloud changes waiting to be sent, and turns that queue and the identity of
 * records into JSON and back. Changes enter through add(), are read as plain lists, can be made
 * into a batch of records and deletions, and leave through removeSent(). Both queues draw numbers
 * from one counter, added_, so a single mark() tells what was queued before a send from what was
 * queued during it. CloudSyncState's methods hold mutex_ while they touch the queues, the counter
 * or the tokens; the helpers above them take no lock and rely on the caller's. Readers of stored
 * JSON return nullopt on malformed input rather than a partial value.
 */
#include "platform/cloud_database.h"

#include <algorithm>

namespace morvane {

namespace {

// Missing keys and values that are not strings both give nullopt; an empty string counts as
// present.
std::optional<std::string> cloudText(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

Json cloudZoneJson(const CloudZoneID& zone) { return {{"zoneName", zone.zoneName}, {"ownerName", zone.ownerName}}; }

std::optional<CloudZoneID> cloudZoneFrom(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    auto name = cloudText(j, "zoneName");
    auto owner = cloudText(j, "ownerName");
    if (!name || !owner) return std::nullopt;
    return CloudZoneID{*name, *owner};
}

// Pending changes as {"kind": ..., "zoneID": ...} or {"kind": ..., "recordName": ..., "zoneID": ...}.
Json cloudChangeJson(const CloudPendingDatabaseChange& change) {
    return {{"kind", change.kind == CloudPendingDatabaseChange::Kind::saveZone ? "saveZone" : "deleteZone"},
            {"zoneID", cloudZoneJson(change.zoneID)}};
}

Json cloudChangeJson(const CloudPendingRecordZoneChange& change) {
    return {{"kind", change.kind == CloudPendingRecordZoneChange::Kind::saveRecord ? "saveRecord" : "deleteRecord"},
            {"recordName", change.recordID.recordName},
            {"zoneID", cloudZoneJson(change.recordID.zoneID)}};
}

std::optional<CloudPendingDatabaseChange> cloudDatabaseChangeFrom(const Json& j) {
    if (!j.is_object() || !j.contains("zoneID")) return std::nullopt;
    auto kind = cloudText(j, "kind");
    auto zone = cloudZoneFrom(j["zoneID"]);
    // Unknown kinds have to be refused here, because the choice below takes whatever is not
    // "saveZone" as a deletion.
    if (!kind || !zone || (*kind != "saveZone" && *kind != "deleteZone")) return std::nullopt;
    return CloudPendingDatabaseChange{
        *kind == "saveZone" ? CloudPendingDatabaseChange::Kind::saveZone : CloudPendingDatabaseChange::Kind::deleteZone,
        *zone};
}

std::optional<CloudPendingRecordZoneChange> cloudRecordChangeFrom(const Json& j) {
    if (!j.is_object() || !j.contains("zoneID")) return std::nullopt;
    auto kind = cloudText(j, "kind");
    auto name = cloudText(j, "recordName");
    auto zone = cloudZoneFrom(j["zoneID"]);
    if (!kind || !name || !zone || (*kind != "saveRecord" && *kind != "deleteRecord")) return std::nullopt;
    return CloudPendingRecordZoneChange{*kind == "saveRecord" ? CloudPendingRecordZoneChange::Kind::saveRecord
                                                              : CloudPendingRecordZoneChange::Kind::deleteRecord,
                                        CloudRecordID{*name, *zone}};
}

// Queues each change once. One that is already waiting keeps its place but gets a fresh number,
// which marks it as newer than a send under way. With added at 2 and A=1, B=2 queued, adding A
// again gives A=3, still ahead of B. The search is linear, so adding many changes to a long queue
// costs the product of both lengths.
template <class Change>
void cloudAdd(std::vector<std::pair<Change, std::uint64_t>>& queue, const std::vector<Change>& changes,
              std::uint64_t& added) {
    for (auto& change : changes) {
        auto it = std::find_if(queue.begin(), queue.end(), [&](auto& entry) { return entry.first == change; });
        if (it == queue.end()) queue.emplace_back(change, ++added);
        else it->second = ++added;
    }
}

// Drops an entry only if it was sent and has not been queued again since the mark. With A=3, B=2,
// both sent under mark 2, B goes and A stays for the next send.
template <class Change>
void cloudRemoveSent(std::vector<std::pair<Change, std::uint64_t>>& queue, const std::vector<Change>& sent,
                     std::uint64_t mark) {
    std::erase_if(queue, [&](auto& entry) {
        return entry.second <= mark && std::find(sent.begin(), sent.end(), entry.first) != sent.end();
    });
}

// The numbers are left out, so callers see only the changes, in queue order.
template <class Change>
std::vector<Change> cloudChanges(const std::vector<std::pair<Change, std::uint64_t>>& queue) {
    std::vector<Change> out;
    for (auto& entry : queue) out.push_back(entry.first);
    return out;
}

}  // namespace

// ---- Records -----------------------------------------------------------------------------------------

Bytes CloudRecord::encodeSystemFields() const {
    // Only the type, the identity and the change tag are written; a record read back by
    // fromSystemFields() has its other members at their defaults.
    return dumpJsonBytes({{"recordType", recordType},
                          {"recordName", recordID.recordName},
                          {"zoneID", cloudZoneJson(recordID.zoneID)},
                          {"changeTag", changeTag}});
}

std::optional<CloudRecord> CloudRecord::fromSystemFields(const Bytes& archive) {
    auto j = parseJson(archive);
    if (!j || !j->is_object() || !j->contains("zoneID")) return std::nullopt;
    auto type = cloudText(*j, "recordType");
    auto name = cloudText(*j, "recordName");
    auto tag = cloudText(*j, "changeTag");
    auto zone = cloudZoneFrom((*j)["zoneID"]);
    if (!type || !name || !tag || !zone) return std::nullopt;
    CloudRecord record;
    record.recordType = *type;
    record.recordID = {*name, *zone};
    record.changeTag = *tag;
    return record;
}

// Splits pending changes into records to save and ids to delete, asking the provider only for
// saves.
CloudRecordZoneChangeBatch CloudRecordZoneChangeBatch::make(
    const std::vector<CloudPendingRecordZoneChange>& changes,
    const std::function<std::optional<CloudRecord>(const CloudRecordID&)>& provider) {
    CloudRecordZoneChangeBatch batch;
    for (auto& change : changes) {
        if (change.kind == CloudPendingRecordZoneChange::Kind::deleteRecord) {
            batch.recordIDsToDelete.push_back(change.recordID);
        } else if (auto record = provider(change.recordID)) {
            batch.recordsToSave.push_back(std::move(*record));
        } else {
            // A save whose record the provider no longer has is left out of batch.changes too, so
            // that list names just what the batch carries. Saving A, deleting B and saving a
            // vanished C gives changes A and B.
            continue;
        }
        batch.changes.push_back(change);
    }
    return batch;
}

// ---- The engine's state --------------------------------------------------------------------------------

Json CloudSyncState::Serialization::toJson() const {
    Json db = Json::array(), rec = Json::array();
    for (auto& change : database) db.push_back(cloudChangeJson(change));
    for (auto& change : records) rec.push_back(cloudChangeJson(change));
    return {{"pendingDatabaseChanges", db}, {"pendingRecordZoneChanges", rec}, {"tokens", tokens}};
}

// All or nothing: one malformed entry rejects the whole state. The tokens need only be an object;
// their content is not checked.
std::optional<CloudSyncState::Serialization> CloudSyncState::Serialization::fromJson(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    auto db = j.find("pendingDatabaseChanges");
    auto rec = j.find("pendingRecordZoneChanges");
    auto tokens = j.find("tokens");
    if (db == j.end() || !db->is_array() || rec == j.end() || !rec->is_array() || tokens == j.end() ||
        !tokens->is_object())
        return std::nullopt;
    Serialization out;
    for (auto& item : *db) {
        auto change = cloudDatabaseChangeFrom(item);
        if (!change) return std::nullopt;
        out.database.push_back(*change);
    }
    for (auto& item : *rec) {
        auto change = cloudRecordChangeFrom(item);
        if (!change) return std::nullopt;
        out.records.push_back(*change);
    }
    out.tokens = *tokens;
    return out;
}

// Numbers are not stored, so kept changes are numbered afresh, database changes first. Their order
// within each queue survives.
CloudSyncState::CloudSyncState(Serialization kept) : tokens_(std::move(kept.tokens)) {
    cloudAdd(database_, kept.database, added_);
    cloudAdd(records_, kept.records, added_);
}

void CloudSyncState::add(const std::vector<CloudPendingDatabaseChange>& changes) {
    std::scoped_lock lock(mutex_);
    cloudAdd(database_, changes, added_);
}

void CloudSyncState::add(const std::vector<CloudPendingRecordZoneChange>& changes) {
    std::scoped_lock lock(mutex_);
    cloudAdd(records_, changes, added_);
}

std::vector<CloudPendingDatabaseChange> CloudSyncState::pendingDatabaseChanges() const {
    std::scoped_lock lock(mutex_);
    return cloudChanges(database_);
}

std::vector<CloudPendingRecordZoneChange> CloudSyncState::pendingRecordZoneChanges() const {
    std::scoped_lock lock(mutex_);
    return cloudChanges(records_);
}

// Take the mark before reading the pending changes. In the other order, a change queued again
// between the two calls would fall under the mark, and removeSent() would drop it although its
// newer state was never sent.
std::uint64_t CloudSyncState::mark() const {
    std::scoped_lock lock(mutex_);
    return added_;
}

void CloudSyncState::removeSent(const std::vector<CloudPendingDatabaseChange>& sent, std::uint64_t mark) {
    std::scoped_lock lock(mutex_);
    cloudRemoveSent(database_, sent, mark);
}

void CloudSyncState::removeSent(const std::vector<CloudPendingRecordZoneChange>& sent, std::uint64_t mark) {
    std::scoped_lock lock(mutex_);
    cloudRemoveSent(records_, sent, mark);
}

Json CloudSyncState::tokens() const {
    std::scoped_lock lock(mutex_);
    return tokens_;
}

// Tokens replace the old ones whole. They should be a JSON object, since fromJson() refuses a
// state where they are anything else.
void CloudSyncState::setTokens(Json tokens) {
    std::scoped_lock lock(mutex_);
    tokens_ = std::move(tokens);
}

CloudSyncState::Serialization CloudSyncState::serialization() const {
    // One lock covers all three parts, so the snapshot cannot pair queues from one moment with
    // tokens from another.
    std::scoped_lock lock(mutex_);
    return {cloudChanges(database_), cloudChanges(records_), tokens_};
}

}  // namespace morvane
