// A block of the hard calendar runs to its own end as it started, tried the ways a user who wants out
// would: through the planner (a mission added, edited, duplicated or removed, a switch, the other planner),
// by ending the application and opening it again in another zone, and with the settings file damaged
// while it was closed. On the virtual clock; the watchdog is also run for real under a faked clock.

#include "schedule_test_support.h"

#include "model/stored_value.h"
#include "platform/kept_record.h"
#include "syncdoc/kept_sync_document.h"
#include "syncdoc/sync_document.h"
#include "platform/paths.h"
#include "platform/process_runner.h"
#include "schedule/engine/schedule_watchdog.h"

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

// The emergency pass still releases it, uncounted, and the record goes with it.
TEST_F(HardBlockTest, TheEmergencyPassReleasesIt) {
    const ScheduleEntry deep = deepWork();
    launch({deep});
    engine().isEnabled = false;  // held all the same
    timer->useEmergencyPass();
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

// The emergency pass, spent on one hard block, is not given again that week by a date that cannot be read
// or that is missing while the shared document says it was used: the next hard block holds.
TEST_F(HardBlockTest, ADamagedOrRemovedPassDateGivesNoSecondPass) {
    const std::vector<std::pair<const char*, std::function<std::string(const std::string&)>>> damages = {
        {"1e400 in place of the date",
         [](const std::string& t) { return replaceValue(t, TimerService::Keys::emergencyPassUsedAt, "1e400"); }},
        {"the date's line removed",
         [](const std::string& t) {
             std::regex line("\n *\"" + std::string(TimerService::Keys::emergencyPassUsedAt) + "\": [^\n]*");
             return std::regex_replace(t, line, "");
         }},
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

}  // namespace
