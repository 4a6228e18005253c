#pragma once

// What must be blocked at an instant according to a shared document, and until when: the governing session
// (the document's own, or the session of a schedule occurrence that runs), whether it blocks now, which sites
// and services from which blocklist, and the next instant at which the answer may change.

#include "platform/calendar.h"
#include "platform/date.h"
#include "platform/uuid.h"
#include "syncdoc/focus_service.h"
#include "syncdoc/shared_blocklist.h"
#include "syncdoc/shared_session.h"
#include "syncdoc/sync_document.h"

#include <optional>
#include <string>
#include <vector>

namespace morvane {

struct FocusStanding {
    std::optional<SharedSession> session;  // none when nothing runs
    bool isBlocking = false;
    std::vector<std::string> sites;      // own or blocklist sites, then the services' domains; no repeats
    std::vector<FocusService> services;  // the blocklist's services, in its order
    Uuid blocklistID = SharedBlocklist::mainID();
    std::optional<Date> nextChange;  // end of the current phase, or the next start of an occurrence

    FocusStanding() = default;
    FocusStanding(std::optional<SharedSession> session, bool isBlocking, std::vector<std::string> sites,
                  std::vector<FocusService> services, Uuid blocklistID, std::optional<Date> nextChange);

    // The standing of the document at `now`; the calendar decides days and weekdays of the schedules.
    static FocusStanding current(const SyncDocument& document, Date now, const Calendar& calendar);
    // The next `count` instants at which the standing changes.
    static std::vector<Date> upcomingChanges(const SyncDocument& document, Date from, int count,
                                             const Calendar& calendar);
    // When the session governing `from` stops governing; none when it has no foreseeable end.
    static std::optional<Date> sessionEnd(const SyncDocument& document, Date from, const Calendar& calendar);

    bool operator==(const FocusStanding& other) const;

private:
    static FocusStanding closing(const SharedSession& session, const std::optional<std::vector<std::string>>& ownSites,
                                 const SharedRules& rules, Date now);
};

}  // namespace morvane
