// The user's service manager asked over its bus: against a stand-in for it on a private bus
// (with_private_bus.sh; skipped elsewhere), with every systemctl run recorded by the fake process runner,
// so that an answer that came without a process shows that it came over the bus.

#include "platform/systemd_manager_bus.h"
#include "platform/systemd_user.h"

#include "fakes/fake_process_runner.h"
#include "fakes/stand_in_systemd_manager.h"
#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

using namespace morvane;
using test::FakeProcessRunner;
using test::StandInSystemdManager;

namespace {

class SystemdManagerBusTest : public test::WorldTest {
protected:
    void SetUp() override {
        if (!std::getenv("MORVANE_TEST_PRIVATE_BUS")) GTEST_SKIP() << "runs under with_private_bus.sh";
        manager = std::make_unique<StandInSystemdManager>();
        ASSERT_TRUE(manager->ready());
    }
    // A bus that hears the stand-in (this test's own process) as the manager, or, with `trust`, as the real
    // one would.
    std::shared_ptr<SystemdManagerBus> bus(SystemdManagerBus::Trust trust = [](pid_t, SystemdManagerBus::Peer) { return true; }) {
        return std::make_shared<SystemdManagerBus>(std::vector<SystemdManagerBus::Place>{{StandInSystemdManager::busAddress(), true}},
                                                   std::move(trust), 5);
    }
    SystemdUser systemd(std::shared_ptr<SystemdManagerBus> over) {
        return SystemdUser({.unitFolder = world.home() / "units", .bus = std::move(over)});
    }
    // The systemctl runs since the `from`th, as "verb unit".
    std::vector<std::string> systemctlRuns(std::size_t from = 0) {
        std::vector<std::string> out;
        auto requests = runner.requests();
        for (std::size_t i = from; i < requests.size(); ++i) {
            std::string line;
            for (std::size_t k = 1; k < requests[i].arguments.size(); ++k) line += (k > 1 ? " " : "") + requests[i].arguments[k];
            out.push_back(line);
        }
        return out;
    }
    std::vector<std::string> callsSince(std::size_t from) {
        auto all = manager->calls();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }
    std::size_t logCount(const std::string& message) {
        return static_cast<std::size_t>(std::ranges::count_if(world.logs(), [&](const LogEntry& e) { return e.message == message; }));
    }

