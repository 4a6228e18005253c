/*
 * Checks where the application's folders lie and what a bundle reads from app.json in the
 * resources folder. The path tests set environment variables through a ScopedEnv, then compare
 * what Paths answers, so each expectation rests on the variables set just before it. The bundle
 * tests either unset MORVANE_RESOURCES to reach the application's own file, or point it at a
 * folder under the test world's home, put a good, broken or unreadable app.json there, and build a
 * new Bundle after each change.
 */
#include "platform/bundle.h"
#include "platform/paths.h"

#include "fakes/answered_within.h"
#include "fakes/scoped_env.h"
#include "fakes/test_world.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace morvane;
namespace fs = std::filesystem;

namespace {
using test::ScopedEnv;

const char* const kInfoKeys[] = {"VXSyncServer", "VXGoogleClientID", "VXCloudContainer"};
}  // namespace

TEST(PathsTest, MorvaneHomeHoldsEverything) {
    // HOME and both XDG variables are set as well, to prove that MORVANE_HOME wins over them:
    // library() is /m/home/Library, not /x/data/morvane/Library.
    ScopedEnv env{{"MORVANE_HOME", "/m/home"}, {"HOME", "/u"}, {"XDG_CONFIG_HOME", "/x/config"},
                  {"XDG_DATA_HOME", "/x/data"}};
    EXPECT_EQ(Paths::home(), "/m/home");
    EXPECT_EQ(Paths::preferences(), "/m/home/Preferences");
    EXPECT_EQ(Paths::instanceLock(), "/m/home/Preferences/instance.lock");
    EXPECT_EQ(Paths::systemdUserUnits(), "/m/home/systemd/user");
    EXPECT_EQ(Paths::library(), "/m/home/Library");
    EXPECT_EQ(Paths::groupContainer("group.com.morvane"), "/m/home/Library/Group Containers/group.com.morvane");
    EXPECT_EQ(Paths::launchAgents(), "/m/home/Library/LaunchAgents");
    EXPECT_EQ(Paths::autostart(), "/m/home/autostart");
}

TEST(PathsTest, WithoutMorvaneHomeTheXdgFoldersAndTheirFallbacks) {
    struct Case {
        const char* morvaneHome;  // empty counts as unset
        const char* home;
        const char* configHome;
        const char* dataHome;
        const char* tmpdir;
        fs::path preferences, library, autostart, homeFolder, temporary, units;
    };
    // First row: each XDG folder given, so /x/data leads to /x/data/morvane/Library. Second: only
    // HOME is usable, and the empty XDG_DATA_HOME falls back to /u/.local/share just as the null
    // XDG_CONFIG_HOME falls back to /u/.config. Third: nothing usable, so the home folder itself
    // becomes /tmp.
    const Case cases[] = {
        {nullptr, "/u", "/x/config", "/x/data", "/t", "/x/config/morvane", "/x/data/morvane/Library",
         "/x/config/autostart", "/u", "/t", "/x/config/systemd/user"},
        {"", "/u", nullptr, "", nullptr, "/u/.config/morvane", "/u/.local/share/morvane/Library",
         "/u/.config/autostart", "/u", "/tmp", "/u/.config/systemd/user"},
        {nullptr, nullptr, nullptr, nullptr, "", "/tmp/.config/morvane", "/tmp/.local/share/morvane/Library",
         "/tmp/.config/autostart", "/tmp", "/tmp", "/tmp/.config/systemd/user"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.preferences.string());
        // Each row names all five variables, null ones included, so that the environment the tests
        // are run in does not decide a result.
        ScopedEnv env{{"MORVANE_HOME", c.morvaneHome}, {"HOME", c.home}, {"XDG_CONFIG_HOME", c.configHome},
                      {"XDG_DATA_HOME", c.dataHome}, {"TMPDIR", c.tmpdir}};
        EXPECT_EQ(Paths::preferences(), c.preferences);
        EXPECT_EQ(Paths::library(), c.library);
        EXPECT_EQ(Paths::launchAgents(), c.library / "LaunchAgents");
        EXPECT_EQ(Paths::autostart(), c.autostart);
        EXPECT_EQ(Paths::home(), c.homeFolder);
        EXPECT_EQ(Paths::temporary(), c.temporary);
        EXPECT_EQ(Paths::systemdUserUnits(), c.units);
    }
}

