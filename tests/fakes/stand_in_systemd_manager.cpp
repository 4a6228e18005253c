/*
 * Answers a small part of systemd's D-Bus interface from a table of units in memory. The
 * constructor registers the handlers and takes the bus name, then starts a thread that alone runs
 * the bus until leave() joins it. sd-bus calls the static handlers on that thread with `this` as
 * their data, and they share units_, calls_ and environment_ with the test's own calls under
 * mutex_. Looking up an unknown unit adds it as "not-found", which is what lets a later Reload
 * turn it into a loaded one.
 */
#include "fakes/stand_in_systemd_manager.h"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <cstring>

namespace morvane::test {

namespace {

constexpr const char* unitPrefix = "/org/freedesktop/systemd1/unit";

// Undoes the escaping of D-Bus paths: ".../unit/a_2etimer" gives "a.timer". Empty when the path is
// not below unitPrefix, which findUnit relies on.
std::string unitOfPath(const char* path) {
    char* name = nullptr;
    if (sd_bus_path_decode(path, unitPrefix, &name) <= 0 || !name) return {};
    std::string out = name;
    std::free(name);
    return out;
}

// sd-bus hands over the array and each string in it, so both are freed here. A failed read gives
// an empty list.
std::vector<std::string> readStrv(sd_bus_message* m) {
    char** list = nullptr;
    std::vector<std::string> out;
    if (sd_bus_message_read_strv(m, &list) < 0) return out;
    for (char** p = list; p && *p; ++p) {
        out.emplace_back(*p);
        std::free(*p);
    }
    std::free(list);
    return out;
}

// `raw` only borrows the strings of `list`; the null at the end marks where the array stops.
int appendStrv(sd_bus_message* m, const std::vector<std::string>& list) {
    std::vector<char*> raw;
    for (const auto& s : list) raw.push_back(const_cast<char*>(s.c_str()));
    raw.push_back(nullptr);
    return sd_bus_message_append_strv(m, raw.data());
}

}  // namespace

// The tables are static because sd-bus keeps pointing to them after registration. If a step fails
// the constructor just returns, with ready_ false and no thread; leave() still closes a bus that
// was opened.
StandInSystemdManager::StandInSystemdManager() {
    // Made here, where the handlers (private members) are within reach.
    static const sd_bus_vtable manager[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("SystemState", "s", onManagerProperty, 0, 0),
        SD_BUS_PROPERTY("Environment", "as", onManagerProperty, 0, 0),
        SD_BUS_METHOD("Reload", "", "", onMethod, 0),
        SD_BUS_METHOD("EnableUnitFiles", "asbb", "ba(sss)", onMethod, 0),
        SD_BUS_METHOD("DisableUnitFiles", "asb", "a(sss)", onMethod, 0),
        SD_BUS_METHOD("RestartUnit", "ss", "o", onMethod, 0),
        SD_BUS_METHOD("StopUnit", "ss", "o", onMethod, 0),
        SD_BUS_METHOD("SetEnvironment", "as", "", onMethod, 0),
        SD_BUS_VTABLE_END};
    static const sd_bus_vtable unitTable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("Id", "s", onUnitProperty, 0, 0),
        SD_BUS_PROPERTY("LoadState", "s", onUnitProperty, 0, 0),
        SD_BUS_PROPERTY("ActiveState", "s", onUnitProperty, 0, 0),
        SD_BUS_PROPERTY("UnitFileState", "s", onUnitProperty, 0, 0),
        SD_BUS_PROPERTY("FragmentPath", "s", onUnitProperty, 0, 0),
        SD_BUS_PROPERTY("DropInPaths", "as", onUnitProperty, 0, 0),
        SD_BUS_PROPERTY("NeedDaemonReload", "b", onUnitProperty, 0, 0),
        SD_BUS_VTABLE_END};
    if (sd_bus_open_user(&bus_) < 0) return;
    // The manager has one fixed path, while the fallback table serves any path below unitPrefix
    // that findUnit accepts. The name is requested last, so whoever sees it finds the objects in
    // place.
    if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager", manager, this) < 0 ||
        sd_bus_add_fallback_vtable(bus_, nullptr, unitPrefix, "org.freedesktop.systemd1.Unit", unitTable, findUnit, this) < 0 ||
        sd_bus_request_name(bus_, "org.freedesktop.systemd1", 0) < 0)
        return;
    ready_ = true;
    // Started after the setup because an sd_bus must not be used by two threads at once; from here
    // on only this thread uses it until it is joined.
    thread_ = std::thread([this] {
        while (!stop_) {
            const int r = sd_bus_process(bus_, nullptr);
            if (r < 0) break;
            // Nothing left to process, so wait for traffic, but at most 50000 µs (50 ms), so that
            // an idle loop soon notices stop_.
            if (r == 0) sd_bus_wait(bus_, 50000);
        }
    });
}

StandInSystemdManager::~StandInSystemdManager() { leave(); }

std::string StandInSystemdManager::busAddress() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address ? address : "";
}

// The join comes before the close, since the thread still uses bus_ until then. A second call, as
// from the destructor after a test's own, does nothing: the thread is no longer joinable and bus_
// is null.
void StandInSystemdManager::leave() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (bus_) bus_ = sd_bus_flush_close_unref(bus_);
    ready_ = false;
}

// Asking is not neutral: an unknown name is added as "not-found", and the next Reload will load
// it.
StandInSystemdManager::Unit StandInSystemdManager::unit(const std::string& name) {
    std::scoped_lock lock(mutex_);
    return unitLocked(name);
}

void StandInSystemdManager::setUnit(const std::string& name, Unit unit) {
    std::scoped_lock lock(mutex_);
    units_[name] = std::move(unit);
}

