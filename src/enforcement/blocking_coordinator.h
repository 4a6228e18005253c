#pragma once

#include "platform/browser_scripting.h"
#include "platform/date.h"
#include "platform/signal.h"

#include <string>
#include <vector>

namespace morvane {

struct SyncDocument;
class TimerService;

// The one place where the state of the focus session becomes blocking orders. It keeps no state: every
// sync() decides afresh, from the session, the rules, the lane and the shared document, what must be
// blocked, and gives complete orders to the three enforcers (the app blocker, the website blocker and
// the browser monitor), each of which replaces what it did before. Main thread only.
//
// Vesk mode with a chosen lane, on this machine's own session: only the lane's applications (and the
// protected set) may run and only the lane's sites open. Every other case takes the Soft Block path: the
// Soft Block lists, a running scheduled block's lists, or the list a shared session names, plus the
// apps and domains of that list's services. A running scheduled block protects as the session engine
// joins it with a hardcore session it runs over (TimerService::scheduledProtection()): the lane both allow,
// or both lists. Blocking applies only while the session is active (a focus phase, or a running stopwatch
// or countdown).
//
// From its creation it syncs at every change of a scheduled block the session engine reports
// (`TimerService::events().scheduledBlockChanged`); the application makes it at launch.
class BlockingCoordinator {
public:
    static BlockingCoordinator& shared();
    BlockingCoordinator();
    virtual ~BlockingCoordinator() = default;

    // Decides afresh what must be blocked now and issues complete orders.
    virtual void sync();
    // Lifts every kind of blocking. Does not touch the timer.
    virtual void stopAll();

    // The browsers that may stay open in a lane that lists sites: those of the app blocker's browsers
    // that the browser engine supports. Each stays only while its tabs can really be read (see
    // BrowserLaneGuard); any other browser would open every site unchecked, so it is quit like any
    // application outside the lane.
    static std::vector<std::string> laneBrowserBundleIDs();

    // How long the session's site rule holds in the browsers while Morvane is away, as the session stands
    // at `now`: to the end of what blocks (the focus phase, the countdown, the block's phase, or the whole
    // block where it holds a hardcore session's rule through its breaks; a running stopwatch has no end of its
    // own), which a relaunch takes up again; after a Quit too while a promise that refuses Quit runs (a
    // hardcore session, a block in hard mode).
    static AwayHold awayHold(const TimerService& timer, bool heldThroughBlock, Date now);

protected:
    // What the sync hub says: whether this machine follows a session of another device, and the
    // shared document.
    virtual bool followsRemoteSession() const;
    virtual const SyncDocument& sharedDocument() const;

private:
    Subscription followingScheduledBlocks_;
};

}  // namespace morvane
