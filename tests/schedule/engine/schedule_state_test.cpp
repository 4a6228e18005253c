// The engine's stored settings: loading, saving on every assignment, the change hook and undoable
// replacement of a whole list.

#include "schedule_test_support.h"

#include "model/pomodoro_settings.h"
#include "model/stored_value.h"
#include "platform/kept_record.h"
#include "platform/undo_manager.h"
#include "session/emergency_pass.h"

using namespace morvane;
using namespace morvane::test;
using Keys = ScheduleService::Keys;

namespace {
const char* const kStoredSettings[] = {Keys::entries, Keys::simpleEntries, Keys::enabled, Keys::plannerMode,
                                       Keys::hardRoutine};
}

class ScheduleStateTest : public ScheduleTest {};

TEST_F(ScheduleStateTest, AFirstLaunchWritesNothingUntilTheFirstChange) {
    PomodoroSettings hardcore;
    hardcore.isHardcore = true;
    hardcore.save();
    auto& e = engine();
    EXPECT_FALSE(e.isEnabled);
    EXPECT_TRUE(e.entries.get().empty());
    EXPECT_TRUE(e.simpleEntries.get().empty());
    EXPECT_EQ(e.operatingMode.get(), ScheduleOperatingMode::calendar);
    EXPECT_TRUE(e.hardRoutineEnabled);  // follows the setting that came before its own key
    for (auto key : kStoredSettings) EXPECT_FALSE(prefs().contains(key)) << key;
    EXPECT_EQ(timer->hardModeCalls, 0);  // loading evaluates nothing

    e.isEnabled = false;  // an equal value still saves everything and evaluates
    for (auto key : kStoredSettings) EXPECT_TRUE(prefs().contains(key)) << key;
    EXPECT_EQ(prefs().boolean(Keys::hardRoutine), true);
    EXPECT_EQ(prefs().string(Keys::plannerMode), "calendar");
    EXPECT_EQ(timer->hardModeCalls, 1);
}

// One mission that does not decode must not cost the others, nor be overwritten unseen.
TEST_F(ScheduleStateTest, ABadMissionCostsOnlyItselfAndIsKeptAside) {
    auto good = mission("Write", 9, 10), other = mission("Read", 14, 15);
    Json stored = Json::array({good.toJson(), Json{{"startMinutes", "nine"}}, other.toJson()});
    prefs().set(Keys::entries, dumpJsonBytes(stored));
    prefs().set(Keys::simpleEntries, bytesOf("not json"));
    auto& e = engine();
    EXPECT_EQ(e.entries.get(), (std::vector<ScheduleEntry>{good, other}));
    EXPECT_TRUE(e.simpleEntries.get().empty());
    EXPECT_EQ(prefs().data(unreadableKey(Keys::entries)), dumpJsonBytes(stored));
    EXPECT_EQ(prefs().data(unreadableKey(Keys::simpleEntries)), bytesOf("not json"));

    e.isEnabled = true;
    auto saved = readStoredList<ScheduleEntry>(prefs(), Keys::entries);
    EXPECT_TRUE(saved.complete);
    EXPECT_EQ(saved.items.size(), 2u);
}

