#include "fakes/child_process.h"
#include "fakes/test_world.h"
#include "platform/x11/linux_workspace.h"
#include "platform/x11/program_identities.h"
#include "platform/x11/process_control.h"
#include "x11_test_support.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <fstream>
#include <thread>

using namespace morvane;
using namespace morvane::test;
namespace fs = std::filesystem;

namespace {

using x11::DesktopEntryIndex;

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

std::string entry(const std::string& name, const std::string& exec, const std::string& extra = "") {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + extra +
           "[Desktop Action new]\nName=Other\nExec=other-program\n";
}

TEST(DesktopEntries, ExecLinesGiveTheirProgram) {
    struct Case {
        const char* exec;
        const char* program;
    } cases[] = {
        {"firefox-esr %u", "firefox-esr"},
        {"/opt/google/chrome/google-chrome --incognito %U", "/opt/google/chrome/google-chrome"},
        {"\"/opt/My Browser/browser\" %U", "/opt/My Browser/browser"},
        {"env GDK_BACKEND=x11 MOZ_X=1 brave-browser %U", "brave-browser"},
        {"  spaced   %F", "spaced"},
        {"", ""},
    };
    for (auto& c : cases) EXPECT_EQ(DesktopEntryIndex::execProgram(c.exec), c.program) << c.exec;
}

TEST(DesktopEntries, IdsAndPrecedenceFollowTheFolders) {
    TestWorld world;
    fs::path user = world.home() / "user/applications", system = world.home() / "system/applications";
    write(system / "org.example.Browser.desktop", entry("Browser", "example-browser"));
    write(system / "vendor/tool.desktop", entry("Tool", "tool"));
    write(system / "hidden.desktop", entry("Hidden", "hidden", "Hidden=true\n"));
    write(system / "helper.desktop", entry("Helper", "helper", "NoDisplay=true\n"));
    write(system / "link.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.com\n");
    write(system / "shadowed.desktop", entry("System Copy", "shadowed"));
    write(user / "shadowed.desktop", entry("User Copy", "shadowed"));
    write(user / "org.example.Browser.desktop", entry("Gone", "example-browser", "Hidden=true\n"));

    DesktopEntryIndex index({user, system});
    std::map<std::string, std::string> names;
    for (auto& e : index.entries()) names[e.id] = e.name;
    EXPECT_EQ(names, (std::map<std::string, std::string>{{"helper.desktop", "Helper"},
                                                         {"shadowed.desktop", "User Copy"},
                                                         {"vendor-tool.desktop", "Tool"}}));
    EXPECT_TRUE(index.entry("helper.desktop")->noDisplay);
}

TEST(SandboxedApplications, TheFlatpakIdComesFromTheSandboxInfoOrTheScope) {
    struct Case {
        const char* text;
        std::optional<std::string> id;
    } infos[] = {
        {"[Application]\nname=org.mozilla.firefox\nruntime=runtime/org.freedesktop.Platform/x86_64/23.08\n",
         "org.mozilla.firefox"},
        {"# written by flatpak\n[Instance]\nname=other.Name\n\n[Application]\n  name = com.example.Some_App-2 \r\n",
         "com.example.Some_App-2"},
        {"[Runtime]\nname=org.freedesktop.Platform\n", std::nullopt},  // a bare runtime: no application
        {"name=org.example.Outside\n", std::nullopt},                   // outside the group
        {"[Application]\nname=../../etc/passwd\n", std::nullopt},
        {"[Application]\nname=nodots\n", std::nullopt},
        {"[Application]\nname=org..example\n", std::nullopt},
        {"[Application]\nname=\n", std::nullopt},
        {"", std::nullopt},
    };
    for (auto& c : infos) EXPECT_EQ(x11::flatpakIDFromInfo(c.text), c.id) << c.text;

    Case cgroups[] = {
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-flatpak-org.gnome.Builder-48213.scope\n",
         "org.gnome.Builder"},
        {"12:pids:/user.slice\n1:name=systemd:/user.slice/user-1000.slice/flatpak-com.example.App-9.scope\n0::/\n",
         "com.example.App"},
        {"0::/user.slice/app-flatpak-org.example.With-Dash-12.scope\n", "org.example.With-Dash"},
        {"0::/user.slice/app-flatpak-org.example.App.scope\n", std::nullopt},     // no run number
        {"0::/user.slice/app-flatpak-org.example.App-12x.scope\n", std::nullopt},
        {"0::/user.slice/app-gnome-org.gnome.Terminal-3.scope\n", std::nullopt},  // an unsandboxed launch
        {"0::/user.slice/app-flatpak-org.example.App-12.scope/child\n", std::nullopt},
        {"garbage without slashes", std::nullopt},
    };
    for (auto& c : cgroups) EXPECT_EQ(x11::flatpakIDFromCgroups(c.text), c.id) << c.text;
}

