/*
 * Talks to the user's systemd manager over D-Bus. Public questions go through ask(), which holds
 * the mutex, gets a connection from link(), runs the question on it, drops what else arrived, and
 * tries once more on a new connection if the first broke. link() goes through the places in order
 * and keeps the first whose peer passes the trust check. In the answers, no value means the
 * manager could not be reached, while false or an empty result means it was reached but gave
 * nothing usable. Built without systemd support, the questions give no value.
 */
#include "platform/systemd_manager_bus.h"

#include "platform/logger.h"
#include "platform/process_ids.h"

#ifdef MORVANE_HAVE_SYSTEMD
#include <systemd/sd-bus.h>
#endif

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace morvane {

namespace fs = std::filesystem;

namespace {

const Logger& busLog() {
    static const Logger logger("com.morvane.app", "Agents");
    return logger;
}

// A value in a D-Bus address: every byte but the ones the format lets stand as they are written "%hh".
std::string addressValue(std::string_view value) {
    std::string out;
    for (char ch : value) {
        // Plain char may be negative, which isalnum does not accept and which would print as more
        // than two hex digits.
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || std::strchr("-_/.\\*", ch)) {
            out += ch;
        } else {
            char buf[4];
            // The buffer holds the percent sign, two digits and the closing zero: a space becomes
            // "%20".
            std::snprintf(buf, sizeof buf, "%%%02x", c);
            out += buf;
        }
    }
    return out;
}

// Whether `pid` is wholly this user's and runs a program of the system named one of `names`: a root-owned
// file that only root may change (so not one the user put there), found through the kernel's link to it.
bool runsSystemProgram(pid_t pid, std::initializer_list<std::string_view> names) {
    // peerOf() gives 0 when the kernel names no process, and that is refused here.
    if (pid <= 0) return false;
    const std::string proc = "/proc/" + std::to_string(pid);
    auto ids = processIds(proc + "/status");
    if (!ids || !std::ranges::all_of(ids->user, [me = ::getuid()](unsigned long id) { return id == me; })) return false;
    std::string target(4096, '\0');
    const ssize_t n = ::readlink((proc + "/exe").c_str(), target.data(), target.size());
    if (n <= 0) return false;
    // readlink writes no closing zero, so the length it returns sets the size of the string.
    target.resize(static_cast<std::size_t>(n));
    constexpr std::string_view deleted = " (deleted)";  // a manager still running the program an upgrade replaced
    if (target.ends_with(deleted)) target.resize(target.size() - deleted.size());
    struct stat st {};
    // The stat goes through the kernel's link, not the path read above, so it describes the file
    // the process really runs, even when an upgrade has put another at that path.
    if (::stat((proc + "/exe").c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)))
        return false;
    const std::string name = fs::path(target).filename().string();
    // The whole file name has to match: "systemd-logind" does not pass for "systemd".
    return std::ranges::any_of(names, [&](std::string_view n2) { return name == n2; });
}

}  // namespace

std::vector<SystemdManagerBus::Place> SystemdManagerBus::placesOfThisUser() {
    std::vector<Place> out;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const bool hasRuntime = runtime && *runtime == '/';
    // The manager's own socket first, as systemctl looks: the kernel names the manager itself at its end.
    if (hasRuntime) out.push_back({"unix:path=" + addressValue(std::string(runtime) + "/systemd/private"), false});
    // A given bus address is used as it stands, since it is already in address form; only paths
    // built here are escaped. With XDG_RUNTIME_DIR=/run/user/1000 and no bus address, the places
    // are /run/user/1000/systemd/private and then /run/user/1000/bus. Without either variable the
    // list is empty and link() finds nothing.
    if (bus && *bus) out.push_back({bus, true});
    else if (hasRuntime) out.push_back({"unix:path=" + addressValue(std::string(runtime) + "/bus"), true});
    return out;
}

