// The app blocker against a fake workspace: who is quit, how, and when.

#include "blocking_test_support.h"

#include "fakes/fake_desktop.h"
#include "fakes/test_world.h"
#include "platform/shared_instances.h"
#include "enforcement/app_blocker.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>
#include <utility>

using namespace morvane;
using namespace morvane::test;

namespace {

using Requests = std::vector<std::string>;

class AppBlockerTest : public WorldTest {
protected:
    AppBlockerTest() { workspace = &FakeWorkspace::install(); }
    AppBlockerService& blocker() { return AppBlockerService::shared(); }
    static BlockedApp blocked(std::string id, bool isBlocked = true) {
        return BlockedApp{.name = id, .bundleID = std::move(id), .isBlocked = isBlocked};
    }
    FakeWorkspace* workspace;
};

// The system's own program, installed where the user cannot change it.
RunningApplication systemApp(std::int32_t pid, std::string id, std::filesystem::path program = {}) {
    auto app = FakeWorkspace::app(pid, std::move(id));
    app.executableURL = std::move(program);
    app.systemProgram = true;
    return app;
}

TEST_F(AppBlockerTest, QuitsWhatTheOrderCoversAndNeverTheProtected) {
    auto own = FakeWorkspace::app(::getpid(), "mail.desktop");
    auto noId = FakeWorkspace::app(14, "");
    noId.bundleIdentifier.reset();
    const std::vector<RunningApplication> running = {
        FakeWorkspace::app(10, "mail.desktop"),
        FakeWorkspace::app(11, "org.gnome.gedit.desktop"),
        FakeWorkspace::app(12, "firefox-esr.desktop"),
        FakeWorkspace::app(13, "tray.desktop", ActivationPolicy::accessory),
        noId,
        own,
        systemApp(16, "com.obsproject.Studio.desktop"),
        systemApp(17, "files.desktop", "/usr/bin/nautilus"),  // a file manager, tied to some other entry
        systemApp(18, "com.apple.finder"),
        systemApp(19, "com.obsproject.obs-studio"),
    };
    const Requests quit = {"force 10", "hide 12", "terminate 12"};

    struct Order {
        const char* name;
        std::function<void()> give;
    } orders[] = {
        {"blocklist naming everyone",
         [&] {
             std::vector<BlockedApp> all;
             for (auto& a : running) all.push_back(blocked(a.bundleIdentifier.value_or("")));
             std::erase_if(all, [](auto& b) { return b.bundleID == "org.gnome.gedit.desktop"; });
             blocker().startBlocking(all);
         }},
        {"allowlist of the editor", [&] { blocker().startAllowlist({"org.gnome.gedit.desktop"}); }},
    };
    for (auto& order : orders) {
        workspace->apps = running;
        workspace->requests.clear();
        order.give();
        EXPECT_TRUE(blocker().isBlocking) << order.name;
        EXPECT_EQ(workspace->requests, quit) << order.name;
        world.advance(AppBlockerService::browserRetryDelay);  // the browser still runs: asked once more
        EXPECT_EQ(workspace->requests, (Requests{"force 10", "hide 12", "terminate 12", "hide 12", "terminate 12"}))
            << order.name;
        world.advance(60);  // and then left alone: a browser is never forced
        EXPECT_EQ(workspace->requests.size(), 5u) << order.name;
    }
}

TEST_F(AppBlockerTest, AnEmptyAllowlistQuitsEveryRegularApplication) {
    workspace->apps = {FakeWorkspace::app(10, "mail.desktop"), FakeWorkspace::app(11, "org.gnome.gedit.desktop"),
                       FakeWorkspace::app(13, "tray.desktop", ActivationPolicy::accessory),
                       systemApp(16, "com.morvane.app.desktop")};
    blocker().startAllowlist({});
    EXPECT_TRUE(blocker().isBlocking);
    EXPECT_EQ(workspace->requests, (Requests{"force 10", "force 11"}));
}

TEST_F(AppBlockerTest, ABlocklistWithoutBlockedEntriesStartsNothing) {
    workspace->apps = {FakeWorkspace::app(10, "mail.desktop")};
    blocker().startAllowlist({});  // an order in force is ended all the same
    workspace->requests.clear();
    blocker().startBlocking({blocked("mail.desktop", false)});
    EXPECT_FALSE(blocker().isBlocking);
    EXPECT_FALSE(blocker().isObservingLaunches());
    EXPECT_FALSE(workspace->isObserved());
    EXPECT_TRUE(workspace->requests.empty());
}

TEST_F(AppBlockerTest, ApplicationsLaunchedDuringAnOrder) {
    blocker().startBlocking({blocked("mail.desktop"), blocked("org.mozilla.firefox"), blocked("brave-browser.desktop")});
    EXPECT_TRUE(workspace->isObserved());
    workspace->launch(FakeWorkspace::app(20, "mail.desktop"));
    EXPECT_EQ(workspace->requests, (Requests{"force 20"}));

    workspace->launch(FakeWorkspace::app(21, "org.mozilla.firefox"));
    EXPECT_EQ(workspace->requests, (Requests{"force 20", "hide 21", "terminate 21"}));
    world.advance(1.2);
    EXPECT_EQ(workspace->requests.size(), 3u);
    world.advance(0.05);
    EXPECT_EQ(workspace->requests, (Requests{"force 20", "hide 21", "terminate 21", "hide 21", "terminate 21"}));

    // A browser that quits when asked is not asked again.
    workspace->requests.clear();
    workspace->appsQuitWhenAsked = true;
    workspace->launch(FakeWorkspace::app(22, "brave-browser.desktop"));
    world.advance(5);
    EXPECT_EQ(workspace->requests, (Requests{"hide 22", "terminate 22"}));

    // Neither is an accessory launch, nor an application outside the list.
    workspace->requests.clear();
    workspace->launch(FakeWorkspace::app(23, "mail.desktop", ActivationPolicy::accessory));
    workspace->launch(FakeWorkspace::app(24, "org.gnome.gedit.desktop"));
    EXPECT_TRUE(workspace->requests.empty());
}

TEST_F(AppBlockerTest, EveryBuildOfABrowserIsAskedAndNeverForced) {
    struct Case {
        const char* id;
        bool browser;
    } cases[] = {
        {"firefox.desktop", true},                 // the maker's or the distribution's package
        {"org.mozilla.firefox.desktop", true},     // Flatpak
        {"firefox_firefox.desktop", true},         // Snap
        {"brave_brave.desktop", true},
        {"opera_opera.desktop", true},
        {"vivaldi_vivaldi-stable.desktop", true},
        {"com.google.Chrome.desktop", true},
        {"chromium.desktop", true},                // Chromium too, in every build
        {"chromium_chromium.desktop", true},
        {"code_code.desktop", false},              // a snap that is no browser
    };
    for (auto& c : cases) {
        workspace->apps = {FakeWorkspace::app(10, c.id)};
        workspace->requests.clear();
        blocker().startAllowlist({});
        world.advance(AppBlockerService::browserRetryDelay);
        const Requests expected = c.browser ? Requests{"hide 10", "terminate 10", "hide 10", "terminate 10"}
                                            : Requests{"force 10"};
        EXPECT_EQ(workspace->requests, expected) << c.id;
        blocker().stopBlocking();
    }
}

// A workspace that, like the Linux one, finds launches by looking: whatever runs when the watch begins
// is taken as known and never announced. One application can be made to appear right after a look.
class LookingWorkspace : public FakeWorkspace {
public:
    std::optional<RunningApplication> appearsAfterNextLook;

