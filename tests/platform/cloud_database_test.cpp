/*
 * Exercises the sync queue from the adding of changes to their removal once sent, then the queue's
 * saved form, a record's archived system fields and the batch built from queued changes. The
 * constants below are shared by the cases and never modified, and each case builds its own state,
 * so none depends on another having run. Lists are compared whole, so order counts as much as
 * content.
 */
#include "platform/cloud_database.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

const CloudZoneID cloudTestZone{"Focus"};
const CloudPendingRecordZoneChange cloudTestSaveRules{CloudPendingRecordZoneChange::Kind::saveRecord,
                                                      {"rules", cloudTestZone}};
const CloudPendingRecordZoneChange cloudTestSaveSession{CloudPendingRecordZoneChange::Kind::saveRecord,
                                                        {"session", cloudTestZone}};
const CloudPendingDatabaseChange cloudTestSaveZone{CloudPendingDatabaseChange::Kind::saveZone, cloudTestZone};

TEST(CloudSyncStateTest, QueueKeepsOrderAndAChangeQueuedAgainWhileSentStays) {
    CloudSyncState state;
    state.add({cloudTestSaveSession, cloudTestSaveRules});
    // The session save is already queued, so this adds no second entry and does not move the
    // first: session, then rules.
    state.add({cloudTestSaveSession});
    EXPECT_EQ(state.pendingRecordZoneChanges(),
              (std::vector<CloudPendingRecordZoneChange>{cloudTestSaveSession, cloudTestSaveRules}));

    // Both go out; the rules change again before the send is over, so that change is still to be sent.
    auto mark = state.mark();
    state.add({cloudTestSaveRules});
    // Both saves are named as sent, yet only the session leaves. The rules were added again after
    // the mark, and removing them here would lose that later change.
    state.removeSent({cloudTestSaveSession, cloudTestSaveRules}, mark);
    EXPECT_EQ(state.pendingRecordZoneChanges(), std::vector<CloudPendingRecordZoneChange>{cloudTestSaveRules});
    // A mark taken now covers the second adding as well, so the same call empties the queue.
    state.removeSent({cloudTestSaveRules}, state.mark());
    EXPECT_TRUE(state.pendingRecordZoneChanges().empty());
}

TEST(CloudSyncStateTest, SerializationRoundTripsAndRefusesOtherShapes) {
    CloudSyncState state;
    state.add({cloudTestSaveZone});
    state.add({cloudTestSaveRules});
    state.setTokens({{"database", 7}});
    auto back = CloudSyncState::Serialization::fromJson(*parseJson(dumpJson(state.serialization().toJson())));
    ASSERT_TRUE(back);
    CloudSyncState restored(*back);
    EXPECT_EQ(restored.pendingDatabaseChanges(), std::vector<CloudPendingDatabaseChange>{cloudTestSaveZone});
    EXPECT_EQ(restored.pendingRecordZoneChanges(), std::vector<CloudPendingRecordZoneChange>{cloudTestSaveRules});
    EXPECT_EQ(restored.tokens(), state.tokens());

    // Each text parses as JSON, so the refusal comes from fromJson: an array, missing keys, a
    // number for tokens, an unknown kind, and a record change that names its zone but no record.
    for (const char* text :
         {"[]", "{}", R"({"pendingDatabaseChanges": [], "pendingRecordZoneChanges": [], "tokens": 3})",
          R"({"pendingDatabaseChanges": [{"kind": "dropZone", "zoneID": {"zoneName": "F", "ownerName": "o"}}],
              "pendingRecordZoneChanges": [], "tokens": {}})",
          R"({"pendingDatabaseChanges": [], "pendingRecordZoneChanges": [{"kind": "saveRecord",
              "zoneID": {"zoneName": "F", "ownerName": "o"}}], "tokens": {}})"})
        EXPECT_FALSE(CloudSyncState::Serialization::fromJson(*parseJson(text))) << text;
}

TEST(CloudRecordTest, SystemFieldsKeepIdentityAndTagButNotFields) {
    CloudRecord record{"FocusPart", {"rules", cloudTestZone}, "tag-4", {{"payload", bytesOf("{}")}}};
    auto back = CloudRecord::fromSystemFields(record.encodeSystemFields());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->recordType, "FocusPart");
    EXPECT_EQ(back->recordID, record.recordID);
    EXPECT_EQ(back->changeTag, "tag-4");
    EXPECT_TRUE(back->fields.empty());
    // Refused both when the bytes are no archive at all and when they are a JSON object with a
    // type but no identity.
    EXPECT_FALSE(CloudRecord::fromSystemFields(bytesOf("not an archive")));
    EXPECT_FALSE(CloudRecord::fromSystemFields(bytesOf(R"({"recordType": "FocusPart"})")));
}

TEST(CloudRecordTest, BatchLeavesOutSavesWithoutARecord) {
    CloudPendingRecordZoneChange remove{CloudPendingRecordZoneChange::Kind::deleteRecord, {"old", cloudTestZone}};
    // The callback supplies the record for a queued save. For the session it gives none, so of
    // three changes two remain, and the batch's own list of changes names those two in queue
    // order.
    auto batch = CloudRecordZoneChangeBatch::make(
        {cloudTestSaveSession, remove, cloudTestSaveRules}, [](const CloudRecordID& id) -> std::optional<CloudRecord> {
            if (id.recordName == "session") return std::nullopt;
            return CloudRecord{"FocusPart", id, "", {}};
        });
    ASSERT_EQ(batch.recordsToSave.size(), 1u);
    EXPECT_EQ(batch.recordsToSave[0].recordID.recordName, "rules");
    EXPECT_EQ(batch.recordIDsToDelete, std::vector<CloudRecordID>{remove.recordID});
    EXPECT_EQ(batch.changes, (std::vector<CloudPendingRecordZoneChange>{remove, cloudTestSaveRules}));
}

}  // namespace
}  // namespace morvane
