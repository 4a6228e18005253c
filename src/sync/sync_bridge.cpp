#include "sync/sync_bridge.h"

#include "platform/preferences.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"

namespace morvane {

bool SyncBridge::hasKeptDocument() { return Preferences::standard().data(documentKey).has_value(); }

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

}  // namespace morvane
