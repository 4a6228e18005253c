// The cloud line against the in-memory cloud: its start, the account check, the direct read, uploads
// built on the server copy's system fields, the answers to failed saves and the engine's events. The
// engine runs at once on the test's thread; everything it reports reaches the line through the main run
// loop, as it would from the engine's own thread.

#include "fakes/fake_cloud.h"
#include "fakes/test_world.h"
#include "platform/preferences.h"
#include "platform/serial_queue.h"
#include "sync/cloud_sync.h"

#include <gtest/gtest.h>

namespace morvane {

void PrintTo(const CloudSync::Status& status, std::ostream* out) {
    const char* kinds[] = {"off", "upToDate", "failed", "syncing"};
    *out << kinds[int(status.kind)] << "(" << status.text << (status.text.empty() ? "" : ", ")
         << status.date.sinceReference() << ")";
}

namespace test {
namespace {

using Kind = CloudSync::Status::Kind;
using RecordChange = CloudPendingRecordZoneChange;
using DatabaseChange = CloudPendingDatabaseChange;

const CloudZoneID focusZone{"Focus"};
const CloudRecordID sessionID{"session", focusZone};
const CloudRecordID rulesID{"rules", focusZone};
const RecordChange saveSession{RecordChange::Kind::saveRecord, sessionID};
const RecordChange saveRules{RecordChange::Kind::saveRecord, rulesID};
const DatabaseChange saveZone{DatabaseChange::Kind::saveZone, focusZone};

SharedRules rulesWith(const std::string& site) {
    SharedRules rules;
    rules.setSites({site});
    return rules;
}

// A "FocusPart" record of the zone whose payload is the part of `document`.
CloudRecord partRecord(const CloudRecordID& id, const SyncDocument& document) {
    auto part = id.recordName == "session" ? SyncPart::session : SyncPart::rules;
    return CloudRecord{"FocusPart", id, "", {{"payload", bytesOf(*syncpart::payload(part, document))}}};
}

class CloudSyncTest : public WorldTest {
protected:
    CloudSyncTest() { SerialQueue::setRunInlineForTesting(true); }

    void make() {
        CloudSync::Config config;
        config.containerID = "cloud.com.morvane.app";
        config.defaults = prefs.get();
        config.read = [this] { return document; };
        config.receive = [this](const SyncDocument& doc) {
            received.push_back(doc);
            document.merge(doc);
        };
        config.caughtUp = [this] { ++caughtUps; };
        config.open = cloud.opener();
        line = std::make_unique<CloudSync>(std::move(config));
    }
    // A started line that finished its first refresh.
    void startLine() {
        make();
        line->start();
        settle();
    }
    void settle() {
        while (world.loop().runPending() > 0) {
        }
    }
    FakeCloudEngine& engine() { return *cloud.engines().back(); }
    std::vector<RecordChange> pendingRecords() { return engine().state().pendingRecordZoneChanges(); }
    std::vector<DatabaseChange> pendingDatabase() { return engine().state().pendingDatabaseChanges(); }
    void deliver(CloudEvent event) {
        engine().deliver(std::move(event));
        settle();
    }
    bool hasFields(const char* part) { return prefs->data(std::string("vx_cloud_fields_") + part).has_value(); }
    bool loggedCloudError() {
        for (auto& entry : world.logs())
            if (entry.category == "CloudSync") return true;
        return false;
    }
    // The local document sets both parts, stamped by this device at `at`.
    void stampBoth(double at) {
        document.setSession(std::nullopt, Date(at), "mac-here");
        document.setRules(rulesWith("here.example"), Date(at), "mac-here");
    }

