// A hardcore session is a promise: it keeps a record of its own while it runs, and a relaunch brings it back
// as strict as the strictest of its records says, whatever one of them lost or was edited to say. The
// emergency pass's date is read the same way: one that cannot be read counts as used this week.

#include "timer_test_support.h"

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
        // And it is kept as it came back, for the next kill.
        auto held = inFile(stateFile());
        ASSERT_TRUE(held);
        EXPECT_TRUE(held->veskMode);
    }
}

// Killed while the gate waits for the next focus phase's lane (between hardcore phases), it comes back at
// the gate, not paused; killed between two phases, it goes on with the next one.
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
    for (double closed : {5.0, 3600.0}) {
        relaunch(closed);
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

// --- The emergency pass's date ------------------------------------------------------------------------

// A date that cannot be read counts as a pass used this week, and stays so counted (the week is fixed at the
// first launch that read the damage); so does a missing one while the shared document says the pass was used
// this week. Each is named for the launch notice.
TEST_F(HeldSessionTest, APassDateThatCannotBeReadCountsAsUsedThisWeek) {
    struct Case {
        const char* damage;
        std::function<void(HeldSessionTest&)> edit;
        bool usedThisWeek;
    };
    const Case cases[] = {
        {"a text in place of the date", [](HeldSessionTest& t) { t.prefs().set(Keys::emergencyPassUsedAt, "soon"); }, true},
        {"the date kept aside as unreadable (1e400)",
         [](HeldSessionTest& t) {
             t.prefs().remove(Keys::emergencyPassUsedAt);
             t.prefs().set(unreadableKey(Keys::emergencyPassUsedAt), bytesOf("1e400"));
         },
         true},
        {"removed, the shared document saying it was used this week",
         [](HeldSessionTest& t) {
             t.prefs().remove(Keys::emergencyPassUsedAt);
             t.prefs().set(KeptSyncDocument::key, document([&](SyncDocument& d) { d.rules.emergencyPassUsedAt = t.now() - 60.0; }));
         },
         true},
        {"removed, the shared document saying it was used last week",
         [](HeldSessionTest& t) {
             t.prefs().remove(Keys::emergencyPassUsedAt);
             t.prefs().set(KeptSyncDocument::key, document([&](SyncDocument& d) { d.rules.emergencyPassUsedAt = t.now() - 7 * 86400.0; }));
         },
         false},
        {"removed, nothing else saying so", [](HeldSessionTest& t) { t.prefs().remove(Keys::emergencyPassUsedAt); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        freshStart();
        for (const auto& key : prefs().keys()) prefs().remove(key);
        useSettings(softBlock());
        timer().start(false);
        timer().useEmergencyPass();
        ASSERT_FALSE(timer().emergencyPassAvailable());
        relaunch(60);
        c.edit(*this);
        EXPECT_EQ(timer().emergencyPassAvailable(), !c.usedThisWeek);
        EXPECT_EQ(timer().lossesAtLoad().empty(), !c.usedThisWeek);
        if (c.usedThisWeek) {
            relaunch(86400 * 3);  // Thursday, the damage still there
            EXPECT_FALSE(timer().emergencyPassAvailable());
            relaunch(86400 * 4);  // the next Monday
            EXPECT_TRUE(timer().emergencyPassAvailable());
        }
    }
}
