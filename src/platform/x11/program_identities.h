#pragma once

#include "platform/workspace.h"
#include "platform/x11/desktop_entries.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane::x11 {

// Which file a path reaches, and whether it changed since: a copy is another file, an edit or a
// replacement changes its size or its change time (which nobody can set back).
struct FileKey {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified = 0, changed = 0;  // nanoseconds
    static std::optional<FileKey> of(const std::filesystem::path& path);  // follows links; none for no regular file
    bool sameFile(const FileKey& other) const { return device == other.device && inode == other.inode; }
    auto operator<=>(const FileKey&) const = default;
};

// Who a process is: the program it runs and the applications that program is.
struct ProcessIdentity {
    std::filesystem::path executable;  // as the process names it (its /proc link)
    // What the process does: its executable, or, for an interpreter the system knows, the script it runs
    // (as the process names it). Empty when the process hides its program from its own user.
    std::filesystem::path program;
    std::optional<FileKey> key;  // of `program`
    bool systemProgram = false;  // RunningApplication::systemProgram
    ProgramNaming naming = ProgramNaming::unlisted;
    std::vector<std::string> ids;  // the desktop-file ids, the one to show first; empty when unlisted
    std::string browserFamily;     // "Chromium" or "Firefox" when it runs a browser's build, else empty
    bool hidden = false;           // its program is kept from its own user (an undumpable process)
    // It runs with user or group ids it was not started with (a set-user- or set-group-id program, its
    // real, effective and saved ids not all the same): what such a process runs is kept from its user.
    bool changedIdentity = false;
    bool gone = false;             // it has no program any more (it is ending) or no longer exists
    // It runs this very application's program (the same file or build): another instance of it.
    bool thisApplication = false;
    // Its program was started through the dynamic loader by hand: never the system's start of it.
    bool viaLoader = false;
    // What it runs could not be settled yet (the loader has not mapped its program): read it again.
    bool unsettled = false;
    // An entry that runs its program inside a terminal (Terminal=true) names it: it shows in whichever
    // terminal runs it, not in a window of its own.
    bool terminalProgram = false;
    // An entry of a terminal emulator (Categories: TerminalEmulator) names it.
    bool terminalEmulator = false;
};

// The one place that says who a process is, for the lanes, the Soft Block lists, the desktop's spared
// programs and the browser census alike.
//
// A process is what it runs: the file its /proc link reaches (for an interpreter the system knows, the
// script it was started on), never what it, its arguments (argv[0] included), its file name, its windows
// or a desktop entry of the user's own call it. That program is named by the desktop's entries:
//
// - The system's entries (files of the administrator, in folders only the administrator may change) name
//   the system's own program (RunningApplication::systemProgram) they start: the same file, however
//   reached; failing that, a program of the system in the same application folder, or of the same name
//   (a launcher script that starts its binary, as browsers install). Every such entry names it: listing
//   any of them blocks it and allowing any allows it. A program the system's entries name by a bare word is
//   looked for in the system's own folders, whatever PATH this process was given. A Flatpak sandbox's or a
//   Snap package's application names its program only when that is the file of the system-wide
//   installation.
// - A copy of such a program (the same content in a file of the user's) has that program's ids, and so has
//   a browser's build under any name (BrowserBuilds): ProgramNaming::copy.
// - The user's own entries name only programs of the user's own (files the administrator does not own)
//   that nothing above names, and never under an id a system entry holds: an entry of the user's that takes
//   a system id counts only when it starts that id's own program, which the system's entry names already.
// - Anything else is unlisted, known by its program's path.
//
// An interpreter running code that is not a file of the system's (given inline, on standard input, or a
// script of the user's) runs the user's program: it is no system program, whichever file it runs.
// Content is compared only between files of the same size, and each comparison is remembered for as long
// as both files stay as they were (FileKey). Not thread-safe: its owner locks.
class ProgramIdentities {
public:
    struct Settings {
        std::vector<std::filesystem::path> applicationFolders = DesktopEntryIndex::standardFolders();
        std::filesystem::path processRoot = "/proc";
        // Who owns the system's programs (the administrator), and where Flatpak keeps its system-wide
        // installation.
        std::uint32_t systemOwner = 0;
        std::vector<std::filesystem::path> flatpakInstallations = {"/var/lib/flatpak"};
        // Where a system entry's bare program name is looked for.
        std::vector<std::filesystem::path> systemSearchPath = {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin",
                                                               "/usr/bin", "/sbin", "/bin", "/usr/local/games",
                                                               "/usr/games", "/snap/bin"};
        // Whether the file at this path, and every folder above it, is the system owner's and unchangeable by
        // anyone else. Tests give their own; by default the files' owners and modes are read.
        std::function<bool(const std::filesystem::path&)> underSystemControl;
        // This application's own program, whose other instances are known as such.
        std::filesystem::path thisProgram = "/proc/self/exe";
    };

