/*
 * Listens on D-Bus for sleep and lock signals and turns them into handler calls, all on one
 * thread. run() connects, asks logind for the session of this process, subscribes to the signals,
 * reports the outcome through settle() and then processes messages until the destructor sets
 * stopping_. The static callbacks receive a pointer to handlers_, which outlives the bus because
 * the destructor joins the thread first.
 */
#include "wellbeing/posture/system/logind_watcher.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace morvane {

namespace {

constexpr const char* logindService = "org.freedesktop.login1";
constexpr const char* logindPath = "/org/freedesktop/login1";

// The signal carries one boolean, true before sleep and false after waking. Like the other
// callbacks it returns 0 in every case, which lets sd-bus go on offering the message to other
// matches.
int logindOnSleep(sd_bus_message* m, void* data, sd_bus_error*) {
    int before = 0;
    if (sd_bus_message_read(m, "b", &before) < 0) return 0;
    auto* h = static_cast<LogindWatcher::Handlers*>(data);
    if (h->prepareForSleep) h->prepareForSleep(before != 0);
    return 0;
}

int logindOnLock(sd_bus_message*, void* data, sd_bus_error*) {
    auto* h = static_cast<LogindWatcher::Handlers*>(data);
    if (h->lock) h->lock();
    return 0;
}

int logindOnUnlock(sd_bus_message*, void* data, sd_bus_error*) {
    auto* h = static_cast<LogindWatcher::Handlers*>(data);
    if (h->unlock) h->unlock();
    return 0;
}

// PropertiesChanged(s interface, a{sv} changed, as invalidated): only LockedHint matters.
int logindOnProperties(sd_bus_message* m, void* data, sd_bus_error*) {
    // The interface name is read only to move on to the array behind it; the property is
    // recognised by its name alone. A lock may be reported both here and by the Lock signal, so
    // handlers must bear repeats.
    const char* interface = nullptr;
    if (sd_bus_message_read(m, "s", &interface) < 0) return 0;
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") < 0) return 0;
    while (sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(m, "s", &name) < 0) return 0;
        if (std::strcmp(name, "LockedHint") == 0) {
            int locked = 0;
            if (sd_bus_message_read(m, "v", "b", &locked) < 0) return 0;
            auto* h = static_cast<LogindWatcher::Handlers*>(data);
            if (locked && h->lock) h->lock();
            if (!locked && h->unlock) h->unlock();
        } else if (sd_bus_message_skip(m, "v") < 0) {
            return 0;
        }
        // An entry can be left only when its contents are used up, which is why values of other
        // properties are skipped above rather than ignored.
        sd_bus_message_exit_container(m);
    }
    return 0;
}

}  // namespace

LogindWatcher::LogindWatcher(Handlers handlers, std::optional<std::string> busAddress) : handlers_(std::move(handlers)) {
    thread_ = std::thread([this, address = std::move(busAddress)] { run(address); });
}

LogindWatcher::~LogindWatcher() {
    // The thread looks at the flag between waits of at most 200 ms, so joining may take about that
    // long, or longer while a call to logind is pending. The watcher must not be destroyed from
    // one of its own handlers, as the thread would then join itself.
    stopping_ = true;
    thread_.join();
}

bool LogindWatcher::waitUntilListening(double seconds) {
    std::unique_lock lock(mutex_);
    // listening_ is empty until run() settles it, so a call made afterwards returns at once.
    // Running out of time gives false, just like giving up.
    cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return listening_.has_value(); });
    return listening_.value_or(false);
}

void LogindWatcher::settle(bool listening) {
    std::lock_guard lock(mutex_);
    listening_ = listening;
    cv_.notify_all();
}

void LogindWatcher::run(std::optional<std::string> address) {
    sd_bus* bus = nullptr;
    int r;
    if (address) {
        r = sd_bus_new(&bus);
        if (r >= 0) r = sd_bus_set_address(bus, address->c_str());
        // A connection made from an address has to be told that a bus daemon is at the other end,
        // so that it registers there; opening the system bus includes this.
        if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
        if (r >= 0) r = sd_bus_start(bus);
    } else {
        r = sd_bus_open_system(&bus);
    }
    if (r < 0) {
        if (bus) sd_bus_unref(bus);
        settle(false);
        return;
    }
    // In microseconds: 2 s, so that a logind that does not answer cannot hold up the thread, and
    // with it the destructor, for the much longer default.
    sd_bus_set_method_call_timeout(bus, 2000000);

    std::string session;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, logindService, logindPath, "org.freedesktop.login1.Manager", "GetSessionByPID", &error,
                           &reply, "u", static_cast<std::uint32_t>(::getpid())) >= 0) {
        const char* path = nullptr;
        // Copied because the path points into the reply, which is released just below.
        if (sd_bus_message_read(reply, "o", &path) >= 0 && path) session = path;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);

    // Sleep is announced by the manager, so it is subscribed to even without a session; the
    // outcome then depends on this match alone.
    bool ok = sd_bus_match_signal(bus, nullptr, logindService, logindPath, "org.freedesktop.login1.Manager",
                                  "PrepareForSleep", logindOnSleep, &handlers_) >= 0;
    if (!session.empty()) {
        auto* path = session.c_str();
        ok = ok &&
             sd_bus_match_signal(bus, nullptr, logindService, path, "org.freedesktop.login1.Session", "Lock",
                                 logindOnLock, &handlers_) >= 0 &&
             sd_bus_match_signal(bus, nullptr, logindService, path, "org.freedesktop.login1.Session", "Unlock",
                                 logindOnUnlock, &handlers_) >= 0 &&
             sd_bus_match_signal(bus, nullptr, logindService, path, "org.freedesktop.DBus.Properties",
                                 "PropertiesChanged", logindOnProperties, &handlers_) >= 0;
    }
    settle(ok);
    while (ok && !stopping_) {
        r = sd_bus_process(bus, nullptr);
        if (r < 0) break;
        // More messages may already be queued, so they are all handled before waiting again.
        if (r > 0) continue;
        sd_bus_wait(bus, 200000);  // wakes now and then to see whether to stop
    }
    sd_bus_flush_close_unref(bus);
}

}  // namespace morvane
