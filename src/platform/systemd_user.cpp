/*
 * Turns unit files and the manager's state into what the callers asked for. Free functions quote
 * words for unit files and read a program back out of a quoted command line. SystemdUser writes
 * and compares the files in its unit folder, then has the manager act on them, asking over the bus
 * first and running systemctl when the bus gives no answer. install() and ensure() follow one
 * order: files, a check that a manager runs, a reload, then enable and restart; remove() disables
 * before it deletes. The object keeps only its options; the one thing shared between instances is
 * the set of paths whose last write failed.
 */
#include "platform/systemd_user.h"

#include "platform/atomic_file.h"
#include "platform/logger.h"
#include "platform/login_world.h"
#include "platform/paths.h"
#include "platform/process_runner.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

namespace morvane {

namespace fs = std::filesystem;

namespace {

const Logger& systemdLog() {
    static Logger l("com.morvane.app", "Agents");
    return l;
}

// Takes an unsigned char because a plain char may be signed: the bytes of a UTF-8 letter, such as
// 0xC3 0xA9, would then be negative and pass the test for less than 0x20. Callers cast first, so
// such bytes are kept as they are.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

// Works byte by byte and escapes whatever systemd would read as something else. For example, 50%
// $x becomes "50%% $$x" and a tab becomes \x09. An empty argument still gives a pair of quotes, so
// it stays a word of its own. programOfCommand() undoes these same escapes, so the two must change
// together.
std::string systemdQuoted(std::string_view argument) {
    std::string out = "\"";
    for (char ch : argument) {
        auto c = static_cast<unsigned char>(ch);
        if (ch == '\\' || ch == '"') {
            out += '\\';
            out += ch;
        } else if (ch == '$') {
            out += "$$";
        } else if (ch == '%') {
            out += "%%";
        } else if (isControl(c)) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

// Unlike systemdQuoted(), this leaves "$" single, since doubling it here would name another file.
// The characters it refuses have no escaped form in this place, so a single one of them gives up
// the whole path.
std::optional<std::string> systemdQuotedProgram(std::string_view path) {
    std::string out = "\"";
    for (char ch : path) {
        if (ch == '"' || ch == '\'' || ch == '\\' || isControl(static_cast<unsigned char>(ch))) return std::nullopt;
        if (ch == '%') out += "%%";
        else out += ch;
    }
    out += '"';
    return out;
}

std::string systemdEscapedText(std::string_view value) {
    std::string out;
    for (char ch : value) {
        if (ch == '%') out += "%%";
        else if (isControl(static_cast<unsigned char>(ch))) out += ' ';
        else out += ch;
    }
    return out;
}

// The words come out in the order env needs: its -i flag, the assignments, then the program and
// its arguments. programOfCommand() relies on this order to find the program again.
std::string systemdCommandInWorld(const std::vector<std::string>& environment, std::string_view program,
                                  const std::vector<std::string>& arguments) {
    std::string out = "\"/usr/bin/env\" \"-i\"";
    for (const auto& assignment : environment) out += " " + systemdQuoted(assignment);
    // env takes each leading word with "=" for an assignment, so /opt/a=b would be set as a
    // variable and never run. Behind the shell, "sh" fills $0 and the program becomes $1, and exec
    // "$@" runs it with its arguments in the shell's place. systemdQuoted() writes that "$@" as
    // "$$@", so systemd hands the shell a single "$".
    if (program.find('=') != std::string_view::npos || !program.starts_with('/'))
        out += " \"/bin/sh\" \"-c\" " + systemdQuoted("exec \"$@\"") + " \"sh\"";
    out += " " + systemdQuoted(program);
    for (const auto& argument : arguments) out += " " + systemdQuoted(argument);
    return out;
}

// The names stand on one line parted by single spaces, and the line break is included, so the
// result can be set straight into a [Service] section.
std::string systemdLoaderCleared() {
    std::string out = "UnsetEnvironment=";
    bool first = true;
    for (const char* name : LoginWorld::loaderNames) {
        out += (first ? "" : " ") + std::string(name);
        first = false;
    }
    return out + "\n";
}

// Text outside double quotes is skipped, so a line without quoted words names no program and gives
// none.
std::optional<std::string> programOfCommand(std::string_view line) {
    // The words between double quotes, as systemdQuoted() wrote them.
    std::vector<std::string> words;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '"') continue;
        std::string word;
        for (++i; i < line.size() && line[i] != '"'; ++i) {
            char c = line[i];
            if (c == '\\' && i + 1 < line.size()) {
                c = line[++i];
                unsigned byte = 0;
                if (c == 'x' && i + 2 < line.size() &&
                    std::from_chars(line.data() + i + 1, line.data() + i + 3, byte, 16).ptr == line.data() + i + 3) {
                    c = static_cast<char>(byte);
                    i += 2;
                }
            } else if ((c == '$' || c == '%') && i + 1 < line.size() && line[i + 1] == c) {
                // A doubled "$" or "%" stands for one, so the second is skipped and the first is
                // kept.
                ++i;
            }
            word += c;
        }
        words.push_back(std::move(word));
    }
    std::size_t at = 0;
    if (words.size() > 1 && words[0] == "/usr/bin/env" && words[1] == "-i") {
        // Steps over the assignments behind env -i. A word that starts with "/" ends the walk even
        // if it holds "=", since an assignment starts with a name.
        at = 2;
        while (at < words.size() && words[at].find('=') != std::string::npos && !words[at].starts_with('/')) ++at;
    }
    if (at >= words.size()) return std::nullopt;
    std::string program = words[at];
    // With the words env, -i, A=1, /bin/sh, -c, exec "$@", sh, /opt/a=b, at is 3 and the program
    // is word 7, which is at + 4. A shell with fewer words behind it is itself the answer.
    if (program == "/bin/sh" && at + 4 < words.size() && words[at + 1] == "-c") program = words[at + 4];
    if (!program.starts_with('/')) return std::nullopt;
    return program;
}

SystemdUser SystemdUser::forThisUser() {
    const char* home = std::getenv("MORVANE_HOME");
    // An empty MORVANE_HOME counts as not set. With a private home no bus is handed over either,
    // so the manager's bus is not even looked for here.
    const bool reaches = !(home && *home);
    return SystemdUser(Options{.unitFolder = Paths::systemdUserUnits(),
                               .reachesManager = reaches,
                               .bus = reaches ? SystemdManagerBus::ofThisUser() : nullptr});
}

SystemdUser::SystemdUser(Options options) : options_(std::move(options)) {}

fs::path SystemdUser::unitPath(std::string_view name) const { return options_.unitFolder / std::string(name); }

// An error from creating the folder is not looked at here: the write that follows fails then, and
// its result is what counts.
bool SystemdUser::writeUnit(const SystemdUnitFile& unit) const {
    std::error_code ec;
    fs::create_directories(options_.unitFolder, ec);
    const fs::path path = unitPath(unit.name);
    bool ok = writeFileAtomically(path, unit.text, 0644);
    // Units are mended every few seconds while a promise is held: a place that stays locked is said once, and
    // again only after a write there has worked.
    static std::mutex mutex;
    // Shared by every SystemdUser of the process and guarded by the mutex above. insert() reports
    // true only when the path was not yet in the set, so the error is logged at the first failure,
    // and the next success takes the path out again.
    static std::set<fs::path> failing;
    std::lock_guard lock(mutex);
    if (ok) failing.erase(path);
    else if (failing.insert(path).second) systemdLog().error("could not write the unit " + unit.name);
    return ok;
}

void SystemdUser::removeUnit(std::string_view name) const {
    std::error_code ec;
    fs::remove(unitPath(name), ec);
}

bool SystemdUser::hasUnit(std::string_view name) const {
    std::error_code ec;
    return fs::exists(unitPath(name), ec);
}

// Compares the whole text byte for byte, so a hand edit of a single space makes the unit differ
// and ensure() writes it again. Reading stops at a limit of 1 MiB (1 << 20 bytes).
bool SystemdUser::isInPlace(const SystemdUnitFile& unit) const {
    // What cannot be read whole (a folder or a FIFO where the unit should be, never waited on) is a unit that
    // differs.
    auto read = readWholeFile(unitPath(unit.name), 1 << 20);
    return read.ok() && read.text == unit.text;
}

bool SystemdUser::areInPlace(const std::vector<SystemdUnitFile>& units) const {
    return std::ranges::all_of(units, [this](const SystemdUnitFile& unit) { return isInPlace(unit); });
}

bool SystemdUser::isLinked(std::string_view name) const { return !links(name).empty(); }

std::vector<fs::path> SystemdUser::links(std::string_view name) const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto& entry : fs::directory_iterator(options_.unitFolder, ec)) {
        if (!entry.path().filename().string().ends_with(".wants")) continue;
        fs::path link = entry.path() / std::string(name);
        // Looks at the link itself and does not follow it, so a link whose unit file is already
        // deleted is still found. remove() depends on this to clear such leftovers.
        if (fs::is_symlink(fs::symlink_status(link, ec))) out.push_back(link);
    }
    return out;
}

