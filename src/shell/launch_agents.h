#pragma once

#include "platform/login_world.h"
#include "platform/paths.h"
#include "platform/serial_queue.h"
#include "platform/signal.h"
#include "platform/systemd_user.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The texts of the two agents that keep the application present. Each program path is passed to the
// shell as a positional parameter and escaped for the file it stands in, so no path can change what
// runs or break the file.
namespace AgentTexts {
// The guardian's property list: every 15 s, when no process of this user has the application's name,
// open the application in the background.
std::string guardianPlist(const std::filesystem::path& application);
// The login agent's property list: open the application at login.
std::string loginPlist(const std::filesystem::path& application);
// The guardian as systemd user units: a service that runs `check --guardian` (QuickCheck, which hands all but
// "Morvane runs" to GuardianAgent::check), or `program --guardian` without a `check`, in `world` alone, and a
// timer that runs it 5 s after it was enabled and 5 s after each run ended, so that a Morvane that is gone is
// running again within 15 s.
std::vector<SystemdUnitFile> guardianUnits(const std::filesystem::path& program, const LoginWorld::Environment& world,
                                           const std::optional<std::filesystem::path>& check = std::nullopt);
// The login item as an XDG autostart entry.
std::string autostartEntry(const std::filesystem::path& program);
}  // namespace AgentTexts

// The guardian agent: while the application is locked it checks every few seconds that the application
// runs and starts it again when it does not. It is written as a property list (launchd's form) and, so that
// it acts on Linux, as systemd user units enabled in the user's manager; without a running manager the
// guardian is unavailable and says so in the log. The units are what acts, so they are what is checked:
// an installation mends a unit file that is missing or damaged, whatever overrides it in the user's other
// unit folders, and a timer the manager does not have enabled or running, and a removal takes away
// whatever of the guardian is there. The application asks for an installation every few seconds while it
// is locked, so that a guardian stopped or removed meanwhile comes back; the manager is asked over its bus,
// so a check starts no process (SystemdManagerBus). All its file and service work runs in request order on the
// queue "com.morvane.keepalive"; the calls return at once. Failures are absorbed.
// Whether the guardian really runs is published once an installation has looked (the page promises a
// relaunch only then).
class GuardianAgent : public ObservableObject {
public:
    static constexpr const char* label = "com.morvane.guardian";
    static constexpr const char* timerUnit = "com.morvane.guardian.timer";
    static constexpr const char* serviceUnit = "com.morvane.guardian.service";
    // What the guardian starts Morvane with: a launch in the background, that never takes the focus and
    // never asks a running Morvane to show itself.
    static constexpr const char* relaunchArgument = "--guardian-relaunch";
    // How long the check waits for a Morvane it started to hold its lock, and how long after a start that
    // ended at once it starts none in the same world (seconds).
    static constexpr int startWait = 10;
    static constexpr double failedStartPause = 60;

    static GuardianAgent& shared();
    // The units name programFor(the running program, what the service unit names now).
    GuardianAgent();
    // `world`: the world the units start Morvane in, and the one recorded for a launch in another world.
    GuardianAgent(std::filesystem::path application, SystemdUser systemd,
                  LoginWorld::Environment world = LoginWorld::ofThisLaunch());
    virtual ~GuardianAgent();
    GuardianAgent(const GuardianAgent&) = delete;
    GuardianAgent& operator=(const GuardianAgent&) = delete;

    // True once an installation found the user's manager running the guardian's timer; false when it found
    // no manager to run it (or the timer would not start), and after a removal; none before either.
    Published<std::optional<bool>> isRunning{this};

    static std::filesystem::path plistPath();
    // Whether any of it is on disk: its property list, a unit file or the timer's link from its target.
    // Files only, so it may be asked on the main thread.
    virtual bool exists() const;
    // Writes and loads the property list again, and makes the units what they should be: rewritten when
    // missing or damaged, the timer enabled and running (systemctl only where that is not so already). The
    // world is recorded (LoginWorld::writeRecord) whether or not the units can be written.
    virtual void install();
    // What the application asks every few seconds while it is locked: the units made what they should be,
    // as an installation does, without the property list. Nothing while the last one is still under way.
    virtual void keep();
    // Unloads and deletes the property list and disables and deletes the units, each when it is there;
    // nothing at all when none of them is. The recorded world goes too.
    virtual void remove();
    // Blocks until the work asked so far is done (tests, and the end of the process).
    void waitUntilIdle();

    // `morvane --guardian`, what the guardian's service runs (its small check, QuickCheck, becomes it where the
    // lock alone does not answer): the application is known to run by the instance
    // lock in `instanceLock`, held by the application itself (InstanceLock::runningInstance), never by a
    // process name. A running one that was stopped or frozen is let go on; when none runs, `program` is
    // started in the background (relaunchArgument), detached, in a scope of its own where systemd-run can
    // make one (so that it outlives the check and is not counted as the service's leftover). A start makes
    // itself again in the world its promise is recorded in (LoginWorld): a Morvane that holds that world's
    // lock runs for the promise, and none is started beside it (said once). A start that ends at once is said
    // once and made again in that world only after failedStartPause. Answers the exit status, 0.
    static int check(const std::filesystem::path& instanceLock = Paths::instanceLock(),
                     const std::filesystem::path& program = Paths::executable());

    // The program the guardian's units name. The guardian runs whatever they name, and a user may replace a
    // program of their own at will: a copy of Morvane run once from the home folder must not leave the units
    // naming a file that is later swapped for one that starts nothing. So an installed program (one this
    // user cannot replace: neither it nor a folder above it is theirs, nor in a folder they may write, a
    // sticky one such as /tmp aside) is kept: the running one when it is installed, else the one the units
    // name now when that is installed and the same build as the running one (MorvaneProcess::buildID).
    // Otherwise the running program.
    static std::filesystem::path programFor(const std::filesystem::path& running, const std::optional<std::filesystem::path>& named,
                                            const std::function<bool(const std::filesystem::path&)>& replaceable = userCanReplace);
    // Whether this user can put another file where `program` is (the file, or a folder above it, their own
    // or writable by them). Root can replace anything.
    static bool userCanReplace(const std::filesystem::path& program);
    // The program the service unit in `unitText` runs (its ExecStart's first argument, or the program the
    // shell form or the small check program hands on); none when it names none.
    static std::optional<std::filesystem::path> namedProgram(std::string_view unitText);

private:
    std::filesystem::path application_;
    SystemdUser systemd_;
    LoginWorld::Environment world_;
    std::shared_ptr<SerialQueue> queue_;
    std::shared_ptr<std::atomic<bool>> keeping_ = std::make_shared<std::atomic<bool>>(false);
    Lifetime lifetime_;
};

// The login item, switched from the Settings page: a property list loaded with launchctl, and the XDG
// autostart entry that desktops run at login. Synchronous, on the caller's thread.
namespace LaunchAtLogin {
inline constexpr const char* label = "com.morvane.launch";
std::filesystem::path plistPath();
std::filesystem::path autostartPath();
// Whether the desktop starts the application at login: the autostart entry exists, not hidden and not
// switched off in the desktop's startup settings (the property list plays no part on this system).
bool isEnabled();
void enable(const std::filesystem::path& application = Paths::executable());
void disable();
}  // namespace LaunchAtLogin

}  // namespace morvane