bool SystemdManagerBus::isTrusted(pid_t pid, Peer peer) {
    // The kernel names whoever made the listening socket: for a bus the manager starts on demand (the user bus
    // of dbus-user-session), the manager itself.
    if (peer == Peer::busDaemon) return runsSystemProgram(pid, {"dbus-daemon", "dbus-broker", "systemd"});
    return runsSystemProgram(pid, {"systemd"});
}

std::shared_ptr<SystemdManagerBus> SystemdManagerBus::ofThisUser() {
    // Built on the first call and shared from then on, so later changes to the environment
    // variables do not alter its places.
    static const std::shared_ptr<SystemdManagerBus> shared = std::make_shared<SystemdManagerBus>(placesOfThisUser());
    return shared;
}

#ifdef MORVANE_HAVE_SYSTEMD

namespace {

constexpr const char* managerName = "org.freedesktop.systemd1";
constexpr const char* managerPath = "/org/freedesktop/systemd1";
constexpr const char* managerInterface = "org.freedesktop.systemd1.Manager";

// Frees the error on every way out of a question. Without an error set, is() is false for any
// name.
struct BusError {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~BusError() { sd_bus_error_free(&error); }
    bool is(const char* name) const { return sd_bus_error_has_name(&error, name); }
};

// Holds a reply for as long as its contents are read: strings read from a message point into it
// and must be copied before this goes out of scope.
struct Reply {
    sd_bus_message* message = nullptr;
    ~Reply() { sd_bus_message_unref(message); }
};

// The process at the socket's end of a connection, as the kernel names it: the manager at its own socket, the
// bus daemon on a bus.
pid_t peerOf(sd_bus* bus) {
    sd_bus_creds* creds = nullptr;
    pid_t pid = 0;
    // Any failure puts the id back to 0, so a half-made answer never names a process.
    if (sd_bus_get_owner_creds(bus, SD_BUS_CREDS_PID, &creds) < 0 || sd_bus_creds_get_pid(creds, &pid) < 0) pid = 0;
    sd_bus_creds_unref(creds);
    return pid;
}

}  // namespace

// One open connection, used only under the mutex. Methods that return an optional keep to the rule
// ask() depends on: no value when the connection broke, and a value, even false, when the manager
// answered.
struct SystemdManagerBus::Link {
    sd_bus* bus = nullptr;
    std::string destination;  // the manager's unique name on a bus; its well-known name at its own socket
    ~Link() { sd_bus_flush_close_unref(bus); }

    // At its own socket the manager sends every change of every unit to every connection, asked for or not
    // (a bus passes on only what a connection subscribed to). They are read and dropped after each question,
    // so that they neither pile up in this process between questions nor fill the socket for the manager.
    void drain() {
        // sd_bus_process gives a positive number while it makes progress; both 0 (nothing left)
        // and an error end the loop.
        while (sd_bus_process(bus, nullptr) > 0) {
        }
    }
    std::uint64_t queued() {
        std::uint64_t n = 0;
        sd_bus_get_n_queued_read(bus, &n);
        return n;
    }

    // Whether a failed call is the connection's failure rather than the manager's answer.
    bool broke(int r, const BusError& e) const {
        if (r == -ETIMEDOUT || r == -ENOTCONN || r == -ECONNRESET || r == -EPIPE || sd_bus_is_open(bus) <= 0) return true;
        // The bus can still be open while the manager is gone. These errors then say that the name
        // in destination has no owner, and only a new connection looks the name up again. Other
        // errors, such as a denied request, count as the manager's answer.
        return e.is(SD_BUS_ERROR_SERVICE_UNKNOWN) || e.is(SD_BUS_ERROR_NAME_HAS_NO_OWNER) || e.is(SD_BUS_ERROR_NO_REPLY) ||
               e.is(SD_BUS_ERROR_DISCONNECTED) || e.is(SD_BUS_ERROR_TIMEOUT);
    }

    // A method of the manager with no answer that matters: true when it did what was asked, false when the
    // manager refused, none when the connection failed.
    template <class... Args>
    std::optional<bool> call(const char* method, const char* types, Args... args) {
        BusError e;
        Reply reply;
        // types is the D-Bus signature of args and must match them in number and kind, as C
        // variadic arguments are not checked; "" goes with none.
        const int r = sd_bus_call_method(bus, destination.c_str(), managerPath, managerInterface, method, &e.error,
                                         &reply.message, types, args...);
        if (r >= 0) return true;
        if (broke(r, e)) return std::nullopt;
        return false;
    }