// The pass loads from its own record, in every place, and never from "vx_schedule_passUntil" alone.
TEST_F(ScheduleStateTest, PlannerModeHardRoutineAndPassAsStored) {
    struct Case {
        const char* what;
        PreferenceValue mode, hardRoutine, pass;
        bool recorded;  // the pass's own record releases a block until `pass`
        ScheduleOperatingMode expectMode;
        bool expectHard;
        bool expectPass;
    };
    const double future = now().toUnix() + 600;
    const Case cases[] = {
        {"simple", std::string("simple"), false, future, true, ScheduleOperatingMode::simple, false, true},
        {"the key alone", std::string("simple"), false, future, false, ScheduleOperatingMode::simple, false, false},
        {"capitalised", std::string("Simple"), true, 0.0, false, ScheduleOperatingMode::calendar, true, false},
        {"not a text", std::int64_t{1}, std::string("yes"), -5.0, false, ScheduleOperatingMode::calendar, false, false},
        {"past pass", std::string("calendar"), true, now().toUnix() - 600, true, ScheduleOperatingMode::calendar, true, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        SharedInstances::reset();
        installFakes();
        prefs().set(Keys::plannerMode, c.mode);
        prefs().set(Keys::hardRoutine, c.hardRoutine);
        prefs().set(Keys::passUntil, c.pass);
        KeptRecord record(EmergencyPass::key, EmergencyPass::fileName);
        if (c.recorded) {
            const Date until = Date::fromUnix(std::get<double>(c.pass));
            const Date spent = now() - 60.0;
            record.keep(prefs(), EmergencyPass{.usedAt = spent,
                                               .release = EmergencyPass::Release{.block = Uuid::random(), .start = spent - 60.0,
                                                                                 .until = until, .spentAt = spent}}
                                     .encode());
        } else {
            record.remove(prefs());
        }
        EXPECT_EQ(engine().operatingMode.get(), c.expectMode);
        EXPECT_EQ(engine().hardRoutineEnabled.get(), c.expectHard);
        EXPECT_EQ(engine().passUntil().has_value(), c.expectPass);
    }
}

TEST_F(ScheduleStateTest, EveryChangeEvaluatesAndTheAgentFollowsTheLastOneOnce) {
    auto& e = engine();
    e.isEnabled = true;
    world.advance(0.3);
    e.entries = {mission("Write", 9, 10)};
    world.advance(0.3);
    e.hardRoutineEnabled = true;
    EXPECT_EQ(timer->hardModeCalls, 3);
    EXPECT_TRUE(agent->installs.empty());
    world.advance(0.39);
    EXPECT_TRUE(agent->installs.empty());
    world.advance(0.01);
    ASSERT_EQ(agent->installs.size(), 1u);
    EXPECT_TRUE(agent->installs[0].hardRoutine);
    world.advance(5);
    EXPECT_EQ(agent->installs.size(), 1u);
    EXPECT_EQ(agent->removals, 0);
}

TEST_F(ScheduleStateTest, ReplacingAListIsOneNamedUndoStep) {
    UndoManager manager;
    UndoManager* undo = &manager;
    auto& e = engine();
    auto a = mission("Write", 14, 15), b = mission("Read", 16, 17);
    e.replaceEntries({a}, undo, "Create Mission");
    e.replaceEntries({a}, undo, "Edit Mission");  // equal: nothing happens
    EXPECT_EQ(undo->undoActionName(), "Create Mission");
    e.replaceSimpleEntries({b}, undo, "Create Focus Block");
    e.replaceEntries({a, b}, nullptr, "Paste Mission");  // without a manager: no step

    EXPECT_TRUE(undo->undo());
    EXPECT_TRUE(e.simpleEntries.get().empty());
    EXPECT_EQ(readStoredList<ScheduleEntry>(prefs(), Keys::simpleEntries).items.size(), 0u);
    EXPECT_EQ(undo->redoActionName(), "Create Focus Block");
    EXPECT_TRUE(undo->undo());
    EXPECT_TRUE(e.entries.get().empty());
    EXPECT_FALSE(undo->canUndo());
    EXPECT_TRUE(undo->redo());  // back to the list as it was when the step was undone
    EXPECT_EQ(e.entries.get(), (std::vector<ScheduleEntry>{a, b}));
    EXPECT_EQ(undo->undoActionName(), "Create Mission");
    EXPECT_EQ(undo->redoActionName(), "Create Focus Block");
    EXPECT_TRUE(undo->redo());
    EXPECT_EQ(e.simpleEntries.get(), (std::vector<ScheduleEntry>{b}));
}

// Undo goes around the pages' lock on the running mission; under the hard routine it may not end or
// change that block, but the step waits until it may.
TEST_F(ScheduleStateTest, TheHardRoutineRefusesUndoThatTouchesTheRunningMission) {
    UndoManager manager;
    UndoManager* undo = &manager;
    plan({}, true);
    auto& e = engine();
    e.startMonitoring();
    auto live = mission("Write", 9, 10), later = mission("Read", 14, 15);
    e.replaceEntries({live}, undo, "Create Mission");
    ASSERT_EQ(runningBlock(), live.id);
    ASSERT_TRUE(e.isHardRoutineActive);

    e.replaceEntries({live, later}, undo, "Paste Mission");
    EXPECT_TRUE(undo->undo());  // the running mission stays as it is
    EXPECT_EQ(e.entries.get(), (std::vector<ScheduleEntry>{live}));

    auto renamed = live;
    renamed.label = "Write more";
    e.replaceEntries({renamed}, undo, "Edit Mission");
    EXPECT_FALSE(undo->undo());  // would change it
    EXPECT_FALSE(undo->undo());  // still refused, still there
    EXPECT_EQ(undo->undoActionName(), "Edit Mission");
    EXPECT_EQ(e.entries.get()[0].label, "Write more");

    // The hard routine switched off during the block does not weaken it: it runs to its end as it started.
    e.hardRoutineEnabled = false;
    EXPECT_FALSE(undo->undo());
    EXPECT_EQ(runningBlock(), live.id);
    world.advance(at(2, 10) - now());
    EXPECT_EQ(runningBlock(), std::nullopt);
    EXPECT_TRUE(undo->undo());
    EXPECT_TRUE(undo->undo());  // "Create Mission": nothing runs now
    EXPECT_TRUE(e.entries.get().empty());
}
