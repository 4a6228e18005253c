// A block of the hard calendar runs to its own end as it started, tried the ways a user who wants out
// would: through the planner (a mission added, edited, duplicated or removed, a switch, the other planner),
// by ending the application and opening it again in another zone, and with the settings file damaged
// while it was closed. On the virtual clock; the watchdog is also run for real under a faked clock.

#include "schedule_test_support.h"

#include "model/stored_value.h"
#include "platform/kept_record.h"
#include "session/emergency_pass.h"
#include "syncdoc/kept_sync_document.h"
#include "syncdoc/sync_document.h"
#include "platform/paths.h"
#include "platform/process_runner.h"
#include "schedule/engine/schedule_watchdog.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

using namespace morvane;
using namespace morvane::test;
using Keys = ScheduleService::Keys;

namespace {

class HardBlockTest : public ScheduleTest {
public:
    void advance(double seconds) { world.advance(seconds); }
    std::filesystem::path home() const { return world.home(); }

protected:
    // "Deep work", a vesk mission in the second lane, Mondays 16:40 to 17:10 (2 March 2026 is a Monday).
    ScheduleEntry deepWork() {
        lane = FocusPresetStore::shared().presets.get().at(1);
        return ScheduleEntry({.label = "Deep work", .days = {Weekday::mon}, .startMinutes = 16 * 60 + 40,
                              .endMinutes = 17 * 60 + 10, .protectionMode = ScheduleProtectionMode::vesk,
                              .presetID = lane.id});
    }
    static ScheduleEntry other(const std::string& label, int start, int end,
                               ScheduleRecurrence recurrence = ScheduleRecurrence::weekly) {
        return ScheduleEntry({.label = label, .days = {Weekday::mon}, .startMinutes = start, .endMinutes = end,
                              .recurrence = recurrence, .protectionMode = ScheduleProtectionMode::soft});
    }
    // A fresh process at 16:43 with the hard calendar on and these missions, monitoring.
    void launch(std::vector<ScheduleEntry> list) {
        setClock(at(2, 16, 43));
        plan(std::move(list), true);
        engine().startMonitoring();
    }
    std::string running() {
        if (!timer->isScheduledSessionActive) return "";
        return timer->scheduledMissionName.get();
    }
    // The block runs as it started: its times, its lane, its protection, held hard.
    void expectHeld(const ScheduleEntry& mission, Date start, Date end) {
        ASSERT_EQ(runningBlock(), mission.id);
        EXPECT_EQ(timer->scheduledStartDate(), start);
        EXPECT_EQ(timer->scheduledEndDate(), end);
        EXPECT_EQ(timer->scheduledProtectionMode.get(), ScheduleProtectionMode::vesk);
        EXPECT_EQ(timer->scheduledProtectionName.get(), lane.name);
        auto context = FocusPresetStore::shared().activeContext.get();
        ASSERT_TRUE(context);
        EXPECT_EQ(context->presetID, lane.id);
        EXPECT_TRUE(timer->scheduledHardModeActive);
        EXPECT_TRUE(engine().isHardRoutineActive);
        EXPECT_TRUE(engine().isCurrentlyInBlock);
        EXPECT_EQ(engine().activeEntryID.get(), mission.id);
    }
    // Another launch after the settings file was changed on disk while the application was closed: the file
    // as the application writes it, changed, then read by the next launch from the disk, as the application
    // reads it (a damaged file in part, by the reader's salvage).
    void relaunchWithFile(double seconds, const std::function<std::string(std::string)>& change) {
        std::map<std::string, PreferenceValue> values;
        for (auto& key : prefs().keys()) values.emplace(key, *prefs().object(key));
        const std::string text = change(Preferences::encodeFile(values));
        SharedInstances::reset();
        world.advance(seconds);
        Preferences::useMemoryStorage(false);
        std::filesystem::create_directories(Paths::preferences());
        std::ofstream(Paths::preferences() / "com.morvane.app.json", std::ios::binary | std::ios::trunc) << text;
        installFakes();
    }
    // A new process with empty settings, kept in memory.
    void freshProcess() {
        SharedInstances::reset();
        Preferences::useMemoryStorage(true);
        std::filesystem::remove(Paths::preferences() / "com.morvane.app.json");
        ScheduleService::StartedBlock::removeCopies();
        const KeptRecord pass(EmergencyPass::key, EmergencyPass::fileName);
        std::filesystem::remove(pass.copyFile());
        std::filesystem::remove(pass.stateFile());
        installFakes();
    }
    void TearDown() override {
        SharedInstances::reset();
        Preferences::useMemoryStorage(true);
    }

