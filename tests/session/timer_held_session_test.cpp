// A hardcore session is a promise: it keeps a record of its own while it runs, and a relaunch brings it back
// as strict as the strictest of its records says, whatever one of them lost or was edited to say.

#include "timer_test_support.h"

#include "model/blocklist_store.h"
#include "model/stored_value.h"
#include "platform/paths.h"
#include "syncdoc/kept_sync_document.h"
#include "syncdoc/sync_document.h"

#include <filesystem>
#include <fstream>
#include <functional>

using namespace morvane;
using namespace morvane::test;
namespace fs = std::filesystem;
using Keys = TimerService::Keys;
using Held = TimerService::HeldSession;

namespace {

class HeldSessionTest : public TimerTest {
public:
    Date now() const { return RunLoop::main().now(); }
    // Every place of the record this process writes, and the one a launch under another home reads too.
    fs::path copyFile() const { return world.home() / "Library" / "Application Support" / "Morvane" / Held::fileName; }
    fs::path stateFile() const { return world.home() / "State" / Held::fileName; }
    std::optional<Held> inFile(const fs::path& file) {
        auto text = readFile(file);
        return text.empty() ? std::nullopt : Held::decode(bytesOf(text));
    }
    // A hardcore session in Vesk mode, in the second lane, running its first focus phase.
    FocusTaskContext startHardcore() {
        PomodoroSettings s;
        s.isHardcore = true;
        useSettings(s);
        auto& presets = FocusPresetStore::shared();
        presets.beginFocus(presets.presets.get().at(1), "Write the report");
        timer().start(false);
        return *presets.activeContext.get();
    }
    // The session as strict as it started: hardcore, in Vesk mode, a focus phase running in its lane (or,
    // where no record names the lane, waiting at the gate for one), held as this machine's own.
    void expectAsStrict(const std::optional<FocusTaskContext>& lane) {
        ASSERT_TRUE(timer().heldSession());
        EXPECT_TRUE(timer().effectiveIsHardcore());
        EXPECT_TRUE(timer().effectiveVeskModeEnabled());
        EXPECT_TRUE(timer().isSessionInProgress());
        EXPECT_EQ(timer().currentSessionType, SessionType::focus);
        if (lane) {
            EXPECT_EQ(FocusPresetStore::shared().activeContext.get(), lane);
            EXPECT_TRUE(timer().isRunning);
            EXPECT_FALSE(coordinator().isGateShowing());
        } else {
            EXPECT_FALSE(FocusPresetStore::shared().hasActiveFocusContext());
            EXPECT_FALSE(timer().isRunning);
            EXPECT_TRUE(coordinator().isGateShowing());
        }
    }
    static Bytes document(const std::function<void(SyncDocument&)>& fill) {
        SyncDocument doc;
        fill(doc);
        return bytesOf(*doc.encodedText());
    }
};

}  // namespace

// Written while a hardcore session is in progress, in every place, before it is enforced, and again when the
// lane or the phase changes; gone when the session ends. A normal session keeps none.
TEST_F(HeldSessionTest, AHardcoreSessionKeepsARecordWhileItRuns) {
    const auto lane = startHardcore();
    for (const auto& place : {inFile(copyFile()), inFile(stateFile()), Held::decode(*prefs().data(Held::key))}) {
        ASSERT_TRUE(place);
        EXPECT_EQ(place->lane, lane);
        EXPECT_TRUE(place->veskMode);
        EXPECT_EQ(place->phase, SessionType::focus);
        EXPECT_EQ(place->endsAt, now() + 1500.0);
    }
    finishPhase();  // the lane goes with the focus phase; the break starts half a second later
    world.advance(0.5);
    auto held = inFile(stateFile());
    ASSERT_TRUE(held);
    EXPECT_EQ(held->lane, std::nullopt);
    EXPECT_EQ(held->phase, SessionType::shortBreak);
    timer().useEmergencyPass();
    EXPECT_FALSE(timer().heldSession());
    EXPECT_FALSE(fs::exists(copyFile()) || fs::exists(stateFile()) || prefs().contains(Held::key));

    freshStart();
    useSettings(PomodoroSettings{});
    chooseLane();
    timer().start(false);
    EXPECT_FALSE(timer().heldSession());
    EXPECT_FALSE(fs::exists(copyFile()) || prefs().contains(Held::key));
}

