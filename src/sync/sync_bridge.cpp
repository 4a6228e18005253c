#include "sync/sync_bridge.h"

#include "platform/calendar.h"
#include "platform/preferences.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"

namespace morvane {

bool SyncBridge::hasKeptDocument() { return KeptSyncDocument::exists(); }

SyncBridge& SyncBridge::shared() { return SharedInstances::get<SyncBridge>(); }

SyncBridge::SyncBridge() {
    if (auto data = Preferences::standard().data(documentKey))
        if (auto kept = SyncDocument::decode(textOf(*data))) document_ = std::move(*kept);
}

bool SyncBridge::followsRemoteSession() const {
    if (!followedSessionID_ || !document_.session) return false;
    auto& session = *document_.session;
    return session.id == *followedSessionID_ && document_.sessionStamp.device != deviceID_ &&
           !session.isOver(RunLoop::main().now());
}

void SyncBridge::blockStoppedHere(const Uuid& scheduleID) {
    if (applyingRemoteChange_) return;
    const Date now = RunLoop::main().now();
    for (auto& schedule : document_.rules.schedules) {
        if (schedule.id != scheduleID) continue;
        auto occurrence = schedule.occurrence(now, Calendar::current());
        if (!occurrence) return;
        SharedSession session = schedule.session(occurrence->start, document_.rules.pomodoro);
        session.stop(now);
        document_.setSession(std::move(session), now, deviceID_);
        if (auto text = document_.encodedText()) Preferences::standard().set(documentKey, bytesOf(*text));
        return;
    }
}

}  // namespace morvane