std::vector<std::int32_t> childrenOf(std::int32_t parent) {
    std::vector<std::int32_t> out;
    DIR* d = ::opendir("/proc");
    while (dirent* e = ::readdir(d)) {
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
        // A process may end while it is read; a stream would throw on that read (and leave the folder open).
        const int pid = std::atoi(e->d_name);
        auto facts = x11::readProcessFacts("/proc", pid);
        if (facts && facts->parent == parent) out.push_back(pid);
    }
    ::closedir(d);
    return out;
}

class LinuxWorkspaceTest : public WorldTest {
protected:
    LinuxWorkspaceTest() {
        bin = world.home() / "bin";
        apps = world.home() / "applications";
        fs::create_directories(bin);
        // Processes are matched to entries by their program's name too, so the names are unique to this test
        // process: tests running side by side would otherwise find each other's programs.
        readerName = "morvane-test-reader-" + std::to_string(::getpid());
        browserName = "morvane-test-browser-" + std::to_string(::getpid());
        fs::copy_file("/bin/sleep", bin / readerName);
        fs::copy_file("/bin/sh", bin / browserName);
        write(apps / "org.example.Reader.desktop", entry("Reader", (bin / readerName).string() + " %f"));
        write(apps / "org.example.Browser.desktop", entry("Browser", (bin / browserName).string() + " %U"));
    }
    x11::LinuxWorkspace::Settings settings(const std::string& display = ":9876") {
        x11::LinuxWorkspace::Settings s;
        s.applicationFolders = {apps};
        s.displayName = display;
        return s;
    }
    // Whether a running application is one of this test's programs: browsers running on the machine (other
    // tests' among them) are known by their builds, whatever entries the test gives.
    bool ours(const RunningApplication& app) const {
        auto program = app.executableURL.string();
        return program.starts_with(world.home().string());
    }
    // A copy of the test application under a name of its own, with an entry of the given id (none when empty).
    std::string testApp(const std::string& role, const std::string& id = "") {
        fs::path file = bin / ("morvane-test-" + role + "-" + std::to_string(::getpid()));
        if (!fs::exists(file)) fs::copy_file(MORVANE_DESKTOP_TEST_APP, file);
        if (!id.empty()) write(apps / id, entry(role, file.string() + " %U"));
        return file.string();
    }
    fs::path bin, apps;
    std::string readerName, browserName;
};