    // Waits for a job the manager queued to be done (its object gone), for at most `seconds`.
    std::optional<bool> waitForJob(sd_bus_message* reply, double seconds) {
        const char* job = nullptr;
        // Restart and stop answer with the object path of the job they queued.
        if (sd_bus_message_read(reply, "o", &job) < 0 || !job) return false;
        const std::string path = job;
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            BusError e;
            char* state = nullptr;
            // The state's value is not used. The question only tests whether the job's object
            // still exists, as the manager removes it when the job ends.
            const int r = sd_bus_get_property_string(bus, destination.c_str(), path.c_str(), "org.freedesktop.systemd1.Job",
                                                     "State", &e.error, &state);
            std::free(state);
            if (r < 0) {
                if (broke(r, e)) return std::nullopt;
                return true;  // the job is done: its object is gone
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A job that outlasts the time gives true as well: true says that the manager accepted the
        // job, not that the unit came up or stopped.
        return true;
    }

    std::optional<bool> job(const char* method, std::string_view unit, double seconds) {
        BusError e;
        Reply reply;
        // A string_view need not end in a zero, so the name is copied before it goes to the C
        // interface.
        const std::string name(unit);
        // The mode "replace" lets this job take the place of a conflicting one already queued.
        const int r = sd_bus_call_method(bus, destination.c_str(), managerPath, managerInterface, method, &e.error,
                                         &reply.message, "ss", name.c_str(), "replace");
        if (r < 0) {
            if (broke(r, e)) return std::nullopt;
            return false;
        }
        return waitForJob(reply.message, seconds);
    }

    // EnableUnitFiles / DisableUnitFiles of one unit, then a reload, as systemctl does.
    std::optional<bool> unitFiles(bool enable, std::string_view unit) {
        BusError e;
        Reply reply;
        const std::string name(unit);
        const char* names[] = {name.c_str(), nullptr};
        sd_bus_message* m = nullptr;
        int r = sd_bus_message_new_method_call(bus, &m, destination.c_str(), managerPath, managerInterface,
                                               enable ? "EnableUnitFiles" : "DisableUnitFiles");
        // After the first failure the remaining steps are skipped and r keeps its error, while the
        // message is released on either path.
        if (r >= 0) r = sd_bus_message_append_strv(m, const_cast<char**>(names));
        // Enabling takes two flags, runtime and force, disabling only runtime. All are off, so the
        // change outlasts a reboot and existing links that conflict are not replaced.
        if (r >= 0) r = enable ? sd_bus_message_append(m, "bb", 0, 0) : sd_bus_message_append(m, "b", 0);
        if (r >= 0) r = sd_bus_call(bus, m, 0, &e.error, &reply.message);
        sd_bus_message_unref(m);
        if (r < 0) {
            if (broke(r, e)) return std::nullopt;
            return false;
        }
        // The reload's result is the result of the whole: a refused reload gives false though the
        // files were changed, and a connection lost here makes ask() start again with the unit
        // files.
        return call("Reload", "");
    }

    std::optional<SystemdUnitState> unit(const std::string& name, bool* known) {
        char* path = nullptr;
        // Object paths allow few characters, so the rest are escaped: "a.service" ends the path as
        // "a_2eservice".
        if (sd_bus_path_encode("/org/freedesktop/systemd1/unit", name.c_str(), &path) < 0) return std::nullopt;
        BusError e;
        Reply reply;
        const int r = sd_bus_call_method(bus, destination.c_str(), path, "org.freedesktop.DBus.Properties", "GetAll", &e.error,
                                         &reply.message, "s", "org.freedesktop.systemd1.Unit");
        std::free(path);
        *known = false;
        // known stays false both for a refusal and for a reply that cannot be read to its end, and
        // show() then leaves the unit out. Only a lost connection gives no value from here on.
        if (r < 0) {
            if (broke(r, e)) return std::nullopt;
            return SystemdUnitState{};
        }
        SystemdUnitState state;
        sd_bus_message* m = reply.message;
        if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") < 0) return SystemdUnitState{};
        // The reply is an array of name and variant pairs. Entering gives 0 at the end of the
        // array, which ends the loop.
        while (sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
            const char* key = nullptr;
            if (sd_bus_message_read(m, "s", &key) < 0 || !key) return SystemdUnitState{};
            const std::string_view k = key;
            std::string* text = k == "LoadState"       ? &state.loadState
                                : k == "ActiveState"   ? &state.activeState
                                : k == "UnitFileState" ? &state.unitFileState
                                : k == "FragmentPath"  ? &state.fragmentPath
                                                       : nullptr;
            int ok = 0;
            if (text) {
                const char* value = nullptr;
                ok = sd_bus_message_read(m, "v", "s", &value);
                if (ok >= 0 && value) *text = value;
            } else if (k == "NeedDaemonReload") {
                // sd-bus writes a D-Bus boolean into an int, so a bool here would be overrun.
                int value = 0;
                ok = sd_bus_message_read(m, "v", "b", &value);
                state.needsReload = value != 0;
            } else if (k == "DropInPaths") {
                char** list = nullptr;
                ok = sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "as");
                if (ok >= 0) ok = sd_bus_message_read_strv(m, &list);
                if (ok >= 0) ok = sd_bus_message_exit_container(m);
                // sd_bus_message_read_strv hands over both the list and each string in it, so each
                // is freed once copied, and then the list. After a failure list is still null and
                // the loop does nothing.
                for (char** p = list; p && *p; ++p) {
                    state.dropIns.emplace_back(*p);
                    std::free(*p);
                }
                std::free(list);
            } else {
                // A value of no interest must still be consumed: leaving the dictionary entry
                // fails while part of it is unread.
                ok = sd_bus_message_skip(m, "v");
            }
            if (ok < 0 || sd_bus_message_exit_container(m) < 0) return SystemdUnitState{};
        }
        *known = true;
        return state;
    }
};