    FakeCloud cloud;
    std::unique_ptr<Preferences> prefs = Preferences::inMemory("cloud-line");
    SyncDocument document;
    std::vector<SyncDocument> received;
    int caughtUps = 0;
    std::unique_ptr<CloudSync> line;
};

TEST_F(CloudSyncTest, DoesNothingBeforeStart) {
    make();
    bool refreshed = false, erased = false;
    line->refresh([&] { refreshed = true; });
    line->changed(true, true);
    line->eraseZone([&](std::optional<CloudError> error) { erased = !error; });
    settle();
    EXPECT_TRUE(refreshed);
    EXPECT_TRUE(erased);
    EXPECT_FALSE(line->hasUnsentChanges());
    EXPECT_TRUE(cloud.opened().empty());
    EXPECT_EQ(line->status.get(), CloudSync::Status::off("Not started yet."));
}

TEST_F(CloudSyncTest, FirstStartQueuesTheZoneOnceAndCatchesUp) {
    make();
    line->start();
    line->start();
    ASSERT_EQ(cloud.engines().size(), 1u);
    EXPECT_EQ(cloud.opened(), std::vector<std::string>{"cloud.com.morvane.app"});
    EXPECT_EQ(pendingDatabase(), std::vector<DatabaseChange>{saveZone});
    EXPECT_EQ(line->status.get().kind, Kind::off);  // the account check has not answered yet
    settle();
    // The account is there: a refresh read, fetched (catching up) and sent the zone.
    EXPECT_EQ(line->status.get(), CloudSync::Status::upToDate(world.loop().now()));
    EXPECT_EQ(caughtUps, 1);
    EXPECT_EQ(cloud.zones(), std::vector<CloudZoneID>{focusZone});
    EXPECT_FALSE(line->hasUnsentChanges());
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(prefs->data(CloudSync::stateKey));
}

TEST_F(CloudSyncTest, KeptStateIsTakenUpAndUnreadableStateIsAFirstStart) {
    startLine();
    line.reset();
    make();
    line->start();
    EXPECT_TRUE(engine().startedFromKeptState());
    EXPECT_TRUE(pendingDatabase().empty());

    line.reset();
    prefs->set(CloudSync::stateKey, bytesOf("{\"pendingDatabaseChanges\": 3}"));
    make();
    line->start();
    EXPECT_FALSE(engine().startedFromKeptState());
    EXPECT_EQ(pendingDatabase(), std::vector<DatabaseChange>{saveZone});
}

TEST_F(CloudSyncTest, AccountCheckSetsTheStatus) {
    struct Case {
        std::optional<int> status;  // none: the check fails
        const char* text;
    };
    for (auto [status, text] : {Case{2, "The cloud is restricted on this device."},
                                Case{3, "Sign in to your cloud account on this device to share sessions with your "
                                        "other devices."},
                                Case{0, "The cloud isn't reachable right now."},
                                Case{4, "The cloud isn't reachable right now."},
                                Case{7, "The cloud isn't reachable right now."},
                                Case{std::nullopt, "The cloud isn't reachable right now."}}) {
        if (status) {
            cloud.accountStatus = *status;
            cloud.faults().accountStatus.reset();
        } else {
            cloud.faults().accountStatus = CloudError{CloudError::networkFailure, "offline", {}};
        }
        startLine();
        EXPECT_EQ(line->status.get(), CloudSync::Status::off(text)) << text;
        // No refresh followed: nothing was fetched.
        EXPECT_EQ(caughtUps, 0);
        line.reset();
    }
    EXPECT_FALSE(loggedCloudError());
}

TEST_F(CloudSyncTest, ChangedQueuesTheNamedPartsInOrderAndSendsThem) {
    startLine();
    line->changed(false, false);
    EXPECT_TRUE(pendingRecords().empty());

    stampBoth(100);
    cloud.faults().send = CloudError{15, "held"};  // keeps the queue as it was made
    line->changed(true, true);
    EXPECT_EQ(pendingRecords(), (std::vector<RecordChange>{saveSession, saveRules}));
    settle();
    // A failed send of a change is dropped without a trace.
    EXPECT_NE(line->status.get().kind, Kind::failed);
    EXPECT_FALSE(loggedCloudError());

    // The content is read when the engine builds the batch, not when the change was queued.
    document.setRules(rulesWith("later.example"), Date(200), "mac-here");
    line->changed(false, false);
    line->changed(true, false);
    settle();
    EXPECT_FALSE(line->hasUnsentChanges());
    EXPECT_EQ(cloud.saves(), 2);
    auto rules = cloud.stored(rulesID);
    ASSERT_TRUE(rules);
    EXPECT_EQ(rules->recordType, "FocusPart");
    SyncDocument back;
    syncpart::read(SyncPart::rules, textOf(std::get<Bytes>(rules->fields.at("payload"))), back);
    EXPECT_EQ(back.rules.sites(), std::vector<std::string>{"later.example"});
    EXPECT_EQ(back.rulesStamp, document.rulesStamp);
    EXPECT_TRUE(hasFields("session"));
    EXPECT_TRUE(hasFields("rules"));
}

TEST_F(CloudSyncTest, DirectReadHandsOverWhatIsThereAndIgnoresWhatIsNot) {
    // No zone on the server, then a zone without records: nothing comes, nothing is logged.
    cloud.accountStatus = int(CloudAccountStatus::noAccount);
    startLine();
    line->refresh();
    settle();
    cloud.saveZone(focusZone);
    line->refresh();
    settle();
    EXPECT_TRUE(received.empty());
    EXPECT_FALSE(loggedCloudError());
    EXPECT_EQ(line->status.get().kind, Kind::off);

    // Only the rules are there.
    SyncDocument other;
    other.setRules(rulesWith("other.example"), Date(50), "phone-1");
    cloud.put(partRecord(rulesID, other));
    line->refresh();
    settle();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.front().rulesStamp, other.rulesStamp);
    EXPECT_EQ(received.front().rules, other.rules);
    EXPECT_FALSE(received.front().session);
    EXPECT_EQ(received.front().sessionStamp, SyncDocument::Stamp::never());
    EXPECT_FALSE(hasFields("session"));

