// Two devices in one process, each with its own preferences, clock, timer and lists, exchanging documents
// over a direct line: after any series of edits on either side they hold the same document and the same
// rules, and every edit was stamped exactly once.

#include "sync_test_support.h"

#include <map>
#include <random>

namespace morvane::test {
namespace {

// The missions of a device, kept in memory.
class MemoryPlanner : public SyncPlanner {
public:
    const std::vector<ScheduleEntry>& activeEntries() const override { return entries; }
    void setActiveEntries(std::vector<ScheduleEntry> list) override {
        // Watchers hear of the change before the list is replaced, so one that reads the entries
        // at once still gets the old ones.
        changed.emit();
        entries = std::move(list);
    }
    bool hardRoutineEnabled() const override { return false; }
    bool isEnabled() const override { return enabled; }
    void switchOn() override { enabled = true; }
    Subscription watch(std::function<void()> fn) override { return changed.subscribe(std::move(fn)); }

    std::vector<ScheduleEntry> entries;
    bool enabled = false;
    Signal<> changed;
};

// Every stamp the two devices made, as the lines saw them when told of a change.
struct Wire {
    // Plain pointers, added by each line and never removed, so a Wire serves one pair of devices
    // and must outlive both.
    std::vector<class DirectLine*> ends;
    // A set, so a stamp seen again adds nothing and the size counts distinct stamps.
    std::set<std::pair<double, std::string>> stamps;
};

class DirectLine : public SyncTransport {
public:
    DirectLine(Hooks hooks, Wire& wire) : hooks_(std::move(hooks)), wire_(wire) { wire_.ends.push_back(this); }
    void start() override {}
    void refresh(const std::string&) override {}
    // The peer hears of it a tenth of a second later, reading the document as it then is.
    void changed(bool, bool) override {
        SyncDocument doc = hooks_.read();
        // Both stamps are offered at each change, whichever part changed; the set absorbs the one
        // already known. An empty device means that part was never stamped.
        for (auto* stamp : {&doc.sessionStamp, &doc.rulesStamp})
            if (!stamp->device.empty()) wire_.stamps.insert({stamp->date.sinceReference(), stamp->device});
        sending_ = RunLoop::main().after(0.1, [this] {
            for (auto* peer : wire_.ends) {
                if (peer == this) continue;
                // Read before the document is delivered, because caughtUp() marks the peer as
                // joined. Only the first delivery is a first meeting.
                bool first = !peer->hooks_.joined();
                peer->hooks_.receive(hooks_.read(), first);
                if (first) peer->hooks_.caughtUp();
            }
        });
    }

private:
    Hooks hooks_;
    Wire& wire_;
    ScopedTimer sending_;
};

// The hub is declared last so that it is built after the preferences, timer and lists it uses and
// destroyed before them.
struct Device {
    Device(const std::string& name, double skew, Wire& wire)
        : prefs(Preferences::inMemory(name)), hub(*prefs, skew) {
        hub.start({.timer = &timer,
                   .blocklists = &lists,
                   .planner = std::unique_ptr<SyncPlanner>(planner = new MemoryPlanner),
                   .enforce = {},
                   .transports = {[&wire](const SyncTransport::Hooks& hooks) {
                       return std::make_unique<DirectLine>(hooks, wire);
                   }}});
    }
    std::unique_ptr<Preferences> prefs;
    TimerService timer;
    BlocklistStore lists;
    MemoryPlanner* planner = nullptr;
    SyncBridge hub;
};

std::vector<std::string> enabledHosts(const BlocklistStore& lists) {
    std::vector<std::string> out;
    for (auto& s : lists.blockedSites.get())
        if (s.isBlocked) out.push_back(s.domain);
    // Sorted so that two devices holding the same sites in a different order compare equal.
    std::sort(out.begin(), out.end());
    return out;
}

// Keyed by id, so list order does not matter. A mission "m3" starting at minute 480 becomes "m3
// 480"; its other fields are not compared.
std::map<Uuid, std::string> missions(const MemoryPlanner& planner) {
    std::map<Uuid, std::string> out;
    for (auto& e : planner.entries) out[e.id] = e.label + " " + std::to_string(e.startMinutes);
    return out;
}

class SyncConvergenceTest : public SyncHubTest {};

TEST_F(SyncConvergenceTest, TwoDevicesConvergeWithOneStampPerEdit) {
    // Fixed seeds make a failing round repeatable, since mt19937 gives the same sequence
    // everywhere.
    for (unsigned seed = 1; seed <= 12; ++seed) {
        // The timers and lists keep their state in the standard preferences: each round starts afresh.
        for (auto& key : prefs().keys()) prefs().remove(key);
        Wire wire;
        // The two skews are 0.7 s apart, well under the 3 s between edits, so stamps keep the
        // order in which the edits were made.
        Device a("device-a", -0.3, wire);
        Device b("device-b", 0.4, wire);
        Device* devices[] = {&a, &b};
        world.advance(2);
        // Starting up must stamp nothing, or the count of stamps could not equal the count of
        // edits.
        ASSERT_TRUE(wire.stamps.empty());

        std::mt19937 rng(seed);
        // The counter is shared by the kinds of edit and never repeats, so each new name or
        // duration differs from those before it and is a real change.
        int edits = 0, next = 0;
        for (int step = 0; step < 40; ++step) {
            Device& d = *devices[rng() % 2];
            switch (rng() % 6) {
                case 0: d.lists.addSite("s" + std::to_string(next++) + ".example"); break;
                case 1: {
                    auto sites = d.lists.blockedSites.get();
                    // With nothing to remove, a site is added instead, so that every step still
                    // makes one edit.
                    if (sites.empty()) {
                        d.lists.addSite("s" + std::to_string(next++) + ".example");
                    } else {
                        sites.erase(sites.begin() + long(rng() % sites.size()));
                        d.lists.blockedSites = sites;
                    }
                    break;
                }
                case 2: d.timer.settings.mutate([&](PomodoroSettings& s) { s.focusDuration = 30 + next++; }); break;
                case 3: {
                    // Edits go to a copy and back through setActiveEntries(), which tells the hub;
                    // changing the entries in place would go unnoticed.
                    auto list = d.planner->entries;
                    list.push_back(ScheduleEntry({.label = "m" + std::to_string(next++),
                                                  .startMinutes = int(rng() % 1000), .endMinutes = 1200,
                                                  .protectionMode = ScheduleProtectionMode::soft,
                                                  .softBlockedSites = {BlockedSite{.domain = "own.example"}}}));
                    d.planner->setActiveEntries(list);
                    break;
                }
                // Takes draws 4 and 5, a third of the steps, and splits them between relabelling a
                // mission and removing one.
                default: {
                    auto list = d.planner->entries;
                    if (list.empty()) {
                        d.lists.addSite("s" + std::to_string(next++) + ".example");
                    } else if (rng() % 2) {
                        list[rng() % list.size()].label = "edit" + std::to_string(next++);
                        d.planner->setActiveEntries(list);
                    } else {
                        list.erase(list.begin() + long(rng() % list.size()));
                        d.planner->setActiveEntries(list);
                    }
                }
            }
            ++edits;
            // Leaves time for the edit to be published and for the line's 0.1 s delay, so the peer
            // has it before the next edit. A peer that stamped what it received would push the
            // count above the number of edits.
            world.advance(3);
            ASSERT_EQ(int(wire.stamps.size()), edits) << "seed " << seed << ", step " << step;
        }

        // Sessions: a start, a pause elsewhere, a resume, a stop elsewhere.
        a.timer.start(true);
        world.advance(3);
        EXPECT_TRUE(b.timer.isRunning) << seed;
        b.timer.pause();
        world.advance(3);
        EXPECT_FALSE(a.timer.isRunning) << seed;
        a.timer.start(true);
        world.advance(3);
        EXPECT_TRUE(b.timer.isRunning) << seed;
        b.timer.reset();
        world.advance(3);
        EXPECT_FALSE(a.timer.isRunning) << seed;
        // The duration is in minutes and the timer in seconds: a focus of 37 must leave 2220 after
        // the stop.
        EXPECT_EQ(a.timer.timeRemaining, a.timer.settings.get().focusDuration * 60) << seed;
        // Start, pause, resume and stop each add one stamp, whichever device made them.
        edits += 4;

        // A quiet minute gives any late echo time to show up as an extra stamp in the last check.
        world.advance(60);
        EXPECT_EQ(a.hub.document(), b.hub.document()) << seed;
        EXPECT_EQ(enabledHosts(a.lists), enabledHosts(b.lists)) << seed;
        EXPECT_EQ(a.timer.settings.get(), b.timer.settings.get()) << seed;
        EXPECT_EQ(missions(*a.planner), missions(*b.planner)) << seed;
        EXPECT_EQ(int(wire.stamps.size()), edits) << seed;
    }
}

}  // namespace
}  // namespace morvane::test