SystemdManagerBus::Link* SystemdManagerBus::link() {
    // A kept connection is not tested here. If it has died, the next question fails on it and
    // ask() drops it.
    if (link_) return link_.get();
    for (const auto& place : places_) {
        auto made = std::make_unique<Link>();
        if (sd_bus_new(&made->bus) < 0) continue;
        // Address, kind and timeout have to be set before the start. The timeout is given in
        // microseconds: 3 seconds become 3000000. At the manager's own socket there is no bus
        // daemon to greet, hence the bus client flag follows the place. On failure, made closes
        // what was opened.
        if (sd_bus_set_address(made->bus, place.address.c_str()) < 0 || sd_bus_set_bus_client(made->bus, place.isBus) < 0 ||
            sd_bus_set_method_call_timeout(made->bus, static_cast<uint64_t>(timeout_ * 1e6)) < 0 || sd_bus_start(made->bus) < 0)
            continue;
        // Who answers, by the kernel's word: the socket's peer; on a bus, the owner of the manager's name as the
        // bus daemon names it, once the bus daemon itself is known so.
        const pid_t peer = peerOf(made->bus);
        // At the manager's own socket the peer is the manager, so this id stands; on a bus it is
        // replaced by that of the name's owner.
        pid_t pid = peer;
        made->destination = managerName;
        if (place.isBus) {
            sd_bus_creds* creds = nullptr;
            const char* unique = nullptr;
            int r = sd_bus_get_name_creds(made->bus, managerName, SD_BUS_CREDS_PID | SD_BUS_CREDS_UNIQUE_NAME, &creds);
            if (r >= 0) r = sd_bus_creds_get_pid(creds, &pid);
            if (r >= 0) r = sd_bus_creds_get_unique_name(creds, &unique);
            // From here on, requests go to the unique name, which belongs to the very connection
            // whose process is checked below. The well-known name could pass to another owner. It
            // is copied because unique points into creds.
            if (r >= 0 && unique) made->destination = unique;
            sd_bus_creds_unref(creds);
            if (r < 0 || !unique) continue;  // no manager on this bus
        }
        if ((place.isBus && !trust_(peer, Peer::busDaemon)) || !trust_(pid, Peer::manager)) {
            // Said once per address until a connection succeeds, which clears the set, so repeated
            // questions do not fill the log.
            if (saidUntrusted_.insert(place.address).second)
                busLog().notice("what answers for the user's service manager at " + place.address +
                                " is not the manager: it is not asked");
            continue;
        }
        saidUntrusted_.clear();
        ++connections_;
        link_ = std::move(made);
        return link_.get();
    }
    return nullptr;
}

