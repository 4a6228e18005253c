#pragma once

// The user's systemd manager asked over its bus (sd-bus, the object org.freedesktop.systemd1), as systemctl
// asks it, but from this process: a question costs a message, not a program started. While a promise is held
// the guardian's units are looked at every few seconds, so this is what keeps a held session at rest as
// cheap as one that is not held (SystemdUser asks here first and starts systemctl only when the manager
// cannot be reached so).
//
// The manager is looked for at its own socket (`$XDG_RUNTIME_DIR/systemd/private`, where systemctl looks
// first), then on the user bus (`DBUS_SESSION_BUS_ADDRESS`, else `$XDG_RUNTIME_DIR/bus`) as the owner of the
// name "org.freedesktop.systemd1". Its answers are taken only from the manager itself: the process the kernel
// names at the other end (the socket gives it directly; on a bus the bus daemon, itself known so, passes on
// the kernel's word for the name's owner) must be a process of this user's that runs the system's systemd. A program of the
// user's that takes the name on a bus, or listens at that place itself, is never heard (one behind a socket the
// manager listens on for it, a socket unit of the user's, is: the kernel names the manager there). Once a
// peer is trusted every question goes to that one connection (on the bus, to its unique name), so the name
// changing hands meanwhile changes nothing; a connection that breaks is made again at the next question.
//
// Every call blocks for at most the time limit: make them from the owner's serial queue, never from the main
// thread. One connection at a time is shared by every caller (a lock keeps their calls apart).

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// What the manager made of a unit.
struct SystemdUnitState {
    std::string loadState;      // "loaded", "masked", "not-found" ...
    std::string activeState;    // "active", "inactive" ...
    std::string unitFileState;  // "enabled", "disabled", "masked" ...
    std::string fragmentPath;   // the unit file the manager read
    std::vector<std::string> dropIns;
    bool needsReload = false;   // the file changed since the manager read it
};

class SystemdManagerBus {
public:
    // Where the manager may answer: a bus (the manager is the owner of its name there) or the manager's own
    // socket.
    struct Place {
        std::string address;  // "unix:path=..."
        bool isBus = true;
    };
    // Whether a process the kernel names at the other end may be heard as what it is asked to be.
    enum class Peer { manager, busDaemon };
    using Trust = std::function<bool(pid_t, Peer)>;

    // The places of this process's user, from its environment, in the order they are tried.
    static std::vector<Place> placesOfThisUser();
    // A process of this user's alone (every user id its), running a root-owned program that only root may
    // change, named "systemd" for the manager and "dbus-daemon" or "dbus-broker" for a bus daemon (or
    // "systemd", which holds the bus's socket where it starts the bus on demand).
    static bool isTrusted(pid_t pid, Peer peer);
    // The one every SystemdUser of this process shares.
    static std::shared_ptr<SystemdManagerBus> ofThisUser();

    explicit SystemdManagerBus(std::vector<Place> places, Trust trust = isTrusted, double timeoutSeconds = 10);
    ~SystemdManagerBus();
    SystemdManagerBus(const SystemdManagerBus&) = delete;
    SystemdManagerBus& operator=(const SystemdManagerBus&) = delete;

    // Each answers none when the manager could not be asked over a bus or its socket (none to reach, none
    // trusted, the connection broke or the time limit passed); otherwise the manager's answer, a refusal
    // included (false).
    std::optional<std::string> systemState();
    std::optional<std::vector<std::string>> environment();
    std::optional<bool> setEnvironment(const std::vector<std::string>& assignments);
    std::optional<bool> reload();
    // Enabling and disabling make the manager read the units again, as systemctl's do.
    std::optional<bool> enable(std::string_view unit);
    std::optional<bool> disable(std::string_view unit);
    // Once the job has run (or the time limit passed: then the manager's state tells).
    std::optional<bool> restart(std::string_view unit);
    std::optional<bool> stop(std::string_view unit);
    // A unit the manager does not answer for is left out.
    std::optional<std::map<std::string, SystemdUnitState>> show(const std::vector<std::string>& units);

    // Whether the last question reached the manager, a count of the connections made, and the messages read
    // and not yet handled (tests).
    bool isReached();
    int connectionsMade();
    std::uint64_t queuedMessages();

private:
    struct Link;
    Link* link();  // the trusted connection, made when there is none; nullptr when none can be made
    void drop();
    template <class Call>
    auto ask(Call call) -> decltype(call(std::declval<Link&>()));

    std::vector<Place> places_;
    Trust trust_;
    double timeout_;
    std::mutex mutex_;
    std::unique_ptr<Link> link_;
    bool reached_ = false;
    bool saidUnreached_ = false;
    std::set<std::string> saidUntrusted_;  // places where something else answered, said once each
    int connections_ = 0;
};

}  // namespace morvane
