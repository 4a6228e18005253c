#pragma once

// The rules part of the shared focus document: every blocklist, every schedule, the Pomodoro lengths and the
// date the emergency pass was last used. It also reads documents written before blocklists existed, whose
// rules held one top-level site list and service list.

#include "platform/date.h"
#include "platform/json.h"
#include "platform/uuid.h"
#include "syncdoc/shared_blocklist.h"
#include "syncdoc/shared_pomodoro.h"
#include "syncdoc/shared_schedule.h"

#include <optional>
#include <string>
#include <vector>

namespace morvane {

struct SharedRules {
    using Pomodoro = SharedRulesPomodoro;

    std::vector<SharedBlocklist> blocklists{SharedBlocklist::main()};
    std::vector<SharedSchedule> schedules;
    Pomodoro pomodoro;
    std::optional<Date> emergencyPassUsedAt;

    // The first list with the main id; a fresh main list (not stored) when there is none.
    SharedBlocklist main() const;
    // Replaces the first list with the main id by `list` as given; inserts it first when there is none.
    void setMain(SharedBlocklist list);
    // The main list's sites and services; writing goes through setMain, creating the main list if needed.
    std::vector<std::string> sites() const;
    void setSites(std::vector<std::string> sites);
    std::vector<std::string> services() const;
    void setServices(std::vector<std::string> services);

    // The list with that id; the main list when the id is absent or names no list.
    SharedBlocklist blocklist(const std::optional<Uuid>& id) const;

    // Once per ISO-8601 week (Monday first) in the device's current time zone.
    bool emergencyPassAvailable(Date at) const;

    // These rules followed by what `other` adds: its lists merged into lists of the same id or appended, its
    // schedules of new ids appended, the later emergency-pass date. The Pomodoro lengths stay these.
    SharedRules joined(const SharedRules& other) const;

    bool operator==(const SharedRules& other) const;
    bool isValid() const;
    Json toJson() const;
    // Always holds a main list afterwards: the legacy "sites" and "services" become one when none is decoded.
    static std::optional<SharedRules> fromJson(const Json& j);

private:
    const SharedBlocklist* findMain() const;
};

}  // namespace morvane