TEST(PathsTest, ResourcesFromTheVariableElseBesideTheExecutable) {
    {
        ScopedEnv env{{"MORVANE_RESOURCES", "/r/res"}};
        EXPECT_EQ(Paths::resources(), "/r/res");
    }
    ScopedEnv env{{"MORVANE_RESOURCES", nullptr}};
    fs::path found = Paths::resources();
    EXPECT_TRUE(fs::is_regular_file(found / "app.json")) << found;
    auto exeFolder = Paths::executable().parent_path();
    // Two layouts are accepted: for an executable /b/bin/app, either /b/bin/resources or
    // /b/resources.
    EXPECT_TRUE(found == exeFolder / "resources" || found == exeFolder.parent_path() / "resources") << found;
}

class BundleTest : public test::WorldTest {};

TEST_F(BundleTest, TheApplicationsOwnFile) {
    ScopedEnv env{{"MORVANE_RESOURCES", nullptr}};
    Bundle bundle;
    EXPECT_EQ(bundle.identifier(), "com.morvane.app");
    EXPECT_FALSE(bundle.version().empty());
    for (auto key : kInfoKeys) EXPECT_EQ(bundle.info(key), std::nullopt) << key;
}

TEST_F(BundleTest, InfoKeysFromTheFileInTheResources) {
    fs::path resources = world.home() / "resources";
    fs::create_directories(resources);
    ScopedEnv env{{"MORVANE_RESOURCES", resources.c_str()}};
    // The stream is a temporary, closed at the end of this statement, so the whole text is in the
    // file before the Bundle is built.
    std::ofstream(resources / "app.json") << R"({"identifier": "com.morvane.app", "version": "2.3", "build": "45",
        "info": {"VXSyncServer": "https://sync.example.org", "VXGoogleClientID": "", "VXCloudContainer": 7}})";
    Bundle bundle;
    EXPECT_EQ(bundle.identifier(), "com.morvane.app");
    EXPECT_EQ(bundle.version(), "2.3");
    EXPECT_EQ(bundle.build(), "45");
    EXPECT_EQ(bundle.info("VXSyncServer"), "https://sync.example.org");
    EXPECT_EQ(bundle.info("VXGoogleClientID"), std::nullopt);  // empty counts as absent
    EXPECT_EQ(bundle.info("VXCloudContainer"), std::nullopt);  // not text
    EXPECT_EQ(bundle.info("VXOther"), std::nullopt);

    // Missing or unreadable, the file leaves the bundle nameless, at version 0, with no keys.
    for (const char* text : {static_cast<const char*>(nullptr), "{\"identifier\": ", "[\"com.morvane.app\"]"}) {
        SCOPED_TRACE(text ? text : "no file");
        // Removed first, so that the null round really runs without a file.
        fs::remove(resources / "app.json");
        // One text is cut off after a key's colon; the other is valid JSON, but an array where an
        // object is expected.
        if (text) std::ofstream(resources / "app.json") << text;
        Bundle broken;
        EXPECT_EQ(broken.identifier(), std::nullopt);
        EXPECT_EQ(broken.version(), "0");
        EXPECT_EQ(broken.build(), "0");
        for (auto key : kInfoKeys) EXPECT_EQ(broken.info(key), std::nullopt) << key;
    }

    // The resources may be a folder of the user's: what stands there in the file's place that is no file
    // (a FIFO, which a plain open waits on for ever, a device through a link, which never ends, a folder)
    // leaves the same defaults, at once, and the log says why.
    for (const auto& place : test::noFilePlaces()) {
        SCOPED_TRACE(place.what);
        // The place made in the round before may be a folder, and the next one needs the name
        // free.
        fs::remove_all(resources / "app.json");
        place.make(resources / "app.json");
        // The construction itself is timed, since that is where a FIFO or an endless device would
        // hold the reader; the unique_ptr hands the finished Bundle out for the checks.
        auto broken = test::answeredWithin("the bundle", [] { return std::make_unique<Bundle>(); });
        EXPECT_EQ(broken->identifier(), std::nullopt);
        EXPECT_EQ(broken->version(), "0");
        EXPECT_TRUE(world.logged((resources / "app.json").string() + " cannot be read (" + place.problem +
                                 "); the defaults are used"));
    }
}