// The output is handed over before success is judged, so a caller can read an answer that comes
// with a failing exit status, as answer() does.
bool SystemdUser::systemctl(std::vector<std::string> arguments, std::string* output) const {
    ProcessRequest request;
    request.program = options_.systemctl;
    request.arguments = {"--user"};
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.deadline = 20;
    auto result = ProcessRunner::shared().run(request);
    if (output) *output = result.output;
    return result.succeeded();
}

std::string SystemdUser::answer(std::vector<std::string> arguments) const {
    std::string output;
    systemctl(std::move(arguments), &output);
    return output.substr(0, output.find('\n'));
}

bool SystemdUser::isManagerRunning() const {
    // Over the bus the manager answering is the manager running.
    if (options_.bus)
        if (auto state = options_.bus->systemState()) return !state->empty();
    // The exit status is ignored on purpose and only the word is judged. No word at all, "offline"
    // and "unknown" mean that no manager runs; "degraded" or "starting" mean that one does.
    std::string state = answer({"is-system-running"});  // exits 1 when "degraded", which still counts
    while (!state.empty() && state.back() == ' ') state.pop_back();
    return !state.empty() && state != "offline" && state != "unknown";
}

// Only the names are compared: a variable the manager already holds keeps its value there, even if
// this process has a different one. If neither way can list the manager's variables, nothing is
// sent, as it could overwrite one.
void SystemdUser::importDisplayEnvironment() const {
    std::set<std::string> known;
    std::optional<std::vector<std::string>> overBus = options_.bus ? options_.bus->environment() : std::nullopt;
    if (overBus) {
        for (const auto& line : *overBus) known.insert(line.substr(0, line.find('=')));
    } else {
        std::string listing;
        if (!systemctl({"show-environment"}, &listing)) return;
        std::istringstream lines(listing);
        for (std::string line; std::getline(lines, line);)
            if (auto eq = line.find('='); eq != std::string::npos) known.insert(line.substr(0, eq));
    }
    std::vector<std::string> missing;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"}) {
        const char* value = std::getenv(name);
        if (value && *value && !known.contains(name)) missing.emplace_back(name);
    }
    if (missing.empty()) return;
    if (overBus) {
        std::vector<std::string> assignments;
        for (const auto& name : missing) assignments.push_back(name + "=" + std::getenv(name.c_str()));
        // This tests whether there was an answer, not whether it was yes: a refusal over the bus
        // also ends here, and only a manager that could not be asked is tried again through
        // systemctl.
        if (options_.bus->setEnvironment(assignments)) return;
    }
    // systemctl takes the values from the environment itself, so names alone are passed here,
    // where the bus needs NAME=value.
    missing.insert(missing.begin(), "import-environment");
    systemctl(std::move(missing));
}

