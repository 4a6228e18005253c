#pragma once

// A stand-in for the user's systemd manager on a bus of the test's own (with_private_bus.sh; test machines
// run no user manager): it owns "org.freedesktop.systemd1" and answers, from a thread of its own, the
// manager's calls that SystemdManagerBus makes, keeping the state of the units it is asked about (a unit it
// does not know is not found until the next reload, which finds it). Every call is recorded.

#include <systemd/sd-bus.h>
#include <sys/types.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>


namespace morvane::test {

class StandInSystemdManager {
public:
    struct Unit {
        std::string loadState = "loaded", activeState = "inactive", unitFileState = "disabled", fragmentPath;
        std::vector<std::string> dropIns;
        bool needsReload = false;
    };

    // On the bus DBUS_SESSION_BUS_ADDRESS names; ready() tells whether it took the name.
    StandInSystemdManager();
    ~StandInSystemdManager();
    StandInSystemdManager(const StandInSystemdManager&) = delete;
    StandInSystemdManager& operator=(const StandInSystemdManager&) = delete;

    bool ready() const { return ready_; }
    // The bus's address, for a SystemdManagerBus to reach it.
    static std::string busAddress();

    Unit unit(const std::string& name);
    void setUnit(const std::string& name, Unit unit);
    // "Reload", "EnableUnitFiles a.timer", "RestartUnit a.timer", "GetAll a.timer", "Get SystemState" ...
    std::vector<std::string> calls();
    std::vector<std::string> environment();
    // Leaves the bus (as a manager that ends); what asks it next finds no manager there.
    void leave();

private:
    static int onMethod(sd_bus_message* m, void* self, sd_bus_error* error);
    static int onManagerProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                                 void* self, sd_bus_error*);
    static int onUnitProperty(sd_bus*, const char* path, const char*, const char* property, sd_bus_message* reply,
                              void* self, sd_bus_error*);
    static int findUnit(sd_bus*, const char* path, const char*, void* self, void** found, sd_bus_error*);
    void note(std::string call);
    Unit& unitLocked(const std::string& name);

    std::mutex mutex_;
    std::map<std::string, Unit> units_;
    std::vector<std::string> calls_, environment_;
    sd_bus* bus_ = nullptr;
    std::atomic<bool> stop_{false};
    bool ready_ = false;
    std::thread thread_;
};

}  // namespace morvane::test
