#include "shell_fixture.h"

#include "platform/preferences.h"
#include "schedule/engine/schedule_service.h"

#include <fstream>

using namespace morvane;
using namespace morvane::test;

// The launch, then its tail 0.1 s later, then the observers' first run; a scheduled launch leaves the
// window alone and changes nothing else.
TEST_F(ShellTest, LaunchRunsInOrderAndItsTailAfterATenthOfASecond) {
    for (bool scheduled : {false, true}) {
        SCOPED_TRACE(scheduled ? "scheduled launch" : "normal launch");
        launch(scheduled ? std::vector<std::string>{"--scheduled-launch"} : std::vector<std::string>{});
        EXPECT_EQ(log, (CallLog{"dark appearance", "policy regular", "status item", "menu",
                                "update check"}));
        log.clear();
        world.advance(0.099);
        EXPECT_TRUE(log.empty());
        EXPECT_FALSE(ScheduleService::shared().isMonitoring());
        world.advance(0.001);
        EXPECT_TRUE(ScheduleService::shared().isMonitoring());  // the schedule is evaluated from the tail on
        CallLog tail = {"close duplicates", "sync"};
        if (!scheduled) tail.insert(tail.end(), {"policy regular", "show window"});
        // The observers' first run: menu, blocking, taskbar presence (session active); menu (hard mode);
        // menu, blocking (running); blocking (phase); menu (time); menu (commitment; temporary); menu (posture).
        CallLog observers = {"menu", "sync", "policy regular", "menu", "menu", "sync", "sync",
                             "menu", "menu", "menu", "menu"};
        tail.insert(tail.end(), observers.begin(), observers.end());
        EXPECT_EQ(log, tail);
        EXPECT_EQ(delegate().isScheduledLaunch(), scheduled);
        relaunch();
    }
}

TEST_F(ShellTest, TheApplicationObjectStartsTheServices) {
    app = std::make_unique<MorvaneApp>(host);
    EXPECT_EQ(log, CallLog{"website status"});
    auto& server = BlockPageServer::shared();
    server.waitUntilIdle();
    EXPECT_TRUE(server.listeningPort().has_value());
    for (bool made : {SharedInstances::exists<TimerService>(), SharedInstances::exists<VeskPornStore>(),
                      SharedInstances::exists<PostureGuardService>(), SharedInstances::exists<ModuleStore>()})
        EXPECT_TRUE(made);
}

// Launched locked, the guardian is installed at once, also over one left on disk (it may have been damaged
// or disabled since); a guardian left from an earlier run while unlocked is removed by the observers'
// first run, not by the launch.
TEST_F(ShellTest, GuardianAtLaunch) {
    for (bool onDisk : {false, true}) {
        SCOPED_TRACE(onDisk);
        relaunch();
        guardian->onDisk = onDisk;
        commit();
        launch();
        EXPECT_EQ(log.back(), "install guardian");
        EXPECT_TRUE(delegate().guardianInstalled());
    }
}

TEST_F(ShellTest, GuardianLeftFromAnEarlierRunIsRemovedAfterTheTail) {
    guardian->onDisk = true;
    launch();
    EXPECT_TRUE(std::ranges::find(log, "remove guardian") == log.end());
    world.advance(AppDelegate::tailDelay);
    EXPECT_EQ(std::ranges::count(log, "remove guardian"), 1);
    EXPECT_FALSE(delegate().guardianInstalled());
}