    FakeProcessRunner& runner = FakeProcessRunner::install();
    std::unique_ptr<StandInSystemdManager> manager;
    const std::vector<SystemdUnitFile> units = {{"a.service", "[Service]\nExecStart=/bin/true\n"},
                                                {"a.timer", "[Timer]\nOnActiveSec=5s\n[Install]\nWantedBy=timers.target\n"}};
};

// Installing, the checks of every few seconds and a removal all reach the manager as messages: no systemctl
// is started, and a check of units that are as they should be only asks.
TEST_F(SystemdManagerBusTest, TheManagerIsToldAndAskedOverTheBusWithoutAProcess) {
    const auto user = systemd(bus());
    for (const char* name : {"a.service", "a.timer"}) {
        StandInSystemdManager::Unit u;
        u.unitFileState = std::string(name) == "a.timer" ? "disabled" : "static";
        manager->setUnit(name, u);
    }
    ::setenv("XAUTHORITY", "/tmp/xauth-of-the-test", 1);
    EXPECT_EQ(user.install(units, "a.timer"), SystemdUser::Outcome::applied);
    EXPECT_EQ(manager->unit("a.timer").unitFileState, "enabled");
    EXPECT_EQ(manager->unit("a.timer").activeState, "active");
    EXPECT_TRUE(std::ranges::count(manager->environment(), "XAUTHORITY=/tmp/xauth-of-the-test")) << "the display's variables handed on";
    EXPECT_TRUE(user.isActive("a.timer"));
    EXPECT_TRUE(user.isEnabled("a.timer"));

    // At rest: the manager is only asked.
    std::size_t before = manager->calls().size();
    EXPECT_EQ(user.ensure(units, "a.timer", false), SystemdUser::Outcome::applied);
    EXPECT_EQ(callsSince(before), (std::vector<std::string>{"Get SystemState", "GetAll a.service", "GetAll a.timer"}));

    // Stopped and disabled behind its back: started and enabled again.
    manager->setUnit("a.timer", {.activeState = "inactive", .unitFileState = "disabled"});
    before = manager->calls().size();
    user.ensure(units, "a.timer", false);
    EXPECT_EQ(callsSince(before), (std::vector<std::string>{"Get SystemState", "GetAll a.service", "GetAll a.timer",
                                                            "EnableUnitFiles a.timer", "Reload", "RestartUnit a.timer"}));
    EXPECT_TRUE(user.isActive("a.timer"));

    // Changed on disk and not read again: read again and restarted.
    auto changed = manager->unit("a.service");
    changed.needsReload = true;
    manager->setUnit("a.service", changed);
    before = manager->calls().size();
    user.ensure(units, "a.timer", false);
    auto calls = callsSince(before);
    EXPECT_TRUE(std::ranges::count(calls, "Reload") && std::ranges::count(calls, "RestartUnit a.timer"));

    EXPECT_EQ(user.remove({"a.timer", "a.service"}, "a.timer"), SystemdUser::Outcome::applied);
    EXPECT_EQ(manager->unit("a.timer").unitFileState, "disabled");
    EXPECT_FALSE(user.isActive("a.timer"));
    EXPECT_EQ(systemctlRuns(), std::vector<std::string>{}) << "not one systemctl";
    ::unsetenv("XAUTHORITY");
}

// Any program of the user's may own the manager's name on a bus: what the kernel names as its owner must run
// the system's systemd. The stand-in (this test's program) is not heard; systemctl is asked instead, and what
// it says holds.
TEST_F(SystemdManagerBusTest, WhatAnswersForTheManagerIsHeardOnlyWhenItIsTheManager) {
    manager->setUnit("a.timer", {.activeState = "active", .unitFileState = "enabled"});
    runner.setHandler([](const ProcessRequest& r) {
        return r.arguments.at(1) == "is-system-running" ? FakeProcessRunner::exited(1, "offline\n") : FakeProcessRunner::exited(1);
    });
    auto real = bus(SystemdManagerBus::isTrusted);
    const auto user = systemd(real);
    EXPECT_FALSE(user.isManagerRunning());
    EXPECT_FALSE(user.isActive("a.timer"));
    EXPECT_EQ(manager->calls(), std::vector<std::string>{}) << "the stand-in was never asked";
    EXPECT_EQ(systemctlRuns(), (std::vector<std::string>{"is-system-running", "is-active a.timer"}));
    EXPECT_EQ(real->connectionsMade(), 0);
    EXPECT_TRUE(world.logged("what answers for the user's service manager at " + StandInSystemdManager::busAddress() +
                             " is not the manager: it is not asked"));
    // The bus daemon a real session runs is heard as one; this program as the manager is not.
    EXPECT_FALSE(SystemdManagerBus::isTrusted(::getpid(), SystemdManagerBus::Peer::manager));
    EXPECT_FALSE(SystemdManagerBus::isTrusted(::getpid(), SystemdManagerBus::Peer::busDaemon));
}

// A manager that leaves the bus: the next questions go to systemctl, said once in the log, and the manager is
// found over the bus again once it is back.
TEST_F(SystemdManagerBusTest, AManagerThatGoesAwayIsAskedThroughSystemctlUntilItIsBack) {
    runner.setHandler([](const ProcessRequest&) { return FakeProcessRunner::exited(0, "running\n"); });
    auto shared = bus();
    const auto user = systemd(shared);
    EXPECT_TRUE(user.isManagerRunning());
    EXPECT_EQ(systemctlRuns(), std::vector<std::string>{});

    manager->leave();
    EXPECT_TRUE(user.isManagerRunning()) << "systemctl's answer";
    EXPECT_TRUE(user.isManagerRunning());
    EXPECT_EQ(systemctlRuns(), (std::vector<std::string>{"is-system-running", "is-system-running"}));
    const std::string said =
        "the user's service manager cannot be reached over its socket or the user bus: systemctl is asked instead";
    EXPECT_EQ(logCount(said), 1u);
    EXPECT_FALSE(shared->isReached());

    manager = std::make_unique<StandInSystemdManager>();
    ASSERT_TRUE(manager->ready());
    const auto runs = runner.requests().size();
    EXPECT_TRUE(user.isManagerRunning());
    EXPECT_EQ(runner.requests().size(), runs) << "over the bus again";
    EXPECT_TRUE(shared->isReached());
    EXPECT_EQ(shared->connectionsMade(), 2);

    manager->leave();  // lost again: said again, once
    user.isManagerRunning();
    user.isManagerRunning();
    EXPECT_EQ(logCount(said), 2u);
}

}  // namespace

// Where the places come from: the manager's own socket first (where the kernel names the manager itself), then
// the user bus; none without a runtime folder or a bus address.
TEST(SystemdManagerBusPlacesTest, TheManagersSocketFirstThenTheUserBus) {
    struct Case {
        const char* runtime;
        const char* bus;
        std::vector<std::pair<std::string, bool>> places;
    };
    const Case cases[] = {
        {"/run/user/1000", nullptr, {{"unix:path=/run/user/1000/systemd/private", false}, {"unix:path=/run/user/1000/bus", true}}},
        {"/run/user/1000", "unix:path=/tmp/other", {{"unix:path=/run/user/1000/systemd/private", false}, {"unix:path=/tmp/other", true}}},
        {"/tmp/a b,c", nullptr, {{"unix:path=/tmp/a%20b%2cc/systemd/private", false}, {"unix:path=/tmp/a%20b%2cc/bus", true}}},
        {nullptr, nullptr, {}},
        {"relative", nullptr, {}},
    };
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string savedRuntime = runtime ? runtime : "", savedAddress = address ? address : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.runtime ? c.runtime : "(none)");
        c.runtime ? ::setenv("XDG_RUNTIME_DIR", c.runtime, 1) : ::unsetenv("XDG_RUNTIME_DIR");
        c.bus ? ::setenv("DBUS_SESSION_BUS_ADDRESS", c.bus, 1) : ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        std::vector<std::pair<std::string, bool>> got;
        for (auto& p : SystemdManagerBus::placesOfThisUser()) got.emplace_back(p.address, p.isBus);
        EXPECT_EQ(got, c.places);
    }
    runtime ? ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR");
    address ? ::setenv("DBUS_SESSION_BUS_ADDRESS", savedAddress.c_str(), 1) : ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}
