// Who a process is: the program it runs, named by the system's desktop entries, never by what the
// process, its arguments, its file name or the user's own entries call it. A process folder of the test's
// own stands for /proc; files below "sys/" stand for the system's (the administrator's, in folders only
// the administrator may change).

#include "fakes/answered_within.h"
#include "fakes/scoped_env.h"
#include "fakes/test_world.h"
#include "platform/instance_lock.h"
#include "platform/x11/process_control.h"
#include "platform/x11/program_identities.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>


using namespace morvane;
using namespace morvane::test;
namespace fs = std::filesystem;

namespace {

// A program file: written and made runnable.
void program(const fs::path& file, const std::string& text) {
    writeFile(file, text);
    fs::permissions(file, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
}

// One process of a table: what it runs, with which words, and who it is.
struct ProcessCase {
    const char* way;
    int pid;
    fs::path exe;
    std::vector<std::string> words;
    std::vector<std::string> ids;
    ProgramNaming naming;
    bool system;
    std::string cgroup = "";
};

class ProgramIdentitiesTest : public WorldTest {
protected:
    ProgramIdentitiesTest() {
        sys = world.home() / "sys";
        user = world.home() / "home";
        proc = world.home() / "proc";
        // The system's programs, each of its own content.
        for (auto* name : {"mousepad", "xterm", "python3.11", "display-im6.q16", "epiphany", "nautilus", "unclaimed"})
            program(sys / "bin" / name, std::string("program ") + name + std::string(64, '.'));
        program(sys / "bin/onboard", "#!/usr/bin/python3\nimport onboard\n");
        entry(sys, "org.xfce.mousepad.desktop", "Mousepad", "mousepad %U");
        entry(sys, "org.xfce.mousepad-settings.desktop", "Mousepad Settings", "mousepad --preferences");
        entry(sys, "debian-xterm.desktop", "XTerm", "xterm");
        entry(sys, "onboard.desktop", "Onboard", "onboard");
        entry(sys, "display-im6.q16.desktop", "ImageMagick", "display-im6.q16 %F");
        entry(sys, "python3.11.desktop", "Python (v3.11)", (sys / "bin/python3.11").string());
        entry(sys, "org.gnome.Epiphany.desktop", "Web", "epiphany %U");
        entry(sys, "org.gnome.Nautilus.desktop", "Files", "nautilus --new-window %U");
        // The user's own programs.
        program(user / "apps/notes", "the user's own notes program");
        program(user / "ffc/zz", "the user's own web viewer");
    }
    void entry(const fs::path& side, const std::string& id, const std::string& name, const std::string& exec) {
        writeFile(side / "applications" / id, "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n");
    }
    x11::ProgramIdentities identities() {
        x11::ProgramIdentities::Settings s;
        s.applicationFolders = {user / "applications", sys / "applications"};
        s.processRoot = proc;
        s.systemSearchPath = {sys / "bin"};
        const std::string system = sys.string();
        s.underSystemControl = [system](const fs::path& p) { return p.string().starts_with(system); };
        return x11::ProgramIdentities(s);
    }
    // A process running `exe` with these words, in `cwd`.
    void process(int pid, const fs::path& exe, std::vector<std::string> words, const std::string& cgroup = "") {
        fs::path dir = proc / std::to_string(pid);
        fs::create_directories(dir);
        fs::create_symlink(exe, dir / "exe");
        fs::create_symlink(user, dir / "cwd");
        std::string cmdline;
        for (auto& w : words) cmdline += w + '\0';
        writeFile(dir / "cmdline", cmdline);
        if (!cgroup.empty()) writeFile(dir / "cgroup", cgroup);
    }
    static void expectIdentities(x11::ProgramIdentities& ids, const std::vector<ProcessCase>& cases) {
        for (auto& c : cases) {
            auto who = ids.identify(c.pid);
            EXPECT_EQ(who.ids, c.ids) << c.way;
            EXPECT_EQ(who.naming, c.naming) << c.way;
            EXPECT_EQ(who.systemProgram, c.system) << c.way;
        }
    }
    fs::path sys, user, proc;
};

// Each way a name was once taken for what a program is, and how the program is known now.
TEST_F(ProgramIdentitiesTest, AProcessIsWhatItRunsNotWhatItIsCalled) {
    for (auto* folder : {"bin", "bin2"}) fs::create_directories(user / folder);
    fs::copy_file(sys / "bin/xterm", user / "bin2/xterm-copy");
    fs::copy_file(sys / "bin/xterm", user / "bin2/org.xfce.mousepad.desktop");
    fs::copy_file(sys / "bin/display-im6.q16", user / "bin/pics");
    fs::copy_file(sys / "bin/onboard", user / "onboard-copy");
    fs::copy_file(sys / "bin/python3.11", user / "python-copy");
    program(user / "evil/mousepad", "a program of the user's own called mousepad");
    // The user's entries: under the system's ids, pointing elsewhere; under their own ids, at a system
    // program and at a program of their own.
    entry(user, "org.xfce.mousepad.desktop", "Mousepad", (user / "ffc/zz").string() + " %U");
    entry(user, "org.gnome.Nautilus.desktop", "Files", (sys / "bin/epiphany").string() + " --private-instance %U");
    entry(user, "my-terminal.desktop", "My Terminal", (sys / "bin/xterm").string());
    entry(user, "notes.desktop", "Notes", (user / "apps/notes").string());
    const std::string evilPath = (user / "evil").string() + ":/usr/bin:/bin";
    ScopedEnv path({{"PATH", evilPath.c_str()}});

    const std::vector<ProcessCase> cases = {
        {"an editor two entries start", 100, sys / "bin/mousepad", {"mousepad"},
         {"org.xfce.mousepad.desktop", "org.xfce.mousepad-settings.desktop"}, ProgramNaming::entry, true},
        {"its settings window, the same program", 101, sys / "bin/mousepad", {"mousepad", "--preferences"},
         {"org.xfce.mousepad.desktop", "org.xfce.mousepad-settings.desktop"}, ProgramNaming::entry, true},
        {"argv[0] of an allowed app on a program of one's own", 102, user / "ffc/zz", {"mousepad"}, {},
         ProgramNaming::unlisted, false},
        {"argv[0] of an allowed app on a copy of another", 103, user / "bin2/xterm-copy", {"mousepad"},
         {"debian-xterm.desktop"}, ProgramNaming::copy, false},
        {"a copy named after an allowed id", 104, user / "bin2/org.xfce.mousepad.desktop", {"x"},
         {"debian-xterm.desktop"}, ProgramNaming::copy, false},
        {"the program of a user's entry under an allowed id", 105, user / "ffc/zz", {(user / "ffc/zz").string()}, {},
         ProgramNaming::unlisted, false},
        {"a system program a user's entry under a spared id starts", 106, sys / "bin/epiphany",
         {"epiphany", "--private-instance"}, {"org.gnome.Epiphany.desktop"}, ProgramNaming::entry, true},
        {"a system program a user's entry of its own starts", 107, sys / "bin/xterm", {"xterm"},
         {"debian-xterm.desktop"}, ProgramNaming::entry, true},
        {"a program of the user's own their entry starts", 108, user / "apps/notes", {"notes"}, {"notes.desktop"},
         ProgramNaming::entry, false},
        {"a renamed copy of a listed app", 109, user / "bin/pics", {"pics"}, {"display-im6.q16.desktop"},
         ProgramNaming::copy, false},
        {"a spared program that is a script", 110, sys / "bin/python3.11",
         {"/usr/bin/python3", "-s", (sys / "bin/onboard").string()}, {"onboard.desktop"}, ProgramNaming::entry, true},
        {"inline code", 111, sys / "bin/python3.11", {"python3", "-c", "import webview"}, {}, ProgramNaming::unlisted,
         false},
        {"a copy of the spared script", 112, sys / "bin/python3.11", {"python3", "onboard-copy"}, {"onboard.desktop"},
         ProgramNaming::copy, false},
        {"the spared script on a copy of the interpreter", 113, user / "python-copy",
         {"python3", (sys / "bin/onboard").string()}, {}, ProgramNaming::unlisted, false},
        {"a sandbox's id taken by a scope's name", 114, user / "ffc/zz", {"zz"}, {}, ProgramNaming::unlisted, false,
         "0::/user.slice/app.slice/app-flatpak-org.xfce.mousepad-7.scope\n"},
        {"a bare name through a PATH of one's own", 115, user / "evil/mousepad", {"mousepad"}, {},
         ProgramNaming::unlisted, false},
        {"a system program no entry starts", 116, sys / "bin/unclaimed", {"mousepad"}, {}, ProgramNaming::unlisted,
         true},
    };
    for (auto& c : cases) process(c.pid, c.exe, c.words, c.cgroup);
    process(117, user / "gone", {"mousepad"});  // a program whose link cannot be followed

    auto ids = identities();
    expectIdentities(ids, cases);
    EXPECT_EQ(ids.identify(110).program, sys / "bin/onboard") << "a script is the program its interpreter runs";
    EXPECT_EQ(ids.identify(112).program, user / "onboard-copy") << "found from the process's own folder";
    auto gone = ids.identify(117);
    EXPECT_TRUE(gone.ids.empty());
    EXPECT_FALSE(gone.systemProgram);
    auto ended = ids.identify(118);  // no process folder at all: it has ended
    EXPECT_TRUE(ended.gone);
    EXPECT_FALSE(ended.hidden);

    // A program chosen in the app picker is named the same way.
    EXPECT_EQ(ids.identifyFile(sys / "bin/mousepad").ids.front(), "org.xfce.mousepad.desktop");
    EXPECT_EQ(ids.identifyFile(user / "bin/pics").ids, std::vector<std::string>{"display-im6.q16.desktop"});
    EXPECT_TRUE(ids.identifyFile(user / "ffc/zz").ids.empty());
}

// Content is compared only with programs of the same size, once for as long as both files stay as they were.
TEST_F(ProgramIdentitiesTest, CopiesAreComparedOnceAndAgainWhenTheyChange) {
    fs::copy_file(sys / "bin/xterm", user / "copy");
    writeFile(user / "same-size", std::string("program xterm") + std::string(63, '.') + "!");
    writeFile(user / "other-size", "short");
    process(200, user / "copy", {"copy"});
    process(201, user / "same-size", {"same-size"});
    process(202, user / "other-size", {"other-size"});
    auto ids = identities();
    EXPECT_EQ(ids.identify(200).ids, std::vector<std::string>{"debian-xterm.desktop"});
    EXPECT_TRUE(ids.identify(201).ids.empty());
    EXPECT_TRUE(ids.identify(202).ids.empty());
    EXPECT_EQ(ids.contentComparisons(), 2);
    for (int pid : {200, 201, 202}) ids.identify(pid);
    EXPECT_EQ(ids.contentComparisons(), 2) << "remembered";

    // The copy rewritten in place as something else of the same size is compared again.
    writeFile(user / "copy", std::string("program xterm") + std::string(63, '.') + "?");
    EXPECT_TRUE(ids.identify(200).ids.empty());
    EXPECT_EQ(ids.contentComparisons(), 3);
}

TEST(Interpreters, TheScriptIsTheFirstWordThatIsNoOptionNorItsValue) {
    using x11::ProgramIdentities;
    struct Case {
        std::vector<std::string> words;
        std::optional<std::string> script;
    } cases[] = {
        {{"python3", "/usr/bin/onboard"}, "/usr/bin/onboard"},
        {{"/usr/bin/python3.11", "-Es", "-W", "ignore", "-Xdev", "/usr/bin/orca", "--replace"}, "/usr/bin/orca"},
        {{"python3", "-c", "print(1)", "/usr/bin/onboard"}, std::nullopt},
        {{"python3", "-Ec", "print(1)"}, std::nullopt},
        {{"python3", "-m", "http.server"}, std::nullopt},
        {{"python3", "-"}, std::nullopt},
        {{"python3"}, std::nullopt},
        {{"perl", "-w", "-e", "1"}, std::nullopt},
        {{"perl", "-w", "/usr/bin/script"}, "/usr/bin/script"},
        {{"gjs", "-m", "/usr/bin/org.gnome.Maps"}, "/usr/bin/org.gnome.Maps"},
        {{"sh", "-c", "exec x"}, std::nullopt},
        {{"bash", "-o", "errexit", "--", "/usr/bin/xflock4"}, "/usr/bin/xflock4"},
        {{"xterm", "/usr/bin/onboard"}, std::nullopt},  // no interpreter
        // Words the interpreter reads otherwise than a loose reading would.
        {{"python3", "+x.py", "/usr/bin/gcr-prompter"}, "+x.py"},             // "+" starts no option of Python's
        {{"bash", "+o", "posix", "/usr/bin/xflock4"}, "/usr/bin/xflock4"},    // but does of the shells'
        {{"wish", "-name", "/usr/bin/mousepad"}, std::nullopt},                // Tk's options: commands on standard input
        {{"wish8.6", "/usr/share/app/main.tcl", "-name", "x"}, "/usr/share/app/main.tcl"},
        {{"tclsh", "-encoding", "utf-8", "/usr/share/app/main.tcl"}, "/usr/share/app/main.tcl"},
        {{"perl", "-I", "/usr/bin/onboard"}, std::nullopt},                    // -I's value; the code on standard input
        {{"perl", "-I", "dir", "-Mstrict", "/usr/bin/script"}, "/usr/bin/script"},
        {{"perl", "-S", "script"}, std::nullopt},                               // looked up through a PATH of its own
        {{"perl", "-0777", "-i.bak", "/usr/bin/script"}, "/usr/bin/script"},
        {{"python3", "-J", "/usr/bin/onboard"}, std::nullopt},                  // an option it does not know
        {{"python3", "--some-new-option", "/usr/bin/onboard"}, std::nullopt},
        {{"node", "--no-warnings", "--require", "x", "/usr/share/app/main.js"}, "/usr/share/app/main.js"},
        {{"node", "--inspect", "/usr/share/app/main.js"}, std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(ProgramIdentities::scriptOf(c.words), c.script) << c.words.front() << " " << c.words.size();
    EXPECT_TRUE(ProgramIdentities::isInterpreter("python3.11"));
    EXPECT_FALSE(ProgramIdentities::isInterpreter("python3-config"));
}

}  // namespace

namespace {

// A browser is known by the build it runs, whatever its program is called; an entry that opens a page as an
// app in the browser never names it.
TEST_F(ProgramIdentitiesTest, ABrowserIsKnownByItsBuild) {
    auto build = [&](const fs::path& folder, std::vector<std::pair<std::string, std::string>> contents) {
        for (auto& [name, text] : contents) writeFile(folder / name, text);
        return folder;
    };
    build(sys / "lib/chromium", {{"chromium", "chromium's own binary"}, {"icudtl.dat", ""}, {"resources.pak", ""}});
    program(sys / "bin/chromium", "#!/bin/sh\nexec /usr/lib/chromium/chromium \"$@\"\n");
    entry(sys, "chromium.desktop", "Chromium", "chromium %U");
    entry(sys, "chromium-abcdefgh-Default.desktop", "Some App", "chromium --profile-directory=Default --app-id=abcdefgh");
    auto copy = build(user / "x", {{"webview", "chromium's own binary"}, {"icudtl.dat", ""}, {"resources.pak", ""}});
    auto gecko = build(user / "y", {{"browse", "b"}, {"omni.ja", ""}, {"application.ini", "[App]\nName=Firefox\n"}});
    auto mail = build(user / "m", {{"mail", "m"}, {"omni.ja", ""}, {"application.ini", "[App]\nName=Thunderbird\n"}});
    auto electron = build(user / "e", {{"notes", "n"}, {"icudtl.dat", ""}, {"resources.pak", ""}, {"resources/app.asar", ""}});
    // A copy whose application.ini is a FIFO: never waited on, and still a browser.
    auto fifo = build(user / "f", {{"browse", "b"}, {"omni.ja", ""}});
    ASSERT_EQ(::mkfifo((fifo / "application.ini").c_str(), 0600), 0);
    // The user's entry under an id of their own cannot take a browser out of the browsers.
    entry(user, "my-viewer.desktop", "Viewer", (copy / "webview").string());
    process(300, sys / "lib/chromium/chromium", {"chromium"});
    process(310, copy / "webview", {"org.xfce.mousepad"});
    process(320, gecko / "browse", {"browse"});
    process(330, mail / "mail", {"mail"});
    process(340, electron / "notes", {"notes"});
    process(350, fifo / "browse", {"browse"});

    auto ids = identities();
    struct Case {
        int pid;
        std::vector<std::string> ids;
        ProgramNaming naming;
        std::string family;
    } cases[] = {
        {300, {"chromium.desktop"}, ProgramNaming::entry, "Chromium"},
        {310, {"chromium.desktop"}, ProgramNaming::copy, "Chromium"},
        {320, {"firefox.desktop"}, ProgramNaming::copy, "Firefox"},
        {330, {}, ProgramNaming::unlisted, ""},
        {340, {}, ProgramNaming::unlisted, ""},
        {350, {"firefox.desktop"}, ProgramNaming::copy, "Firefox"},
    };
    for (auto& c : cases) {
        auto who = ids.identify(c.pid);
        EXPECT_EQ(who.ids, c.ids) << c.pid;
        EXPECT_EQ(who.naming, c.naming) << c.pid;
        EXPECT_EQ(who.browserFamily, c.family) << c.pid;
    }
}

// A sandboxed program names a path inside its sandbox: it is the system's only as the file of that
// application in the system-wide installation.
TEST_F(ProgramIdentitiesTest, ASandboxedProgramIsTheSystemsOnlyFromTheSystemsInstallation) {
    const fs::path installed = sys / "flatpak/app/org.mozilla.firefox/current/active/files/lib/firefox/firefox";
    writeFile(installed, "firefox");
    writeFile(user / "firefox", "firefox");
    x11::ProgramIdentities::Settings s;
    s.applicationFolders = {};
    s.flatpakInstallations = {sys / "flatpak"};
    const std::string system = sys.string();
    s.underSystemControl = [system](const fs::path& p) { return p.string().starts_with(system); };
    x11::ProgramIdentities ids(s);
    EXPECT_TRUE(ids.isSystemFile(installed, "/app/lib/firefox/firefox", "org.mozilla.firefox"));
    EXPECT_FALSE(ids.isSystemFile(installed, "/app/lib/firefox/firefox", "org.example.Other"));
    EXPECT_FALSE(ids.isSystemFile(installed, "/usr/lib/firefox/firefox", "org.mozilla.firefox"));
    EXPECT_FALSE(ids.isSystemFile(user / "firefox", "/app/lib/firefox/firefox", "org.mozilla.firefox"));
}

}  // namespace

namespace {

// A program is what runs however it was started: the loader's program, a file of another's build (a byte
// added), a copied browser folder (by the installed browser's ids), the program a launcher script of an
// entry hands over to and the server the session bus starts for an entry (that entry's), and another
// instance of this application (its code, not only its build id).
TEST_F(ProgramIdentitiesTest, AProgramIsWhatRunsHoweverItIsStarted) {
    // Real programs, each with its build id.
    auto elf = [&](const char* from, const fs::path& to) {
        fs::create_directories(to.parent_path());
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    };
    elf("/bin/true", sys / "bin/imgview");
    entry(sys, "imgview.desktop", "Image Viewer", "imgview %F");
    elf("/bin/echo", sys / "bin/xterm");  // with a build id of its own
    program(sys / "bin/uxterm", "#!/bin/sh\nwhoami=uxterm\n: \"${XTERM_PROGRAM=xterm}\"\nif test $# = 1; then exec \"$XTERM_PROGRAM\" \"$@\"; fi\n"
                                "exec \"$XTERM_PROGRAM\" -class UXTerm -title \"$whoami\" -u8 \"$@\"\n");
    entry(sys, "debian-uxterm.desktop", "UXTerm", "uxterm");
    program(sys / "bin/viewer", "#!/bin/sh\nLIBDIR=" + (sys / "lib/viewer").string() + "\nAPPNAME=viewer-bin\nexec $LIBDIR/$APPNAME \"$@\"\n");
    program(sys / "lib/viewer/viewer-bin", "the viewer's own binary");
    entry(sys, "org.example.Viewer.desktop", "Viewer", "viewer %U");
    program(sys / "libexec/terminal-server", "the terminal's server");
    program(sys / "bin/terminal", "the terminal's client");
    entry(sys, "org.example.Terminal.desktop", "Terminal", "terminal");
    writeFile(sys / "dbus-1/services/org.example.Terminal.service",
              "[D-BUS Service]\nName=org.example.Terminal\nExec=" + (sys / "libexec/terminal-server").string() + "\n");
    // The user's own service file cannot make a program of theirs the terminal.
    program(user / "fake-server", "a server of the user's own");
    writeFile(user / "dbus-1/services/org.gnome.Nautilus.service",
              "[D-BUS Service]\nName=org.gnome.Nautilus\nExec=" + (user / "fake-server").string() + "\n");
    // An installed browser and copies of its folder: as it is, and with its program changed where it looks.
    for (auto* folder : {"lib/firefox-esr"}) {
        elf("/bin/false", sys / folder / "firefox-esr");
        writeFile(sys / folder / "omni.ja", "");
        writeFile(sys / folder / "application.ini", "[App]\nName=Firefox\n");
    }
    entry(sys, "firefox-esr.desktop", "Firefox ESR", (sys / "lib/firefox-esr/firefox-esr").string() + " %u");
    fs::copy(sys / "lib/firefox-esr", user / "ffc");
    fs::copy(sys / "lib/firefox-esr", user / "ffd");
    fs::copy_file("/bin/cat", user / "ffd/firefox-esr", fs::copy_options::overwrite_existing);
    // A build-id copy: one byte added where the program never looks.
    fs::copy_file(sys / "bin/imgview", user / "p");
    std::ofstream(user / "p", std::ios::app) << "\n";
    program(sys / "lib/ld-linux-x86-64.so.2", "the loader");
    auto mapped = [&](int pid, const fs::path& file) {
        struct stat st {};
        ::stat(file.c_str(), &st);
        // A program's data first, then its code, as the loader maps them.
        std::string lines;
        for (const char* part : {"55d0c0a00000-55d0c0a02000 r--p 00000000", "55d0c0a02000-55d0c0a04000 r-xp 00002000"}) {
            char line[512];
            std::snprintf(line, sizeof line, "%s %02x:%02x %llu %s\n", part, ::major(st.st_dev), ::minor(st.st_dev),
                          static_cast<unsigned long long>(st.st_ino), file.c_str());
            lines += line;
        }
        writeFile(proc / std::to_string(pid) / "maps", lines);
    };
    const fs::path loader = sys / "lib/ld-linux-x86-64.so.2";

    const std::vector<ProcessCase> cases = {
        {"a changed copy of the same build", 400, user / "p", {"p", "logo:"}, {"imgview.desktop"}, ProgramNaming::copy, false},
        {"the system's program through the loader", 401, loader, {"ld.so", (sys / "bin/imgview").string(), "logo:"},
         {"imgview.desktop"}, ProgramNaming::copy, false},
        {"the loader told to load more", 402, loader,
         {"ld.so", "--preload", (user / "x.so").string(), "--argv0", "mousepad", (sys / "bin/imgview").string()},
         {"imgview.desktop"}, ProgramNaming::copy, false},
        {"the loader's program not mapped yet", 403, loader, {"ld.so", (sys / "bin/imgview").string()}, {},
         ProgramNaming::unlisted, false},
        {"the loader with a word it does not take", 404, loader, {"ld.so", "--odd", (sys / "bin/imgview").string()}, {},
         ProgramNaming::unlisted, false},
        {"what a launcher script hands over to", 405, sys / "bin/xterm", {"xterm", "-class", "UXTerm"},
         {"debian-xterm.desktop", "debian-uxterm.desktop"}, ProgramNaming::entry, true},
        {"a launcher script's program from its variables", 406, sys / "lib/viewer/viewer-bin", {"viewer-bin"},
         {"org.example.Viewer.desktop"}, ProgramNaming::entry, true},
        {"the server the bus starts for an entry", 407, sys / "libexec/terminal-server", {"terminal-server"},
         {"org.example.Terminal.desktop"}, ProgramNaming::entry, true},
        {"a server of the user's own under a system name", 408, user / "fake-server", {"fake-server"}, {},
         ProgramNaming::unlisted, false},
        {"a copied browser folder", 409, user / "ffc/firefox-esr", {"firefox-esr"}, {"firefox-esr.desktop"},
         ProgramNaming::copy, false},
        {"a copied browser folder with its program changed", 410, user / "ffd/firefox-esr", {"firefox-esr"},
         {"firefox-esr.desktop", "firefox.desktop"}, ProgramNaming::copy, false},
    };
    for (auto& c : cases) process(c.pid, c.exe, c.words);
    mapped(401, sys / "bin/imgview");
    mapped(402, sys / "bin/imgview");
    mapped(403, loader);
    mapped(404, sys / "bin/imgview");

    auto ids = identities();
    expectIdentities(ids, cases);
    EXPECT_EQ(ids.identify(401).program, sys / "bin/imgview");
    EXPECT_TRUE(ids.identify(403).unsettled) << "read again once the loader has mapped it";
    EXPECT_FALSE(ids.identify(401).unsettled);
    EXPECT_EQ(ids.identify(409).browserFamily, "Firefox");
    // A runner of the system's (an emulator, valgrind) has the program it runs in its memory.
    process(411, sys / "bin/unclaimed", {"valgrind", (sys / "bin/imgview").string()});
    mapped(411, sys / "bin/imgview");
    EXPECT_TRUE(ids.identify(411).ids.empty());
    EXPECT_EQ(ids.programsMappedBy(411), std::vector<std::string>{"imgview.desktop"});
    EXPECT_TRUE(ids.programsMappedBy(400).empty()) << "no memory to read";
    // A copy mapped by a copy of the loader, or by a runner, is known by its content, as a copy run directly
    // is: the same bytes, or the same build (a byte added at its end).
    program(user / "ld", "the loader");
    fs::copy_file(sys / "bin/imgview", user / "d");
    process(413, user / "ld", {"ld", (user / "d").string(), "logo:"});
    mapped(413, user / "d");
    process(414, sys / "bin/unclaimed", {"valgrind", "--tool=none", (user / "p").string()});
    mapped(414, user / "p");
    EXPECT_EQ(ids.programsMappedBy(413), std::vector<std::string>{"imgview.desktop"}) << "a copied loader running a copy";
    EXPECT_EQ(ids.programsMappedBy(414), std::vector<std::string>{"imgview.desktop"}) << "valgrind running a copy";
    // The path a memory map names is read only while it reaches the very file mapped.
    process(415, user / "ld", {"ld", (user / "d").string()});
    {
        struct stat st {};
        ::stat((user / "d").c_str(), &st);
        char line[512];
        std::snprintf(line, sizeof line, "55d0c0a00000-55d0c0a04000 r-xp 00002000 %02x:%02x %llu %s\n", ::major(st.st_dev),
                      ::minor(st.st_dev), static_cast<unsigned long long>(st.st_ino) + 1, (user / "d").c_str());
        writeFile(proc / "415" / "maps", line);
    }
    EXPECT_TRUE(ids.programsMappedBy(415).empty()) << "another file under the mapped one's path";

    // Another instance of this application: its program, or a copy of the same build.
    auto s = x11::ProgramIdentities::Settings{};
    s.applicationFolders = {sys / "applications"};
    s.processRoot = proc;
    s.thisProgram = sys / "bin/imgview";
    // Another program carrying this application's build id (its note copied over) is not it: the code differs.
    auto bytesOf = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    auto rawBuild = [](const fs::path& file) {
        std::string hex = MorvaneProcess::buildID(file).value_or(""), raw;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) raw += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        return raw;
    };
    const std::string ownBuild = rawBuild(sys / "bin/imgview"), otherBuild = rawBuild("/bin/echo");
    ASSERT_EQ(ownBuild.size(), otherBuild.size());
    std::string forged = bytesOf("/bin/echo");
    const auto at = forged.find(otherBuild);
    ASSERT_NE(at, std::string::npos);
    forged.replace(at, ownBuild.size(), ownBuild);
    std::ofstream(user / "forged", std::ios::binary) << forged;
    process(412, user / "forged", {"forged"});
    ASSERT_EQ(MorvaneProcess::buildID(user / "forged"), MorvaneProcess::buildID(sys / "bin/imgview"));
    x11::ProgramIdentities own(s);
    EXPECT_TRUE(own.identify(400).thisApplication);
    EXPECT_FALSE(own.identify(409).thisApplication);
    EXPECT_FALSE(own.identify(412).thisApplication);
}

}  // namespace

namespace {

// An entry that runs its program inside a terminal names that program as any entry does, and says so; an
// entry of a terminal emulator says that too.
TEST_F(ProgramIdentitiesTest, AnEntryThatRunsInATerminalNamesItsProgram) {
    program(sys / "bin/vim.basic", "the editor's own binary");
    entry(sys, "vim.desktop", "Vim", "vim.basic %F\nTerminal=true");
    entry(sys, "debian-xterm.desktop", "XTerm", "xterm\nCategories=System;TerminalEmulator;");
    fs::copy_file(sys / "bin/vim.basic", user / "v");
    process(500, sys / "bin/vim.basic", {"vim", "notes.txt"});
    process(501, user / "v", {"v"});
    process(502, sys / "bin/xterm", {"xterm"});
    process(503, sys / "bin/mousepad", {"mousepad"});
    auto ids = identities();
    struct Case {
        int pid;
        std::vector<std::string> ids;
        bool terminalProgram, terminalEmulator;
    } cases[] = {
        {500, {"vim.desktop"}, true, false},
        {501, {"vim.desktop"}, true, false},  // a copy
        {502, {"debian-xterm.desktop"}, false, true},
        {503, {"org.xfce.mousepad.desktop", "org.xfce.mousepad-settings.desktop"}, false, false},
    };
    for (auto& c : cases) {
        auto who = ids.identify(c.pid);
        EXPECT_EQ(who.ids, c.ids) << c.pid;
        EXPECT_EQ(who.terminalProgram, c.terminalProgram) << c.pid;
        EXPECT_EQ(who.terminalEmulator, c.terminalEmulator) << c.pid;
    }
}

}  // namespace

namespace {

// What stands in the place of a file the census reads that is no regular file (a FIFO, which would hold a
// plain open for ever, a device through a link, which never ends, a folder) is answered at once as a file that
// cannot be read: an entry, a process's own file (its root's /.flatpak-info, which a process of the user's
// can make anything), a program whose build is asked for. A FIFO named x.desktop among the user's entries
// leaves the catalogue whole, and an entry reached through a link is read as desktops read it.
TEST_F(ProgramIdentitiesTest, WhatIsNoRegularFileIsAnsweredAtOnce) {
    const fs::path places = world.home() / "places";
    fs::create_directories(places);
    struct Place {
        const char* what;
        std::function<void(const fs::path&)> make;
    } kinds[] = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"/dev/zero through a link", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }},
    };
    int pid = 600;
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.what);
        const fs::path at = places / std::to_string(pid);
        kind.make(at);
        EXPECT_FALSE(answeredWithin("an entry", [&] { return x11::DesktopEntryIndex::parse(at, "x.desktop"); }));
        EXPECT_FALSE(answeredWithin("a process's file", [&] { return x11::readSmallFile(at); }));
        EXPECT_FALSE(answeredWithin("a program's build", [&] { return MorvaneProcess::buildID(at); }));

        // A process whose own root holds it at /.flatpak-info: a process like any other.
        process(pid, sys / "bin/mousepad", {"mousepad"});
        fs::create_directories(proc / std::to_string(pid) / "root");
        kind.make(proc / std::to_string(pid) / "root/.flatpak-info");
        auto ids = identities();
        auto who = answeredWithin("a process's identity", [&] { return ids.identify(pid); });
        EXPECT_EQ(who.ids, (std::vector<std::string>{"org.xfce.mousepad.desktop", "org.xfce.mousepad-settings.desktop"}));
        EXPECT_TRUE(who.systemProgram);
        ++pid;
    }
    // The files the kernel shows are read as ever.
    EXPECT_TRUE(x11::readSmallFile("/proc/self/stat"));

    // The catalogue of the user's entries: a FIFO among them, in a folder of them too, and an entry that is a
    // link to one kept elsewhere.
    entry(user, "notes.desktop", "Notes", (user / "apps/notes").string());
    ASSERT_EQ(::mkfifo((user / "applications" / "x.desktop").c_str(), 0600), 0);
    fs::create_directories(user / "applications" / "sub");
    ASSERT_EQ(::mkfifo((user / "applications" / "sub" / "y.desktop").c_str(), 0600), 0);
    writeFile(user / "kept" / "linked.desktop", "[Desktop Entry]\nType=Application\nName=Linked\nExec=linked\n");
    fs::create_symlink(user / "kept" / "linked.desktop", user / "applications" / "linked.desktop");
    auto catalogue = answeredWithin("the catalogue", [&] { return identities(); });
    ASSERT_TRUE(catalogue.entries().entry("notes.desktop"));
    ASSERT_TRUE(catalogue.entries().entry("linked.desktop"));
    EXPECT_EQ(catalogue.entries().entry("linked.desktop")->name, "Linked");
    EXPECT_FALSE(catalogue.entries().entry("x.desktop"));
    EXPECT_FALSE(catalogue.entries().entry("sub-y.desktop"));
    EXPECT_TRUE(catalogue.entries().entry("org.xfce.mousepad.desktop"));
}

}  // namespace