// The same pattern serves enable() and restart(): an answer over the bus is final, false included,
// and systemctl runs only when the bus gives none. A refused request is therefore not made twice.
bool SystemdUser::daemonReload() const {
    if (options_.bus)
        if (auto done = options_.bus->reload()) return *done;
    return systemctl({"daemon-reload"});
}
bool SystemdUser::enable(std::string_view unit) const {
    if (options_.bus)
        if (auto done = options_.bus->enable(unit)) return *done;
    return systemctl({"enable", std::string(unit)});
}
bool SystemdUser::restart(std::string_view unit) const {
    if (options_.bus)
        if (auto done = options_.bus->restart(unit)) return *done;
    return systemctl({"restart", std::string(unit)});
}
bool SystemdUser::disableNow(std::string_view unit) const {
    if (options_.bus)
        if (auto disabled = options_.bus->disable(unit)) {
            // The unit is stopped even if disabling was refused. If the bus is lost between the
            // two calls, systemctl does both again, which does no harm to a unit already disabled.
            auto stopped = options_.bus->stop(unit);
            if (stopped) return *disabled && *stopped;
        }
    return systemctl({"disable", "--now", std::string(unit)});
}
// Keeps two cases apart for isEnabled() and isActive(): none sends them on to systemctl, while an
// empty state for a unit left out of the answer makes them say false without starting a program.
std::optional<SystemdUnitState> SystemdUser::stateOverBus(std::string_view unit) const {
    if (!options_.bus) return std::nullopt;
    auto loaded = options_.bus->show({std::string(unit)});
    if (!loaded) return std::nullopt;
    auto it = loaded->find(std::string(unit));
    return it != loaded->end() ? it->second : SystemdUnitState{};
}
bool SystemdUser::isEnabled(std::string_view unit) const {
    if (auto state = stateOverBus(unit)) return state->unitFileState == "enabled";
    return answer({"is-enabled", std::string(unit)}) == "enabled";
}
bool SystemdUser::isActive(std::string_view unit) const {
    if (auto state = stateOverBus(unit)) return state->activeState == "active";
    return answer({"is-active", std::string(unit)}) == "active";
}