    // A read that fails otherwise counts (until the fetch after it reports).
    std::vector<CloudSync::Status> seen;
    auto watch = line->status.onChange([&](const CloudSync::Status& next) { seen.push_back(next); });
    cloud.faults().read = CloudError{15, "The server refused the request."};
    line->refresh();
    settle();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), CloudSync::Status::failed("The server refused the request."));
    EXPECT_TRUE(world.logged("Cloud: The server refused the request."));
}

TEST_F(CloudSyncTest, DownloadedRecordsOfOtherKindsAreIgnoredAndDamagedOnesStillNameTheServerCopy) {
    startLine();
    SyncDocument other;
    other.setRules(rulesWith("other.example"), Date(50), "phone-1");
    CloudRecord wrongType = partRecord(rulesID, other);
    wrongType.recordType = "Note";
    cloud.put(wrongType);
    cloud.put(partRecord({"notes", focusZone}, other));
    cloud.put(partRecord({"rules", CloudZoneID{"Elsewhere"}}, other));
    CloudRecord text = partRecord(sessionID, other);
    text.fields["payload"] = std::string("not bytes");
    cloud.put(text);
    line->refresh();
    settle();
    EXPECT_TRUE(received.empty());
    EXPECT_FALSE(hasFields("rules"));
    EXPECT_FALSE(hasFields("session"));

    CloudRecord damaged{"FocusPart", rulesID, "", {{"payload", bytesOf("{\"rules\": 4")}}};
    cloud.put(damaged);
    line->refresh();
    settle();
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(hasFields("rules"));
    // The next upload replaces that copy instead of meeting it as a conflict.
    document.setRules(rulesWith("here.example"), Date(80), "mac-here");
    line->changed(false, true);
    settle();
    EXPECT_EQ(cloud.saves(), 1);
    EXPECT_FALSE(line->hasUnsentChanges());
    EXPECT_EQ(line->status.get().kind, Kind::upToDate);
}

TEST_F(CloudSyncTest, FieldsOfAnotherRecordGiveAFreshRecord) {
    startLine();
    CloudRecord session{"FocusPart", sessionID, "tag-old", {}};
    prefs->set("vx_cloud_fields_rules", session.encodeSystemFields());
    document.setRules(rulesWith("here.example"), Date(80), "mac-here");
    line->changed(false, true);
    settle();
    EXPECT_EQ(cloud.saves(), 1);
    ASSERT_TRUE(cloud.stored(rulesID));
    EXPECT_FALSE(cloud.stored(sessionID));
}

