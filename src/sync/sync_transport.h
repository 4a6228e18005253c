#pragma once

#include "syncdoc/sync_document.h"

#include <functional>
#include <memory>
#include <string>

namespace morvane {

class Preferences;

// A line that carries the shared document's two parts to the owner's other devices. The hub makes its
// lines once, at start-up, through a factory, tells them of every local change with a bare notice, and
// hears of other devices' documents through the hooks it hands them. Main thread only.
class SyncTransport {
public:
    // What the hub hands a line. Each hook holds the hub weakly: once the hub is gone, `read` yields an
    // empty document and the others do nothing.
    struct Hooks {
        std::string device;      // this machine's device id
        Preferences* defaults;   // the hub's preferences
        // The hub's document as it is now; a line reads it when it really sends, never earlier.
        std::function<SyncDocument()> read;
        // A document from another device; `firstMeeting` when this is the first exchange with that side.
        std::function<void(const SyncDocument&, bool firstMeeting)> receive;
        // Whether the first exchange with the owner's devices is done ("vx_sync_joined").
        std::function<bool()> joined;
        // The line caught up with the other side for the first time: the hub notes the join and tells this
        // line to send each part whose latest stamp this machine made.
        std::function<void()> caughtUp;
    };
    // Makes the line, or nothing (the line is not configured here).
    using Factory = std::function<std::unique_ptr<SyncTransport>(const Hooks&)>;

    virtual ~SyncTransport() = default;

    virtual void start() = 0;
    // Local parts changed; the line reads the document through `read` when it sends.
    virtual void changed(bool session, bool rules) = 0;
    // Asked to look for news; `reason` is "front" (the application became active) or "minute".
    virtual void refresh(const std::string& reason) = 0;

    // The cloud line, over the private cloud database of the container named by "VXCloudContainer". This
    // platform has no client of that database, so no container opens and there is none: sync goes through
    // the account line alone.
    static std::unique_ptr<SyncTransport> cloud(const Hooks& hooks);
    // The account center of this application, which runs the account line while an account is signed in;
    // nothing when no account server is configured ("VXSyncServer"), and the hub keeps everything here.
    static std::unique_ptr<SyncTransport> account(const Hooks& hooks);
};

}  // namespace morvane
