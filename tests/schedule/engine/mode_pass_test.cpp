// The planner-mode switch and the emergency pass.

#include "schedule_test_support.h"

using namespace morvane;
using namespace morvane::test;
using Keys = ScheduleService::Keys;

class ModePassTest : public ScheduleTest {
protected:
    // Calendar mission "Cal" 9-11 and simple block "Simple" 9-12 on Mondays; the clock at 10:00.
    void setUpPlans(bool hardRoutine = false) {
        setClock(at(2, 10));
        plan({mission("Cal", 9, 11)}, hardRoutine);
        prefs().set(Keys::simpleEntries, dumpJsonBytes(encodeValue(std::vector{mission("Simple", 9, 12)})));
        engine().startMonitoring();
    }
    std::string runningLabel() {
        auto id = runningBlock();
        for (auto* list : {&engine().entries.get(), &engine().simpleEntries.get()})
            for (auto& m : *list)
                if (id && m.id == *id) return m.label;
        return "";
    }
};

TEST_F(ModePassTest, SwitchingToTheModeInForceChangesNothing) {
    setUpPlans();
    std::vector<std::string> written;
    auto watch = prefs().didChange().subscribe([&](const std::string& key) { written.push_back(key); });
    EXPECT_TRUE(engine().changeOperatingMode(ScheduleOperatingMode::calendar, false));
    EXPECT_TRUE(written.empty());
}

TEST_F(ModePassTest, SwitchingDuringABlock) {
    struct Case {
        const char* what;
        bool hardRoutine, interrupt;
        std::function<void(ScheduleTest&)> before;
        bool switched;
        std::vector<bool> ends;  // the calendar block's end, counted or not
    };
    const Case cases[] = {
        {"not asked to interrupt", false, false, {}, false, {}},
        {"asked to interrupt", false, true, {}, true, {false}},
        {"the hard routine", true, true, {}, false, {}},
        {"a stopped occurrence", false, false, [](ScheduleTest& t) { t.timer->stopScheduledSessionByUser(); }, false, {false}},
        {"a stopped occurrence, interrupted", false, true,
         [](ScheduleTest& t) { t.timer->stopScheduledSessionByUser(); }, true, {false}},
        {"a pass", false, true, [](ScheduleTest& t) { t.timer->useEmergencyPass(); }, true, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        SharedInstances::reset();  // a new process with empty settings, and no copy of the last case's record
        ScheduleService::StartedBlock::removeCopies();
        installFakes();
        setUpPlans(c.hardRoutine);
        ASSERT_EQ(runningLabel(), "Cal");
        if (c.before) c.before(*this);
        if (c.before) world.advance(1);
        bool switched = engine().changeOperatingMode(ScheduleOperatingMode::simple, c.interrupt);
        EXPECT_EQ(switched, c.switched);
        EXPECT_EQ(engine().operatingMode.get(),
                  c.switched ? ScheduleOperatingMode::simple : ScheduleOperatingMode::calendar);
        EXPECT_EQ(timer->ends, c.ends);
        // The new list's block covering now starts at once; a pass and a stop are forgotten.
        if (c.switched) {
            EXPECT_EQ(runningLabel(), "Simple");
            EXPECT_FALSE(prefs().contains(Keys::passUntil));
            EXPECT_EQ(prefs().string(Keys::plannerMode), "simple");
        }
    }
}

TEST_F(ModePassTest, APassReleasesUntilTheEndOfTheRunningOccurrence) {
    setClock(at(2, 10, 30));
    plan({mission("First", 9, 11), mission("Second", 10, 12), mission("Later", 13, 14)}, true);
    engine().startMonitoring();
    ASSERT_EQ(runningLabel(), "First");
    FocusSessionCoordinator::shared().showScheduledTransition("First", "Soft Block", "", 5);
    timer->useEmergencyPass();
    EXPECT_EQ(engine().passUntil(), at(2, 11));
    EXPECT_EQ(prefs().number(Keys::passUntil), at(2, 11).toUnix());
    EXPECT_FALSE(engine().isHardRoutineActive);
    EXPECT_FALSE(timer->scheduledHardModeActive);
    EXPECT_FALSE(FocusSessionCoordinator::shared().transition());

    world.advance(1);
    EXPECT_EQ(runningLabel(), "");
    EXPECT_TRUE(engine().isCurrentlyInBlock);
    EXPECT_EQ(engine().activeEntryID.get(), std::nullopt);
    EXPECT_EQ(habitTotal(), 0);

    relaunch(60);  // the pass survives a relaunch
    engine().startMonitoring();
    EXPECT_EQ(runningLabel(), "");
    EXPECT_FALSE(engine().isHardRoutineActive);

    world.advance(29 * 60);  // 11:00: the second mission's last hour runs, under the hard routine again
    EXPECT_EQ(runningLabel(), "Second");
    EXPECT_EQ(timer->starts.back().start, at(2, 10));
    EXPECT_TRUE(engine().isHardRoutineActive);
    EXPECT_TRUE(prefs().contains(Keys::passUntil));  // an occurrence still runs: the key stays until none does
    world.advance(3600);
    EXPECT_FALSE(prefs().contains(Keys::passUntil));
    world.advance(3600);
    EXPECT_EQ(runningLabel(), "Later");
}

// Spent while no occurrence runs, the pass is stored for an hour but lapses at the next evaluation.
TEST_F(ModePassTest, APassSpentOutsideABlockLapsesAtTheNextEvaluation) {
    setClock(at(2, 8));
    plan({mission("Soon", 8, 9)});
    prefs().set(Keys::enabled, false);
    engine().startMonitoring();
    engine().activateEmergencyPass();
    EXPECT_EQ(engine().passUntil(), at(2, 9));
    EXPECT_EQ(prefs().number(Keys::passUntil), at(2, 9).toUnix());
    world.advance(1);
    EXPECT_EQ(engine().passUntil(), std::nullopt);
    EXPECT_FALSE(prefs().contains(Keys::passUntil));
    engine().isEnabled = true;
    EXPECT_EQ(runningLabel(), "Soon");
}
