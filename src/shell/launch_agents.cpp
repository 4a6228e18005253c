#include "shell/launch_agents.h"

#include "platform/atomic_file.h"
#include "platform/desktop_entry_text.h"
#include "platform/instance_lock.h"
#include "platform/json.h"
#include "platform/launch_agents.h"
#include "platform/logger.h"
#include "platform/quick_check.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <thread>
#include <cstring>
#include <sstream>
#include <string_view>

namespace morvane {

namespace fs = std::filesystem;

namespace {

const Logger& agentsLog() {
    static const Logger logger("com.morvane.app", "Agents");
    return logger;
}

constexpr const char* systemdRun = "/usr/bin/systemd-run";
// The login item is a few lines; a desktop entry larger than this is none of Morvane's.
constexpr std::size_t kLargestAutostartEntry = std::size_t(1) << 20;

std::string plistString(std::string_view value) { return "<string>" + LaunchAgents::xmlEscaped(value) + "</string>"; }

}  // namespace

// --- Texts -------------------------------------------------------------------------------------------------

std::string AgentTexts::guardianPlist(const fs::path& application) {
    std::string t(LaunchAgents::propertyListHeader);
    t += "<plist version=\"1.0\"><dict>\n";
    t += "    <key>Label</key><string>com.morvane.guardian</string>\n";
    t += "    <key>ProgramArguments</key>\n";
    t += "    <array>\n";
    t += "        <string>/bin/sh</string>\n";
    t += "        <string>-c</string>\n";
    // Only this user's processes count; the path reaches the command as "$1", never as shell text.
    t += "        <string>pgrep -u \"$(id -u)\" -x \"Morvane\" > /dev/null 2>&amp;1 || open -g \"$1\"</string>\n";
    t += "        <string>sh</string>\n";
    t += "        " + plistString(application.string()) + "\n";
    t += "    </array>\n";
    t += "    <key>StartInterval</key><integer>15</integer>\n";
    t += "    <key>ProcessType</key><string>Background</string>\n";
    t += "</dict></plist>";
    return t;
}

std::string AgentTexts::loginPlist(const fs::path& application) {
    std::string t(LaunchAgents::propertyListHeader);
    t += "<plist version=\"1.0\"><dict>\n";
    t += "    <key>Label</key><string>com.morvane.launch</string>\n";
    t += "    <key>ProgramArguments</key>\n";
    t += "    <array>\n";
    t += "        <string>/usr/bin/open</string>\n";
    t += "        " + plistString(application.string()) + "\n";
    t += "    </array>\n";
    t += "    <key>RunAtLoad</key><true/>\n";
    t += "    <key>KeepAlive</key><false/>\n";
    t += "</dict></plist>";
    return t;
}

std::vector<SystemdUnitFile> AgentTexts::guardianUnits(const fs::path& program, const LoginWorld::Environment& world,
                                                       const std::optional<fs::path>& check) {
    // The check is the small program beside the application's (QuickCheck), which answers at once while
    // Morvane runs and otherwise becomes the application's own, which knows the running application by what it
    // is. It runs, and starts Morvane, in the world Morvane recorded and in nothing of the manager's: a folder, a
    // display or a platform set there afterwards (`systemctl --user set-environment`) would have the guardian start a
    // Morvane without the user's records, one that cannot start, or one nobody sees. The check ends at once;
    // a Morvane it starts lives on in a scope of its own (or, without one, is left alone when the check ends).
    std::string service =
        "[Unit]\n"
        "Description=Morvane guardian: starts Morvane again while it is locked\n"
        "\n"
        "[Service]\n"
        "Type=oneshot\n"
        "ExecStart=" + systemdCommandInWorld(LoginWorld::entries(world), check.value_or(program).string(), {"--guardian"}) + "\n" +
        systemdLoaderCleared() +
        "KillMode=process\n"
        // A check held still by another process of the user's (`pkill -STOP morvane` in a loop catches it in
        // its moment) would keep the service starting for good, and the timer from ever running it again: the
        // manager ends it (SIGTERM goes with SIGCONT) and the next check comes 5 s later.
        "TimeoutStartSec=20s\n"
        "TimeoutStopSec=5s\n";
    std::string timer =
        "[Unit]\n"
        "Description=Morvane guardian: every 5 s while Morvane is locked\n"
        "\n"
        "[Timer]\n"
        "OnActiveSec=5s\n"
        "OnUnitInactiveSec=5s\n"
        "AccuracySec=1s\n"
        "\n"
        "[Install]\n"
        "WantedBy=timers.target\n";
    return {{GuardianAgent::serviceUnit, service}, {GuardianAgent::timerUnit, timer}};
}

std::string AgentTexts::autostartEntry(const fs::path& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Morvane\n"
           "Comment=Opens Morvane when you log in\n"
           "Exec=" +
           DesktopEntryText::execValue({program.string()}) +
           "\n"
           "Icon=morvane\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

// --- Guardian ----------------------------------------------------------------------------------------------

GuardianAgent& GuardianAgent::shared() { return SharedInstances::get<GuardianAgent>(); }

namespace {
std::optional<fs::path> programNamedByGuardian(const SystemdUser& systemd) {
    auto read = readWholeFile(systemd.unitPath(GuardianAgent::serviceUnit), 65536);
    return read.ok() ? GuardianAgent::namedProgram(read.text) : std::nullopt;
}
}  // namespace

GuardianAgent::GuardianAgent() : GuardianAgent(fs::path(), SystemdUser::forThisUser()) {
    application_ = programFor(Paths::executable(), programNamedByGuardian(systemd_));
}

GuardianAgent::GuardianAgent(fs::path application, SystemdUser systemd, LoginWorld::Environment world)
    : application_(std::move(application)), systemd_(std::move(systemd)), world_(std::move(world)),
      queue_(std::make_shared<SerialQueue>("com.morvane.keepalive")) {}

GuardianAgent::~GuardianAgent() = default;

fs::path GuardianAgent::plistPath() { return LaunchAgents::agentPath(label); }

bool GuardianAgent::exists() const {
    std::error_code ec;
    return fs::exists(plistPath(), ec) || systemd_.hasUnit(serviceUnit) || systemd_.hasUnit(timerUnit) ||
           systemd_.isLinked(timerUnit);
}

void GuardianAgent::install() {
    auto path = plistPath();
    auto text = AgentTexts::guardianPlist(application_);
    auto units = AgentTexts::guardianUnits(application_, world_, QuickCheck::besideApplication(application_));
    // Not known again until this installation has looked (an earlier removal said it did not run).
    if (isRunning.get() == false) isRunning = std::nullopt;
    auto running = lifetime_.guard([this](bool r) { isRunning = r; });
    queue_->async([path, text, units, systemd = systemd_, running, world = world_] {
        if (!LoginWorld::writeRecord(world)) agentsLog().error("could not record the world Morvane runs in");
        LaunchAgents::writePropertyList(path, text);  // a failed write still loads whatever is there
        LaunchAgents::load(path);
        auto outcome = systemd.ensure(units, timerUnit);
        if (outcome == SystemdUser::Outcome::noManager)
            agentsLog().notice("the guardian is unavailable: no systemd user manager runs");
        // A timer the manager still runs from units it can no longer read starts nothing.
        const bool active = outcome == SystemdUser::Outcome::applied && systemd.isActive(timerUnit) && systemd.areInPlace(units);
        RunLoop::main().post([running, active]() mutable { running(active); });
    });
}

void GuardianAgent::keep() {
    if (keeping_->exchange(true)) return;
    auto units = AgentTexts::guardianUnits(application_, world_, QuickCheck::besideApplication(application_));
    auto running = lifetime_.guard([this](bool r) {
        if (isRunning.get() == r) return;
        if (!r) agentsLog().error("the guardian stopped running and could not be started again");
        isRunning = r;
    });
    queue_->async([units, systemd = systemd_, running, keeping = keeping_, world = world_] {
        LoginWorld::writeRecord(world);
        auto outcome = systemd.ensure(units, timerUnit, false);
        // A timer the manager still runs from units it can no longer read starts nothing.
        const bool active = outcome == SystemdUser::Outcome::applied && systemd.isActive(timerUnit) && systemd.areInPlace(units);
        keeping->store(false);
        RunLoop::main().post([running, active]() mutable { running(active); });
    });
}

void GuardianAgent::remove() {
    auto path = plistPath();
    isRunning = false;
    queue_->async([path, systemd = systemd_] {
        std::error_code ec;
        if (fs::exists(path, ec)) {
            LaunchAgents::unload(path);
            fs::remove(path, ec);
        }
        systemd.remove({serviceUnit, timerUnit}, timerUnit);
        LoginWorld::removeRecord();
    });
}

void GuardianAgent::waitUntilIdle() { queue_->drain(); }

namespace {

// The instance lock a Morvane started in `world` holds: Paths::instanceLock() as that world reads it.
fs::path instanceLockOf(const LoginWorld::Environment& world) {
    auto config = LoginWorld::value(world, "XDG_CONFIG_HOME");
    const fs::path base = config ? fs::path(*config) : fs::path(LoginWorld::value(world, "HOME").value_or("/tmp")) / ".config";
    return base / "morvane" / "instance.lock";
}

// What the guardian said last and the start it last saw fail, kept between its checks (each is a process of
// its own), so that what stays as it is is said once and a start that cannot succeed is not made every 5 s.
struct GuardianNote {
    std::string said;
    std::string failedLock;  // the lock a start that ended at once was to hold
    double failedAt = 0;     // when, in seconds since 1970
};

fs::path guardianNotePath() { return QuickCheck::guardianNote(); }

GuardianNote readGuardianNote() {
    GuardianNote note;
    auto read = readWholeFile(guardianNotePath(), 65536);
    auto j = read.ok() ? parseJson(read.text) : std::nullopt;
    if (!j || !j->is_object()) return note;
    if (auto it = j->find("said"); it != j->end() && it->is_string()) note.said = it->get<std::string>();
    if (auto it = j->find("failedLock"); it != j->end() && it->is_string()) note.failedLock = it->get<std::string>();
    if (auto it = j->find("failedAt"); it != j->end() && it->is_number()) note.failedAt = it->get<double>();
    return note;
}

void writeGuardianNote(const GuardianNote& note) {
    std::error_code ec;
    if (note.said.empty() && note.failedLock.empty()) {
        fs::remove(guardianNotePath(), ec);
        return;
    }
    fs::create_directories(guardianNotePath().parent_path(), ec);
    writeFileAtomically(guardianNotePath(), dumpJson(Json{{"said", note.said}, {"failedLock", note.failedLock}, {"failedAt", note.failedAt}}),
                        0600);
}

double secondsNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Says `text` in the log unless it was the last thing said; an empty text forgets what was said.
void sayOnce(GuardianNote& note, const std::string& text, bool isError) {
    if (note.said == text) return;
    note.said = text;
    writeGuardianNote(note);
    if (text.empty()) return;
    if (isError) agentsLog().error(text);
    else agentsLog().notice(text);
}

void letGoOnIfHeldStill(pid_t running) {
    if (!MorvaneProcess::isHeldStill(running)) return;
    const bool goesOn = MorvaneProcess::letContinue(running);
    agentsLog().notice(goesOn ? "guardian: Morvane was stopped; it goes on" : "guardian: Morvane is stopped and cannot be let go on");
}

}  // namespace

int GuardianAgent::check(const fs::path& instanceLock, const fs::path& program) {
    if (auto running = InstanceLock::runningInstance(instanceLock)) {
        letGoOnIfHeldStill(*running);
        if (fs::exists(guardianNotePath())) {
            GuardianNote note;
            writeGuardianNote(note);
        }
        return 0;
    }
    GuardianNote note = readGuardianNote();
    // A Morvane started from here starts itself again in the world its promise is recorded in (a private
    // MORVANE_HOME excepted): the lock of that world is the one it would hold, and a Morvane that holds it
    // already runs for the promise. Starting another would only hand over to that one, every few seconds.
    fs::path target = instanceLock;
    const char* privateHome = std::getenv("MORVANE_HOME");
    if (!(privateHome && *privateHome))
        if (auto world = LoginWorld::worldToRunIn(LoginWorld::processEntries(), LoginWorld::readRecord()))
            target = instanceLockOf(LoginWorld::from(*world));
    if (target != instanceLock) {
        if (auto running = InstanceLock::runningInstance(target)) {
            letGoOnIfHeldStill(*running);
            sayOnce(note,
                    "guardian: Morvane runs in the world its promise is recorded in, with the settings in " +
                        Paths::shown(target.parent_path()) + ", not in " + Paths::shown(instanceLock.parent_path()) +
                        ": nothing is started beside it",
                    false);
            return 0;
        }
    }
    // A start in that world that ended at once, less than a minute ago, is not made again before then.
    const double now = secondsNow();
    if (note.failedLock == target.string() && now - note.failedAt >= 0 && now - note.failedAt < failedStartPause) return 0;

    agentsLog().info("guardian: Morvane does not run; starting it");
    const std::string path = program.string();
    // In the background: a Morvane the guardian starts never takes the focus, nor asks a running one to show.
    auto start = [&path](bool inScope) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::setsid();
            if (inScope)
                ::execl(systemdRun, systemdRun, "--user", "--scope", "--quiet", "--collect", "--description=Morvane", "--",
                        path.c_str(), relaunchArgument, static_cast<char*>(nullptr));
            ::execl(path.c_str(), path.c_str(), relaunchArgument, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (child < 0) agentsLog().error("guardian: could not start Morvane: " + std::string(std::strerror(errno)));
        return child;
    };
    // What became of a start: Morvane holds the lock (or is still starting when the wait is over), or the
    // process ended with this status.
    auto outcome = [&target](pid_t child) -> std::optional<int> {
        for (int i = 0; i < startWait * 20; ++i) {
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) {
                if (InstanceLock::runningInstance(target)) return std::nullopt;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (InstanceLock::runningInstance(target)) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::nullopt;
    };
    std::error_code ec;
    const bool scoped = fs::exists(systemdRun, ec);
    pid_t child = start(scoped);
    if (child < 0) return 0;
    auto ended = outcome(child);
    // systemd-run makes the scope and then becomes Morvane; one that could not make it ends at once, and
    // Morvane is then started as it is.
    if (ended && *ended != 0 && scoped) {
        agentsLog().notice("guardian: systemd-run could not start Morvane in a scope of its own, or Morvane ended at once");
        child = start(false);
        ended = child < 0 ? std::nullopt : outcome(child);
    }
    if (ended && *ended != 0) {
        const bool saidBefore = note.failedLock == target.string();
        note.failedLock = target.string();
        note.failedAt = now;
        writeGuardianNote(note);
        if (!saidBefore)
            agentsLog().error("guardian: Morvane could not start with the settings in " + Paths::shown(target.parent_path()) +
                              " (it ended at once, with status " + std::to_string(*ended) + "); it is started again once a minute");
        return 0;
    }
    if (!note.failedLock.empty() || !note.said.empty()) writeGuardianNote(GuardianNote{});
    return 0;
}

bool GuardianAgent::userCanReplace(const fs::path& program) {
    if (::geteuid() == 0) return true;
    std::error_code ec;
    fs::path at = fs::weakly_canonical(program, ec);
    if (ec || at.empty()) return true;
    const uid_t me = ::getuid();
    for (bool first = true; at != at.root_path(); first = false, at = at.parent_path()) {
        struct stat st {}, folder {};
        const fs::path parent = at.parent_path();
        // What cannot be looked at is not known to be installed.
        if (::lstat(at.c_str(), &st) != 0 || ::stat(parent.c_str(), &folder) != 0) return true;
        if (st.st_uid == me || (first && ::access(at.c_str(), W_OK) == 0)) return true;
        // A folder the user may write lets them rename what is in it, unless it is sticky (/tmp) and the
        // entry is another's.
        const bool sticky = (folder.st_mode & S_ISVTX) != 0;
        if (::access(parent.c_str(), W_OK) == 0 && !sticky) return true;
    }
    return false;
}

std::optional<fs::path> GuardianAgent::namedProgram(std::string_view unitText) {
    std::string_view line;
    for (std::size_t at = 0; at < unitText.size();) {
        auto end = unitText.find('\n', at);
        auto current = unitText.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (current.starts_with("ExecStart=")) line = current.substr(10);
        at = end == std::string_view::npos ? unitText.size() : end + 1;
    }
    auto program = programOfCommand(line);
    if (!program) return std::nullopt;
    // The small check program hands on to the application beside it.
    const fs::path named(*program);
    if (named.filename() == QuickCheck::programName) return named.parent_path() / QuickCheck::applicationName;
    return named;
}

fs::path GuardianAgent::programFor(const fs::path& running, const std::optional<fs::path>& named,
                                   const std::function<bool(const fs::path&)>& replaceable) {
    if (!named || *named == running || !replaceable(running)) return running;
    std::error_code ec;
    if (!fs::is_regular_file(*named, ec) || replaceable(*named)) return running;
    auto ours = MorvaneProcess::buildID(running);
    if (!ours || ours != MorvaneProcess::buildID(*named)) return running;
    agentsLog().notice("the guardian keeps the installed " + named->string() + ", not " + running.string() +
                       ", which this user can replace");
    return *named;
}

// --- Login item --------------------------------------------------------------------------------------------

fs::path LaunchAtLogin::plistPath() { return LaunchAgents::agentPath(label); }

fs::path LaunchAtLogin::autostartPath() { return Paths::autostart() / "morvane.desktop"; }

bool LaunchAtLogin::isEnabled() {
    // The desktop reads the entry at login as any file: what it cannot read (a FIFO, a folder, a link to a
    // device in its place, answered at once) starts nothing, so it is off until it is written again.
    const auto read = readWholeFile(autostartPath(), kLargestAutostartEntry);
    if (!read.ok()) {
        if (read.status == FileRead::Status::unreadable)
            agentsLog().error("the login item " + autostartPath().string() + " cannot be read (" + read.problem + "); it counts as off");
        return false;
    }
    std::istringstream in(read.text);
    auto trimmed = [](std::string_view text) {
        const auto first = text.find_first_not_of(" \t\r");
        if (first == std::string_view::npos) return std::string_view();
        return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
    };
    bool inMainGroup = false;
    for (std::string line; std::getline(in, line);) {
        const std::string_view text = trimmed(line);
        if (text.starts_with('[')) {
            inMainGroup = text == "[Desktop Entry]";
            continue;
        }
        const auto equals = text.find('=');
        if (!inMainGroup || equals == std::string_view::npos) continue;
        const std::string_view key = trimmed(text.substr(0, equals)), value = trimmed(text.substr(equals + 1));
        // Hidden is how the autostart rules delete an entry; the desktops' startup settings switch one off.
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
            return false;
    }
    return true;
}

void LaunchAtLogin::enable(const fs::path& application) {
    auto path = plistPath();
    LaunchAgents::writePropertyList(path, AgentTexts::loginPlist(application));
    LaunchAgents::load(path);
    std::error_code ec;
    fs::create_directories(Paths::autostart(), ec);
    if (!writeFileAtomically(autostartPath(), AgentTexts::autostartEntry(application), 0644))
        agentsLog().error("could not write the login item");
}

void LaunchAtLogin::disable() {
    auto path = plistPath();
    LaunchAgents::unload(path);  // also when nothing is installed
    std::error_code ec;
    fs::remove(path, ec);
    fs::remove(autostartPath(), ec);
}

}  // namespace morvane