TEST_F(LinuxWorkspaceTest, ListsApplicationsByDesktopIdOncePerApplication) {
    Child reader({(bin / readerName).string(), "30"});
    // The browser starts a helper of its own (the same program) and a plain child.
    std::string browser = (bin / browserName).string();
    Child browserApp({browser, "-c", "\"$0\" -c 'sleep 30; true' & sleep 30; true"});
    // Waiting for real processes to start: the browser's two children, and the reader's own program (until
    // its exec, under load, the reader is still a copy of this test).
    auto readerRuns = [&] {
        std::error_code ec;
        return fs::read_symlink("/proc/" + std::to_string(reader.pid()) + "/exe", ec) == bin / readerName;
    };
    for (int i = 0; i < 1000 && (childrenOf(browserApp.pid()).size() < 2 || !readerRuns()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    x11::LinuxWorkspace workspace(settings());
    std::map<std::int32_t, std::string> found;
    for (auto& app : workspace.runningApplications())
        if (app.bundleIdentifier && ours(app)) found[app.processIdentifier] = *app.bundleIdentifier;
    EXPECT_EQ(found, (std::map<std::int32_t, std::string>{{reader.pid(), "org.example.Reader.desktop"},
                                                         {browserApp.pid(), "org.example.Browser.desktop"}}));
    EXPECT_FALSE(workspace.frontmostApplication());  // no X server
}

// Whether a process runs the system's own program is read from the file its process runs, never from its
// name: the system's program is; a copy of it is not, wherever it lies; nor is a copy mounted over the
// system's path in a namespace of the user's own, though the process names that path.
TEST_F(LinuxWorkspaceTest, WhetherAProgramIsTheSystemsIsReadFromTheFileItRuns) {
    const fs::path system = fs::canonical("/bin/sleep");
    auto running = [](pid_t pid, const fs::path& program) {
        std::error_code ec;
        return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == program;
    };
    auto runs = [&](pid_t pid, const fs::path& program) { return waitFor([&] { return running(pid, program); }); };
    // They outlive any wait below; the test ends them.
    Child genuine({system.string(), "3600"});
    Child copy({(bin / readerName).string(), "3600"});
    ASSERT_TRUE(runs(genuine.pid(), system) && runs(copy.pid(), bin / readerName));
    // The copy mounted over the system's program in a mount namespace of its own (a user namespace where the
    // user may mount): the process names the system's path.
    std::optional<Child> mounted;
    if (::access("/usr/bin/unshare", X_OK) == 0) {
        mounted.emplace(std::vector<std::string>{"/usr/bin/unshare", "-rm", "/bin/sh", "-c",
                                                 "mount --bind \"$0\" \"$1\" && exec \"$1\" 3600",
                                                 (bin / readerName).string(), system.string()});
        // unshare and the shell replace themselves with the program: the process keeps its id.
        // Where user namespaces are refused, unshare ends at once.
        if (!waitFor([&] { return mounted->ended() || running(mounted->pid(), system); }) || mounted->ended())
            mounted.reset();
    }

    x11::ProgramIdentities identities(x11::ProgramIdentities::Settings{.applicationFolders = {apps}});
    EXPECT_TRUE(identities.identify(genuine.pid()).systemProgram);
    EXPECT_FALSE(identities.identify(copy.pid()).systemProgram);
    if (!mounted) GTEST_SKIP() << "no user namespace to mount a copy in";
    EXPECT_FALSE(identities.identify(mounted->pid()).systemProgram);
}

TEST_F(LinuxWorkspaceTest, AChosenFileIsAnEntryOrAProgramThatAnEntryStarts) {
    x11::LinuxWorkspace workspace(settings());
    auto id = [&](const fs::path& file) { return workspace.installedApplication(file).value_or(InstalledApplication{}).bundleIdentifier; };
    EXPECT_EQ(id(apps / "org.example.Reader.desktop"), "org.example.Reader.desktop");
    EXPECT_EQ(id(bin / browserName), "org.example.Browser.desktop") << "the program an entry names";
    fs::create_symlink(bin / browserName, world.home() / "link");
    EXPECT_EQ(id(world.home() / "link"), "org.example.Browser.desktop") << "through a link";
    EXPECT_EQ(workspace.installedApplication(bin / readerName)->name, "Reader") << "the program its entry names";
    fs::path elsewhere = world.home() / "elsewhere";  // not beside a program an entry starts
    write(elsewhere / "notes.txt", "text");
    fs::copy_file("/bin/true", elsewhere / "unclaimed");
    for (auto& file : {elsewhere / "unclaimed", elsewhere / "notes.txt", bin, world.home() / "missing.desktop"})
        EXPECT_FALSE(workspace.installedApplication(file)) << file;
}

TEST_F(LinuxWorkspaceTest, ALauncherThatBecomesTheApplicationIsFoundUnderTheSamePid) {
    fs::path launchers = world.home() / "launchers";  // away from the browser's folder, which would claim it
    fs::create_directories(launchers);
    fs::copy_file("/bin/sh", launchers / ("morvane-test-launcher-" + std::to_string(::getpid())));
    std::string reader = (bin / readerName).string();
    fs::path go = world.home() / "go";
    Child launcher({(launchers / ("morvane-test-launcher-" + std::to_string(::getpid()))).string(), "-c",
                      "while [ ! -e '" + go.string() + "' ]; do sleep 0.02; done; exec '" + reader + "' 30"});
    x11::LinuxWorkspace workspace(settings());
    auto pids = [&] {
        std::vector<std::int32_t> out;
        for (auto& app : workspace.runningApplications())
            if (ours(app)) out.push_back(app.processIdentifier);
        return out;
    };
    EXPECT_TRUE(pids().empty());  // still the launcher: no application's program
    std::ofstream(go).flush();
    for (int i = 0; i < 500; ++i) {  // waiting for a real process to exec
        std::error_code ec;
        if (fs::read_symlink("/proc/" + std::to_string(launcher.pid()) + "/exe", ec) == fs::path(reader)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(pids(), std::vector<std::int32_t>{launcher.pid()});
}

// A program that starts itself anew under its process id (Firefox does once a profile is chosen in its
// profile manager) is launched again: whoever judged it as it was judges it afresh.
TEST_F(LinuxWorkspaceTest, AProgramThatStartsItselfAnewIsLaunchedAgain) {
    const std::string browser = (bin / browserName).string();
    const fs::path go = world.home() / "go";
    Child child({browser, "-c", "while [ ! -e '" + go.string() + "' ]; do sleep 0.02; done; exec '" + browser +
                                    "' -c 'sleep 30; :' anew"});
    x11::LinuxWorkspace workspace(settings());
    ASSERT_TRUE(test::waitFor([&] {
        return std::ranges::any_of(workspace.runningApplications(), [&](auto& a) { return a.processIdentifier == child.pid(); });
    }));
    std::vector<std::int32_t> launched;
    auto launches = workspace.didLaunchApplication().subscribe([&](const RunningApplication& app) {
        if (ours(app)) launched.push_back(app.processIdentifier);
    });
    world.advance(2);
    EXPECT_TRUE(launched.empty());  // running as the notices began

    std::ofstream(go).flush();
    ASSERT_TRUE(test::waitFor([&] {
        std::ifstream in("/proc/" + std::to_string(child.pid()) + "/cmdline");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.find("anew") != std::string::npos;
    }));
    for (int i = 0; i < 10 && launched.empty(); ++i) world.advance(1);
    EXPECT_EQ(launched, std::vector<std::int32_t>{child.pid()});
}

TEST_F(LinuxWorkspaceTest, TheFrontmostApplicationOwnsTheActiveWindow) {
    XvfbServer xvfb;
    if (!xvfb.available()) GTEST_SKIP() << "Xvfb is not available";
    // The application shows its window from a helper: its own program started again under it.
    Child app({testApp("viewer", "org.example.Viewer.desktop"), "--helper-window"}, xvfb.display());
    XClient client(xvfb.display());
    std::optional<std::uint32_t> shown;
    ASSERT_TRUE(waitFor([&] {
        for (auto helper : childrenOf(app.pid()))
            if (auto w = client.windowOf(std::uint32_t(helper))) shown = w;
        return shown.has_value();
    })) << "the helper's window did not show";
    client.setCardinals(client.root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {*shown});
    x11::LinuxWorkspace workspace(settings(xvfb.display()));
    auto front = workspace.frontmostApplication();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->processIdentifier, app.pid());
    EXPECT_EQ(front->bundleIdentifier, "org.example.Viewer.desktop");
    EXPECT_EQ(front->localizedName, "viewer");
}

}  // namespace

namespace {

// A program no entry names is an application of its own while it shows a window, whoever started it: the
// child of an application (in its session or in one of its own, as a terminal's shell runs it) is judged on
// its own, and so is a window that names another application's process.
TEST_F(LinuxWorkspaceTest, AProgramWithAWindowButNoEntryIsListedUnderItsOwnPath) {
    XvfbServer xvfb;
    if (!xvfb.available()) GTEST_SKIP() << "Xvfb is not available";
    const std::string tool = testApp("tool"), browser = (bin / browserName).string();
    Child browserApp({browser, "-c", "setsid '" + tool + "' & '" + tool + "' & sleep 30; true"}, xvfb.display());
    Child impostor({testApp("impostor"), "--wm-pid", std::to_string(browserApp.pid())}, xvfb.display());
    std::int32_t own = 0, helper = 0;
    ASSERT_TRUE(waitFor([&] {
        for (auto c : childrenOf(browserApp.pid())) {
            std::error_code ec;
            auto facts = x11::readProcessFacts("/proc", c);
            if (!facts || fs::read_symlink("/proc/" + std::to_string(c) + "/exe", ec) != fs::path(tool)) continue;
            (facts->session == c ? own : helper) = c;
        }
        return own && helper;
    }));

    x11::LinuxWorkspace workspace(settings(xvfb.display()));
    std::map<std::int32_t, std::pair<std::string, ActivationPolicy>> found;
    const std::map<std::int32_t, std::pair<std::string, ActivationPolicy>> expected = {
        {browserApp.pid(), {"org.example.Browser.desktop", ActivationPolicy::accessory}},
        {own, {tool, ActivationPolicy::regular}},
        {helper, {tool, ActivationPolicy::regular}},
        {impostor.pid(), {testApp("impostor"), ActivationPolicy::regular}}};
    EXPECT_TRUE(waitFor([&] {
        found.clear();
        for (auto& app : workspace.runningApplications())
            if (ours(app)) found[app.processIdentifier] = {*app.bundleIdentifier, app.activationPolicy};
        return found == expected;
    })) << "the windows were not all told apart";
    for (auto& app : workspace.runningApplications()) {
        if (app.processIdentifier == own) {
            EXPECT_EQ(app.naming, ProgramNaming::unlisted);
        }
    }
    ::kill(own, SIGKILL);  // in a session of its own, outside the group the browser's end takes down
}

// A program is what it runs however it is loaded: a copy of the dynamic loader in the user's own folder, or a
// runner (valgrind), running an entry's program or a copy of it, is that program once it shows a window (its
// memory holds the program, known by its identity or, for a copy, by its content), never a program of the
// user's own no list names.
TEST_F(LinuxWorkspaceTest, ALoaderOrARunnerIsTheProgramItRuns) {
    const fs::path loader = "/lib64/ld-linux-x86-64.so.2", message = "/usr/bin/xmessage";
    if (!fs::exists(loader)) GTEST_SKIP() << "no " << loader;
    XvfbServer xvfb;
    if (!xvfb.available()) GTEST_SKIP() << "Xvfb is not available";
    // The test's programs and entries stand for the system's; the copies are in the user's folder.
    const std::string viewer = testApp("viewer", "org.example.Viewer.desktop");
    const fs::path user = world.home() / "user";
    fs::create_directories(user);
    fs::copy_file(loader, user / "ld");
    fs::copy_file(viewer, user / "d");
    struct Case {
        const char* way;
        std::vector<std::string> words;
        std::string id;
    };
    std::vector<Case> cases = {
        {"a copied loader running the program", {(user / "ld").string(), viewer}, "org.example.Viewer.desktop"},
        {"a copied loader running a copy", {(user / "ld").string(), (user / "d").string()}, "org.example.Viewer.desktop"},
    };
    // valgrind runs no program built with the sanitizers: it runs a copy of a plain one.
    if (fs::exists(message) && ::access("/usr/bin/valgrind", X_OK) == 0) {
        write(apps / "org.example.Message.desktop", entry("Message", message.string() + " %U"));
        fs::copy_file(message, user / "zz");
        cases.push_back({"valgrind running a copy", {"/usr/bin/valgrind", "--tool=none", "-q", (user / "zz").string(), "hello"},
                         "org.example.Message.desktop"});
    }
    auto s = settings(xvfb.display());
    s.underSystemControl = [user](const fs::path& p) { return !p.lexically_normal().string().starts_with(user.string()); };
    x11::LinuxWorkspace workspace(s);
    for (auto& c : cases) {
        Child run(c.words, xvfb.display());
        std::optional<RunningApplication> found;
        EXPECT_TRUE(waitFor([&] {
            for (auto& app : workspace.runningApplications())
                if (app.processIdentifier == run.pid() && app.activationPolicy == ActivationPolicy::regular) found = app;
            return found && found->bundleIdentifier == c.id;
        })) << c.way << ": " << (found ? found->bundleIdentifier.value_or("no id") : "not listed");
        if (found) {
            EXPECT_EQ(found->naming, ProgramNaming::copy) << c.way;
        }
    }
}

// Every window that shows content counts, whatever it claims to be and whether or not the window manager
// manages it; the window manager's frames make it no application. The display's own window manager and
// compositor are the clients that hold their selections.
TEST_F(LinuxWorkspaceTest, EveryWindowThatShowsContentCountsWhateverItClaims) {
    XvfbServer xvfb;
    if (!xvfb.available()) GTEST_SKIP() << "Xvfb is not available";
    OpenboxWindowManager manager(xvfb.display());
    if (!manager.available()) GTEST_SKIP() << "openbox is not available";
    const std::string d = xvfb.display();
    Child editor({testApp("editor", "editor.desktop")}, d);
    Child floating({testApp("floating", "floating.desktop"), "--override-redirect"}, d);
    Child utility({testApp("utility", "utility.desktop"), "--type", "UTILITY"}, d);
    Child bubble({testApp("bubble", "bubble.desktop"), "--type", "NOTIFICATION"}, d);
    Child tray({testApp("tray", "tray.desktop"), "--no-window"}, d);
    Child compositor({testApp("compositor", "compositor.desktop"), "--hold", "_NET_WM_CM_S0"}, d);
    Child nested({testApp("nested", "nested.desktop")}, d);

    x11::LinuxWorkspace workspace(settings(d));
    const std::map<std::string, std::pair<ActivationPolicy, bool>> expected = {
        {"editor.desktop", {ActivationPolicy::regular, false}},    {"floating.desktop", {ActivationPolicy::regular, false}},
        {"utility.desktop", {ActivationPolicy::regular, false}},   {"bubble.desktop", {ActivationPolicy::regular, false}},
        {"tray.desktop", {ActivationPolicy::accessory, false}},    {"compositor.desktop", {ActivationPolicy::regular, true}},
        {"nested.desktop", {ActivationPolicy::regular, false}}};
    std::map<std::string, std::pair<ActivationPolicy, bool>> found;
    EXPECT_TRUE(waitFor([&] {
        found.clear();
        for (auto& app : workspace.runningApplications())
            if (ours(app)) found[*app.bundleIdentifier] = {app.activationPolicy, app.sessionWindowManager};
        return found == expected;
    })) << "what each window made of its application: " << [&] {
        std::string text;
        for (auto& [name, what] : found)
            text += name + (what.first == ActivationPolicy::regular ? " regular" : " not regular") +
                    (what.second ? " (the display's), " : ", ");
        return text;
    }();
    for (auto& app : workspace.runningApplications())
        EXPECT_NE(app.executableURL.filename(), "openbox") << "its frames are no windows of its own";
}

}  // namespace

namespace {

TEST_F(LinuxWorkspaceTest, NoticesLookAtTheProcessesWhenTheDesktopsWindowsChange) {
    XvfbServer xvfb;
    if (!xvfb.available()) GTEST_SKIP() << "Xvfb is not available";
    fs::path proc = world.home() / "proc";  // a process folder of the test's own: nothing runs in it
    fs::create_directories(proc);
    write(proc / "uptime", "100.00 100.00\n");
    auto s = settings(xvfb.display());
    s.processRoot = proc;
    x11::LinuxWorkspace workspace(s);
    auto launches = workspace.didLaunchApplication().subscribe([](const RunningApplication&) {});
    const int atStart = workspace.processScans();
    EXPECT_EQ(atStart, 1);  // the listing the watching starts from

    // A quiet desktop: checked every second, looked at only every quiet interval.
    world.advance(s.quietRescanInterval - 1);
    EXPECT_EQ(workspace.processScans(), atStart);
    world.advance(1);
    EXPECT_EQ(workspace.processScans(), atStart + 1);

    // A window comes: the next check looks (the server's word reaches the workspace's connection by
    // itself, so each check waits for it).
    XClient client(xvfb.display());
    client.map(client.window(0, 0, 300, 200));
    double waited = 0;
    for (; waited < 60 && workspace.processScans() == atStart + 1; waited += 1.0 / 8) {
        world.advance(1.0 / 8);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(workspace.processScans(), atStart + 2);
    EXPECT_LT(waited, s.quietRescanInterval - 1) << "looked at for the window, not for the time";

    // The front application among a listing just made needs no further look.
    auto running = workspace.runningApplications();
    workspace.frontmostApplicationAmong(running);
    EXPECT_EQ(workspace.processScans(), atStart + 3);
    workspace.frontmostApplication();
    EXPECT_EQ(workspace.processScans(), atStart + 4);
}

}  // namespace

namespace {

// A window of one client inside another's is its own client's, however it came there: made inside it (as
// `xterm -into` does) or moved in by a tool (`xdotool windowreparent`); and it is heard of as soon as a
// window at the top. A status icon docked in the system tray (XEmbed's, icon-sized) is no window of its
// application; any other window is, wherever it is docked.
TEST_F(LinuxWorkspaceTest, AWindowInsideAnotherClientsWindowIsItsOwn) {
    XvfbServer xvfb;
    if (!xvfb.available()) GTEST_SKIP() << "Xvfb is not available";
    const std::string d = xvfb.display();
    XClient client(d);
    Child editor({testApp("editor", "editor.desktop")}, d);
    Child game({testApp("game", "game.desktop")}, d);
    std::optional<xcb_window_t> editorWindow, gameWindow;
    ASSERT_TRUE(waitFor([&] { return (editorWindow = client.windowOf(editor.pid())) && (gameWindow = client.windowOf(game.pid())); }));
    // The tray: a window of the test's own that holds the tray's selection.
    const xcb_window_t tray = client.window(0, 0, 600, 400);
    client.map(tray);
    xcb_set_selection_owner(client.raw(), tray, client.conn().atom("_NET_SYSTEM_TRAY_S0"), XCB_CURRENT_TIME);
    client.sync();
    auto id = [](xcb_window_t w) { return std::to_string(w); };
    Child embedded({testApp("embedded", "embedded.desktop"), "--into", id(*editorWindow)}, d);
    Child icon({testApp("icon", "icon.desktop"), "--into", id(tray), "--size", "24x24", "--xembed"}, d);
    Child small({testApp("small", "small.desktop"), "--into", id(tray), "--size", "60x40"}, d);  // no status icon
    Child docked({testApp("docked", "docked.desktop"), "--into", id(tray), "--size", "400x300"}, d);
    client.reparent(*gameWindow, *editorWindow, 20, 20);

    x11::LinuxWorkspace workspace(settings(d));
    const std::map<std::string, ActivationPolicy> expected = {
        {"editor.desktop", ActivationPolicy::regular},  {"game.desktop", ActivationPolicy::regular},
        {"embedded.desktop", ActivationPolicy::regular}, {"icon.desktop", ActivationPolicy::accessory},
        {"docked.desktop", ActivationPolicy::regular}, {"small.desktop", ActivationPolicy::regular}};
    std::map<std::string, ActivationPolicy> found;
    EXPECT_TRUE(waitFor([&] {
        found.clear();
        for (auto& app : workspace.runningApplications())
            if (ours(app)) found[*app.bundleIdentifier] = app.activationPolicy;
        return found == expected;
    })) << "what each window made of its application: " << [&] {
        std::string text;
        for (auto& [name, policy] : found) text += name + (policy == ActivationPolicy::regular ? " regular, " : " not regular, ");
        return text;
    }();

    // Heard of at once: a window made inside a window of another client while the workspace watches.
    std::vector<std::string> launched;
    auto launches = workspace.didLaunchApplication().subscribe(
        [&](const RunningApplication& app) { launched.push_back(app.bundleIdentifier.value_or("")); });
    Child late({testApp("late", "late.desktop"), "--into", id(*gameWindow)}, d);
    ASSERT_TRUE(waitFor([&] {  // its window shows (the time it takes to start is no look's)
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(client.raw(), xcb_query_tree(client.raw(), *gameWindow), nullptr), &std::free);
        return tree && xcb_query_tree_children_length(tree.get()) > 0;
    }));
    double waited = 0;
    for (; waited < 60 && launched.empty(); waited += 1.0 / 8) {
        world.advance(1.0 / 8);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(launched, std::vector<std::string>{"late.desktop"});
    EXPECT_LT(waited, settings().quietRescanInterval - 1) << "looked at for the window, not for the time";

    // Below a tree deeper than the walk goes a window may be anyone's: an application is then regular as its
    // entries say, as without an X server.
    xcb_window_t deepest = client.root();
    for (int depth = 0; depth < 1100; ++depth) {
        deepest = client.window(0, 0, 300, 200, 0, false, deepest);
        xcb_map_window(client.raw(), deepest);
    }
    client.sync();
    Child deep({testApp("deep", "deep.desktop"), "--into", id(deepest)}, d);
    EXPECT_TRUE(waitFor([&] {
        for (auto& app : workspace.runningApplications())
            if (ours(app) && app.bundleIdentifier == "deep.desktop") return app.activationPolicy == ActivationPolicy::regular;
        return false;
    })) << "a window out of the walk's reach";
}

}  // namespace