// Does everything each time, whether or not anything differs. The reload has to come before enable
// and restart, or the manager would act on the unit as it read it earlier.
SystemdUser::Outcome SystemdUser::install(const std::vector<SystemdUnitFile>& units, std::string_view activate) const {
    for (auto& unit : units) writeUnit(unit);
    if (!options_.reachesManager) return Outcome::filesOnly;
    if (!isManagerRunning()) {
        systemdLog().notice("no systemd user manager runs; " + std::string(activate) + " is not active");
        return Outcome::noManager;
    }
    importDisplayEnvironment();
    daemonReload();
    bool ok = enable(activate);
    // restart() stands on the left so that it runs even when enabling failed; with the operands
    // swapped, && would skip it.
    ok = restart(activate) && ok;
    if (!ok) systemdLog().error("systemctl could not start " + std::string(activate));
    return Outcome::applied;
}

std::map<std::string, SystemdUser::Loaded> SystemdUser::show(const std::vector<std::string>& units) const {
    if (options_.bus)
        if (auto loaded = options_.bus->show(units)) return std::move(*loaded);
    std::vector<std::string> arguments = {"show", "-p", "Id,LoadState,ActiveState,UnitFileState,FragmentPath,DropInPaths,NeedDaemonReload"};
    arguments.insert(arguments.end(), units.begin(), units.end());
    std::string output;
    std::map<std::string, Loaded> out;
    if (!systemctl(std::move(arguments), &output)) return out;
    // One block of "Key=value" lines per unit, blocks parted by an empty line.
    std::istringstream lines(output + "\n");
    std::string id;
    Loaded loaded;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) {
            // Stored under the Id the manager reports, not the name that was asked for. A block
            // without an Id is dropped.
            if (!id.empty()) out[id] = loaded;
            id.clear();
            loaded = Loaded{};
            continue;
        }
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "Id") id = value;
        else if (key == "LoadState") loaded.loadState = value;
        else if (key == "ActiveState") loaded.activeState = value;
        else if (key == "UnitFileState") loaded.unitFileState = value;
        else if (key == "FragmentPath") loaded.fragmentPath = value;
        else if (key == "NeedDaemonReload") loaded.needsReload = value == "yes";
        else if (key == "DropInPaths") {
            std::istringstream paths(value);
            for (std::string path; paths >> path;) loaded.dropIns.push_back(path);
        }
    }
    return out;
}

// The first folder is a sibling of the unit folder: ~/.config/systemd/user gives
// ~/.config/systemd/user.control. The unit folder itself is left out, since removeOverrides()
// deletes files of the units' names in every folder listed here. Empty variables count as not set.
std::vector<fs::path> SystemdUser::otherUnitFolders() const {
    std::vector<fs::path> out;
    const fs::path config = options_.unitFolder.parent_path();  // ~/.config/systemd
    out.push_back(config / "user.control");
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const fs::path run = fs::path(runtime) / "systemd";
        for (const char* name : {"user.control", "transient", "generator.early", "user", "generator", "generator.late"})
            out.push_back(run / name);
    }
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (data && *data) out.push_back(fs::path(data) / "systemd" / "user");
    else if (home && *home) out.push_back(fs::path(home) / ".local" / "share" / "systemd" / "user");
    return out;
}