    std::vector<RunningApplication> runningApplications() override {
        auto seen = apps;
        if (appearsAfterNextLook) apps.push_back(*std::exchange(appearsAfterNextLook, std::nullopt));
        return seen;
    }
    // One look of the watch: announces what it did not know.
    void look() {
        for (auto& a : runningApplications())
            if (known_.insert(a.processIdentifier).second) didLaunch_.emit(a);
    }

protected:
    void noticesObservedChanged() override {
        known_.clear();
        if (noticesObserved())
            for (auto& a : runningApplications()) known_.insert(a.processIdentifier);
    }

private:
    std::set<std::int32_t> known_;
};

TEST_F(AppBlockerTest, AnApplicationAppearingWhileAnOrderStartsIsQuitAllTheSame) {
    struct Order {
        const char* name;
        std::function<void()> give;
    } orders[] = {
        {"blocklist", [&] { blocker().startBlocking({blocked("game.desktop")}); }},
        {"allowlist", [&] { blocker().startAllowlist({"editor.desktop"}); }},
    };
    for (auto& order : orders) {
        auto& looking = SharedInstances::install<Workspace>(std::make_unique<LookingWorkspace>());
        looking.appsQuitWhenAsked = true;
        looking.apps = {FakeWorkspace::app(10, "editor.desktop")};
        // It shows up between the order's first look at what runs and its second, whichever comes first.
        looking.appearsAfterNextLook = FakeWorkspace::app(11, "game.desktop");
        order.give();
        looking.look();
        EXPECT_EQ(looking.requests, Requests{"force 11"}) << order.name;
        blocker().stopBlocking();
    }
}

TEST_F(AppBlockerTest, ABrowserWhosePidWasReusedIsNotAskedAgain) {
    auto browser = FakeWorkspace::app(21, "org.mozilla.firefox");
    browser.processStartTime = 500;
    workspace->apps = {browser};
    blocker().startBlocking({blocked("org.mozilla.firefox")});
    // The browser quits, and another process gets its id before the second request is due.
    auto stranger = FakeWorkspace::app(21, "org.mozilla.firefox");
    stranger.processStartTime = 900;
    workspace->apps = {stranger};
    world.advance(AppBlockerService::browserRetryDelay);
    EXPECT_EQ(workspace->requests, (Requests{"hide 21", "terminate 21"}));
}

TEST_F(AppBlockerTest, EachOrderReplacesTheLastAndStoppingEndsTheWatch) {
    blocker().startBlocking({blocked("mail.desktop")});
    blocker().startBlocking({blocked("chat.desktop")});
    workspace->launch(FakeWorkspace::app(20, "mail.desktop"));
    workspace->launch(FakeWorkspace::app(21, "chat.desktop"));
    EXPECT_EQ(workspace->requests, (Requests{"force 21"}));  // one observer, the second order's

    int changes = 0;
    auto watch = blocker().isBlocking.onChange([&](bool) { ++changes; });
    blocker().stopBlocking();
    EXPECT_FALSE(blocker().isBlocking);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(blocker().blockedBundleIDs().empty());
    EXPECT_FALSE(workspace->isObserved());
    workspace->launch(FakeWorkspace::app(22, "chat.desktop"));
    EXPECT_EQ(workspace->requests.size(), 1u);
}

// The desktop's own dialogs stay whatever the order, found by the program they are; a name says who a
// program is only when the program is the system's: a copy of a browser under a protected name, or an
// entry of the user's own under a protected identifier, is quit as any other application.
TEST_F(AppBlockerTest, TheDesktopsOwnDialogsStayAndNamesAloneProtectNothing) {
    struct Case {
        const char* what;
        RunningApplication app;
        bool stays;
    };
    auto impostor = [](std::int32_t pid, std::string id, std::filesystem::path program) {
        auto app = systemApp(pid, std::move(id), std::move(program));
        app.systemProgram = false;
        return app;
    };
    const std::vector<Case> cases = {
        {"the keyring's unlock prompt", systemApp(20, "gcr-prompter.desktop", "/usr/libexec/gcr-prompter"), true},
        {"an authentication agent", systemApp(21, "polkit-gnome-authentication-agent-1.desktop",
                                              "/usr/lib/policykit-1-gnome/polkit-gnome-authentication-agent-1"), true},
        {"another one, unlisted", systemApp(22, "lxqt-policykit-agent", "/usr/bin/lxqt-policykit-agent"), true},
        {"pinentry", systemApp(23, "pinentry-gnome3", "/usr/bin/pinentry-gnome3"), true},
        {"pinentry in Qt", systemApp(24, "pinentry-qt", "/usr/bin/pinentry-qt"), true},
        {"an ssh key's passphrase", systemApp(25, "ssh-askpass", "/usr/lib/openssh/ssh-askpass"), true},
        {"the screen locker", systemApp(26, "xscreensaver-auth", "/usr/libexec/xscreensaver/xscreensaver-auth"), true},
        {"the logout dialog", systemApp(27, "xfce4-session-logout.desktop", "/usr/bin/xfce4-session-logout"), true},
        {"the input method's panel", systemApp(28, "ibus-ui-gtk3", "/usr/libexec/ibus-ui-gtk3"), true},
        {"another input method", systemApp(29, "org.fcitx.Fcitx5.desktop", "/usr/bin/fcitx5"), true},
        {"the file manager", systemApp(30, "org.gnome.Nautilus.desktop", "/usr/bin/nautilus"), true},
        {"a system program of no such kind", systemApp(31, "chromium.desktop", "/usr/lib/chromium/chromium"), false},
        {"a browser copied as the prompter", impostor(32, "gcr-prompter", "/home/u/gcr-prompter"), false},
        {"a browser copied as pinentry", impostor(33, "pinentry-qt", "/home/u/bin/pinentry-qt"), false},
        {"a browser copied as the file manager", impostor(34, "nautilus", "/home/u/nautilus"), false},
        {"a browser as the studio", impostor(35, "com.obsproject.obs-studio", "/home/u/com.obsproject.obs-studio"), false},
        {"the user's entry named as the settings", impostor(37, "gnome-control-center.desktop", "/home/u/x"), false},
    };
    for (const Case& c : cases) {
        for (bool lane : {true, false}) {
            workspace->apps = {c.app};
            workspace->requests.clear();
            if (lane) blocker().startAllowlist({"org.gnome.gedit.desktop"});
            else blocker().startBlocking({blocked(*c.app.bundleIdentifier)});
            EXPECT_EQ(workspace->requests.empty(), c.stays) << c.what << (lane ? " under a lane" : " on a blocklist");
            // Launched while the order stands, the same.
            workspace->requests.clear();
            workspace->apps.clear();
            workspace->launch(c.app);
            EXPECT_EQ(workspace->requests.empty(), c.stays) << c.what << " launched" << (lane ? " under a lane" : "");
            blocker().stopBlocking();
        }
    }
}

// Several entries may start one program (an editor and its settings): the application goes by each, so
// allowing any keeps it and listing any quits it.
TEST_F(AppBlockerTest, AProgramGoesByEveryEntryThatStartsIt) {
    auto editor = systemApp(10, "org.xfce.mousepad.desktop", "/usr/bin/mousepad");
    editor.bundleIdentifiers = {"org.xfce.mousepad.desktop", "org.xfce.mousepad-settings.desktop"};
    for (auto& id : editor.bundleIdentifiers) {
        workspace->apps = {editor};
        workspace->requests.clear();
        blocker().startAllowlist({id});
        EXPECT_TRUE(workspace->requests.empty()) << "a lane allowing " << id;
        blocker().startBlocking({blocked(id)});
        EXPECT_EQ(workspace->requests, Requests{"force 10"}) << "a list naming " << id;
        blocker().stopBlocking();
    }
}

// A lane keeps the programs its applications' entries start, not copies of them (which run beside files of
// the user's choosing) except a browser's build, which the lane's browser guard judges; a program that cannot
// be read may be any: a lane quits it, a list only when it took on other ids to hide (a set-id copy), not a
// program that keeps its memory to itself (a password manager). Every application quit is logged with its
// program and rule.
TEST_F(AppBlockerTest, ALaneKeepsTheProgramItselfAndEveryQuitSaysWhy) {
    auto app = [](std::int32_t pid, std::vector<std::string> ids, ProgramNaming naming, bool system,
                  std::filesystem::path program, bool browser = false) {
        auto a = FakeWorkspace::app(pid, ids.front());
        a.bundleIdentifiers = std::move(ids);
        a.naming = naming;
        a.systemProgram = system;
        a.executableURL = std::move(program);
        a.browserBuild = browser;
        return a;
    };
    // Why each order quits it; empty: it stays.
    struct Case {
        const char* what;
        RunningApplication app;
        std::string inLane, listed;
    };
    const std::string outside = "outside the lane";
    const std::vector<Case> cases = {
        {"the allowed editor", app(20, {"editor.desktop"}, ProgramNaming::entry, true, "/usr/bin/editor"), "",
         "on the Soft Block list as editor.desktop"},
        {"a copy of it", app(21, {"editor.desktop"}, ProgramNaming::copy, false, "/home/u/ed"),
         "a copy of editor.desktop's program, which the lane keeps only as it is installed",
         "on the Soft Block list as editor.desktop"},
        {"the user's own program their entry names",
         app(22, {"notes.desktop"}, ProgramNaming::entry, false, "/home/u/notes"), "", ""},
        {"a browser's build copied", app(23, {"chromium.desktop"}, ProgramNaming::copy, false, "/home/u/x/webview", true),
         "", "on the Soft Block list as chromium.desktop"},
        {"a program of the user's own under a browser's id",
         app(24, {"firefox.desktop"}, ProgramNaming::entry, false, "/home/u/ff"), outside, ""},
        {"a browser under an allowed id that is no browser's (where the guard would not judge it)",
         app(25, {"kiosk.desktop"}, ProgramNaming::entry, true, "/usr/lib/firefox-esr/firefox-esr", true), outside, ""},
        {"a program no entry starts", app(26, {"/home/u/tool"}, ProgramNaming::unlisted, false, "/home/u/tool"), outside, ""},
        {"a program that keeps its memory to itself", app(27, {"<hidden program>"}, ProgramNaming::unlisted, false, ""),
         "its program cannot be read", ""},
        {"another instance of this application, its program kept from its user", [&] {
             auto a = app(29, {"<hidden program>"}, ProgramNaming::unlisted, false, "");
             a.thisApplication = true;
             return a;
         }(),
         "", ""},
        {"another instance of this application from the user's build folder", [&] {
             auto a = app(30, {"/home/u/build/morvane"}, ProgramNaming::unlisted, false, "/home/u/build/morvane");
             a.thisApplication = true;
             return a;
         }(),
         "", ""},
        {"a set-id program", [&] {
             auto a = app(28, {"<hidden program>"}, ProgramNaming::unlisted, false, "");
             a.changedIdentity = true;
             return a;
         }(),
         "its program cannot be read", "its program cannot be read"},
    };
    std::vector<std::string> lane = {"editor.desktop", "notes.desktop", "kiosk.desktop"};
    for (auto& id : AppBlockerService::browserBundleIDs()) lane.push_back(id);  // a lane that lists sites
    for (const Case& c : cases) {
        for (bool inLane : {true, false}) {
            workspace->apps = {c.app};
            workspace->requests.clear();
            const std::size_t logged = world.logs().size();
            if (inLane) blocker().startAllowlist(lane);
            else blocker().startBlocking({blocked("editor.desktop"), blocked("chromium.desktop")});
            const std::string& rule = inLane ? c.inLane : c.listed;
            const std::string where = std::string(c.what) + (inLane ? " in the lane" : " on the list");
            EXPECT_EQ(workspace->requests.empty(), rule.empty()) << where;
            if (!rule.empty() && c.app.executableURL.empty()) {
                // Asked first, as it may hold the user's work; made to go when it stays.
                EXPECT_EQ(workspace->requests, Requests{"terminate " + std::to_string(c.app.processIdentifier)}) << where;
                world.advance(AppBlockerService::browserRetryDelay);
                EXPECT_EQ(workspace->requests.back(), "force " + std::to_string(c.app.processIdentifier)) << where;
            }
            if (!rule.empty()) {
                ASSERT_GT(world.logs().size(), logged) << where;
                const std::string program = c.app.executableURL.empty() ? "program unknown" : c.app.executableURL.string();
                EXPECT_EQ(world.logs().back().message, "Quitting " + c.app.localizedName + " (" + program + ", process " +
                                                           std::to_string(c.app.processIdentifier) + "): " + rule)
                    << where;
            }
            blocker().stopBlocking();
        }
    }
}

// Quitting an application never takes with it one the order keeps: what its end would take is kept from it first
// where the workspace can (and logged), and where it cannot (a kept program in the foreground of a terminal it
// shows) the application is kept hidden, hidden again while it is kept, and quit once that program has ended.
TEST_F(AppBlockerTest, AnApplicationWhoseEndWouldTakeAKeptOneIsHiddenUntilThatEnds) {
    auto term = FakeWorkspace::app(10, "xterm.desktop"), editor = FakeWorkspace::app(11, "geany.desktop");
    term.localizedName = "XTerm";
    term.executableURL = "/usr/bin/xterm";
    editor.localizedName = "Geany";
    // The editor runs in the terminal's foreground, or in its background.
    bool foreground = true;
    workspace->reach = [&](const RunningApplication& app, const std::function<bool(const RunningApplication&)>& keep) {
        EndingReach r;
        if (app.processIdentifier != 10) return r;
        r.sessions = 1;
        for (auto& a : workspace->apps)
            if (a.processIdentifier == 11 && keep(a)) {
                if (foreground) r.holding.push_back({a, EndingTie::foreground});
                else r.spared.push_back(a);
            }
        return r;
    };
    const std::string quitting = "Quitting XTerm (/usr/bin/xterm, process 10): ";
    struct Case {
        const char* what;
        std::function<void()> order;
        bool foreground;
        Requests first;
        std::string logged;
    } cases[] = {
        {"a list naming the terminal", [&] { blocker().startBlocking({blocked("xterm.desktop")}); }, true, {"hide 10"},
         "Keeping XTerm (/usr/bin/xterm, process 10) hidden: on the Soft Block list as xterm.desktop; quitting it now would "
         "end Geany (process 11), which runs in the foreground of its terminal; it is quit once that has ended"},
        {"a lane allowing the editor", [&] { blocker().startAllowlist({"geany.desktop"}); }, true, {"hide 10"},
         "Keeping XTerm (/usr/bin/xterm, process 10) hidden: outside the lane; quitting it now would end Geany (process 11), "
         "which runs in the foreground of its terminal; it is quit once that has ended"},
        {"a lane the editor is outside of", [&] { blocker().startAllowlist({}); }, true, {"force 10", "force 11"},
         quitting + "outside the lane; what runs in the foreground of its terminals ends with it"},
        {"a list naming the terminal, the editor in its background", [&] { blocker().startBlocking({blocked("xterm.desktop")}); },
         false, {"force 10"},
         quitting + "on the Soft Block list as xterm.desktop; what runs in the foreground of its terminals ends with it, what "
                    "runs in their background lives on (their shells end first): Geany (process 11)"},
    };
    for (auto& c : cases) {
        workspace->apps = {term, editor};
        workspace->requests.clear();
        foreground = c.foreground;
        const std::size_t logged = world.logs().size();
        c.order();
        EXPECT_EQ(workspace->requests, c.first) << c.what;
        ASSERT_GT(world.logs().size(), logged) << c.what;
        EXPECT_EQ(world.logs()[logged].message, c.logged) << c.what;
        if (c.first != Requests{"hide 10"}) {
            EXPECT_TRUE(blocker().heldApplications().empty()) << c.what;
            blocker().stopBlocking();
            continue;
        }
        // The same order again (the coordinator gives its orders afresh) keeps it hidden without a word more.
        const std::size_t told = world.logs().size();
        c.order();
        EXPECT_EQ(world.logs().size(), told) << c.what;
        workspace->requests.clear();
        world.advance(3 * AppBlockerService::heldCheckInterval);
        EXPECT_TRUE(workspace->requests.empty()) << c.what << ": hidden again while it stays hidden";
        workspace->hidden.erase(10);  // the user shows it
        world.advance(AppBlockerService::heldCheckInterval);
        EXPECT_EQ(workspace->requests, Requests{"hide 10"}) << c.what;
        workspace->terminate(11);  // the editor ends
        world.advance(AppBlockerService::heldCheckInterval);
        EXPECT_EQ(workspace->requests.back(), "force 10") << c.what;
        EXPECT_TRUE(blocker().heldApplications().empty()) << c.what;
        const std::size_t asked = workspace->requests.size();
        world.advance(10);
        EXPECT_EQ(workspace->requests.size(), asked) << c.what << ": looked at after nothing was kept";
        blocker().stopBlocking();
    }

    // An order that ends leaves what it kept hidden as it is, and looks at it no more.
    workspace->apps = {term, editor};
    workspace->requests.clear();
    foreground = true;
    blocker().startBlocking({blocked("xterm.desktop")});
    blocker().stopBlocking();
    world.advance(10);
    EXPECT_EQ(workspace->requests, Requests{"hide 10"});
}

// What a log line quotes can neither end it nor write lines of its own.
TEST_F(AppBlockerTest, ALogLineQuotesWhatItNames) {
    auto a = FakeWorkspace::app(40, "/home/u/x\nQuitting Firefox (/usr/bin/firefox, process 1): outside the lane");
    a.naming = ProgramNaming::unlisted;
    a.executableURL = *a.bundleIdentifier;
    a.localizedName = "x\x1b[2J\\";
    workspace->apps = {a};
    const std::size_t logged = world.logs().size();
    blocker().startAllowlist({});
    ASSERT_EQ(world.logs().size(), logged + 1);
    EXPECT_EQ(world.logs().back().message,
              "Quitting x\\x1b[2J\\\\ (/home/u/x\\nQuitting Firefox (/usr/bin/firefox, process 1): outside the lane, "
              "process 40): outside the lane");
}

// Only the display's own window manager and compositor are spared, as they are the system's programs: not
// a program of that kind the user starts (a nested compositor shows other programs inside its window).
TEST_F(AppBlockerTest, OnlyTheDisplaysOwnWindowManagerIsSpared) {
    auto manager = [](std::int32_t pid, const char* program, bool system, bool holds) {
        auto a = FakeWorkspace::app(pid, std::string(program));
        a.naming = ProgramNaming::unlisted;
        a.executableURL = std::string("/usr/bin/") + program;
        a.systemProgram = system;
        a.sessionWindowManager = holds;
        return a;
    };
    struct Case {
        RunningApplication app;
        bool stays;
    } cases[] = {
        {manager(30, "openbox", true, true), true},
        {manager(31, "dwm", true, true), true},         // whatever it is called
        {manager(32, "weston", true, false), false},    // nested
        {manager(33, "gnome-shell", true, false), false},
        {manager(34, "openbox", false, true), false},   // a copy of the user's
    };
    for (auto& c : cases) {
        workspace->apps = {c.app};
        workspace->requests.clear();
        blocker().startAllowlist({"editor.desktop"});
        EXPECT_EQ(workspace->requests.empty(), c.stays) << c.app.executableURL << " " << c.app.processIdentifier;
        blocker().stopBlocking();
    }
}

TEST_F(AppBlockerTest, TheProtectedSetHoldsTheThirteenIdentifiers) {
    const std::set<std::string> thirteen = {
        "com.morvane.app",           "com.apple.finder",          "com.apple.dock",
        "com.apple.systemuiserver",  "com.apple.controlcenter",   "com.apple.notificationcenterui",
        "com.apple.loginwindow",     "com.apple.WindowManager",   "com.apple.Spotlight",
        "com.apple.preference.security", "com.apple.systempreferences", "com.apple.ScreenSaver.Engine",
        "com.obsproject.obs-studio"};
    for (auto& id : thirteen) EXPECT_TRUE(blocker().protectedBundleIDs().count(id)) << id;
    blocker().startAllowlist({"editor.desktop"});
    for (auto& id : thirteen) EXPECT_TRUE(blocker().allowedBundleIDs().count(id)) << id;
    EXPECT_EQ(AppBlockerService::browserBundleIDs().count("com.kagi.kagimacOS"), 1u);
}

}  // namespace
