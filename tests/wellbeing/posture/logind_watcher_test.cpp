// The logind watcher against a stand-in logind on a private bus: the session is found by the process id,
// and PrepareForSleep, Lock, Unlock and LockedHint reach the handlers.

#include "fakes/child_process.h"
#include "fakes/test_world.h"
#include "wellbeing/posture/system/logind_watcher.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <filesystem>

using namespace morvane;
using namespace morvane::test;

namespace {

constexpr const char* fakeSessionPath = "/org/freedesktop/login1/session/_31";

// The process id in the call is never read: each caller gets the same session path, the one the
// session signals below are sent from.
int fakeGetSessionByPID(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "o", fakeSessionPath);
}

const sd_bus_vtable fakeManagerVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetSessionByPID", "u", "o", fakeGetSessionByPID, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
    SD_BUS_VTABLE_END,
};

// logind as far as the watcher needs it, served on the test's thread.
class FakeLogind {
public:
    // Connects as a bus client and registers the manager object before asking for the name, so
    // whoever sees the name owned can already call GetSessionByPID. False at the first step that
    // fails.
    bool start(const std::string& address) {
        if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
            sd_bus_start(bus_) < 0)
            return false;
        if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                     fakeManagerVtable, nullptr) < 0)
            return false;
        // Without flags the request fails if another connection owns the name, rather than
        // queueing for it.
        return sd_bus_request_name(bus_, "org.freedesktop.login1", 0) >= 0;
    }
    ~FakeLogind() {
        if (bus_) sd_bus_flush_close_unref(bus_);
    }
    // Answers the calls that have come in until none is left, then waits at most 10 ms for more,
    // so a polling caller soon gets to check its condition again.
    void serve() {
        while (sd_bus_process(bus_, nullptr) > 0) {}
        sd_bus_wait(bus_, 10000);
    }
    void sleep(bool before) {
        sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                           before ? 1 : 0);
        // Nothing calls serve() once the watcher listens, so a signal left in the queue would have
        // nobody to send it.
        sd_bus_flush(bus_);
    }
    void session(const char* member) {
        sd_bus_emit_signal(bus_, fakeSessionPath, "org.freedesktop.login1.Session", member, "");
        sd_bus_flush(bus_);
    }
    void lockedHint(bool locked) {
        // The arguments follow the signature: the interface, a count of 2 with name, type and
        // value for each property, then 0 invalidated names. LockedHint comes second, so the
        // watcher has to read past Active to find it.
        sd_bus_emit_signal(bus_, fakeSessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged", "sa{sv}as",
                           "org.freedesktop.login1.Session", 2, "Active", "b", 1, "LockedHint", "b", locked ? 1 : 0, 0);
        sd_bus_flush(bus_);
    }

private:
    sd_bus* bus_ = nullptr;
};

TEST(LogindWatcherTest, SleepAndLockEventsReachTheHandlers) {
    TestWorld world;
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "dbus-daemon is not available";
    auto socket = world.home() / "bus";
    std::string address = "unix:path=" + socket.string();
    Child daemon({"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=" + address});
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(socket); })) << "the bus did not start";

    FakeLogind logind;
    ASSERT_TRUE(logind.start(address));

    // Declared before the watcher, and so destroyed after it: its handlers hold references to
    // these.
    std::mutex m;
    std::vector<std::string> events;
    auto note = [&](std::string e) {
        std::lock_guard lock(m);
        events.push_back(std::move(e));
    };
    auto seen = [&] {
        std::lock_guard lock(m);
        return events;
    };
    LogindWatcher watcher({[&](bool before) { note(before ? "sleep" : "wake"); }, [&] { note("lock"); },
                           [&] { note("unlock"); }},
                          address);
    // The watcher asks for its session while starting: serve it until it listens.
    std::atomic<bool> listening{false};
    // Waits on a second thread because this one must answer the watcher's GetSessionByPID call
    // meanwhile.
    std::thread waiter([&] { listening = watcher.waitUntilListening(5); });
    ASSERT_TRUE(waitFor([&] {
        logind.serve();
        return listening.load();
    }));
    waiter.join();

    logind.sleep(true);
    logind.sleep(false);
    logind.session("Lock");
    logind.session("Unlock");
    // A changed hint counts like the signal: true adds a second "lock", false a second "unlock".
    logind.lockedHint(true);
    logind.lockedHint(false);
    EXPECT_TRUE(waitFor([&] { return seen().size() >= 6; }));
    EXPECT_EQ(seen(), (std::vector<std::string>{"sleep", "wake", "lock", "unlock", "lock", "unlock"}));
}

TEST(LogindWatcherTest, ABusThatCannotBeReachedGivesUp) {
    LogindWatcher watcher({}, "unix:path=/nonexistent/morvane-bus");
    EXPECT_FALSE(watcher.waitUntilListening(5));
}

}  // namespace