#else

struct SystemdManagerBus::Link {};
SystemdManagerBus::Link* SystemdManagerBus::link() { return nullptr; }

#endif

SystemdManagerBus::SystemdManagerBus(std::vector<Place> places, Trust trust, double timeoutSeconds)
    : places_(std::move(places)), trust_(std::move(trust)), timeout_(timeoutSeconds) {}

// Defined here because Link is incomplete in the header, and deleting it needs the full type.
SystemdManagerBus::~SystemdManagerBus() = default;

void SystemdManagerBus::drop() { link_.reset(); }

// Runs call under the mutex, at most twice. No value from call means a broken connection; anything
// else, a refusal included, is returned as the answer. The second run may repeat a request that
// the manager carried out before its reply was lost. The answer is returned after the connection
// is drained, so call must copy what it reads from messages.
template <class Call>
auto SystemdManagerBus::ask(Call call) -> decltype(call(std::declval<Link&>())) {
    std::scoped_lock lock(mutex_);
    // A connection that broke (the manager restarted, the bus went away) is made again once at once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Link* l = link();
        // No place accepted a connection, so a second attempt at once is not made.
        if (!l) break;
        auto answer = call(*l);
        l->drain();
        if (answer) {
            reached_ = true;
            saidUnreached_ = false;
            return answer;
        }
        drop();
    }
    reached_ = false;
    // Logged once per outage: the exchange sets the flag, and the next answer clears it.
    if (!std::exchange(saidUnreached_, true))
        busLog().notice("the user's service manager cannot be reached over its socket or the user bus: systemctl is asked instead");
    return std::nullopt;
}

#ifdef MORVANE_HAVE_SYSTEMD

std::optional<std::string> SystemdManagerBus::systemState() {
    return ask([](Link& l) -> std::optional<std::string> {
        BusError e;
        char* state = nullptr;
        const int r = sd_bus_get_property_string(l.bus, l.destination.c_str(), managerPath, managerInterface, "SystemState",
                                                 &e.error, &state);
        if (r < 0) {
            if (l.broke(r, e)) return std::nullopt;
            // An empty state means the manager answered with an error, unlike no value, which
            // makes ask() reconnect.
            return std::string();
        }
        std::string out = state ? state : "";
        std::free(state);
        return out;
    });
}

std::optional<std::vector<std::string>> SystemdManagerBus::environment() {
    return ask([](Link& l) -> std::optional<std::vector<std::string>> {
        BusError e;
        char** list = nullptr;
        const int r = sd_bus_get_property_strv(l.bus, l.destination.c_str(), managerPath, managerInterface, "Environment",
                                               &e.error, &list);
        if (r < 0) {
            if (l.broke(r, e)) return std::nullopt;
            return std::vector<std::string>{};
        }
        std::vector<std::string> out;
        // Each string and the list itself were allocated for the caller, so they are freed as they
        // are copied.
        for (char** p = list; p && *p; ++p) {
            out.emplace_back(*p);
            std::free(*p);
        }
        std::free(list);
        return out;
    });
}