bool SystemdUser::removeOverrides(const std::vector<std::string>& names) const {
    bool removed = false;
    std::error_code ec;
    // symlink_status() does not follow links, so a mask (a link to /dev/null) or a dangling link
    // is seen as present, and remove_all() deletes the link, not what it points to.
    auto take = [&](const fs::path& path) {
        if (!fs::exists(fs::symlink_status(path, ec))) return;
        if (fs::remove_all(path, ec) > 0) {
            removed = true;
            systemdLog().notice("removed " + path.string() + ", which changed what the manager runs");
        }
    };
    for (const auto& name : names) {
        for (const auto& folder : otherUnitFolders()) {
            take(folder / name);
            take(folder / (name + ".d"));
        }
        // In the unit folder only the drop-in folder goes; the unit file there is the one ensure()
        // has just checked or written.
        take(unitPath(name + ".d"));
    }
    return removed;
}

SystemdUser::Outcome SystemdUser::ensure(const std::vector<SystemdUnitFile>& units, std::string_view activate,
                                         bool installing) const {
    bool mended = false, unplaced = false;
    std::vector<std::string> names;
    for (auto& unit : units) {
        names.push_back(unit.name);
        if (isInPlace(unit)) continue;
        if (!writeUnit(unit)) unplaced = true;
        mended = true;
    }
    if (!options_.reachesManager) return Outcome::filesOnly;
    if (!isManagerRunning()) {
        if (installing) systemdLog().notice("no systemd user manager runs; " + std::string(activate) + " is not active");
        return Outcome::noManager;
    }
    if (installing) importDisplayEnvironment();
    // Units that cannot be put in place (a folder the user locked) are not read again nor restarted every few
    // seconds: the manager would find nothing better to read, and a reload of every unit of the user's costs
    // it a good part of a second each time. They are not in place, which the caller checks (areInPlace).
    if (unplaced) return Outcome::applied;
    // The call stands on the left so that it runs even when mended is already true.
    mended = removeOverrides(names) || mended;
    // Asked after the overrides are gone and before any reload, so that needsReload tells whether
    // the manager's reading is out of date. The same answer serves the enabled and active checks
    // below, which keeps a quiet round at one query.
    auto loaded = show(names);
    for (auto& name : names) {
        // The manager reads again what it has not read as these files now are. What overrides them from
        // where this user cannot or should not write (an administrator's folder, a drop-in for all of the
        // user's services) is left as it is: reading it again every few seconds would mend nothing.
        auto it = loaded.find(name);
        if (it == loaded.end() || it->second.needsReload || it->second.loadState == "not-found") mended = true;
    }
    if (mended) daemonReload();
    auto state = loaded.find(std::string(activate));
    const bool wasEnabled = state != loaded.end() && state->second.unitFileState == "enabled";
    // Anything mended counts as not active, so a timer that is running with its old text is
    // restarted and takes the new one.
    const bool wasActive = !mended && state != loaded.end() && state->second.activeState == "active";
    bool ok = wasEnabled || enable(activate);
    if (!wasActive) ok = restart(activate) && ok;
    if (!ok) systemdLog().error("systemctl could not start " + std::string(activate));
    return Outcome::applied;
}

// The manager is told while the unit files still exist, because disabling reads from them which
// links to remove. The reload comes last, so that the manager forgets units whose files are gone.
SystemdUser::Outcome SystemdUser::remove(const std::vector<std::string>& names, std::string_view deactivate) const {
    bool any = isLinked(deactivate);
    for (auto& name : names) any = any || hasUnit(name);
    if (!any) return Outcome::nothingInstalled;
    bool tell = options_.reachesManager && isManagerRunning();
    if (tell) disableNow(deactivate);
    for (auto& name : names) removeUnit(name);
    // Links `disable` could not remove (the manager was not told, or the unit file was already gone).
    std::error_code ec;
    for (auto& link : links(deactivate)) fs::remove(link, ec);
    if (tell) daemonReload();
    if (!options_.reachesManager) return Outcome::filesOnly;
    return tell ? Outcome::applied : Outcome::noManager;
}

}  // namespace morvane
