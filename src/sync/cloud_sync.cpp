/*
 * Keeps the session and the rules as two records in one zone of the user's private cloud database
 * and drives a sync engine over them. Engine callbacks may come from another thread, so they are
 * posted to the main run loop, where the work on the document, the status and the engine's queue
 * happens. Incoming records pass through absorb() into an empty document that goes to the receive
 * hook; for outgoing ones the queue holds record ids, and record() builds the contents when the
 * engine asks for a batch. The preferences keep the engine's state and each record's system fields
 * between runs. start() has to succeed first: until then the other calls find no engine and do
 * nothing, or just call back.
 */
#include "sync/cloud_sync.h"

#include "platform/bundle.h"
#include "platform/preferences.h"
#include "platform/run_loop.h"

namespace morvane {

namespace {

// Joins several lambdas into one overload set for std::visit. A lambda naming the event's exact
// type wins over the generic one, which takes the events left over.
template <class... F>
struct CloudEventCases : F... {
    using F::operator()...;
};
// Deduces the base classes from the lambdas, whose types cannot be written out.
template <class... F>
CloudEventCases(F...) -> CloudEventCases<F...>;

// Errors of the direct read that only say a record or the zone is not there yet.
bool cloudReadFindsNothing(const CloudError& error) {
    return error.code == CloudError::partialFailure || error.code == CloudError::unknownItem ||
           error.code == CloudError::zoneNotFound || error.code == CloudError::userDeletedZone;
}

}  // namespace

// Wraps a member's callback so that it may be called from any thread: the arguments are copied
// into a task for the main run loop. The lifetime is checked when that task runs, not when it is
// posted, so an answer arriving after destruction is dropped, and a caller's `done` inside it then
// does not run.
template <class F>
auto CloudSync::onMain(F fn) const {
    return [alive = alive_, fn = std::move(fn)](auto... args) {
        RunLoop::main().post([alive, fn, args...]() mutable {
            if (alive.lock()) fn(std::move(args)...);
        });
    };
}

// Gives null when there is no opener or the bundle names no container, so a caller must be ready
// to go without cloud sync.
std::unique_ptr<CloudSync> CloudSync::make(const SyncTransport::Hooks& hooks, CloudContainer::Opener open) {
    auto container = Bundle::main().info("VXCloudContainer");
    if (!open || !container || container->empty()) return nullptr;
    Config config;
    config.containerID = *container;
    config.defaults = hooks.defaults;
    config.read = hooks.read;
    // `joined` is asked at each delivery rather than once here, so the flag passed on follows
    // later changes.
    config.receive = [receive = hooks.receive, joined = hooks.joined](const SyncDocument& document) {
        receive(document, !joined());
    };
    config.caughtUp = hooks.caughtUp;
    config.open = std::move(open);
    return std::make_unique<CloudSync>(std::move(config));
}

// The later initializers read the member config_, since the parameter has already been moved from;
// config_ must therefore stay declared before them.
CloudSync::CloudSync(Config config)
    : config_(std::move(config)),
      defaults_(config_.defaults ? *config_.defaults : Preferences::standard()),
      zone_{config_.zoneName},
      log_(Bundle::main().identifier().value_or("com.morvane"), "CloudSync") {}

CloudSync::~CloudSync() {
    // The engine's thread may still be calling in: it finishes while every field is intact.
    engine_.reset();
}

void CloudSync::setStatus(Status next) {
    if (!(status.get() == next)) status = std::move(next);
}

// The inverse of recordID(): the record name is the part's raw text, so "session" in our zone
// gives SyncPart::session, while the same name in another zone gives nothing.
std::optional<SyncPart> CloudSync::part(const CloudRecordID& id) const {
    if (id.zoneID != zone_) return std::nullopt;
    return fromRaw<SyncPart>(std::string_view(id.recordName));
}

CloudRecordID CloudSync::recordID(SyncPart p) const { return {std::string(toRaw(p)), zone_}; }

// ---- Starting ------------------------------------------------------------------------------------------

void CloudSync::start() {
    // engine_ doubles as the mark of having started. If the container does not open it stays null,
    // so a later start() tries again.
    if (engine_) return;
    container_ = config_.open ? config_.open(config_.containerID) : nullptr;
    if (!container_) return;
    std::optional<CloudSyncState::Serialization> kept;
    // State that is absent or does not parse leaves `kept` empty, and the engine then begins as on
    // a first run.
    if (auto data = defaults_.data(stateKey))
        if (auto j = parseJson(*data)) kept = CloudSyncState::Serialization::fromJson(*j);
    database_ = &container_->privateCloudDatabase();
    engine_ = container_->makeSyncEngine(*database_, kept, *this);
    // Records cannot be saved into a zone that does not exist, so a fresh engine gets the zone
    // queued first. Restored state skips this.
    if (!kept) engine_->state().add({CloudPendingDatabaseChange{CloudPendingDatabaseChange::Kind::saveZone, zone_}});
    checkAccount();
}

void CloudSync::checkAccount() {
    container_->accountStatus(onMain([this](CloudResult<int> answer) {
        if (std::holds_alternative<CloudError>(answer)) {
            setStatus(Status::off(unreachable));
            return;
        }
        switch (static_cast<CloudAccountStatus>(std::get<int>(answer))) {
        case CloudAccountStatus::available:
            // Moves the status on from off alone; a failure or an earlier success stays shown
            // until the refresh brings events.
            if (status.get().kind == Status::Kind::off) setStatus(Status::syncing());
            refresh();
            return;
        case CloudAccountStatus::restricted: setStatus(Status::off(restricted)); return;
        case CloudAccountStatus::noAccount: setStatus(Status::off(noAccount)); return;
        default: setStatus(Status::off(unreachable)); return;
        }
    }));
}

// ---- Looking for news ----------------------------------------------------------------------------------

void CloudSync::refresh(std::function<void()> done) {
    // Lets the steps below call finish() without checking for an empty `done`.
    auto finish = [done = std::move(done)] {
        if (done) done();
    };
    if (!engine_) return finish();
    // The order is direct read, fetch, send, so the server's newer parts reach the local document
    // before ours are uploaded. A failed direct read does not stop the chain; a failed fetch skips
    // the send. `done` runs in either case.
    look([this, finish] {
        engine_->fetchChanges(CloudScope::all(), onMain([this, finish](std::optional<CloudError> error) {
            if (error) {
                note(*error);
                return finish();
            }
            engine_->sendChanges(CloudScope::all(), onMain([this, finish](std::optional<CloudError> sendError) {
                if (sendError) note(*sendError);
                finish();
            }));
        }));
    });
}

// Reads both records by id, without going through the engine's change tracking. `then` runs
// whatever the answer was.
void CloudSync::look(std::function<void()> then) {
    if (!database_) return then();
    database_->records({recordID(SyncPart::session), recordID(SyncPart::rules)},
                       onMain([this, then](CloudDatabase::RecordsAnswer answer) {
        if (auto* error = std::get_if<CloudError>(&answer)) {
            if (!cloudReadFindsNothing(*error)) note(*error);
        } else {
            SyncDocument document;
            for (auto& [id, result] : std::get<0>(answer))
                if (auto* found = std::get_if<CloudRecord>(&result)) absorb(*found, document);
            // A part nothing was read into still has the never stamp; with both like that there is
            // nothing to deliver.
            if (document.sessionStamp != SyncDocument::Stamp::never() ||
                document.rulesStamp != SyncDocument::Stamp::never())
                config_.receive(document);
        }
        then();
    }));
}

// ---- Local changes -------------------------------------------------------------------------------------

void CloudSync::changed(bool session, bool rules) {
    if (!engine_) return;
    // Just the ids are queued. The contents are read when the batch is built, so a part edited
    // again before then goes up in its latest form.
    std::vector<CloudPendingRecordZoneChange> changes;
    if (session) changes.push_back({CloudPendingRecordZoneChange::Kind::saveRecord, recordID(SyncPart::session)});
    if (rules) changes.push_back({CloudPendingRecordZoneChange::Kind::saveRecord, recordID(SyncPart::rules)});
    if (changes.empty()) return;
    engine_->state().add(changes);
    // What the send finds is reported through the events; its own outcome says nothing more.
    engine_->sendChanges(CloudScope::all(), [](std::optional<CloudError>) {});
}

bool CloudSync::hasUnsentChanges() const {
    return engine_ && (!engine_->state().pendingRecordZoneChanges().empty() ||
                       !engine_->state().pendingDatabaseChanges().empty());
}

void CloudSync::eraseZone(std::function<void(std::optional<CloudError>)> done) {
    // Without an engine nothing is queued and `done` gets no error, before this call returns.
    if (!engine_) {
        if (done) done(std::nullopt);
        return;
    }
    engine_->state().add({CloudPendingDatabaseChange{CloudPendingDatabaseChange::Kind::deleteZone, zone_}});
    engine_->sendChanges(CloudScope::all(), onMain([done = std::move(done)](std::optional<CloudError> error) {
        if (done) done(std::move(error));
    }));
}

// Queues the zone and each part that has a real stamp, without sending. With a stamped session and
// rules still at never, the queue gains the zone and the session record.
void CloudSync::offerEverything() {
    if (!engine_) return;
    engine_->state().add({CloudPendingDatabaseChange{CloudPendingDatabaseChange::Kind::saveZone, zone_}});
    SyncDocument document = config_.read();
    std::vector<CloudPendingRecordZoneChange> changes;
    if (document.sessionStamp != SyncDocument::Stamp::never())
        changes.push_back({CloudPendingRecordZoneChange::Kind::saveRecord, recordID(SyncPart::session)});
    if (document.rulesStamp != SyncDocument::Stamp::never())
        changes.push_back({CloudPendingRecordZoneChange::Kind::saveRecord, recordID(SyncPart::rules)});
    engine_->state().add(changes);
}

// Drops the kept system fields of both records, so record() builds new ones instead of basing a
// save on a server copy that no longer applies. The names must match the raw texts of SyncPart,
// which keepSystemFields() uses through the record name.
void CloudSync::forgetServer() {
    defaults_.remove(std::string(fieldsKeyPrefix) + "session");
    defaults_.remove(std::string(fieldsKeyPrefix) + "rules");
}

// ---- Records -------------------------------------------------------------------------------------------

void CloudSync::keepSystemFields(const CloudRecord& record) {
    // Stores the record's identity and server version without its payload; record() restores them
    // so the server can tell which copy a save is based on.
    defaults_.set(fieldsKeyPrefix + record.recordID.recordName, record.encodeSystemFields());
}

void CloudSync::absorb(const CloudRecord& record, SyncDocument& document) {
    // Records of another zone, type or name, or without a payload of bytes, leave both the
    // document and the kept fields alone.
    if (record.recordID.zoneID != zone_ || record.recordType != recordType) return;
    auto p = part(record.recordID);
    if (!p) return;
    auto payload = record.fields.find("payload");
    if (payload == record.fields.end() || !std::holds_alternative<Bytes>(payload->second)) return;
    // Kept before the payload is looked at: a damaged payload still names the server's copy.
    keepSystemFields(record);
    syncpart::read(*p, textOf(std::get<Bytes>(payload->second)), document);
}

std::optional<CloudRecord> CloudSync::record(const CloudRecordID& id) {
    auto p = part(id);
    if (!p) return std::nullopt;
    std::optional<CloudRecord> base;
    // Kept fields that do not decode, or that name another record, are ignored and a new record is
    // made.
    if (auto archive = defaults_.data(fieldsKeyPrefix + id.recordName))
        if (auto restored = CloudRecord::fromSystemFields(*archive); restored && restored->recordID == recordID(*p))
            base = std::move(restored);
    CloudRecord out = base ? std::move(*base) : CloudRecord{recordType, id, "", {}};
    auto payload = syncpart::payload(*p, config_.read());
    if (!payload) return std::nullopt;
    out.fields["payload"] = bytesOf(*payload);
    return out;
}

// ---- Events --------------------------------------------------------------------------------------------

void CloudSync::handleEvent(CloudEvent event, CloudSyncEngine& engine) {
    // The engine is owned by this object, so the captured reference may be used only after the
    // lifetime check.
    RunLoop::main().post([alive = alive_, this, event = std::move(event), &engine] {
        if (alive.lock()) handle(event, engine);
    });
}

void CloudSync::nextRecordZoneChangeBatch(CloudScope scope, CloudSyncEngine& engine,
                                          std::function<void(std::optional<CloudRecordZoneChangeBatch>)> reply) {
    RunLoop::main().post([alive = alive_, this, scope = std::move(scope), &engine, reply = std::move(reply)] {
        if (!alive.lock()) return;
        std::vector<CloudPendingRecordZoneChange> kept;
        // Changes outside the asked scope or our zone stay out of the batch.
        for (auto& change : engine.state().pendingRecordZoneChanges())
            if (scope.contains(change.recordID.zoneID) && change.recordID.zoneID == zone_) kept.push_back(change);
        reply(CloudRecordZoneChangeBatch::make(kept, [this](const CloudRecordID& id) { return record(id); }));
    });
}

void CloudSync::nextFetchChangesOptions(CloudScope, CloudSyncEngine&, std::function<void(CloudScope)> reply) {
    RunLoop::main().post([alive = alive_, this, reply = std::move(reply)] {
        // Fetches are limited to our zone, whatever scope the engine proposed.
        if (alive.lock()) reply(CloudScope::zones({zone_}));
    });
}

void CloudSync::handle(const CloudEvent& event, CloudSyncEngine& engine) {
    // Only syncing turns into up to date. If a save fails between the will-send and did-send
    // events and note() sets failed, the did-send event leaves that failure showing.
    auto sinceLastSync = [this] {
        if (status.get().kind == Status::Kind::syncing) setStatus(Status::upToDate(RunLoop::main().now()));
    };
    std::visit(CloudEventCases{
        [this](const cloudevent::StateUpdate& update) {
            // Stored at each update, so the next start() can resume from here.
            defaults_.set(stateKey, dumpJsonBytes(update.stateSerialization.toJson()));
        },
        [this](const cloudevent::AccountChange& change) {
            switch (change.kind) {
            case cloudevent::AccountChange::Kind::signIn:
                offerEverything();
                // Needed to leave off, because the will-fetch and will-send events below do not
                // change that status.
                setStatus(Status::syncing());
                break;
            case cloudevent::AccountChange::Kind::signOut:
                forgetServer();
                setStatus(Status::off(noAccount));
                break;
            case cloudevent::AccountChange::Kind::switchAccounts:
                // The old account's system fields must go before the parts are offered to the new
                // account.
                forgetServer();
                offerEverything();
                break;
            }
        },
        [this](const cloudevent::FetchedDatabaseChanges& changes) {
            for (auto& deleted : changes.deletions) {
                if (deleted != zone_) continue;
                // The zone was deleted on the server, so it is queued again and refilled from this
                // device's document.
                forgetServer();
                offerEverything();
                break;
            }
        },
        [this](const cloudevent::FetchedRecordZoneChanges& changes) {
            SyncDocument document;
            for (auto& record : changes.modifications) absorb(record, document);
            if (document.sessionStamp != SyncDocument::Stamp::never() ||
                document.rulesStamp != SyncDocument::Stamp::never())
                config_.receive(document);
        },
        [this, &engine](const cloudevent::SentRecordZoneChanges& sent) {
            // A successful save gives the record a new server version; keeping it lets the next
            // save build on that one.
            for (auto& saved : sent.savedRecords)
                if (part(saved.recordID)) keepSystemFields(saved);
            for (auto& failure : sent.failedRecordSaves)
                if (failure.record.recordID.zoneID == zone_) resolve(failure, engine);
        },
        [this](const cloudevent::WillFetchChanges&) {
            if (status.get().kind != Status::Kind::off) setStatus(Status::syncing());
        },
        [this](const cloudevent::WillSendChanges&) {
            if (status.get().kind != Status::Kind::off) setStatus(Status::syncing());
        },
        [this, &sinceLastSync](const cloudevent::DidFetchChanges&) {
            // Called after each fetch, even one that brought nothing, and before the status turns
            // to up to date.
            if (config_.caughtUp) config_.caughtUp();
            sinceLastSync();
        },
        [&sinceLastSync](const cloudevent::DidSendChanges&) { sinceLastSync(); },
        [](const auto&) {},
    }, event);
}

void CloudSync::resolve(const cloudevent::SentRecordZoneChanges::FailedSave& failure, CloudSyncEngine& engine) {
    const CloudRecordID& id = failure.record.recordID;
    auto p = part(id);
    if (!p) return;
    const CloudPendingRecordZoneChange again{CloudPendingRecordZoneChange::Kind::saveRecord, id};
    switch (failure.error.code) {
    case CloudError::serverRecordChanged: {
        if (!failure.error.serverRecord) return;
        SyncDocument server;
        // Besides reading the payload, this keeps the server's current system fields, so a retry
        // does not meet the same conflict with the old ones.
        absorb(*failure.error.serverRecord, server);
        config_.receive(server);
        // The hub took the server's copy where it was newer; ours goes up again only when it still wins.
        SyncDocument current = config_.read();
        bool session = *p == SyncPart::session;
        // With the server at stamp 5 and ours at 7, the record is queued again. With the server at
        // 9, the hub has taken that copy, both sides are 9 and nothing is sent; equal stamps do
        // not count as newer.
        if ((session ? server.sessionStamp : server.rulesStamp) < (session ? current.sessionStamp : current.rulesStamp))
            engine.state().add({again});
        return;
    }
    case CloudError::unknownItem:
        // The kept fields name a record the server does not have. Without them record() makes a
        // new one for the retry.
        defaults_.remove(fieldsKeyPrefix + id.recordName);
        engine.state().add({again});
        return;
    case CloudError::zoneNotFound:
    case CloudError::userDeletedZone:
        // Both records went with the zone, so both sets of fields are dropped, and the zone is
        // queued along with the failed record.
        forgetServer();
        engine.state().add({CloudPendingDatabaseChange{CloudPendingDatabaseChange::Kind::saveZone, zone_}});
        engine.state().add({again});
        return;
    default: note(failure.error);
    }
}

void CloudSync::note(const CloudError& error) {
    log_.error("Cloud: " + error.description);
    // Connection and sign-in errors are logged but leave the status as it is; other errors are
    // shown as a failure.
    if (error.code == CloudError::networkUnavailable || error.code == CloudError::networkFailure ||
        error.code == CloudError::notAuthenticated)
        return;
    setStatus(Status::failed(error.description));
}

}  // namespace morvane
