#pragma once

// Keeps the application going while another process of the user stops it again and again (a loop of
// `kill -STOP`, a control group frozen over and over). A stopped process runs no code of its own, so the
// watching is done by a small process of its own, the keeper (`morvane --keep-going <pid>`): it looks at the
// application a few times a second, continues it whenever it finds it stopped or frozen, and, once it has
// found it so, looks every few milliseconds for a minute after each time. The application looks after its
// keeper in turn (continued when stopped, started again when gone), and the guardian lets a stopped
// application go on from outside every few seconds. A keeper replaced (it starts the application again, or no
// longer does) watches on until its successor does: no stop falls between the two. What stops both processes at once holds them until the
// guardian's next look.
//
// Where the guardian cannot do its work (its units cannot be written or read, no user manager runs them), the
// keeper also starts the application again when it is gone, however it ended: it is then no longer ended with
// the application, and once the application is gone it runs the guardian's check itself (`--guardian`), in the
// world the application was launched in. What ends the application and its keeper together is not
// withstood. Main thread only (the keeper's own loop aside).

#include "platform/paths.h"
#include "platform/run_loop.h"
#include "platform/signal.h"

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace morvane {

class ProcessKeeper {
public:
    static constexpr const char* argument = "--keep-going";
    // The name the keeper's process takes once it watches (its comm, what `ps` and `top` show), which tells
    // it from the application it runs the program of.
    static constexpr const char* processName = "morvane-keeper";
    // After the application's pid: the keeper starts it again once it is gone.
    static constexpr const char* relaunchArgument = "--relaunch";
    // How often the application looks after its keeper.
    static constexpr double lookAfterInterval = 1.0;
    // The keeper's looks at the application: while nothing stops it, and for `busySeconds` after it found it
    // stopped.
    static constexpr int quietLookMilliseconds = 250;
    static constexpr int busyLookMilliseconds = 5;
    static constexpr double busySeconds = 60;

    static ProcessKeeper& shared();
    explicit ProcessKeeper(std::filesystem::path program = Paths::executable());
    virtual ~ProcessKeeper();
    ProcessKeeper(const ProcessKeeper&) = delete;
    ProcessKeeper& operator=(const ProcessKeeper&) = delete;

    // While wanted, the keeper runs and is looked after; it ends when no longer wanted (and with this object).
    virtual void setWanted(bool wanted);
    bool isWanted() const { return wanted_; }
    // Whether the keeper also starts the application again when it is gone; a running keeper is replaced by
    // one that does (or does not). A keeper that does is left running when this object ends.
    virtual void setRelaunches(bool relaunches);
    bool relaunches() const { return relaunches_; }
    // The keeper's process, while one runs.
    std::optional<pid_t> pid() const;

    // What the keeper's process runs: looks after `application` until it ends (or is found not to be this
    // program). Answers the exit status: 0, or 1 when `application` is no process of this program's. With
    // `relaunch`, once it has ended the process becomes `program --guardian` (GuardianAgent::check), which
    // starts it again unless another one runs; 127 when that cannot be run.
    static int run(pid_t application, bool relaunch = false,
                   const std::filesystem::path& program = Paths::executable());

private:
    void start();
    void end();
    void lookAfter();

    std::filesystem::path program_;
    bool wanted_ = false;
    bool relaunches_ = false;
    pid_t child_ = -1;
    pid_t outgoing_ = -1;  // the keeper being replaced, until its successor watches
    ScopedTimer watch_;
    Lifetime lifetime_;
};

}  // namespace morvane
