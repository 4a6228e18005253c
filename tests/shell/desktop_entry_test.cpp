/*
 * Checks the launcher entry from its text to its place on disk. The first tests pin the text that
 * launcherEntry() returns and the sign-in scheme derived from a Google client id. The later ones
 * run install() in a test world's home and compare the written file with launcherEntry(), so the
 * exact format is spelled out in one place. A fake process runner stands in for the desktop's
 * commands and records what would have been run.
 */
#include "shell/desktop_entry.h"

#include "fakes/answered_within.h"
#include "fakes/fake_process_runner.h"
#include "fakes/test_world.h"
#include "platform/bundle.h"
#include "platform/shared_instances.h"
#include "sync/google_sign_in.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

using namespace morvane;
using namespace morvane::test;
namespace fs = std::filesystem;

// With a scheme, Exec ends in %u so that the desktop passes the opened address along, and the path
// is quoted because it contains a space.
TEST(DesktopEntryTest, LauncherEntryHandlesTheSignInScheme) {
    EXPECT_EQ(DesktopEntry::launcherEntry("/opt/Morvane Apps/morvane", "com.googleusercontent.apps.123-abc"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Morvane\n"
              "GenericName=Focus timer\n"
              "Comment=Focus sessions that keep your distractions out\n"
              "Exec=\"/opt/Morvane Apps/morvane\" %u\n"
              "Icon=morvane\n"
              "Terminal=false\n"
              "Categories=Utility;\n"
              "StartupNotify=true\n"
              "MimeType=x-scheme-handler/com.googleusercontent.apps.123-abc;\n");
    // A malformed scheme is treated like an absent one. Its semicolon would otherwise split the
    // MimeType list into two entries.
    for (std::optional<std::string> none : {std::optional<std::string>{}, std::optional<std::string>{"bad scheme;x"}}) {
        auto entry = DesktopEntry::launcherEntry("/usr/bin/morvane", none);
        // The line break straight after the path shows that there is neither a %u nor any quoting
        // when there is no scheme and no space.
        EXPECT_NE(entry.find("Exec=/usr/bin/morvane\n"), std::string::npos);
        EXPECT_EQ(entry.find("MimeType"), std::string::npos);
    }
}

TEST(DesktopEntryTest, TheSchemeIsTheReversedClientIdOfAnInstalledAppClient) {
    struct Case {
        std::string client;
        std::optional<std::string> scheme;
    };
    // The host suffix is cut off and the rest goes behind the reversed host, so
    // "123-abc.apps.googleusercontent.com" gives "com.googleusercontent.apps.123-abc". A doubled
    // dot before the suffix gives the same result. A client id with nothing before the suffix,
    // another host or no text at all has no scheme.
    for (auto& c : std::vector<Case>{
             {"123-abc.apps.googleusercontent.com", "com.googleusercontent.apps.123-abc"},
             {"123-abc..apps.googleusercontent.com", "com.googleusercontent.apps.123-abc"},
             {"apps.googleusercontent.com", std::nullopt},
             {"123-abc.apps.example.com", std::nullopt},
             {"", std::nullopt},
         }) {
        SCOPED_TRACE(c.client);
        EXPECT_EQ(GoogleSignIn::scheme(c.client), c.scheme);
    }
}

// The entry and the icon are written into the user's data folder once; a launch that finds them in place
// writes nothing. In a private home the desktop's own registrations are left alone.
TEST(DesktopEntryTest, InstallsTheEntryAndIconOnce) {
    TestWorld world;
    auto& runner = FakeProcessRunner::install();
    // signInScheme() takes the client id from the installed bundle, so the bundle must be in place
    // before it is asked.
    SharedInstances::install<Bundle>(std::make_unique<Bundle>(
        "com.morvane.app", "1.0", "1",
        std::map<std::string, std::string>{{"VXGoogleClientID", "123-abc.apps.googleusercontent.com"}}));
    auto scheme = DesktopEntry::signInScheme();
    ASSERT_EQ(scheme, "com.googleusercontent.apps.123-abc");

    fs::path resources = world.home() / "resources";
    fs::create_directories(resources);
    // The temporary stream closes at the end of the statement, so the icon is complete on disk
    // before install() reads it.
    std::ofstream(resources / "morvane.svg") << "<svg/>";
    DesktopEntry::install("/usr/bin/morvane", resources, scheme);
    fs::path entry = world.home() / "share" / "applications" / "morvane.desktop";
    fs::path icon = world.home() / "share" / "icons" / "hicolor" / "scalable" / "apps" / "morvane.svg";
    std::stringstream text;
    text << std::ifstream(entry).rdbuf();
    EXPECT_EQ(text.str(), DesktopEntry::launcherEntry("/usr/bin/morvane", scheme));
    EXPECT_TRUE(fs::exists(icon));

    auto stamp = fs::last_write_time(entry);
    // Sets the file's time back an hour, so that a second write would show even if both installs
    // fall within one tick of the file clock.
    fs::last_write_time(entry, stamp - std::chrono::hours(1));
    DesktopEntry::install("/usr/bin/morvane", resources, scheme);
    EXPECT_EQ(fs::last_write_time(entry), stamp - std::chrono::hours(1));
    // Covers both installs: neither the first, which wrote the files, nor the second asked for a
    // command to be run.
    EXPECT_TRUE(runner.requests().empty());
}

// Whatever stands in the entry's or the icon's place that is no regular file (a FIFO, a device through a link,
// a folder) is read as nothing, at once, and written over: a launch neither waits on it nor reads it without
// end, and the launcher shows Morvane again. One in the place of the icon it installs from installs none.
TEST(DesktopEntryTest, WhatStandsInTheEntrysPlaceIsWrittenOver) {
    TestWorld world;
    FakeProcessRunner::install();
    const fs::path resources = world.home() / "resources";
    fs::create_directories(resources);
    const fs::path entry = world.home() / "share" / "applications" / "morvane.desktop";
    const fs::path icon = world.home() / "share" / "icons" / "hicolor" / "scalable" / "apps" / "morvane.svg";
    const std::string entryText = DesktopEntry::launcherEntry("/usr/bin/morvane", std::nullopt);
    for (const auto& kind : test::noFilePlaces()) {
        SCOPED_TRACE(kind.what);
        // Clears what the previous kind left behind; the parent folders are then made again
        // because each kind is created directly at its path.
        fs::remove_all(world.home() / "share");
        fs::create_directories(entry.parent_path());
        fs::create_directories(icon.parent_path());
        kind.make(entry);
        kind.make(icon);
        // Written anew in each round, because the end of the loop removes it.
        std::ofstream(resources / "morvane.svg") << "<svg/>";
        // The time limit matters for a FIFO: opening one for reading waits until a writer comes,
        // and none does here.
        answeredWithin("the launcher entry", [&] { DesktopEntry::install("/usr/bin/morvane", resources, std::nullopt); });
        EXPECT_EQ(readFile(entry), entryText);
        EXPECT_EQ(readFile(icon), "<svg/>");
        EXPECT_TRUE(world.logged(entry.string() + " cannot be read (" + kind.problem + "); it is written again"));

        fs::remove(resources / "morvane.svg");
        kind.make(resources / "morvane.svg");
        // The first half left a good icon here. With it gone, an icon found afterwards could only
        // come from the second install.
        fs::remove(icon);
        answeredWithin("the icon it installs", [&] { DesktopEntry::install("/usr/bin/morvane", resources, std::nullopt); });
        // Looks at the path itself without following links, so even a link that leads nowhere
        // would count as something installed.
        EXPECT_FALSE(fs::exists(fs::symlink_status(icon)));
        EXPECT_TRUE(world.logged("the icon " + (resources / "morvane.svg").string() + " cannot be read (" + kind.problem +
                                 "); none is installed"));
        fs::remove_all(resources / "morvane.svg");
    }
}

// The tests above write their own small icon, so this is the one that notices when the real file
// is gone from the source tree.
TEST(DesktopEntryTest, TheProjectIconIsThere) {
    EXPECT_TRUE(fs::exists(fs::path(MORVANE_SOURCE_DIR) / "resources" / "morvane.svg"));
}