// While locked, the guardian is checked every few seconds; one found stopped that cannot be started again
// (its units locked, the user's service manager killed) is said once, in a notification, and the keeper
// starts Morvane again meanwhile; once the guardian runs again the keeper only keeps it going, and once
// nothing is locked it is not wanted at all.
TEST_F(ShellTest, AGuardianLostWhileLockedIsSaidAndTheKeeperTakesItsPlace) {
    auto notifier = []() -> FakeNotifier& { return static_cast<FakeNotifier&>(Notifier::shared()); };
    commit();
    launch();
    world.advance(AppDelegate::guardianCheckInterval * 2);
    EXPECT_TRUE(notifier().posted.empty());
    EXPECT_TRUE(keeper->wantedNow);
    EXPECT_FALSE(keeper->relaunchesNow);
    guardian->keepsRunning = false;
    world.advance(AppDelegate::guardianCheckInterval * 3);
    ASSERT_EQ(notifier().posted.size(), 1u);
    EXPECT_EQ(notifier().posted[0].title, "Morvane's guardian is not running");
    EXPECT_TRUE(keeper->relaunchesNow);
    guardian->keepsRunning = true;
    world.advance(AppDelegate::guardianCheckInterval * 2);
    EXPECT_FALSE(keeper->relaunchesNow);
    EXPECT_EQ(notifier().posted.size(), 1u);
}

// A settings file that is there but cannot be read is named to the user at launch, with the reason, in one
// notification; a launch with readable settings says nothing.
TEST_F(ShellTest, ASettingsFileThatCannotBeReadIsToldOnceAtLaunch) {
    auto notifier = []() -> FakeNotifier& { return static_cast<FakeNotifier&>(Notifier::shared()); };
    launch();
    EXPECT_TRUE(notifier().posted.empty());
    relaunch();
    const auto file = world.home() / "com.morvane.app.json";
    std::filesystem::create_symlink(file, file);  // a loop: there, and it cannot be opened
    auto prefs = Preferences::atFile("com.morvane.app", file);
    launch();
    world.advance(AppDelegate::tailDelay);
    ASSERT_EQ(notifier().posted.size(), 1u);
    EXPECT_EQ(notifier().posted[0].title, "Morvane cannot read its settings");
    EXPECT_EQ(notifier().posted[0].body,
              file.string() + ": Too many levels of symbolic links (errno 40)\nMorvane runs on its default settings "
                              "and saves no change over the file until it can be read.");
}

// A damaged settings file is read as far as it can be, and the user is told once what could not be read, what
// was, and that the file is kept.
TEST_F(ShellTest, ADamagedSettingsFileIsToldOnceAtLaunch) {
    auto notifier = []() -> FakeNotifier& { return static_cast<FakeNotifier&>(Notifier::shared()); };
    const auto file = world.home() / "com.morvane.app.json";
    const std::string whole = Preferences::encodeFile({{"vx_a", std::int64_t{1}}, {"vx_b", true}});
    std::ofstream(file) << whole.substr(0, whole.size() - 3);
    auto prefs = Preferences::atFile("com.morvane.app", file);
    launch();
    world.advance(AppDelegate::tailDelay);
    ASSERT_EQ(notifier().posted.size(), 1u);
    EXPECT_EQ(notifier().posted[0].title, "Morvane could not read all of its settings");
    EXPECT_EQ(notifier().posted[0].body,
              file.string() + ": could not read the end of the file; the 2 values that could be read are kept\n"
                              "The damaged file is kept beside it, its name ending in \".unreadable\".");
    EXPECT_EQ(prefs->boolean("vx_b"), true);
}

// An empty settings file is told as what it is, not as a file whose other values were read.
TEST_F(ShellTest, AnEmptySettingsFileIsToldAsEmpty) {
    auto notifier = []() -> FakeNotifier& { return static_cast<FakeNotifier&>(Notifier::shared()); };
    const auto file = world.home() / "com.morvane.app.json";
    std::ofstream{file};
    auto prefs = Preferences::atFile("com.morvane.app", file);
    launch();
    world.advance(AppDelegate::tailDelay);
    ASSERT_EQ(notifier().posted.size(), 1u);
    EXPECT_EQ(notifier().posted[0].body, file.string() + ": the file is empty; no setting could be read from it\n"
                                                         "The damaged file is kept beside it, its name ending in \".unreadable\".");
}