TEST_F(CloudSyncTest, ServerCopyChangedGoesToTheHubAndOursGoesUpAgainOnlyWhenNewer) {
    struct Case {
        double server;
        bool queuedAgain;
    };
    for (auto [server, queuedAgain] : {Case{50, true}, Case{100, false}, Case{150, false}}) {
        received.clear();
        document = SyncDocument();
        document.setRules(rulesWith("here.example"), Date(100), "mac-here");
        startLine();
        SyncDocument other;
        other.setRules(rulesWith("server.example"), Date(server), server == 100 ? "mac-here" : "phone-1");
        cloud.put(partRecord(rulesID, other));
        line->changed(false, true);
        settle();
        ASSERT_EQ(received.size(), 1u) << server;
        EXPECT_EQ(received[0].rulesStamp, other.rulesStamp);
        EXPECT_TRUE(hasFields("rules"));
        EXPECT_EQ(pendingRecords() == std::vector<RecordChange>{saveRules}, queuedAgain) << server;
        if (queuedAgain) {
            // Built on the server copy now, the upload replaces it.
            line->refresh();
            settle();
            EXPECT_EQ(cloud.stored(rulesID)->fields.at("payload"),
                      partRecord(rulesID, document).fields.at("payload"));
        }
        line.reset();
        cloud.removeRecord(rulesID);
        prefs->remove("vx_cloud_fields_rules");
    }
}

TEST_F(CloudSyncTest, LostRecordOrZoneIsSavedAgain) {
    stampBoth(100);
    startLine();
    line->changed(true, true);
    settle();
    ASSERT_TRUE(hasFields("session") && hasFields("rules"));

    // The rules record went away: only its fields are dropped, and the save is queued again.
    cloud.removeRecord(rulesID);
    line->changed(false, true);
    settle();
    EXPECT_TRUE(hasFields("session"));
    EXPECT_FALSE(hasFields("rules"));
    EXPECT_EQ(pendingRecords(), std::vector<RecordChange>{saveRules});
    line->refresh();
    settle();
    EXPECT_TRUE(cloud.stored(rulesID));

    // The zone went away (by the service, then by the user): both fields go, zone and record are queued.
    for (bool byUser : {false, true}) {
        cloud.deleteZone(focusZone, byUser);
        document.setSession(std::nullopt, Date(300 + byUser), "mac-here");
        line->changed(true, false);
        settle();
        EXPECT_FALSE(hasFields("session"));
        EXPECT_FALSE(hasFields("rules"));
        EXPECT_EQ(pendingDatabase(), std::vector<DatabaseChange>{saveZone});
        EXPECT_EQ(pendingRecords(), std::vector<RecordChange>{saveSession});
        line->refresh();
        settle();
        EXPECT_TRUE(cloud.stored(sessionID)) << byUser;
    }
    EXPECT_FALSE(loggedCloudError());

    // Any other failure counts.
    cloud.faults().save["rules"] = CloudError{25, "The quota is exceeded."};
    line->changed(false, true);
    settle();
    EXPECT_EQ(line->status.get(), CloudSync::Status::failed("The quota is exceeded."));
    EXPECT_TRUE(world.logged("Cloud: The quota is exceeded."));
}