std::optional<bool> SystemdManagerBus::setEnvironment(const std::vector<std::string>& assignments) {
    return ask([&](Link& l) -> std::optional<bool> {
        std::vector<char*> list;
        // The list only borrows the strings; that holds because ask() finishes before the caller's
        // vector can go. The closing null marks its end.
        for (const auto& a : assignments) list.push_back(const_cast<char*>(a.c_str()));
        list.push_back(nullptr);
        BusError e;
        Reply reply;
        sd_bus_message* m = nullptr;
        int r = sd_bus_message_new_method_call(l.bus, &m, l.destination.c_str(), managerPath, managerInterface, "SetEnvironment");
        if (r >= 0) r = sd_bus_message_append_strv(m, list.data());
        if (r >= 0) r = sd_bus_call(l.bus, m, 0, &e.error, &reply.message);
        sd_bus_message_unref(m);
        if (r >= 0) return true;
        if (l.broke(r, e)) return std::nullopt;
        return false;
    });
}

std::optional<bool> SystemdManagerBus::reload() {
    return ask([](Link& l) { return l.call("Reload", ""); });
}

std::optional<bool> SystemdManagerBus::enable(std::string_view unit) {
    return ask([unit](Link& l) { return l.unitFiles(true, unit); });
}

std::optional<bool> SystemdManagerBus::disable(std::string_view unit) {
    return ask([unit](Link& l) { return l.unitFiles(false, unit); });
}

std::optional<bool> SystemdManagerBus::restart(std::string_view unit) {
    // timeout_ serves twice: as the limit of each method call, set in link(), and as the longest
    // wait for the job. Other questions wait on the mutex meanwhile.
    return ask([unit, this](Link& l) { return l.job("RestartUnit", unit, timeout_); });
}

std::optional<bool> SystemdManagerBus::stop(std::string_view unit) {
    return ask([unit, this](Link& l) { return l.job("StopUnit", unit, timeout_); });
}

std::optional<std::map<std::string, SystemdUnitState>> SystemdManagerBus::show(const std::vector<std::string>& units) {
    return ask([&](Link& l) -> std::optional<std::map<std::string, SystemdUnitState>> {
        std::map<std::string, SystemdUnitState> out;
        for (const auto& name : units) {
            bool known = false;
            auto state = l.unit(name, &known);
            // A lost connection discards what was gathered, and ask() starts over from the first
            // unit, so a result never mixes two connections.
            if (!state) return std::nullopt;
            if (known) out[name] = std::move(*state);
        }
        return out;
    });
}

#else

// Without systemd support each question gives the same answer as an unreachable manager, so
// callers need no case of their own for it.
std::optional<std::string> SystemdManagerBus::systemState() { return std::nullopt; }
std::optional<std::vector<std::string>> SystemdManagerBus::environment() { return std::nullopt; }
std::optional<bool> SystemdManagerBus::setEnvironment(const std::vector<std::string>&) { return std::nullopt; }
std::optional<bool> SystemdManagerBus::reload() { return std::nullopt; }
std::optional<bool> SystemdManagerBus::enable(std::string_view) { return std::nullopt; }
std::optional<bool> SystemdManagerBus::disable(std::string_view) { return std::nullopt; }
std::optional<bool> SystemdManagerBus::restart(std::string_view) { return std::nullopt; }
std::optional<bool> SystemdManagerBus::stop(std::string_view) { return std::nullopt; }
std::optional<std::map<std::string, SystemdUnitState>> SystemdManagerBus::show(const std::vector<std::string>&) {
    return std::nullopt;
}

#endif

std::uint64_t SystemdManagerBus::queuedMessages() {
    std::scoped_lock lock(mutex_);
#ifdef MORVANE_HAVE_SYSTEMD
    // Looks at the current connection without going through ask(), so it neither opens one nor
    // drains the messages it counts.
    return link_ ? link_->queued() : 0;
#else
    return 0;
#endif
}

bool SystemdManagerBus::isReached() {
    std::scoped_lock lock(mutex_);
    // Tells how the latest finished question went; a refusal by the manager counts as reached.
    return reached_;
}

int SystemdManagerBus::connectionsMade() {
    std::scoped_lock lock(mutex_);
    // Counts accepted connections, including those made again after a break.
    return connections_;
}

}  // namespace morvane