std::vector<std::string> StandInSystemdManager::calls() {
    std::scoped_lock lock(mutex_);
    return calls_;
}

std::vector<std::string> StandInSystemdManager::environment() {
    std::scoped_lock lock(mutex_);
    return environment_;
}

// The caller holds mutex_.
void StandInSystemdManager::note(std::string call) { calls_.push_back(std::move(call)); }

// The caller holds mutex_. The reference stays valid while other units are added, since a std::map
// does not move its elements.
StandInSystemdManager::Unit& StandInSystemdManager::unitLocked(const std::string& name) {
    auto it = units_.find(name);
    if (it == units_.end()) {
        Unit missing;
        missing.loadState = "not-found";
        missing.unitFileState = "";
        it = units_.emplace(name, missing).first;
    }
    return it->second;
}

// Serves all methods of the manager table, told apart by member name. mutex_ is held until the
// reply is made, so a test sees each call done whole.
int StandInSystemdManager::onMethod(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<StandInSystemdManager*>(data);
    const std::string member = sd_bus_message_get_member(m);
    std::scoped_lock lock(self->mutex_);
    if (member == "Reload") {
        self->note(member);
        // The unit files are read again: those asked about before their files were written are found now.
        for (auto& [name, unit] : self->units_) {
            unit.needsReload = false;
            if (unit.loadState == "not-found") unit.loadState = "loaded", unit.unitFileState = "disabled";
        }
        return sd_bus_reply_method_return(m, "");
    }
    if (member == "SetEnvironment") {
        auto list = readStrv(m);
        std::string call = member;
        for (auto& a : list) call += " " + a;
        self->note(call);
        // Added at the end without looking at earlier entries: A=1 and later A=2 leaves both, in
        // that order.
        self->environment_.insert(self->environment_.end(), list.begin(), list.end());
        return sd_bus_reply_method_return(m, "");
    }
    if (member == "EnableUnitFiles" || member == "DisableUnitFiles") {
        const bool enable = member == "EnableUnitFiles";
        // One record for each name, so enabling a.timer and b.timer in one call notes two. A unit
        // that is "not-found" stays so and is not enabled.
        for (auto& name : readStrv(m)) {
            self->note(member + " " + name);
            auto& unit = self->unitLocked(name);
            if (unit.loadState != "not-found") unit.unitFileState = enable ? "enabled" : "disabled";
        }
        sd_bus_message* reply = nullptr;
        int r = sd_bus_message_new_method_return(m, &reply);
        // Only EnableUnitFiles answers with a leading boolean ("ba(sss)" against "a(sss)"). The
        // list of changes is empty for both. After the first failure r skips the other steps, but
        // the reply is still released.
        if (r >= 0 && enable) r = sd_bus_message_append(reply, "b", 0);
        if (r >= 0) r = sd_bus_message_append(reply, "a(sss)", 0);
        if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }
    // RestartUnit, StopUnit: the job is done at once (no object stands for it).
    const char* name = nullptr;
    const char* mode = nullptr;
    if (sd_bus_message_read(m, "ss", &name, &mode) < 0) return -EINVAL;
    self->note(member + " " + name);
    auto& unit = self->unitLocked(name);
    // The attempt has been recorded by now, so a test sees it in calls() although it fails.
    if (unit.loadState == "not-found")
        return sd_bus_reply_method_errorf(m, "org.freedesktop.systemd1.NoSuchUnit", "Unit %s not found.", name);
    unit.activeState = member == "RestartUnit" ? "active" : "inactive";
    return sd_bus_reply_method_return(m, "o", "/org/freedesktop/systemd1/job/1");
}

// sd-bus calls this for each property it reads, so a GetAll on the manager is noted as one "Get"
// for each property.
int StandInSystemdManager::onManagerProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                                              void* data, sd_bus_error*) {
    auto* self = static_cast<StandInSystemdManager*>(data);
    std::scoped_lock lock(self->mutex_);
    self->note(std::string("Get ") + property);
    if (std::strcmp(property, "SystemState") == 0) return sd_bus_message_append(reply, "s", "running");
    return appendStrv(reply, self->environment_);
}

// Only the getter of "Id" makes a record, so a GetAll, which reads all seven properties, is noted
// once as "GetAll a.timer".
int StandInSystemdManager::onUnitProperty(sd_bus*, const char* path, const char*, const char* property, sd_bus_message* reply,
                                           void* data, sd_bus_error*) {
    auto* self = static_cast<StandInSystemdManager*>(data);
    const std::string name = unitOfPath(path), p = property;
    std::scoped_lock lock(self->mutex_);
    const Unit& unit = self->unitLocked(name);
    if (p == "Id") {
        self->note("GetAll " + name);
        return sd_bus_message_append(reply, "s", name.c_str());
    }
    if (p == "DropInPaths") return appendStrv(reply, unit.dropIns);
    if (p == "NeedDaemonReload") return sd_bus_message_append(reply, "b", unit.needsReload ? 1 : 0);
    // Refers to the unit's own string, so mutex_ has to stay held until it is appended.
    const std::string& text = p == "LoadState"       ? unit.loadState
                              : p == "ActiveState"   ? unit.activeState
                              : p == "UnitFileState" ? unit.unitFileState
                                                     : unit.fragmentPath;
    return sd_bus_message_append(reply, "s", text.c_str());
}

// Returning 0 tells sd-bus that there is no such object. Any name that decodes is accepted, so an
// unknown unit still answers, with LoadState "not-found". What is put in `found` reaches
// onUnitProperty as its data.
int StandInSystemdManager::findUnit(sd_bus*, const char* path, const char*, void* data, void** found, sd_bus_error*) {
    if (unitOfPath(path).empty()) return 0;
    *found = data;
    return 1;
}

}  // namespace morvane::test
