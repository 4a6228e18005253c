/*
 * Works out what governs an instant and walks through time by repeating that computation. An
 * unfinished session of the document comes first, then the first schedule whose occurrence still
 * has a running session, and otherwise the standing is idle. The chosen session is turned into a
 * blocking flag, sites, services and a next change in one shared step. The two forward-looking
 * methods jump from one next change to just past it and ask again, keeping no state between calls.
 */
#include "syncdoc/focus_standing.h"

#include "syncdoc/day_window.h"
#include "syncdoc/syncdoc_support.h"

#include <unordered_set>

namespace morvane {

using Phase = SharedSession::Phase;

FocusStanding::FocusStanding(std::optional<SharedSession> session_, bool isBlocking_, std::vector<std::string> sites_,
                             std::vector<FocusService> services_, Uuid blocklistID_, std::optional<Date> nextChange_)
    : session(std::move(session_)),
      isBlocking(isBlocking_),
      sites(std::move(sites_)),
      services(std::move(services_)),
      blocklistID(blocklistID_),
      nextChange(nextChange_) {}

FocusStanding FocusStanding::closing(const SharedSession& session,
                                     const std::optional<std::vector<std::string>>& ownSites, const SharedRules& rules,
                                     Date now) {
    SharedBlocklist list = rules.blocklist(session.blocklistID);
    SharedSession::Moment m = session.moment(now);
    // A pause lifts the blocking in whatever phase it falls; breaks block only when the session
    // asks for it.
    bool blocks =
        !m.isPaused && (m.phase == Phase::focus ||
                        ((m.phase == Phase::shortBreak || m.phase == Phase::longBreak) && session.blocksDuringBreaks));
    FocusStanding out;
    out.session = session;
    out.isBlocking = blocks;
    out.blocklistID = list.id;
    // A paused session gets no next change, which is also what makes sessionEnd answer none for
    // it.
    if (!m.isPaused && m.phase != Phase::done && m.remaining) out.nextChange = now + *m.remaining;
    // Sites and services stay empty when nothing is blocked, but the session, blocklist id and
    // next change are already filled in.
    if (!blocks) return out;

    out.services = FocusService::named(list.services);
    std::unordered_set<std::string> seen;
    auto add = [&](const std::string& site) {
        // Repeats are detected on the canonical form, while the spelling that came first is the
        // one kept.
        if (seen.insert(syncdoc::canonicalText(site)).second) out.sites.push_back(site);
    };
    // Own sites replace the blocklist's sites even when they are an empty list; the domains of the
    // blocklist's services are added in both cases.
    for (const auto& site : ownSites ? *ownSites : list.sites)
        add(site);
    for (const auto& service : out.services)
        for (const auto& domain : service.domains)
            add(domain);
    return out;
}

FocusStanding FocusStanding::current(const SyncDocument& document, Date now, const Calendar& calendar) {
    const SharedRules& rules = document.rules;

    // 1. The document's own session runs.
    if (document.session && document.session->moment(now).phase != Phase::done) {
        const SharedSession& own = *document.session;
        std::optional<std::vector<std::string>> ownSites;
        // If no schedule has this id, ownSites stays unset and the blocklist's sites apply.
        if (own.scheduleID) {
            for (const auto& schedule : rules.schedules) {
                if (schedule.id == *own.scheduleID) {
                    ownSites = schedule.sites;
                    break;
                }
            }
        }
        return closing(own, ownSites, rules, now);
    }

    // 2. A schedule occurrence runs; the first schedule in the list that qualifies governs.
    syncdoc::DayWindow days(now, calendar);
    for (const auto& schedule : rules.schedules) {
        auto occurrence = schedule.occurrence(now, days);
        if (!occurrence) continue;
        // The stop counts only for the occurrence that contains it: a daily 9:00 to 10:00 schedule
        // stopped at 9:20 is skipped at 9:30 and governs again the next day.
        if (document.session && document.session->scheduleID == schedule.id && document.session->stoppedAt &&
            occurrence->contains(*document.session->stoppedAt))
            continue;  // stopped by the user during this very occurrence
        SharedSession derived = schedule.session(occurrence->start, rules.pomodoro);
        // The derived session can be done before its occurrence ends; later schedules in the list
        // then get their turn.
        if (derived.moment(now).phase == Phase::done) continue;
        return closing(derived, schedule.sites, rules, now);
    }

    // 3. Nothing runs: the next change is the earliest coming start.
    FocusStanding idle;
    for (const auto& schedule : rules.schedules) {
        auto next = schedule.nextOccurrence(now, days);
        if (next && (!idle.nextChange || next->start < *idle.nextChange)) idle.nextChange = next->start;
    }
    return idle;
}

std::vector<Date> FocusStanding::upcomingChanges(const SyncDocument& document, Date from, int count,
                                                 const Calendar& calendar) {
    std::vector<Date> out;
    Date cursor = from;
    while (static_cast<int>(out.size()) < count) {
        auto next = current(document, cursor, calendar).nextChange;
        if (!next) break;
        out.push_back(*next);
        // Half a second past the change, the next round sees the new state instead of the same
        // boundary.
        cursor = *next + 0.5;
    }
    return out;
}

std::optional<Date> FocusStanding::sessionEnd(const SyncDocument& document, Date from, const Calendar& calendar) {
    auto first = current(document, from, calendar).session;
    if (!first) return std::nullopt;
    Date cursor = from;
    for (int step = 0; step < 512; ++step) {
        FocusStanding standing = current(document, cursor, calendar);
        // Takes back the half second added below: a change at 100 is examined at 100.5 and
        // reported as 100.
        if (!standing.session || standing.session->id != first->id) return cursor - 0.5;
        if (!standing.nextChange) return std::nullopt;
        cursor = *standing.nextChange + 0.5;
    }
    return std::nullopt;
}

bool FocusStanding::operator==(const FocusStanding& o) const {
    return session == o.session && isBlocking == o.isBlocking && syncdoc::sameTexts(sites, o.sites) &&
           services == o.services && blocklistID == o.blocklistID && nextChange == o.nextChange;
}

}  // namespace morvane