TEST_F(CloudSyncTest, AccountChangesAndALostZone) {
    stampBoth(100);
    startLine();
    line->changed(true, true);
    settle();
    ASSERT_TRUE(hasFields("session") && hasFields("rules"));

    cloud.accountChanged(cloudevent::AccountChange::Kind::signOut);
    settle();
    EXPECT_FALSE(hasFields("session"));
    EXPECT_FALSE(hasFields("rules"));
    EXPECT_TRUE(prefs->data(CloudSync::stateKey));
    const auto signedOut = CloudSync::Status::off(
        "Sign in to your cloud account on this device to share sessions with your other devices.");
    EXPECT_EQ(line->status.get(), signedOut);
    // While off, the engine's reports leave the status alone.
    deliver(cloudevent::WillFetchChanges{});
    deliver(cloudevent::DidFetchChanges{});
    deliver(cloudevent::DidSendChanges{});
    EXPECT_EQ(line->status.get(), signedOut);

    // A sign-in offers what this device stamped; with nothing stamped, only the zone.
    SyncDocument kept = document;
    document = SyncDocument();
    cloud.accountChanged(cloudevent::AccountChange::Kind::signIn);
    settle();
    EXPECT_EQ(line->status.get(), CloudSync::Status::syncing());
    EXPECT_EQ(pendingDatabase(), std::vector<DatabaseChange>{saveZone});
    EXPECT_TRUE(pendingRecords().empty());

    // A switch of accounts drops the fields and offers both parts; the status stays.
    document = kept;
    prefs->set("vx_cloud_fields_rules", CloudRecord{"FocusPart", rulesID, "tag-1", {}}.encodeSystemFields());
    cloud.accountChanged(cloudevent::AccountChange::Kind::switchAccounts);
    settle();
    EXPECT_FALSE(hasFields("rules"));
    EXPECT_EQ(pendingRecords(), (std::vector<RecordChange>{saveSession, saveRules}));
    EXPECT_EQ(line->status.get(), CloudSync::Status::syncing());
    line->refresh();
    settle();
    EXPECT_FALSE(line->hasUnsentChanges());

    // The zone deleted on the server: the next fetch finds it gone, and the refresh's send brings it back.
    cloud.deleteZone(focusZone, false);
    line->refresh();
    settle();
    EXPECT_EQ(cloud.zones(), std::vector<CloudZoneID>{focusZone});
    EXPECT_TRUE(cloud.stored(sessionID));
    EXPECT_TRUE(cloud.stored(rulesID));
    EXPECT_FALSE(line->hasUnsentChanges());
}

TEST_F(CloudSyncTest, StatusFollowsTheEnginesReports) {
    startLine();
    int notices = 0;
    auto watch = line->status.onChange([&](const CloudSync::Status&) { ++notices; });

    // A fetch that fails counts and skips the send; a network failure is only logged.
    cloud.faults().fetch = CloudError{15, "The server refused the request."};
    stampBoth(80);
    engine().state().add({saveRules});
    line->refresh();
    settle();
    EXPECT_EQ(line->status.get(), CloudSync::Status::failed("The server refused the request."));
    EXPECT_EQ(cloud.saves(), 0);  // the send of that refresh was skipped
    EXPECT_TRUE(line->hasUnsentChanges());
    const int caught = caughtUps;
    deliver(cloudevent::DidFetchChanges{});
    EXPECT_EQ(caughtUps, caught + 1);
    EXPECT_EQ(line->status.get().kind, Kind::failed);

    cloud.faults().fetch = CloudError{CloudError::networkFailure, "The network connection was lost."};
    line->refresh();
    settle();
    EXPECT_TRUE(world.logged("Cloud: The network connection was lost."));
    // Syncing since the will-fetch report; the failure left it there.
    EXPECT_EQ(line->status.get(), CloudSync::Status::syncing());

    notices = 0;
    deliver(cloudevent::WillSendChanges{});
    deliver(cloudevent::WillFetchChanges{});
    EXPECT_EQ(notices, 0);
    world.advance(5);
    deliver(cloudevent::DidSendChanges{});
    EXPECT_EQ(line->status.get(), CloudSync::Status::upToDate(world.loop().now()));
    EXPECT_EQ(notices, 1);
}

TEST_F(CloudSyncTest, ErasingTheZonePassesTheSendsErrorOn) {
    startLine();
    std::optional<CloudError> answer;
    bool answered = false;
    cloud.faults().send = CloudError{15, "The server refused the request."};
    line->eraseZone([&](std::optional<CloudError> error) {
        answered = true;
        answer = std::move(error);
    });
    settle();
    ASSERT_TRUE(answered && answer);
    EXPECT_EQ(answer->code, 15);

    answered = false;
    line->eraseZone([&](std::optional<CloudError> error) {
        answered = true;
        answer = std::move(error);
    });
    settle();
    EXPECT_TRUE(answered);
    EXPECT_FALSE(answer);
    EXPECT_TRUE(cloud.zones().empty());
}

}  // namespace
}  // namespace test
}  // namespace morvane