    ProgramIdentities();
    explicit ProgramIdentities(Settings settings);

    // Reads the entries again when a folder changed. True when they were read again.
    bool refreshIfChanged();
    std::uint64_t generation() const { return entries_.generation(); }
    const DesktopEntryIndex& entries() const { return entries_; }
    // The entry behind an id a process goes by: the system's when it has one (the user's own entry under
    // the same id says nothing about the program), else the one the desktop shows.
    const DesktopEntry* namingEntry(std::string_view id) const;

    // Who process `pid` is, from what its /proc folder shows now.
    ProcessIdentity identify(std::int32_t pid);
    // The ids of the programs the system's entries start that process `pid` has as code in its memory: what a
    // program that runs others (an emulator, a debugging runner, a copy of the dynamic loader) runs. A file of
    // the system's is known by its identity; any other by its content, as a copy run directly is (the same
    // bytes, or the same build). Empty when none, or unreadable.
    std::vector<std::string> programsMappedBy(std::int32_t pid);
    // Whether an entry behind one of these ids runs its program inside a terminal (Terminal=true).
    bool startsInTerminal(const std::vector<std::string>& ids) const;
    // Whether an entry behind one of these ids is a terminal emulator's.
    bool namesTerminalEmulator(const std::vector<std::string>& ids) const;
    // Who a process running the program at `file` (an executable or a script) would be, had the system's
    // folders started it.
    ProcessIdentity identifyFile(const std::filesystem::path& file);

    // Whether the file `running` (a /proc link, or a path) is the very file `named` names here, the
    // system's own under the system's own folders. `sandbox`: the Flatpak application `named` is a path in.
    bool isSystemFile(const std::filesystem::path& running, const std::filesystem::path& named,
                      const std::optional<std::string>& sandbox = std::nullopt) const;

    // The interpreters the system knows, by their program's name ("python3.11", "perl", "bash" ...).
    static bool isInterpreter(std::string_view programName);
    // What an interpreter runs, from its words (the interpreter first): the script's path, or none when
    // the code is given inline, on standard input, or not at all (an interactive session).
    static std::optional<std::string> scriptOf(const std::vector<std::string>& words);

    // How many file contents were compared (each a read of two files), for tests and benchmarks.
    int contentComparisons() const { return comparisons_; }

private:
    struct Program {
        FileKey key;
        std::filesystem::path path;
        std::vector<std::size_t> entries;  // into entries_.everyEntry()
    };
    void index();
    std::optional<std::filesystem::path> entryProgram(const DesktopEntry& e, bool system) const;
    bool sameContent(const std::filesystem::path& a, const FileKey& ka, const std::filesystem::path& b,
                     const FileKey& kb);
    std::vector<std::string> idsOf(std::vector<std::size_t> entries) const;
    // The entries that start a program of the system's of which `file` is a copy: the same content, or the
    // same build.
    std::vector<std::size_t> copiedEntries(const std::filesystem::path& file, const FileKey& key);
    void name(ProcessIdentity& who, const std::filesystem::path& programFile, const std::optional<std::string>& sandbox,
              bool userCode, const std::filesystem::path& browserFolder);
    bool underSystemControl(const std::filesystem::path& path) const;
    // Whether `file` is this application's program: the same file, or the same build.
    bool runsThisProgram(const std::filesystem::path& file);
    // The programs of the system's a launcher script hands itself over to.
    std::vector<std::filesystem::path> launchedBy(const std::filesystem::path& program) const;
    // The session bus's services of the system's, by name, with the words that start each.
    std::vector<std::pair<std::string, std::vector<std::string>>> busServices() const;

    Settings settings_;
    DesktopEntryIndex entries_;
    std::uint64_t indexed_ = 0;
    std::vector<bool> systemEntry_;                             // by everyEntry() index
    std::set<std::string, std::less<>> systemIds_;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> systemByFile_, userByFile_;  // into programs_
    std::vector<Program> programs_;
    std::multimap<std::uint64_t, std::size_t> systemBySize_;    // the system's programs by size, for copies
    std::map<std::string, std::vector<std::size_t>, std::less<>> systemByName_, systemByFolder_, systemBySnap_;
    // The system's programs (into programs_) by their build id, and the browsers' builds by their kind's id.
    std::map<std::string, std::vector<std::size_t>, std::less<>> systemByBuild_, systemByFamily_;
    std::map<std::pair<FileKey, FileKey>, bool> sameContent_;
    std::optional<std::optional<FileKey>> thisProgram_;  // read on first use
    std::optional<std::string> thisBuild_;
    std::map<FileKey, bool> thisBuildOf_;  // whether a program file is of this application's build
    int comparisons_ = 0;
};

}  // namespace morvane::x11