// The ways out found killing Morvane during a hardcore focus phase and editing what it left, each tried on
// a fresh session: the relaunch (0.3 s later the session resumes) is as strict as the session started.
TEST_F(HeldSessionTest, AKilledSessionComesBackAsStrictAsItStarted) {
    struct Case {
        const char* way;
        std::function<void(HeldSessionTest&)> edit;
        bool laneKept = true;
    };
    const Case cases[] = {
        {"the lane's line deleted", [](HeldSessionTest& t) { t.prefs().remove(FocusPresetStore::activeContextKey); }},
        {"hardcore switched off in the settings",
         [](HeldSessionTest&) {
             auto s = PomodoroSettings::load();
             s.isHardcore = false;
             s.save();
         }},
        {"Soft Block chosen in the settings",
         [](HeldSessionTest&) {
             auto s = PomodoroSettings::load();
             s.isSoftBlocklistEnabled = true;
             s.isVeskModeEnabled = false;
             s.save();
         }},
        {"the saved timer deleted", [](HeldSessionTest& t) { for (const char* key : Keys::all) t.prefs().remove(key); }},
        {"the phase edited to a long break",
         [](HeldSessionTest& t) {
             t.prefs().set(Keys::sessionType, "longBreak");
             t.prefs().set(Keys::timeRemaining, 900);
         }},
        {"a scheduled block said to have run", [](HeldSessionTest& t) { t.prefs().set(Keys::scheduledActive, true); }},
        {"the record's line deleted", [](HeldSessionTest& t) { t.prefs().remove(Held::key); }},
        {"the record's copies deleted",
         [](HeldSessionTest& t) {
             fs::remove(t.copyFile());
             fs::remove(t.stateFile());
         }},
        {"the record's lane emptied in the settings",
         [](HeldSessionTest& t) {
             auto held = Held::decode(*t.prefs().data(Held::key));
             held->lane.reset();
             t.prefs().set(Held::key, held->encode());
         }},
        {"the settings' lengths shortened and their mode changed",
         [](HeldSessionTest&) {
             auto s = PomodoroSettings::load();
             s.focusDuration = 1;
             s.shortBreakDuration = 30;
             s.isVeskModeEnabled = false;
             s.save();
         }},
        {"every record of its own deleted and a shared document kept without a session, the saved timer left",
         [](HeldSessionTest& t) {
             t.prefs().remove(Held::key);
             fs::remove(t.copyFile());
             fs::remove(t.stateFile());
             t.prefs().set(KeptSyncDocument::key, document([](SyncDocument&) {}));
         },
         false},
        {"the lane's line and the record's line deleted, the copies damaged",
         [](HeldSessionTest& t) {
             t.prefs().remove(FocusPresetStore::activeContextKey);
             t.prefs().remove(Held::key);
             std::ofstream(t.copyFile()) << "{\"clock\":";
             std::ofstream(t.stateFile()) << "\x01";
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        freshStart();
        for (const auto& key : prefs().keys()) prefs().remove(key);
        fs::remove(copyFile());
        fs::remove(stateFile());
        const auto lane = startHardcore();
        world.advance(100);
        relaunch(60);  // killed: nothing ends the session on the way out
        c.edit(*this);
        timer();
        world.advance(0.31);
        expectAsStrict(c.laneKept ? std::optional(lane) : std::nullopt);
        if (c.laneKept) {
            EXPECT_NEAR(static_cast<double>(timer().timeRemaining.get()), 1340, 1) << "its own time left";
        }
        EXPECT_EQ(timer().settings.get().focusDuration, 25);
        EXPECT_EQ(timer().settings.get().shortBreakDuration, 5);
        // And it is kept as it came back, for the next kill.
        auto held = inFile(stateFile());
        ASSERT_TRUE(held);
        EXPECT_TRUE(held->veskMode);
    }
}

// Killed while the gate waits for the next focus phase's lane (between hardcore phases), it comes back at
// the gate, not paused, whatever lane line was written meanwhile (one that lets everything through); killed
// between two phases, it goes on with the next one.
TEST_F(HeldSessionTest, KilledAtTheGateItComesBackAtTheGate) {
    startHardcore();
    finishPhase();
    world.advance(0.5);  // the short break
    ASSERT_EQ(timer().currentSessionType, SessionType::shortBreak);
    relaunch(10);
    timer();
    world.advance(0.31);
    EXPECT_TRUE(timer().isRunning);
    EXPECT_EQ(timer().currentSessionType, SessionType::shortBreak);
    finishPhase();
    world.advance(0.5);  // the focus phase asks for a lane
    ASSERT_TRUE(coordinator().isGateShowing());
    ASSERT_FALSE(timer().isRunning);
    FocusTaskContext written;
    written.presetName = "Everything";
    written.allowedBundleIDs = {"org.xfce.mousepad.desktop", "steam.desktop"};
    for (double closed : {5.0, 3600.0}) {
        relaunch(closed);
        prefs().set(FocusPresetStore::activeContextKey, dumpJsonBytes(written.toJson()));
        timer();
        world.advance(0.31);
        expectAsStrict(std::nullopt);
        EXPECT_EQ(timer().timeRemaining, 1500);
    }
}

// A phase that ran out while Morvane was gone is neither counted nor skipped: it runs again.
TEST_F(HeldSessionTest, AFocusPhaseThatRanOutWhileClosedRunsAgain) {
    const auto lane = startHardcore();
    relaunch(3600);
    timer();
    world.advance(0.31);
    expectAsStrict(lane);
    EXPECT_EQ(timer().timeRemaining, 1500);
    EXPECT_EQ(habitTotal(), 0);
}

// A strict session of this machine's own in the kept shared document is a record of it too: with every
// record of its own and the settings' switch gone, it still comes back hardcore. Another device's strict
// session makes no hardcore session here.
TEST_F(HeldSessionTest, TheKeptDocumentsStrictSessionIsARecord) {
    for (bool ours : {true, false}) {
        SCOPED_TRACE(ours ? "this machine's" : "another device's");
        freshStart();
        for (const auto& key : prefs().keys()) prefs().remove(key);
        fs::remove(copyFile());
        fs::remove(stateFile());
        prefs().set(KeptSyncDocument::deviceKey, "mac-0000here");
        const Date at = now();
        prefs().set(KeptSyncDocument::key, document([&](SyncDocument& doc) {
            SharedSession session(SharedSession::Plan::pomodoro(1500, 300, 900, 4), at - 60, std::nullopt, false, true,
                                  std::nullopt, std::nullopt, std::nullopt);
            doc.setSession(session, at - 60, ours ? "mac-0000here" : "mac-0000else");
        }));
        timer();
        EXPECT_EQ(timer().heldSession().has_value(), ours);
        EXPECT_EQ(timer().effectiveIsHardcore(), ours);
        if (ours) {
            world.advance(0.31);
            EXPECT_TRUE(coordinator().isGateShowing()) << "no record names a lane";
            EXPECT_EQ(timer().timeRemaining, 1440);
        }
    }
}

// A session followed from the shared document neither moves nor ends a hardcore session held here; this
// machine's own session taken back from the document resumes through the gate's rule.
TEST_F(HeldSessionTest, TheSharedDocumentNeitherMovesNorEndsAHeldSession) {
    const auto lane = startHardcore();
    timer().adopt(SharedSession::Plan::pomodoro(1500, 300, 900, 4), TimerPosition{SharedSession::Phase::longBreak, 3, 800, true});
    timer().quiet();
    EXPECT_EQ(timer().currentSessionType, SessionType::focus);
    EXPECT_TRUE(timer().isRunning);
    EXPECT_EQ(FocusPresetStore::shared().activeContext.get(), lane);

    freshStart();
    for (const auto& key : prefs().keys()) prefs().remove(key);
    useSettings(PomodoroSettings{});
    for (bool own : {false, true}) {
        timer().adopt(SharedSession::Plan::pomodoro(1500, 300, 900, 4), TimerPosition{SharedSession::Phase::focus, 0, 900, true},
                      own);
        EXPECT_EQ(timer().isRunning.get(), !own) << (own ? "own" : "followed");
        EXPECT_EQ(coordinator().isGateShowing(), own);
        coordinator().dismissFocusSelection();
    }
}

// --- What the engine refuses while it holds a session ---------------------------------------------------

// The ways out found while a hardcore session runs, each asked of the engine as the page, the tray, a
// shortcut or the sync hub asks it: the session stays as strict as it started (its kind, its mode, its
// lane, its phase and the lengths it runs by), its record stays in every place, and its next focus phase
// raises the gate.
TEST_F(HeldSessionTest, TheEngineRefusesWhateverWouldWeakenAHeldSession) {
    struct Case {
        const char* way;
        std::function<void(HeldSessionTest&)> ask;
    };
    auto weaker = [] {
        PomodoroSettings s;
        s.isHardcore = false;
        s.isVeskModeEnabled = false;
        s.isSoftBlocklistEnabled = true;
        s.focusDuration = 1;
        s.shortBreakDuration = 30;
        s.longBreakDuration = 60;
        s.sessionsBeforeLongBreak = 1;
        s.focusSessionLimit = 1;
        return s;
    };
    const Case cases[] = {
        {"the Stopwatch switch, then its pause", [](HeldSessionTest& t) {
             t.timer().isStopwatchMode = true;
             t.timer().pauseStopwatch();
         }},
        {"the Stopwatch switch and the countdown's, then the stopwatch reset", [](HeldSessionTest& t) {
             t.timer().isStopwatchMode = true;
             t.timer().isChronoCountdownMode = true;
             t.timer().resetStopwatch();
         }},
        {"pause, reset and skip (the tray's stop, a shortcut)", [](HeldSessionTest& t) {
             t.timer().toggleTimer();
             t.timer().pause();
             t.timer().reset();
             t.timer().skipSession();
         }},
        {"the phase picker", [](HeldSessionTest& t) { t.timer().switchSession(SessionType::longBreak); }},
        {"the settings page or another device: hardcore off, Soft Block, 1 min focus, 30 min breaks, stop after 1",
         [weaker](HeldSessionTest& t) { t.timer().settings = weaker(); }},
        {"a scheduled block that is not in hard mode", [](HeldSessionTest& t) {
             t.timer().startScheduledBlock(Uuid::random(), "Free", t.now(), t.now() + 3600.0, ScheduleProtectionMode::soft,
                                           "", {}, {}, ScheduleRhythm::continuous, false);
         }},
        {"the shared document's session followed, then quieted", [](HeldSessionTest& t) {
             t.timer().adopt(SharedSession::Plan::stopwatch(), TimerPosition{SharedSession::Phase::focus, 0, 10, false});
             t.timer().quiet();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        freshStart();
        for (const auto& key : prefs().keys()) prefs().remove(key);
        const auto lane = startHardcore();
        world.advance(60);
        c.ask(*this);
        EXPECT_FALSE(timer().isStopwatchMode);
        EXPECT_EQ(timer().settings.get().focusDuration, 25);
        EXPECT_EQ(timer().settings.get().shortBreakDuration, 5);
        EXPECT_EQ(timer().settings.get().focusSessionLimit, 0);
        EXPECT_FALSE(timer().isScheduledSessionActive);
        expectAsStrict(lane);
        EXPECT_EQ(timer().timeRemaining, 1440) << "its own time left";
        EXPECT_TRUE(fs::exists(stateFile()) && fs::exists(copyFile()) && prefs().contains(Held::key));
        // Its next focus phase asks for its lane again, whatever the page shows.
        finishPhase();
        world.advance(0.5);
        EXPECT_EQ(timer().currentSessionType, SessionType::shortBreak);
        EXPECT_EQ(timer().timeRemaining, 300) << "a break no longer than it started with";
        finishPhase();
        world.advance(0.5);
        expectAsStrict(std::nullopt);
        // The pages offer none of it.
        for (auto change : {TimerService::Change::pause, TimerService::Change::reset, TimerService::Change::skip,
                            TimerService::Change::choosePhase, TimerService::Change::switchTimerMode,
                            TimerService::Change::chooseProtection})
            EXPECT_FALSE(timer().allows(change));
    }
    // A change that asks more of the session is taken: a longer focus phase, shorter breaks.
    PomodoroSettings more;
    more.isHardcore = true;
    more.focusDuration = 50;
    more.shortBreakDuration = 3;
    timer().settings = more;
    EXPECT_EQ(timer().settings.get(), more);
    EXPECT_EQ(timer().timeRemaining, 3000) << "the focus phase at the gate, at its new length";
}

// A break is never longer after a relaunch than it had left, whatever the saved state says: killed in its
// last seconds and relaunched after its end, the session goes on with the next focus phase at the gate;
// relaunched before it, the break has only what was left. A long break that ended the cycle's block ends the
// session.
TEST_F(HeldSessionTest, ARelaunchNeverGrantsMoreOfABreakThanItHadLeft) {
    struct Case {
        const char* when;
        double closed;
        std::function<void(HeldSessionTest&)> edit;
        SessionType phase;
        std::int64_t left;  // 0: a fresh focus phase
    };
    const Case cases[] = {
        {"killed with 2 s left, back 10 s later", 10, nullptr, SessionType::focus, 1500},
        {"killed with 2 s left, back after a day", 86400, nullptr, SessionType::focus, 1500},
        {"killed with 2 s left, the saved state edited to a full break", 10,
         [](HeldSessionTest& t) {
             t.prefs().set(Keys::timeRemaining, 300);
             t.prefs().set(Keys::isRunning, false);
         },
         SessionType::focus, 1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        freshStart();
        for (const auto& key : prefs().keys()) prefs().remove(key);
        startHardcore();
        finishPhase();
        world.advance(0.5);
        ASSERT_EQ(timer().currentSessionType, SessionType::shortBreak);
        world.advance(298);  // 2 s of the break left
        relaunch(c.closed);
        if (c.edit) c.edit(*this);
        timer();
        world.advance(0.31);
        EXPECT_EQ(timer().currentSessionType, c.phase);
        EXPECT_EQ(timer().timeRemaining, c.left);
        expectAsStrict(std::nullopt);
    }

    // Back before the break's end: what it had left, not what the saved state was edited to.
    freshStart();
    for (const auto& key : prefs().keys()) prefs().remove(key);
    startHardcore();
    finishPhase();
    world.advance(0.5 + 100);
    relaunch(60);
    prefs().set(Keys::timeRemaining, 300);
    timer();
    world.advance(0.31);
    EXPECT_EQ(timer().currentSessionType, SessionType::shortBreak);
    EXPECT_NEAR(static_cast<double>(timer().timeRemaining.get()), 140, 1);
    EXPECT_TRUE(timer().isRunning);

    // The block's last (long) break: the session is over when it ran out meanwhile.
    freshStart();
    for (const auto& key : prefs().keys()) prefs().remove(key);
    PomodoroSettings limited;
    limited.isHardcore = true;
    limited.focusSessionLimit = 1;
    limited.sessionsBeforeLongBreak = 1;
    useSettings(limited);
    chooseLane();
    timer().start(false);
    finishPhase();
    world.advance(0.5);
    ASSERT_EQ(timer().currentSessionType, SessionType::longBreak);
    relaunch(3600);
    timer();
    world.advance(0.31);
    EXPECT_FALSE(timer().heldSession());
    EXPECT_FALSE(timer().isSessionInProgress());
    EXPECT_FALSE(fs::exists(stateFile()) || prefs().contains(Held::key));
}

// A block in hard mode runs over a held session (the schedule's own promise), and the session goes on when
// the block ends: here its focus phase, which waited meanwhile, goes on in its lane.
TEST_F(HeldSessionTest, ABlockInHardModeRunsOverAHeldSessionWhichGoesOnAfter) {
    const auto lane = startHardcore();
    timer().setScheduledHardModeActive(true);
    timer().startScheduledBlock(Uuid::random(), "Mission", now(), now() + 3600.0, ScheduleProtectionMode::vesk, "Deep", {}, {},
                                ScheduleRhythm::continuous, false);
    ASSERT_TRUE(timer().isScheduledSessionActive);
    EXPECT_TRUE(timer().heldSession());
    EXPECT_TRUE(fs::exists(stateFile()));
    world.advance(3600);
    timer().setScheduledHardModeActive(false);
    timer().endScheduledBlock();
    world.advance(0);
    expectAsStrict(lane);
    EXPECT_EQ(timer().timeRemaining, 1500);
}

// A mission made during a hardcore session, Soft with its lists empty and in hard mode, runs over the session:
// while it runs it keeps out what the session kept out (its lane; the apps and sites its lists held, emptied
// meanwhile or not), and the session's focus phase waits for the block's end with the time it had left, a kill
// during the block included.
TEST_F(HeldSessionTest, ABlockWithEmptyListsKeepsOutWhatTheSessionDidAndTakesNoneOfItsTime) {
    const BlockedApp mousepad{.name = "Mousepad", .bundleID = "org.xfce.mousepad.desktop"};
    const BlockedApp xterm{.name = "XTerm", .bundleID = "debian-xterm.desktop"};
    const Uuid mission = Uuid::random();
    for (const bool vesk : {true, false})
        for (const bool killed : {false, true}) {
            SCOPED_TRACE(std::string(vesk ? "Vesk" : "Soft Block") + (killed ? ", killed during the block" : ""));
            freshStart();
            for (const auto& key : prefs().keys()) prefs().remove(key);
            auto& lists = BlocklistStore::shared();
            lists.blockedApps = {mousepad, xterm};
            lists.blockedSites = {BlockedSite{.domain = "news.example"}};
            std::optional<FocusTaskContext> lane;
            if (vesk) {
                lane = startHardcore();
            } else {
                auto s = softBlock();
                s.isHardcore = true;
                useSettings(s);
                timer().start(false);
            }
            world.advance(600);  // 900 s of the focus phase left
            const Date start = now();
            // As the schedule engine starts it: hard, without a lane of its own.
            auto runBlock = [&] {
                timer().setScheduledHardModeActive(true);
                FocusPresetStore::shared().clearActiveContext();
                timer().startScheduledBlock(mission, "Inbox", start, start + 3600.0, ScheduleProtectionMode::soft, "Soft protection", {},
                                            {}, ScheduleRhythm::continuous, true);
            };
            auto expectSessionKeptOut = [&] {
                auto in = timer().scheduledProtection();
                ASSERT_TRUE(in);
                EXPECT_TRUE(in->keepsSomethingOut());
                EXPECT_EQ(in->vesk, vesk);
                if (vesk) {
                    EXPECT_EQ(in->lane, lane);
                    EXPECT_EQ(in->name, lane->presetName);
                    return;
                }
                std::vector<std::string> apps, sites;
                for (const auto& app : in->blockedApps) apps.push_back(app.bundleID);
                for (const auto& site : in->blockedSites) sites.push_back(site.cleanDomain());
                EXPECT_EQ(apps, (std::vector<std::string>{mousepad.bundleID, xterm.bundleID}));
                EXPECT_EQ(sites, std::vector<std::string>{"news.example"});
            };
            runBlock();
            ASSERT_TRUE(timer().isScheduledSessionActive);
            expectSessionKeptOut();
            lists.blockedApps = {};
            lists.blockedSites = {};
            expectSessionKeptOut();
            if (killed) {
                world.advance(1800);
                relaunch(0);
                timer();
                world.advance(0.1);  // the schedule engine starts the block again
                runBlock();
                expectSessionKeptOut();
                world.advance(1800);
            } else {
                world.advance(3600);
            }
            timer().setScheduledHardModeActive(false);
            timer().endScheduledBlock();
            world.advance(0);
            EXPECT_TRUE(timer().heldSession());
            EXPECT_TRUE(timer().isRunning);
            EXPECT_EQ(timer().currentSessionType, SessionType::focus);
            EXPECT_NEAR(static_cast<double>(timer().timeRemaining.get()), 900, 1) << "the focus phase's own time left";
            EXPECT_EQ(FocusPresetStore::shared().activeContext.get(), lane);
        }
}

// Waiting at the gate for its next focus phase's lane, a hardcore Vesk session asks for a lane of the user's
// choosing: a block without one of its own (Soft, its lists empty) leaves the gate up, the lane chosen there holds
// until the block ends, and the session's focus phase then comes through the gate again, whole.
TEST_F(HeldSessionTest, AtTheGateABlockWithoutALaneLeavesTheGateUp) {
    startHardcore();
    finishPhase();
    world.advance(0.5);  // the short break
    finishPhase();
    world.advance(0.5);  // the gate
    ASSERT_TRUE(coordinator().isGateShowing());
    // As the schedule engine starts it: hard, the gate and the lane taken down first.
    const Date start = now();
    timer().setScheduledHardModeActive(true);
    coordinator().dismissFocusSelection();
    auto& presets = FocusPresetStore::shared();
    presets.clearActiveContext();
    timer().startScheduledBlock(Uuid::random(), "Inbox", start, start + 3600.0, ScheduleProtectionMode::soft, "Soft protection", {}, {},
                                ScheduleRhythm::continuous, true);
    EXPECT_TRUE(coordinator().isGateShowing());
    ASSERT_TRUE(timer().scheduledProtection());
    EXPECT_FALSE(timer().scheduledProtection()->keepsSomethingOut());
    // The gate's start: the lane is chosen, the cycle itself waits for the block.
    presets.beginFocus(presets.presets.get().front(), "Mail");
    coordinator().dismissFocusSelection();
    timer().start(true);
    const auto chosen = presets.activeContext.get();
    const auto protection = timer().scheduledProtection();
    ASSERT_TRUE(protection && chosen);
    EXPECT_TRUE(protection->vesk);
    EXPECT_EQ(protection->lane, chosen);
    EXPECT_EQ(protection->name, chosen->presetName);
    EXPECT_TRUE(timer().isScheduledSessionActive);
    world.advance(3600);
    timer().setScheduledHardModeActive(false);
    timer().endScheduledBlock();
    world.advance(0);
    expectAsStrict(std::nullopt);
    EXPECT_EQ(timer().timeRemaining, 1500);
}

// A block with empty lists started in the session's break: the break runs on, and once it has run out the
// session's next focus phase waits whole under the block, keeping out what the session keeps out, and runs
// after it.
TEST_F(HeldSessionTest, ABreakThatRunsOutUnderABlockLeadsToAFocusPhaseThatHoldsMeanwhile) {
    BlocklistStore::shared().blockedApps = {BlockedApp{.name = "XTerm", .bundleID = "debian-xterm.desktop"}};
    auto s = softBlock();
    s.isHardcore = true;
    useSettings(s);
    timer().start(false);
    finishPhase();
    world.advance(0.5);
    ASSERT_EQ(timer().currentSessionType, SessionType::shortBreak);
    const Date start = now();
    timer().setScheduledHardModeActive(true);
    timer().startScheduledBlock(Uuid::random(), "Inbox", start, start + 3600.0, ScheduleProtectionMode::soft, "Soft protection",
                                {}, {}, ScheduleRhythm::continuous, true);
    ASSERT_TRUE(timer().scheduledProtection());
    EXPECT_FALSE(timer().scheduledProtection()->keepsSomethingOut()) << "the session's break runs on";
    world.advance(301);
    const auto in = timer().scheduledProtection();
    ASSERT_TRUE(in);
    EXPECT_TRUE(in->held);
    ASSERT_EQ(in->blockedApps.size(), 1u);
    EXPECT_EQ(in->blockedApps.front().bundleID, "debian-xterm.desktop");
    const auto kept = inFile(stateFile());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->phase, SessionType::focus);
    EXPECT_EQ(kept->remaining, 1500);
    world.advance(3300);
    timer().setScheduledHardModeActive(false);
    timer().endScheduledBlock();
    world.advance(0);
    EXPECT_TRUE(timer().isRunning);
    EXPECT_EQ(timer().currentSessionType, SessionType::focus);
    EXPECT_NEAR(static_cast<double>(timer().timeRemaining.get()), 1500, 1);
}

// The emergency pass ends what offered it and nothing under it. Over a hard Vesk mission that runs over a
// hardcore session in Vesk mode, the pass ends the mission: the session goes on as it was kept, with its lane,
// the time its focus phase had left and its record in every place. A hardcore session whose mode has no pass
// (Soft Block, a countdown) has none under a mission either: the mission and the session stay as they were.
TEST_F(HeldSessionTest, ThePassOverAMissionEndsTheMissionAloneOrIsNotThere) {
    struct Case {
        const char* held;
        std::function<void(HeldSessionTest&)> start;
        bool offered;
    };
    const Case cases[] = {
        {"a Vesk Pomodoro session", [](HeldSessionTest& t) { t.startHardcore(); }, true},
        {"a Soft Block Pomodoro session",
         [](HeldSessionTest& t) {
             auto s = softBlock();
             s.isHardcore = true;
             t.useSettings(s);
             t.timer().start(false);
         },
         false},
        {"a countdown",
         [](HeldSessionTest& t) {
             auto s = softBlock();
             s.isHardcore = true;
             t.useSettings(s);
             t.timer().isStopwatchMode = true;
             t.timer().isChronoCountdownMode = true;
             t.timer().setCountdownDuration(1500);
             t.timer().startCountdown();
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held);
        freshStart();
        for (const auto& key : prefs().keys()) prefs().remove(key);
        BlocklistStore::shared().blockedApps = {BlockedApp{.name = "XTerm", .bundleID = "debian-xterm.desktop"}};
        c.start(*this);
        ASSERT_TRUE(timer().heldSession());
        EXPECT_EQ(timer().emergencyPassOffered(), c.offered) << "as outside a mission";
        const auto lane = FocusPresetStore::shared().activeContext.get();
        world.advance(600);  // 900 s of the session's own time left
        // As the schedule engine starts a Vesk mission in its own lane under the hard routine.
        const Date start = now();
        timer().setScheduledHardModeActive(true);
        auto& presets = FocusPresetStore::shared();
        presets.beginFocus(presets.presets.get().front(), "Mission");
        timer().startScheduledBlock(Uuid::random(), "Deep", start, start + 3600.0, ScheduleProtectionMode::vesk,
                                    presets.presets.get().front().name, {}, {}, ScheduleRhythm::continuous, true);
        ASSERT_TRUE(timer().isScheduledSessionActive);
        const Held kept = *timer().heldSession();
        auto places = [&] { return std::vector{inFile(copyFile()), inFile(stateFile()), Held::decode(*prefs().data(Held::key))}; };
        auto texts = [&] { return std::vector{readFile(copyFile()), readFile(stateFile()), textOf(*prefs().data(Held::key))}; };
        const auto keptTexts = texts();
        EXPECT_EQ(timer().emergencyPassOffered(), c.offered);
        events->log.clear();

        timer().useEmergencyPass();
        if (!c.offered) {
            EXPECT_FALSE(timer().emergencyPassUsedAt.get());
            EXPECT_TRUE(events->log.empty());
            EXPECT_TRUE(timer().isScheduledSessionActive) << "the mission runs on";
            EXPECT_EQ(timer().heldSession(), kept);
            EXPECT_EQ(texts(), keptTexts) << "its record in every place as it was";
            for (const auto& place : places()) EXPECT_TRUE(place);
            continue;
        }
        EXPECT_EQ(timer().emergencyPassUsedAt.get(), now());
        EXPECT_EQ(events->count("pass"), 1);
        EXPECT_FALSE(timer().isScheduledSessionActive);
        world.advance(0);
        ASSERT_TRUE(timer().heldSession());
        EXPECT_TRUE(timer().isRunning);
        EXPECT_TRUE(timer().effectiveIsHardcore());
        EXPECT_EQ(timer().currentSessionType, SessionType::focus);
        EXPECT_NEAR(static_cast<double>(timer().timeRemaining.get()), 900, 1) << "the focus phase's own time left";
        EXPECT_EQ(presets.activeContext.get(), lane);
        for (const auto& place : places()) {
            ASSERT_TRUE(place);
            EXPECT_EQ(place->lane, lane);
            EXPECT_TRUE(place->veskMode);
            ASSERT_TRUE(place->endsAt);
            EXPECT_NEAR(*place->endsAt - now(), 900, 1);
        }
        timer().reset();
        timer().useEmergencyPass();
        EXPECT_TRUE(timer().isRunning) << "neither a reset nor a second pass this week ends it";
    }
}