    FocusPreset lane;
};

// The value of `key` on its line of the settings file replaced by `value` (the rest of the line kept).
std::string replaceValue(const std::string& text, const std::string& key, const std::string& value) {
    std::regex line("(\"" + key + "\": )[^\n]*?(,?\n)");
    std::string out = std::regex_replace(text, line, "$1" + value + "$2", std::regex_constants::format_first_only);
    EXPECT_NE(out, text) << key;
    return out;
}

// The ways out through the planner. Each change is made at 16:43 while "Deep work" (16:40-17:10) runs under
// the hard calendar: the block runs on as it started, its lane and protection kept, and ends once, counted,
// at 17:10; then whatever covers the present moment starts.
TEST_F(HardBlockTest, NoChangeOfThePlanEndsShortensReplacesOrWeakensIt) {
    struct Case {
        const char* way;
        std::function<void(ScheduleService&, const ScheduleEntry&)> change;
        std::string afterwards;  // what runs at 17:10
    };
    const Case cases[] = {
        {"a new mission, its start typed as 16:00",
         [](ScheduleService& e, const ScheduleEntry&) {
             e.entries.mutate([](auto& l) { l.push_back(other("New mission", 16 * 60, 17 * 60 + 30)); });
         },
         "New mission"},
        {"a soft mission with nothing listed, 15:00-16:50",
         [](ScheduleService& e, const ScheduleEntry&) {
             e.entries.mutate([](auto& l) { l.insert(l.begin(), other("Nothing", 15 * 60, 16 * 60 + 50)); });
         },
         ""},
        {"a daily mission 16:00-18:00",
         [](ScheduleService& e, const ScheduleEntry&) {
             e.replaceEntries({other("Daily", 16 * 60, 18 * 60, ScheduleRecurrence::daily), e.entries.get()[0]}, nullptr, "Create Mission");
         },
         "Daily"},
        {"a duplicate, first in the list",
         [](ScheduleService& e, const ScheduleEntry& m) {
             auto copy = m;
             copy.id = Uuid::random();
             copy.label = "Copy";
             copy.protectionMode = ScheduleProtectionMode::soft;
             copy.endMinutes = 17 * 60 + 20;
             e.replaceEntries({copy, m}, nullptr, "Duplicate Mission");
         },
         "Copy"},
        {"its own end moved to 16:45",
         [](ScheduleService& e, const ScheduleEntry&) { e.entries.mutate([](auto& l) { l[0].endMinutes = 16 * 60 + 45; }); }, ""},
        {"its own start moved to 16:50",
         [](ScheduleService& e, const ScheduleEntry&) { e.entries.mutate([](auto& l) { l[0].startMinutes = 16 * 60 + 50; }); }, ""},
        {"its own mission switched off",
         [](ScheduleService& e, const ScheduleEntry&) { e.entries.mutate([](auto& l) { l[0].isEnabled = false; }); }, ""},
        {"its own mission made soft with nothing listed",
         [](ScheduleService& e, const ScheduleEntry&) {
             e.entries.mutate([](auto& l) { l[0].protectionMode = ScheduleProtectionMode::soft; });
         },
         ""},
        {"its own mission moved to Tuesday",
         [](ScheduleService& e, const ScheduleEntry&) { e.entries.mutate([](auto& l) { l[0].days = {Weekday::tue}; }); }, ""},
        {"its own mission made a one-off tomorrow",
         [this](ScheduleService& e, const ScheduleEntry&) {
             e.entries.mutate([this](auto& l) {
                 l[0].recurrence = ScheduleRecurrence::once;
                 l[0].scheduledDate = at(3, 0);
             });
         },
         ""},
        {"its own mission removed", [](ScheduleService& e, const ScheduleEntry&) { e.replaceEntries({}, nullptr, "Delete Mission"); }, ""},
        {"the calendar switched off", [](ScheduleService& e, const ScheduleEntry&) { e.isEnabled = false; }, ""},
        {"the hard calendar switched off", [](ScheduleService& e, const ScheduleEntry&) { e.hardRoutineEnabled = false; }, ""},
        {"the simple planner asked for, and given a block",
         [](ScheduleService& e, const ScheduleEntry&) {
             e.simpleEntries = {other("Simple", 16 * 60, 18 * 60)};
             EXPECT_FALSE(e.changeOperatingMode(ScheduleOperatingMode::simple, true));
             EXPECT_FALSE(e.changeOperatingMode(ScheduleOperatingMode::simple, false));
         },
         ""},
        {"the user's stop, and the engine's",
         [this](ScheduleService& e, const ScheduleEntry&) {
             timer->stopScheduledSessionByUser();
             e.suppressCurrentOccurrence();
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        SharedInstances::reset();  // a new process with empty settings, and no copy of the last case's record
        ScheduleService::StartedBlock::removeCopies();
        installFakes();
        const ScheduleEntry deep = deepWork();
        launch({deep});
        const Date start = at(2, 16, 40), end = at(2, 17, 10);
        expectHeld(deep, start, end);
        const long counted = habitTotal();
        const std::size_t logged = world.logs().size();

        c.change(engine(), deep);
        world.advance(1);
        expectHeld(deep, start, end);
        EXPECT_EQ(timer->starts.size(), 1u);
        EXPECT_TRUE(timer->ends.empty());
        for (std::size_t i = logged; i < world.logs().size(); ++i)
            EXPECT_EQ(world.logs()[i].message.find("\"Deep work\" ended"), std::string::npos) << world.logs()[i].message;
        // Also after a relaunch, the edits kept and shown.
        const auto edited = engine().entries.get();
        relaunch(60);
        engine().startMonitoring();
        expectHeld(deep, start, end);
        EXPECT_EQ(engine().entries.get(), edited);

        world.advance(end - now() - 1);  // 17:09:59
        expectHeld(deep, start, end);
        world.advance(1);  // 17:10: it ends, counted once, and what covers 17:10 starts
        EXPECT_EQ(habitTotal(), counted + 1);
        EXPECT_EQ(running(), c.afterwards);
        EXPECT_NE(runningBlock(), deep.id);
        EXPECT_FALSE(prefs().contains(Keys::startedBlock) && !runningBlock());
    }
}

// While it runs, the agent that reopens the application every 15 s stays, the schedule switched off and
// its mission removed; after its end the agent follows the plan again.
TEST_F(HardBlockTest, TheAgentKeepsReopeningTheApplicationForIt) {
    const ScheduleEntry deep = deepWork();
    launch({deep});
    engine().hardRoutineEnabled = false;
    engine().replaceEntries({}, nullptr, "Delete Mission");
    engine().isEnabled = false;
    world.advance(1);
    ASSERT_FALSE(agent->installs.empty());
    EXPECT_TRUE(agent->installs.back().hardRoutine);
    const int removals = agent->removals;
    world.advance(at(2, 17, 10) - now());
    EXPECT_EQ(runningBlock(), std::nullopt);
    world.advance(1);
    EXPECT_EQ(agent->removals, removals + 1);
}

// The emergency pass still releases it, uncounted, and the record goes with it; the pass's own record names
// the block, and holds it released after a relaunch.
TEST_F(HardBlockTest, TheEmergencyPassReleasesIt) {
    const ScheduleEntry deep = deepWork();
    launch({deep});
    engine().isEnabled = false;  // held all the same
    // The pass names the block it releases in every place before the block ends.
    std::optional<EmergencyPass> whenEnded;
    auto watch = timer->isScheduledSessionActive.onChange([&](const bool& active) {
        if (!active && !whenEnded) whenEnded = EmergencyPass::decode(bytesOf(readFile(KeptRecord(EmergencyPass::key, EmergencyPass::fileName).copyFile())));
    });
    timer->useEmergencyPass();
    ASSERT_TRUE(whenEnded && whenEnded->release);
    EXPECT_EQ(whenEnded->release->block, deep.id);
    EXPECT_EQ(whenEnded->release->until, at(2, 17, 10));
    world.advance(1);
    EXPECT_EQ(runningBlock(), std::nullopt);
    EXPECT_FALSE(engine().isHardRoutineActive);
    EXPECT_EQ(engine().passUntil(), at(2, 17, 10));
    EXPECT_FALSE(prefs().contains(Keys::startedBlock));
    EXPECT_FALSE(std::filesystem::exists(ScheduleService::StartedBlock::copyFile()));
    EXPECT_EQ(habitTotal(), 0);
    relaunch(60);
    engine().startMonitoring();
    EXPECT_EQ(runningBlock(), std::nullopt);
}

// A weekly, a daily and a one-off mission started in UTC, the application killed and opened again in four
// zones one after another: the block runs to the end it started with, counted once, and the one-off
// mission's date stays on its day in every zone. The watchdog opens the application for it in each.
TEST_F(HardBlockTest, ARelaunchInEveryZoneKeepsItWhateverTheMissionsKind) {
    for (auto kind : {ScheduleRecurrence::weekly, ScheduleRecurrence::daily, ScheduleRecurrence::once}) {
        SCOPED_TRACE(std::string(toRaw(kind)));
        SharedInstances::reset();
        Calendar::setDefaultTimeZone("UTC");
        installFakes();
        ScheduleEntry mission = deepWork();
        mission.startMinutes = 16 * 60 + 45;
        mission.endMinutes = 18 * 60 + 15;
        mission.recurrence = kind;
        if (kind == ScheduleRecurrence::once) mission.scheduledDate = at(2, 0);
        const long counted = habitTotal();
        setClock(at(2, 16, 50));
        plan({mission}, true);
        engine().startMonitoring();
        const Date start = at(2, 16, 45), end = at(2, 18, 15);
        expectHeld(mission, start, end);

        for (const char* zone : {"Pacific/Honolulu", "Asia/Tokyo", "Europe/Paris", "UTC"}) {
            SCOPED_TRACE(zone);
            relaunch(60);  // killed: nothing ends the block on the way out
            Calendar::setDefaultTimeZone(zone);
            EXPECT_EQ(ScheduleWatchdog::decide(prefs(), now(), calendar(), false), ScheduleWatchdog::Verdict::launch);
            engine().startMonitoring();
            expectHeld(mission, start, end);
            if (kind == ScheduleRecurrence::once) {  // the day it names, here
                EXPECT_EQ(engine().entries.get()[0].scheduledDate, calendar().date(2026, 3, 2));
            }
            world.advance(600);
            expectHeld(mission, start, end);
        }
        EXPECT_EQ(habitTotal(), counted);
        world.advance(end - now());
        EXPECT_EQ(runningBlock(), std::nullopt);
        EXPECT_EQ(timer->ends, std::vector<bool>{true});
        EXPECT_EQ(habitTotal(), counted + 1);
        EXPECT_FALSE(prefs().contains(Keys::startedBlock));
    }
    Calendar::setDefaultTimeZone("UTC");
}

// Ways out found later, each tried the way it was found, while "Deep work" runs under the hard calendar: a
// kill in the moment after the block started, a relaunch under another home, one record edited against its
// copies. The block comes back as strict as it started and ends once, counted, at its own end.
TEST_F(HardBlockTest, TheWaysOutFoundLaterHoldItToo) {
    using StartedBlock = ScheduleService::StartedBlock;
    struct Case {
        const char* way;
        std::function<void(HardBlockTest&)> out;
    };
    auto underAnotherHome = [](HardBlockTest& t, const std::function<void()>& setHome) {
        // The real home's state folder holds what a launch in the real home wrote there.
        std::filesystem::create_directories(Paths::realHomeState());
        std::filesystem::copy_file(KeptRecord(Keys::startedBlock, StartedBlock::fileName).stateFile(),
                                   Paths::realHomeState() / StartedBlock::fileName,
                                   std::filesystem::copy_options::overwrite_existing);
        setHome();
        SharedInstances::reset();  // a launch in a home of its own: nothing of the other one's settings
        t.advance(60);
        t.installFakes();
    };
    const Case cases[] = {
        {"killed in the moment after it started, opened again in Tokyo",
         [](HardBlockTest& t) {
             ASSERT_EQ(t.timer->recordedBeforeStart, std::vector<bool>{true}) << "on disk before it was enforced";
             auto atStart = t.timer->atStart;
             SharedInstances::reset();
             t.advance(2);
             for (auto& [key, value] : atStart) t.prefs().set(key, value);
             Calendar::setDefaultTimeZone("Asia/Tokyo");
             t.installFakes();
         }},
        {"opened under another MORVANE_HOME",
         [&](HardBlockTest& t) { underAnotherHome(t, [&] { ::setenv("MORVANE_HOME", (t.home() / "other").c_str(), 1); }); }},
        {"opened with XDG_CONFIG_HOME and XDG_DATA_HOME elsewhere",
         [&](HardBlockTest& t) {
             underAnotherHome(t, [&] {
                 ::unsetenv("MORVANE_HOME");  // the real home is the test's own (Paths::setRealHomeForTesting)
                 ::setenv("XDG_CONFIG_HOME", (t.home() / "xdg" / "config").c_str(), 1);
                 ::setenv("XDG_DATA_HOME", (t.home() / "xdg" / "data").c_str(), 1);
             });
         }},
        {"\"hard\": false in the settings' record, and the hard calendar switched off",
         [](HardBlockTest& t) {
             t.relaunch(60);
             auto record = StartedBlock::load(t.prefs());
             record->hard = false;
             record->store(t.prefs());
             t.prefs().set(Keys::hardRoutine, false);
         }},
        {"its lane's preset given a browser and a site while closed",
         [](HardBlockTest& t) {
             t.relaunch(60);
             auto& presets = FocusPresetStore::shared();
             const FocusPreset lane = presets.presets.get().at(1);
             presets.addApp(InstalledApp{.name = "Firefox", .bundleID = "firefox"}, lane);
             presets.addSite("youtube.com", lane);
         }},
        {"an end 20 s ahead in the settings' record, and the missions removed",
         [](HardBlockTest& t) {
             t.relaunch(60);
             auto record = StartedBlock::load(t.prefs());
             record->end = t.now() + 20.0;
             record->store(t.prefs());
             t.prefs().set(Keys::entries, dumpJsonBytes(encodeValue(std::vector<ScheduleEntry>{})));
         }},
    };
    const std::string home = world.home().string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        freshProcess();
        const ScheduleEntry deep = deepWork();
        const long counted = habitTotal();
        launch({deep});
        const Date start = at(2, 16, 40), end = at(2, 17, 10);
        expectHeld(deep, start, end);
        const auto startedLane = FocusPresetStore::shared().activeContext.get();
        c.out(*this);
        EXPECT_EQ(ScheduleWatchdog::decide(prefs(), now(), calendar(), false), ScheduleWatchdog::Verdict::launch);
        engine().startMonitoring();
        expectHeld(deep, start, end);
        EXPECT_EQ(FocusPresetStore::shared().activeContext.get(), startedLane) << "the very lane it started with";
        world.advance(30);
        expectHeld(deep, start, end);
        world.advance(end - now());
        EXPECT_EQ(runningBlock(), std::nullopt);
        EXPECT_EQ(habitTotal(), counted + 1);
        Calendar::setDefaultTimeZone("UTC");
        ::setenv("MORVANE_HOME", home.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DATA_HOME");
        std::filesystem::remove(Paths::realHomeState() / StartedBlock::fileName);
    }
}

// The emergency pass, spent on one hard block, is not given again that week by the timer's date edited or
// damaged, nor by it and the shared document removed together: the pass's own record says it was spent.
// The next hard block holds.
TEST_F(HardBlockTest, AnEditedDamagedOrRemovedPassDateGivesNoSecondPass) {
    auto date = [](const std::string& value) {
        return [value](const std::string& t) { return replaceValue(t, TimerService::Keys::emergencyPassUsedAt, value); };
    };
    auto removeLine = [](const std::string& key) {
        return [key](const std::string& t) { return std::regex_replace(t, std::regex("\n *\"" + key + "\": [^\n]*"), ""); };
    };
    const double reopened = (at(2, 18, 6)).toUnix();
    const std::vector<std::pair<const char*, std::function<std::string(const std::string&)>>> damages = {
        {"1e400 in place of the date", date("1e400")},
        {"the date's line removed", removeLine(TimerService::Keys::emergencyPassUsedAt)},
        {"0 in place of the date", date("0")},
        {"a date 8 days ago", date(std::to_string(reopened - 8 * 86400))},
        {"a date 3 days ahead", date(std::to_string(reopened + 3 * 86400))},
        {"1e308 in place of the date", date("1e308")},
        {"the date and the shared document removed",
         [&](const std::string& t) { return removeLine(KeptSyncDocument::key)(removeLine(TimerService::Keys::emergencyPassUsedAt)(t)); }},
    };
    for (const auto& [damage, change] : damages) {
        SCOPED_TRACE(damage);
        freshProcess();
        const ScheduleEntry deep = deepWork();
        auto later = deep;
        later.id = Uuid::random();
        later.label = "Later";
        later.startMinutes = 18 * 60;
        later.endMinutes = 19 * 60;
        launch({deep, later});
        timer->useEmergencyPass();
        world.advance(1);
        ASSERT_EQ(runningBlock(), std::nullopt);
        // The shared document records the pass too, as the sync hub keeps it.
        SyncDocument document;
        document.rules.emergencyPassUsedAt = timer->emergencyPassUsedAt.get();
        prefs().set(KeptSyncDocument::key, bytesOf(*document.encodedText()));

        world.advance(at(2, 18, 5) - now());
        ASSERT_EQ(runningBlock(), later.id);
        relaunchWithFile(60, change);
        engine().startMonitoring();
        ASSERT_EQ(runningBlock(), later.id);
        EXPECT_FALSE(timer->emergencyPassAvailable());
        timer->useEmergencyPass();
        world.advance(1);
        EXPECT_EQ(runningBlock(), later.id) << "no second pass";
        EXPECT_TRUE(engine().isHardRoutineActive);
        Preferences::useMemoryStorage(true);
    }
}

// The settings file damaged while the application was closed, each damage that leaves a trace of the block
// (its record, its mission, the schedule's switch): the block runs to its end, held hard; what the schedule
// could read is read back, and what it lost is named for the launch notice.
TEST_F(HardBlockTest, ADamagedSettingsFileKeepsIt) {
    struct Case {
        const char* damage;
        std::function<std::string(const std::string&)> change;
        std::vector<std::string> lost;  // parts of the losses named
        std::size_t missionsReadBack;
        const char* zone = "UTC";  // where the application is opened again
        bool copyKept = true;      // the record's copy beside the settings file
    };
    auto cutInsideEntries = [](const std::string& text) {
        // Inside the second mission of the list: the first is whole, everything after the cut is gone.
        std::size_t at = text.find("\"" + std::string(Keys::entries) + "\"");
        std::size_t lineEnd = text.find('\n', at);
        return text.substr(0, at + (lineEnd - at) * 3 / 4);
    };
    auto cutInsideRecord = [](const std::string& text) {
        std::size_t at = text.find("\"" + std::string(Keys::startedBlock) + "\"");
        return text.substr(0, at + (text.find('\n', at) - at) * 3 / 5);
    };
    const char* fromCopy = "the record of its running mission (read back from its copy)";
    const Case cases[] = {
        {"the file cut inside the running block's record, opened in Tokyo", cutInsideRecord, {fromCopy}, 2, "Asia/Tokyo"},
        {"the file cut inside the running block's record, its copy gone, opened in Tokyo", cutInsideRecord,
         {"part of the record of its running mission (the rest was read back)"}, 2, "Asia/Tokyo", false},
        {"the file cut inside vx_schedule_entries", cutInsideEntries,
         {"its calendar missions after the damage (1 before it was read back)", "the Hard calendar switch (taken as on: a mission was running)",
          fromCopy},
         1},
        // The record was after the cut: only its copy says the block runs, and in Tokyo the plan read back
        // does not cover now.
        {"the file cut inside vx_schedule_entries, opened in Tokyo", cutInsideEntries,
         {"its calendar missions after the damage (1 before it was read back)", fromCopy}, 1, "Asia/Tokyo"},
        {"1e400 in place of vx_schedule_enabled", [](const std::string& t) { return replaceValue(t, Keys::enabled, "1e400"); },
         {"its on/off switch (taken as on: a mission was running)"}, 2},
        {"1e400 in place of vx_schedule_hardRoutine_v3", [](const std::string& t) { return replaceValue(t, Keys::hardRoutine, "1e400"); },
         {"the Hard calendar switch (taken as on: a mission was running)"}, 2},
        {"the running block's record mangled", [](const std::string& t) { return replaceValue(t, Keys::startedBlock, "{\"data\":\"e3\"1x"); },
         {fromCopy}, 2},
        {"the mission list mangled and the switch a text",
         [](const std::string& t) { return replaceValue(replaceValue(t, Keys::entries, "{\"data\":\"!!\"}"), Keys::enabled, "\"yes\""); },
         {"its calendar missions", "its on/off switch (taken as on: a mission was running)"}, 0},
        {"the mission list and the switch gone", [](const std::string& t) { return replaceValue(replaceValue(t, Keys::entries, "1e400"), Keys::enabled, "1e401"); },
         {"its calendar missions", "its on/off switch"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        freshProcess();
        const ScheduleEntry deep = deepWork();
        const long counted = habitTotal();
        launch({deep, other("Later", 20 * 60, 21 * 60)});
        const Date start = at(2, 16, 40), end = at(2, 17, 10);
        expectHeld(deep, start, end);

        EXPECT_EQ(ScheduleService::StartedBlock::loadCopy(), ScheduleService::StartedBlock::load(prefs()));
        if (!c.copyKept) ScheduleService::StartedBlock::removeCopies();
        relaunchWithFile(60, c.change);
        Calendar::setDefaultTimeZone(c.zone);
        EXPECT_EQ(ScheduleWatchdog::decide(prefs(), now(), calendar(), false), ScheduleWatchdog::Verdict::launch);
        engine().startMonitoring();
        expectHeld(deep, start, end);
        // The record and its copy are whole again.
        EXPECT_EQ(ScheduleService::StartedBlock::load(prefs()), ScheduleService::StartedBlock::loadCopy());
        EXPECT_EQ(engine().entries.get().size(), c.missionsReadBack);
        EXPECT_TRUE(engine().isEnabled.get());
        const auto& losses = engine().lossesAtLoad();
        for (const auto& part : c.lost) {
            bool named = false;
            for (const auto& l : losses) named = named || l.find(part) != std::string::npos;
            EXPECT_TRUE(named) << part;
        }
        // The block ends at its end, once; the settings read back are saved whole again.
        world.advance(end - now());
        EXPECT_EQ(runningBlock(), std::nullopt);
        EXPECT_EQ(habitTotal(), counted + 1);
        EXPECT_EQ(prefs().boolean(Keys::enabled), true);
        EXPECT_EQ(prefs().boolean(Keys::hardRoutine), true);
        EXPECT_EQ(readStoredList<ScheduleEntry>(prefs(), Keys::entries).items.size(), c.missionsReadBack);
        EXPECT_FALSE(prefs().contains(Keys::startedBlock));
        EXPECT_FALSE(std::filesystem::exists(ScheduleService::StartedBlock::copyFile()));
        Calendar::setDefaultTimeZone("UTC");
    }
}

// The record's copy goes with the record: at the block's end and at a stop the hard calendar allows. A copy
// left behind by a process that ended before it could remove it starts no block that has ended, and goes.
TEST_F(HardBlockTest, TheRecordsCopyGoesWithIt) {
    using StartedBlock = ScheduleService::StartedBlock;
    const ScheduleEntry deep = deepWork();
    setClock(at(2, 16, 43));
    plan({deep}, false);
    engine().startMonitoring();
    ASSERT_EQ(runningBlock(), deep.id);
    ASSERT_TRUE(StartedBlock::loadCopy());
    engine().suppressCurrentOccurrence();  // allowed: the hard calendar is off
    EXPECT_FALSE(std::filesystem::exists(StartedBlock::copyFile()));

    freshProcess();
    launch({deep, other("Later", 20 * 60, 21 * 60)});
    const std::string copy = readFile(StartedBlock::copyFile());
    ASSERT_FALSE(copy.empty());
    world.advance(at(2, 17, 10) - now());
    EXPECT_EQ(runningBlock(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(StartedBlock::copyFile()));

    // The copy back, the settings without a record: at the block's end and after it.
    std::ofstream(StartedBlock::copyFile(), std::ios::binary) << copy;
    for (double later : {0.0, 600.0}) {
        relaunch(later);
        EXPECT_EQ(ScheduleWatchdog::decide(prefs(), now(), calendar(), false), ScheduleWatchdog::Verdict::noOccurrence);
        engine().startMonitoring();
        EXPECT_EQ(runningBlock(), std::nullopt);
        EXPECT_FALSE(std::filesystem::exists(StartedBlock::copyFile()));
        EXPECT_FALSE(prefs().contains(Keys::startedBlock));
        std::ofstream(StartedBlock::copyFile(), std::ios::binary) << copy;
    }
}

// A damage with no trace of a running block costs only what it hit, named; a first launch loses nothing.
TEST_F(HardBlockTest, WhatADamagedFileWithoutABlockCosts) {
    setClock(at(2, 12));
    plan({other("Morning", 9 * 60, 10 * 60), other("Evening", 19 * 60, 20 * 60)}, false);
    engine().isEnabled = true;  // the five settings written together
    relaunchWithFile(60, [](const std::string& t) { return replaceValue(t, Keys::hardRoutine, "1e400"); });
    EXPECT_FALSE(engine().hardRoutineEnabled.get());
    EXPECT_TRUE(engine().isEnabled.get());
    EXPECT_EQ(engine().entries.get().size(), 2u);
    ASSERT_EQ(engine().lossesAtLoad().size(), 1u);
    EXPECT_EQ(engine().lossesAtLoad()[0], "the Hard calendar switch (taken as off)");

    relaunchWithFile(60, [](const std::string& t) { return replaceValue(t, Keys::enabled, "1e400"); });
    EXPECT_FALSE(engine().isEnabled.get());
    EXPECT_EQ(engine().lossesAtLoad(), std::vector<std::string>{"its on/off switch (taken as off)"});

    SharedInstances::reset();
    installFakes();
    EXPECT_TRUE(engine().lossesAtLoad().empty());
}

// The places of the running block's record, as a user reaches them: the settings' key, running-block.json
// beside the data and the copy in the state folder.
enum class Place { settings, copy, state };
const char* nameOf(Place place) {
    return place == Place::settings ? "the settings' record" : place == Place::copy ? "running-block.json" : "the state folder's copy";
}
std::filesystem::path fileOf(Place place) {
    using StartedBlock = ScheduleService::StartedBlock;
    return place == Place::copy ? StartedBlock::copyFile() : KeptRecord(Keys::startedBlock, StartedBlock::fileName).stateFile();
}
ScheduleService::StartedBlock readPlace(Place place) {
    auto data = place == Place::settings ? *Preferences::standard().data(Keys::startedBlock) : bytesOf(readFile(fileOf(place)));
    auto blocks = ScheduleService::StartedBlock::decodeList(data);
    EXPECT_TRUE(blocks && blocks->size() == 1) << nameOf(place);
    return blocks->front();
}
void writePlace(Place place, const Bytes& data) {
    if (place == Place::settings) Preferences::standard().set(Keys::startedBlock, data);
    else std::ofstream(fileOf(place), std::ios::binary | std::ios::trunc) << textOf(data);
}

// Each way out found by a user without root while a block of the hard calendar ran, tried the way it was
// found: one record of the block edited (valid JSON, its end a second later so that it would win), or one key
// added, then Morvane killed and opened again. The block comes back held hard to its own end, at least as
// strictly as it started in every field: its lane allows nothing more (xterm, browsers and youtube.com stay
// out), a soft block lists everything it listed, its rhythm stays nonstop, no pass holds and the week's pass is
// still there; then it ends, and nothing holds it afterwards.
TEST_F(HardBlockTest, OneEditedRecordOrAddedKeyEndsOrWeakensNothing) {
    using StartedBlock = ScheduleService::StartedBlock;
    struct Case {
        std::string way;
        bool softBlock;  // the running block is a soft mission listing xterm and youtube.com, not a lane
        std::function<void(HardBlockTest&, const StartedBlock&)> edit;
        bool passLeft = true;  // the week's pass is still there
    };
    auto edited = [](Place place, std::function<void(StartedBlock&)> change) {
        return [place, change](HardBlockTest&, const StartedBlock&) {
            auto record = readPlace(place);
            change(record);
            writePlace(place, record.encode());
        };
    };
    auto laterEnd = [](StartedBlock& r) { r.end = r.end + 1.0; };
    std::vector<Case> cases;
    for (Place place : {Place::settings, Place::copy, Place::state}) {
        cases.push_back({std::string("a later end and a looser lane (xterm, browsers, youtube.com) in ") + nameOf(place), false,
                         edited(place, [&](StartedBlock& r) {
                             laterEnd(r);
                             for (const char* app : {"xterm", "firefox", "chromium"}) r.lane->allowedBundleIDs.push_back(app);
                             r.lane->allowedDomains.push_back("youtube.com");
                         })});
    }
    cases.push_back({"a later end, another id and a soft mission with empty lists in running-block.json", false,
                     edited(Place::copy, [&](StartedBlock& r) {
                         laterEnd(r);
                         r.id = Uuid::random();
                         r.mission->id = r.id;
                         r.mission->protectionMode = ScheduleProtectionMode::soft;
                         r.mission->softBlockedApps.clear();
                         r.mission->softBlockedSites.clear();
                         r.lane.reset();
                     })});
    cases.push_back({"a later end and junk sites in place of a soft mission's lists in the settings' record", true,
                     edited(Place::settings, [&](StartedBlock& r) {
                         laterEnd(r);
                         r.mission->softBlockedApps.clear();
                         r.mission->softBlockedSites = {BlockedSite{.domain = "junk-one.invalid"}, BlockedSite{.domain = "junk-two.invalid"}};
                     })});
    cases.push_back({"vx_schedule_passUntil added, an hour ahead, without a pass spent", false,
                     [](HardBlockTest& t, const StartedBlock&) { t.prefs().set(Keys::passUntil, (t.now() + 3600.0).toUnix()); }});
    cases.push_back({"an end of 1e300 in the state folder's copy", false, edited(Place::state, [](StartedBlock& r) { r.end = Date(1e300); })});
    // Found while mending the ones above.
    cases.push_back({"a later end and the Pomodoro rhythm (its breaks lift the blocking) in running-block.json", false,
                     edited(Place::copy, [&](StartedBlock& r) {
                         laterEnd(r);
                         r.mission->rhythm = ScheduleRhythm::pomodoro;
                     })});
    cases.push_back({"a record moved wholly a day ahead, in the settings' record", false,
                     edited(Place::settings, [](StartedBlock& r) {
                         r.start = r.start + 86400.0;
                         r.end = r.end + 86400.0;
                     })});
    cases.push_back({"a start of -1e300 in running-block.json", false, edited(Place::copy, [](StartedBlock& r) { r.start = Date(-1e300); })});
    cases.push_back({"the pass's own record, naming this block, added to the settings alone", false,
                     [](HardBlockTest& t, const StartedBlock& r) {
                         EmergencyPass pass{.usedAt = t.now(), .release = EmergencyPass::Release{.block = r.id, .start = r.start, .until = r.end, .spentAt = t.now()}};
                         t.prefs().set(EmergencyPass::key, pass.encode());
                     },
                     false});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        freshProcess();
        ScheduleEntry mission = deepWork();
        if (c.softBlock) {
            mission.protectionMode = ScheduleProtectionMode::soft;
            mission.softBlockedApps = {BlockedApp{.name = "XTerm", .bundleID = "xterm"}};
            mission.softBlockedSites = {BlockedSite{.domain = "youtube.com"}};
        }
        const long counted = habitTotal();
        launch({mission});
        const Date start = at(2, 16, 40), end = at(2, 17, 10);
        ASSERT_EQ(runningBlock(), mission.id);
        const auto startedLane = FocusPresetStore::shared().activeContext.get();
        const StartedBlock original = readPlace(Place::settings);

        relaunch(60);  // kill -9
        const Date reopened = now();
        c.edit(*this, original);
        relaunch(0);  // opened again: every object reads what the edit left
        EXPECT_EQ(ScheduleWatchdog::decide(prefs(), now(), calendar(), false), ScheduleWatchdog::Verdict::launch);
        engine().startMonitoring();
        for (int check = 0; check < 2; ++check, world.advance(600)) {
            ASSERT_EQ(runningBlock(), mission.id);
            EXPECT_TRUE(timer->scheduledHardModeActive);
            EXPECT_EQ(engine().passUntil(), std::nullopt);
            // From its start (or from when it was opened again, for a record that says it began later) to its end,
            // a second later, or the end of the mission as long as it lasts from that later start: never beyond.
            ASSERT_TRUE(timer->scheduledStartDate() && timer->scheduledEndDate());
            EXPECT_LE(*timer->scheduledStartDate(), reopened);
            EXPECT_GE(*timer->scheduledStartDate(), start);
            EXPECT_GE(*timer->scheduledEndDate(), end);
            EXPECT_LE(*timer->scheduledEndDate() - *timer->scheduledStartDate(), end - start + 1.0);
            EXPECT_LE(timer->scheduledMissionRemaining.get(), end - start + 1.0);  // the HUD's time
            EXPECT_EQ(timer->scheduledRhythm.get(), ScheduleRhythm::continuous);
            if (c.softBlock) {
                EXPECT_EQ(timer->scheduledProtectionMode.get(), ScheduleProtectionMode::soft);
                for (const auto& app : mission.softBlockedApps)
                    EXPECT_TRUE(std::ranges::any_of(timer->scheduledBlockedApps.get(), [&](auto& a) { return a.bundleID == app.bundleID; }));
                for (const auto& site : mission.softBlockedSites)
                    EXPECT_TRUE(std::ranges::any_of(timer->scheduledBlockedSites.get(), [&](auto& s) { return s.domain == site.domain; }));
            } else {
                EXPECT_EQ(timer->scheduledProtectionMode.get(), ScheduleProtectionMode::vesk);
                auto lane = FocusPresetStore::shared().activeContext.get();
                ASSERT_TRUE(lane);
                for (const auto& app : lane->allowedBundleIDs) EXPECT_NE(std::ranges::find(startedLane->allowedBundleIDs, app), startedLane->allowedBundleIDs.end()) << app;
                for (const auto& site : lane->allowedDomains) EXPECT_NE(std::ranges::find(startedLane->allowedDomains, site), startedLane->allowedDomains.end()) << site;
            }
        }
        EXPECT_EQ(timer->emergencyPassAvailable(), c.passLeft) << "1 left this week, unless a record says it was spent";
        world.advance(*timer->scheduledEndDate() - now());
        world.advance(2);
        EXPECT_EQ(runningBlock(), std::nullopt);
        EXPECT_FALSE(engine().isHardRoutineActive);
        EXPECT_GE(habitTotal(), counted + 1);
        EXPECT_FALSE(prefs().contains(Keys::startedBlock));
    }
}

// Found while mending the ways above: the Pomodoro lengths changed while a hard block with the Pomodoro
// rhythm ran (on the Settings page, or in the file while Morvane was closed) came into force at the relaunch,
// so a break of a day lifted the block's blocking. Opened again, the block keeps the lengths it started with.
TEST_F(HardBlockTest, PomodoroLengthsChangedMeanwhileDoNotReachIt) {
    ScheduleEntry mission = deepWork();
    mission.rhythm = ScheduleRhythm::pomodoro;
    mission.endMinutes = 18 * 60 + 40;
    launch({mission});  // 16:43, three minutes into its first 25-minute focus phase
    ASSERT_EQ(timer->currentSessionType.get(), SessionType::focus);
    relaunch(60);
    PomodoroSettings lax;
    lax.focusDuration = 1;
    lax.shortBreakDuration = 1440;
    lax.longBreakDuration = 1440;
    lax.save();
    engine().startMonitoring();
    ASSERT_EQ(runningBlock(), mission.id);
    EXPECT_EQ(timer->currentSessionType.get(), SessionType::focus);
    EXPECT_EQ(timer->timeRemaining.get(), 21 * 60);  // focus until 17:05, as it started
    world.advance(at(2, 17, 6) - now());
    EXPECT_EQ(timer->currentSessionType.get(), SessionType::shortBreak);
    EXPECT_EQ(timer->timeRemaining.get(), 4 * 60);  // a five-minute break
    ASSERT_TRUE(timer->scheduledCut());
    EXPECT_EQ(timer->scheduledCut()->focus, 25 * 60);
}

// What two records of one block joined give is at least as strict as each, in every field, whatever the two
// say: it holds the block at every moment from now on that either holds it, hard when either is; its lane
// allows nothing that either keeps out (a soft list's entries included); its soft lists name everything
// either names; it is nonstop when either is; it never lasts longer than its mission (and an hour). Joining
// it again changes nothing, and the order of the two does not matter.
TEST_F(ScheduleTest, JoiningTwoRecordsOfABlockGivesOneAtLeastAsStrictAsEach) {
    using StartedBlock = ScheduleService::StartedBlock;
    setClock(at(2, 16, 43));
    const Date now = this->now();
    const Uuid id = Uuid::random();
    auto record = [&](std::function<void(StartedBlock&)> change) {
        StartedBlock r{.id = id, .start = at(2, 16, 40), .end = at(2, 17, 10), .zone = "UTC", .hard = true,
                       .mission = ScheduleEntry({.id = id, .label = "Deep work", .startMinutes = 16 * 60 + 40, .endMinutes = 17 * 60 + 10,
                                                 .protectionMode = ScheduleProtectionMode::vesk}),
                       .lane = FocusTaskContext{.presetID = Uuid::random(), .presetName = "Editing", .allowedBundleIDs = {"gimp"},
                                                .allowedDomains = {"capcut.com", "adobe.com"}}};
        change(r);
        return r;
    };
    auto soft = [](std::vector<std::string> apps, std::vector<std::string> sites) {
        return [apps, sites](StartedBlock& r) {
            r.mission->protectionMode = ScheduleProtectionMode::soft;
            r.lane.reset();
            for (auto& a : apps) r.mission->softBlockedApps.push_back(BlockedApp{.name = a, .bundleID = a});
            for (auto& d : sites) r.mission->softBlockedSites.push_back(BlockedSite{.domain = d});
        };
    };
    const std::vector<std::pair<const char*, StartedBlock>> records = {
        {"as it started", record([](StartedBlock&) {})},
        {"a looser lane", record([](StartedBlock& r) {
             r.lane->allowedBundleIDs.push_back("xterm");
             r.lane->allowedDomains.push_back("youtube.com");
         })},
        {"another lane", record([](StartedBlock& r) { r.lane->allowedDomains = {"adobe.com", "docs.google.com"}; })},
        {"no lane", record([](StartedBlock& r) { r.lane.reset(); })},
        {"soft, listing xterm and a site under an allowed one", record(soft({"xterm", "gimp"}, {"www.Adobe.com/x", "youtube.com"}))},
        {"soft, junk", record(soft({}, {"junk.invalid"}))},
        {"soft, nothing", record(soft({}, {}))},
        {"soft, its entries switched off", record([&](StartedBlock& r) {
             soft({"xterm"}, {"youtube.com"})(r);
             r.mission->softBlockedApps[0].isBlocked = false;
         })},
        {"Pomodoro", record([](StartedBlock& r) { r.mission->rhythm = ScheduleRhythm::pomodoro; })},
        {"not hard", record([](StartedBlock& r) { r.hard = false; })},
        {"a second later", record([](StartedBlock& r) { r.end = r.end + 1.0; })},
        {"ends 1e300", record([](StartedBlock& r) { r.end = Date(1e300); })},
        {"starts -1e300", record([](StartedBlock& r) { r.start = Date(-1e300); })},
        {"a day ahead", record([](StartedBlock& r) {
             r.start = r.start + 86400.0;
             r.end = r.end + 86400.0;
         })},
        {"a minute earlier", record([](StartedBlock& r) {
             r.start = r.start - 60.0;
             r.end = r.end - 60.0;
         })},
        {"a mission of the whole day", record([&](StartedBlock& r) {
             r.mission->startMinutes = 0;
             r.mission->endMinutes = 1440;
             r.end = at(3, 0);
         })},
    };
    auto allows = [](const StartedBlock& r, const std::string& item, bool isApp) {
        if (r.mission->protectionMode == ScheduleProtectionMode::soft) {
            if (isApp) return !std::ranges::any_of(r.mission->softBlockedApps, [&](auto& a) { return a.bundleID == item; });
            return !std::ranges::any_of(r.mission->softBlockedSites, [&](auto& s) {
                const std::string d = s.cleanDomain();
                return item == d || item.ends_with("." + d) || d.ends_with("." + item);
            });
        }
        if (!r.lane) {  // a preset's lane at the start, allowing nothing its lists name
            if (isApp) return !std::ranges::any_of(r.mission->softBlockedApps, [&](auto& a) { return a.bundleID == item; });
            return !std::ranges::any_of(r.mission->softBlockedSites, [&](auto& s) { return s.cleanDomain() == item; });
        }
        const auto& list = isApp ? r.lane->allowedBundleIDs : r.lane->allowedDomains;
        return std::ranges::find(list, item) != list.end();
    };
    const std::vector<std::string> apps = {"gimp", "xterm", "firefox"};
    const std::vector<std::string> sites = {"capcut.com", "adobe.com", "youtube.com", "docs.google.com", "junk.invalid"};
    for (const auto& [nameA, a] : records) {
        for (const auto& [nameB, b] : records) {
            SCOPED_TRACE(std::string(nameA) + " joined with " + nameB);
            const StartedBlock joined = StartedBlock::joined(a.sane(now), b.sane(now));
            EXPECT_LE(joined.end - joined.start, joined.longestLength());
            EXPECT_EQ(joined.sane(now), joined);
            EXPECT_EQ(StartedBlock::joined(joined, joined), joined);
            const StartedBlock other = StartedBlock::joined(b.sane(now), a.sane(now));
            EXPECT_EQ(other.mission->protectionMode, joined.mission->protectionMode);
            EXPECT_EQ(other.lane.has_value(), joined.lane.has_value());
            for (const StartedBlock& each : {a.sane(now), b.sane(now)}) {
                for (double t = 0; t < 2 * 86400; t += 60) {
                    if (each.holds(now + t)) {
                        ASSERT_TRUE(joined.holds(now + t)) << t;
                    }
                }
                EXPECT_GE(joined.hard, each.hard);
                EXPECT_TRUE(each.mission->rhythm != ScheduleRhythm::continuous || joined.mission->rhythm == ScheduleRhythm::continuous);
                EXPECT_TRUE(each.mission->protectionMode != ScheduleProtectionMode::vesk ||
                            joined.mission->protectionMode == ScheduleProtectionMode::vesk);
                for (const auto& app : apps) EXPECT_TRUE(!allows(joined, app, true) || allows(each, app, true)) << app;
                for (const auto& site : sites) EXPECT_TRUE(!allows(joined, site, false) || allows(each, site, false)) << site;
            }
        }
    }
}

// Records of different missions are all held, each to its own end; none replaces another. While both
// run, the block protects as both do; once one ends, the other runs on to its own end, as it started.
TEST_F(HardBlockTest, RecordsOfDifferentMissionsAreEachHeldToTheirOwnEnd) {
    using StartedBlock = ScheduleService::StartedBlock;
    const ScheduleEntry deep = deepWork();
    launch({deep});
    relaunch(60);
    auto listing = ScheduleEntry({.label = "Listed", .days = {Weekday::mon}, .startMinutes = 16 * 60 + 30, .endMinutes = 17 * 60 + 30,
                                  .protectionMode = ScheduleProtectionMode::soft, .softBlockedSites = {BlockedSite{.domain = "adobe.com"}}});
    StartedBlock second{.id = listing.id, .start = at(2, 16, 30), .end = at(2, 17, 30), .zone = "UTC", .hard = true, .mission = listing};
    auto both = StartedBlock::decodeList(*prefs().data(Keys::startedBlock));
    both->push_back(second);
    writePlace(Place::copy, StartedBlock::encodeList(*both));
    engine().startMonitoring();

    // 16:44: the first to begin runs, in its lane less what the other lists.
    ASSERT_EQ(runningBlock(), listing.id);
    EXPECT_EQ(timer->scheduledProtectionMode.get(), ScheduleProtectionMode::vesk);
    auto now = FocusPresetStore::shared().activeContext.get();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->allowedDomains, std::vector<std::string>{"capcut.com"});
    EXPECT_EQ(timer->scheduledEndDate(), at(2, 17, 30));
    // Every place holds both.
    EXPECT_EQ(StartedBlock::decodeList(*prefs().data(Keys::startedBlock))->size(), 2u);
    EXPECT_EQ(StartedBlock::loadFiles().size(), 4u);

    world.advance(at(2, 17, 10) - this->now());  // the lane's block ends; the listing one runs on, soft
    ASSERT_EQ(runningBlock(), listing.id);
    EXPECT_EQ(timer->scheduledProtectionMode.get(), ScheduleProtectionMode::soft);
    EXPECT_TRUE(timer->scheduledHardModeActive);
    EXPECT_EQ(timer->scheduledBlockedSites.get().size(), 1u);
    world.advance(at(2, 17, 30) - this->now());
    EXPECT_EQ(runningBlock(), std::nullopt);
    EXPECT_FALSE(prefs().contains(Keys::startedBlock));
}

class HardBlockProcessTest : public ScheduleTest {
protected:
    // The real executable as the schedule's service runs it, its C library's clock moved by `shift`
    // seconds as libfaketime moves it, in `zone`.
    int runWatchdog(long shift, const char* zone) {
        ProcessRequest r;
        r.program = MORVANE_EXECUTABLE;
        r.arguments = {"--schedule-watchdog"};
        std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
        r.environment = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"TZ", zone},
                         {"LD_PRELOAD", MORVANE_CLOCK_SHIFT_PRELOAD}, {"MORVANE_CLOCK_SHIFT", std::to_string(shift)},
                         // The preloaded library comes before the sanitizer's runtime.
                         {"ASAN_OPTIONS", asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0"}};
        r.deadline = 20;
        auto result = SystemProcessRunner().run(r);
        EXPECT_TRUE(result.launched && !result.timedOut && result.signal == 0) << result.errorOutput;
        return result.exitStatus;
    }
};

// One launch under a faked clock, an hour on, in another zone, takes the block neither for ended nor away:
// the application reads the kernel's clock, which the preloaded library does not move.
TEST_F(HardBlockProcessTest, AFakedClockDoesNotEndIt) {
    const Date realNow = Date::fromUnix(static_cast<double>(std::time(nullptr)));
    auto mission = ScheduleEntry({.label = "Deep work", .days = {}, .recurrence = ScheduleRecurrence::daily});
    {
        auto file = Preferences::atFile("com.morvane.app", world.home() / "Preferences" / "com.morvane.app.json");
        file->set(Keys::enabled, true);
        file->set(Keys::hardRoutine, true);
        file->set(Keys::entries, dumpJsonBytes(encodeValue(std::vector<ScheduleEntry>{})));  // its mission gone
        ScheduleService::StartedBlock{.id = mission.id, .start = realNow - 180, .end = realNow + 1800, .zone = "UTC",
                                      .hard = true, .mission = mission}
            .store(*file);
        file->synchronize();
    }
    EXPECT_EQ(runWatchdog(0, "Asia/Tokyo"), 0);
    EXPECT_EQ(runWatchdog(3600, "Asia/Tokyo"), 0) << "the faked clock says the block ended an hour ago";
    EXPECT_EQ(runWatchdog(-3600, "Pacific/Honolulu"), 0);
}

// A launch given another zone (TZ) keeps the system's days and hours: a daily mission that covers this
// moment on the system's clock runs, though its hours lie elsewhere in the zone the launch is given.
TEST_F(HardBlockProcessTest, ALaunchGivenAnotherZoneRunsTheMissionOfTheSystemsHour) {
    const Date realNow = Date::fromUnix(static_cast<double>(std::time(nullptr)));
    auto minuteOfDay = [&](const Calendar& c) { return c.hour(realNow) * 60 + c.minute(realNow); };
    const int minute = minuteOfDay(Calendar::inTimeZone(Calendar::systemTimeZoneId()));
    const int start = std::max(0, minute - 30), end = std::min(24 * 60, minute + 30);
    std::string given;
    for (const char* zone : {"Asia/Kolkata", "America/New_York", "Pacific/Kiritimati"}) {
        const int there = minuteOfDay(Calendar::inTimeZone(zone));
        if (there < start - 5 || there > end + 5) {
            given = zone;
            break;
        }
    }
    ASSERT_FALSE(given.empty());
    auto mission = ScheduleEntry({.label = "Deep work", .days = {}, .startMinutes = start, .endMinutes = end,
                                  .recurrence = ScheduleRecurrence::daily});
    {
        auto file = Preferences::atFile("com.morvane.app", world.home() / "Preferences" / "com.morvane.app.json");
        file->set(Keys::enabled, true);
        file->set(Keys::entries, dumpJsonBytes(encodeValue(std::vector<ScheduleEntry>{mission})));
        file->synchronize();
    }
    EXPECT_EQ(runWatchdog(0, given.c_str()), 0) << "TZ " << given;
    EXPECT_EQ(runWatchdog(0, (":/usr/share/zoneinfo/" + given).c_str()), 0);
}

}  // namespace
