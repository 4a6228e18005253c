#pragma once

// The user's systemd manager as a launcher: unit files written into the user's unit folder, and the manager
// told of them over its bus (SystemdManagerBus), or with `systemctl --user` through ProcessRunner where it
// cannot be reached so. This is how the Linux build starts a program at set times or every few seconds while
// the application is closed (an XDG autostart entry only runs at login).
//
// Every call that touches files or asks the manager blocks: make them from the owner's serial queue, never
// from the main thread. Failures are logged and otherwise ignored; the next installation writes everything
// again.

#include "platform/systemd_manager_bus.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// One argument of a unit's command line (ExecStart=, ExecCondition= ...) in systemd's quoting: always
// between double quotes, with \ and " escaped, control characters as \xhh, "$" written "$$" (no variable is
// expanded) and "%" written "%%" (no specifier is expanded). systemd reads it back as exactly `argument`.
std::string systemdQuoted(std::string_view argument);

// The program of a command line: between double quotes with "%" written "%%". systemd expands no variable
// in the program and refuses one whose name holds a double or single quote, a backslash or a control
// character: nothing for such a path.
std::optional<std::string> systemdQuotedProgram(std::string_view path);

// A plain setting's text (Description= ...): "%" written "%%" and control characters, line breaks
// included, replaced by spaces, so that the value stays one line and nothing in it is expanded.
std::string systemdEscapedText(std::string_view value);

// A command line (ExecStart= ...) that runs `program` with `arguments` in exactly `environment` ("NAME=value"
// each) and in nothing of the manager's: `/usr/bin/env -i`, the assignments, then the program, every word as
// systemdQuoted() writes it. A program whose path env would take for an assignment (one with "=") is handed
// on by a shell as "$1".
std::string systemdCommandInWorld(const std::vector<std::string>& environment, std::string_view program,
                                  const std::vector<std::string>& arguments);
// "UnsetEnvironment=" with the dynamic loader's variables, so that the first program a unit runs is loaded
// as it is, whatever the manager's environment holds.
std::string systemdLoaderCleared();
// The program such a command line (or one of the earlier forms: the program first, or a shell given it as
// "$1") runs, from its words as systemd reads them back; none when it names no absolute path.
std::optional<std::string> programOfCommand(std::string_view commandLine);

struct SystemdUnitFile {
    std::string name;  // "com.morvane.schedule.timer"
    std::string text;
};

class SystemdUser {
public:
    struct Options {
        std::filesystem::path unitFolder;
        std::string systemctl = "/usr/bin/systemctl";
        // False: the files are written but the manager is not told (it does not read this folder).
        bool reachesManager = true;
        // Where the manager is asked first; systemctl is started only for what cannot be asked there. None:
        // systemctl alone.
        std::shared_ptr<SystemdManagerBus> bus;
    };

    enum class Outcome {
        applied,           // the files are in place and the manager was told
        filesOnly,         // the files are in place; this folder is not the manager's, so it was not told
        noManager,         // the files are in place, but no user manager answers
        nothingInstalled,  // a removal found no unit file
    };

    // Units in Paths::systemdUserUnits(), the manager asked over its bus (SystemdManagerBus::ofThisUser()).
    // With MORVANE_HOME set that folder is not one the user's manager reads, so the manager is left alone: a
    // run in a private home never touches the user's own units.
    static SystemdUser forThisUser();
    explicit SystemdUser(Options options);

    const Options& options() const { return options_; }
    std::filesystem::path unitPath(std::string_view name) const;

    // Files only.
    bool writeUnit(const SystemdUnitFile& unit) const;  // atomically, 0644, creating the folder
    void removeUnit(std::string_view name) const;       // a missing file is fine
    bool hasUnit(std::string_view name) const;
    // Whether every unit file reads back as its text: what the manager can read of them (a folder that cannot
    // be written or read, or a file in its place, leaves them out).
    bool areInPlace(const std::vector<SystemdUnitFile>& units) const;
    bool isInPlace(const SystemdUnitFile& unit) const;
    // Whether a target's wants folder beside the units links to `name` (what `enable` made), even when the
    // unit file it points to is gone.
    bool isLinked(std::string_view name) const;

    // `systemctl --user is-system-running` answered with any state but "offline".
    bool isManagerRunning() const;
    // Hands DISPLAY, WAYLAND_DISPLAY and XAUTHORITY from this process to the manager when this process has
    // them and the manager lacks them, so that a program the manager starts can open windows.
    void importDisplayEnvironment() const;
    bool daemonReload() const;
    bool enable(std::string_view unit) const;
    bool restart(std::string_view unit) const;
    bool disableNow(std::string_view unit) const;
    // `systemctl --user is-enabled` answers "enabled"; `is-active` answers "active".
    bool isEnabled(std::string_view unit) const;
    bool isActive(std::string_view unit) const;

    // What the manager made of a unit, as `systemctl --user show` tells it.
    using Loaded = SystemdUnitState;
    // One query for every unit; a unit the manager does not answer for is left out.
    std::map<std::string, Loaded> show(const std::vector<std::string>& units) const;
    // The user's other unit folders the manager reads (a control folder written by `set-property`, the
    // runtime and transient ones, the data folder ...): a unit file of the same name in one read first, a
    // mask, or a drop-in folder of the unit in any of them changes what the manager runs.
    std::vector<std::filesystem::path> otherUnitFolders() const;
    // Removes from those folders (and this one's drop-in folders) whatever stands under the units' names;
    // true when anything went.
    bool removeOverrides(const std::vector<std::string>& names) const;

    // Writes the units and, when the manager is reached and runs: imports the display variables, reloads,
    // enables `activate` and restarts it (so a changed timer takes its new triggers at once).
    Outcome install(const std::vector<SystemdUnitFile>& units, std::string_view activate) const;
    // Makes the installation what install() would, touching only what differs from it: a unit file that is
    // missing or holds another text is written again, and, when the manager is reached and runs, what
    // overrides the units from the user's other unit folders (a file of the same name read first, a mask, a
    // drop-in of the unit) is removed and the manager reloads when it has not read the files as they are
    // now; then `activate` is enabled
    // unless the manager says it is, and restarted when anything was mended or it is not active. A unit file
    // that cannot be written leaves the manager alone (no reload, no restart): nothing better is there for it
    // to read. Cheap when all is well (the files read, one query), so that it can be asked every few seconds. An
    // installation (`installing`) also hands the display's variables to the manager (importDisplayEnvironment())
    // and logs a manager that does not run; the checks that follow it do neither.
    Outcome ensure(const std::vector<SystemdUnitFile>& units, std::string_view activate, bool installing = true) const;
    // When any of the units exists or `deactivate` is still linked from a target: `disable --now` of
    // `deactivate` (manager reached and running), the files and links deleted, and a reload. Nothing at all
    // when none of them is there.
    Outcome remove(const std::vector<std::string>& names, std::string_view deactivate) const;

private:
    bool systemctl(std::vector<std::string> arguments, std::string* output = nullptr) const;
    // The first line of what systemctl answers to `arguments`, whatever its exit status.
    std::string answer(std::vector<std::string> arguments) const;
    // One unit's state as the manager tells it over its bus: none when it could not be asked there; a unit it
    // does not know is an empty state, neither enabled nor active.
    std::optional<SystemdUnitState> stateOverBus(std::string_view unit) const;
    std::vector<std::filesystem::path> links(std::string_view name) const;

    Options options_;
};

}  // namespace morvane
