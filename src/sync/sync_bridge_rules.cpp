// The rules part: the local stores as shared rules, and shared rules written into the local stores.
//
// The two directions are built as a pair. What arrives is shown as the local stores can hold it, and what
// leaves sends the shared value back wherever the local value still is exactly what that shared value
// became here, so a rule that this machine cannot show as it stands (a block past midnight, an empty
// label, a length in seconds) survives the trip and only the user's own edits ever leave.

#include "sync/sync_bridge.h"

#include "model/blocklist_store.h"
#include "platform/calendar.h"
#include "platform/preferences.h"
#include "protection/filter/filter_domain.h"
#include "session/timer_service.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace morvane {

namespace {
constexpr const char* kUnlabelledBlock = "Focus block";
constexpr std::int64_t kLastStartMinute = 1439;
constexpr std::int64_t kMinutesPerDay = 1440;
// Integer division drops a part minute, so the cap in minutes does not exceed the engine's cap in
// seconds.
constexpr std::int64_t kLongestPhaseMinutes = TimerService::kLongestPhaseSeconds / 60;

// Hosts as the shared lists hold them: normalised, rejects dropped, each once, in order.
template <class Texts, class Text>
std::vector<std::string> sharedHosts(const Texts& texts, Text&& text) {
    std::vector<std::string> hosts;
    hosts.reserve(texts.size());
    std::unordered_set<std::string> seen;
    for (auto& item : texts) {
        auto host = FilterDomain::normalized(text(item));
        // The host is copied into the seen set before it is moved into the list, so the move must
        // come second. When two spellings normalise to one host, the first one fixes its place in
        // the order.
        if (host && seen.insert(*host).second) hosts.push_back(std::move(*host));
    }
    return hosts;
}
std::vector<std::string> sharedHosts(const std::vector<std::string>& texts) {
    return sharedHosts(texts, [](const std::string& t) -> const std::string& { return t; });
}

// A shared length in whole minutes within the engine's range; none when it cannot be converted.
std::optional<std::int64_t> localMinutes(double seconds) {
    // NaN and infinity have no integer value, so they are turned away before the cast below.
    if (!std::isfinite(seconds)) return std::nullopt;
    double minutes = std::round(seconds / 60);
    // The bound lies just under the largest 64-bit integer, about 9.22e18, which keeps the cast
    // defined. After it the value is clamped: 1500 seconds give 25, 90 give 2, and 20 round to 0
    // and are lifted to 1.
    if (std::abs(minutes) >= 9.2e18) return std::nullopt;
    return std::clamp<std::int64_t>(static_cast<std::int64_t>(minutes), 1, kLongestPhaseMinutes);
}

// A shared count as this machine's settings can hold it: the focus phases before a long break, and the limit
// on focus phases (0: none), each within what the settings page offers.
std::int64_t localLongEvery(std::int64_t shared) {
    return std::clamp<std::int64_t>(shared, 1, PomodoroSettings::kMostBeforeLongBreak);
}
std::int64_t localRounds(std::optional<std::int64_t> shared) {
    // No limit, 0 and a negative number all become 0, which means no limit here.
    return std::clamp<std::int64_t>(shared.value_or(0), 0, PomodoroSettings::kMostFocusPhases);
}

// block() runs the known label through this same function to see whether the user changed it, so
// both directions must use the same placeholder.
std::string localLabel(const std::string& shared) { return shared.empty() ? kUnlabelledBlock : shared; }

std::set<Weekday> localDays(const std::set<std::int64_t>& shared) {
    std::set<Weekday> days;
    // The range is checked on the 64-bit number before it is narrowed to int, so a huge value
    // cannot wrap round into a valid weekday. Numbers outside 1 to 7 are left out of the local
    // set.
    for (auto number : shared)
        if (number >= 1 && number <= 7)
            if (auto day = fromRaw<Weekday>(static_cast<int>(number))) days.insert(*day);
    return days;
}

// The minutes of the day a local mission shows for shared ones: it cannot run past midnight.
std::pair<int, int> localMinutesOfDay(const SharedSchedule& shared) {
    std::int64_t start = std::clamp<std::int64_t>(shared.startMinutes, 0, kLastStartMinute);
    // The end comes out later than the start, by at least one minute. Shared 1380 to 1500 shows as
    // 1380 to 1440. Shared 1320 to 360, an end before its start, shows as 1320 to 1440. A start of
    // 1500 is first pulled back to 1439 and then ends at 1440.
    std::int64_t end = start < shared.endMinutes ? std::min(shared.endMinutes, kMinutesPerDay) : kMinutesPerDay;
    return {static_cast<int>(start), static_cast<int>(end)};
}

// A local date that is the shared one, or the start of its day (as a stored mission keeps it).
bool sameLocalDate(Date local, Date shared) {
    return local == shared || local == Calendar::current().startOfDay(shared);
}
std::optional<Date> sharedDate(const std::optional<Date>& local, const std::optional<Date>& known) {
    // A stored mission may keep only the start of the day, so a match sends the peer's exact
    // moment back. A different date, or one that was added or removed here, counts as an edit and
    // leaves as it is locally.
    if (local && known && sameLocalDate(*local, *known)) return known;
    return local;
}
}  // namespace

// ---- Outbound ---------------------------------------------------------------------------------------------

SharedRules::Pomodoro SyncBridge::pomodoro(const PomodoroSettings& local, const SharedRules::Pomodoro& known) {
    // Converts the known seconds as the inbound side does and compares the result in minutes. A
    // known 1510 seconds shows as 25 minutes; while the setting stays 25, 1510 is sent back, and a
    // change to 30 sends 1800. Known seconds that cannot be converted match no setting, so the
    // local length replaces them.
    auto length = [](std::int64_t minutes, double knownSeconds) {
        return localMinutes(knownSeconds) == minutes ? knownSeconds : double(minutes) * 60;
    };
    SharedRules::Pomodoro out;
    out.focusSeconds = length(local.focusDuration, known.focusSeconds);
    out.shortBreakSeconds = length(local.shortBreakDuration, known.shortBreakSeconds);
    out.longBreakSeconds = length(local.longBreakDuration, known.longBreakSeconds);
    // A peer's count beyond what this machine holds is kept as the peer sent it while the user leaves it.
    out.longEvery = local.sessionsBeforeLongBreak == localLongEvery(known.longEvery) ? known.longEvery
                                                                                     : local.sessionsBeforeLongBreak;
    // An absent limit and a shared 0 both show as 0, so whichever the peer sent goes back
    // unchanged. If the user has switched a real limit off, neither branch runs and the field
    // keeps its default.
    if (local.focusSessionLimit == localRounds(known.rounds)) out.rounds = known.rounds;
    else if (local.focusSessionLimit >= 1) out.rounds = local.focusSessionLimit;
    return out;
}

SharedSchedule SyncBridge::block(const ScheduleEntry& entry, const SharedSchedule* known, bool closesSharedSites,
                                 bool strictIfNew) {
    // Starting from the known schedule carries over whatever is not overwritten below. Each
    // comparison that finds no local edit relies on this by simply leaving the field alone.
    SharedSchedule s = known ? *known : SharedSchedule();
    s.id = entry.id;
    s.label = known && entry.label == localLabel(known->label) ? known->label : entry.label;
    std::set<std::int64_t> days;
    for (Weekday day : entry.days) days.insert(toRaw(day));
    // Day numbers this machine cannot show survive an untouched set: a known {1, 9} shows as {1}
    // and is sent back as {1, 9}. Once the user changes the days, the local set replaces the
    // whole.
    if (!(known && entry.days == localDays(known->days))) s.days = std::move(days);
    // Start and end are compared as a pair, because the shown end depends on the start. With a
    // shared 1380 to 1500 shown as 1380 to 1440, moving the start to 1320 sends 1320 to 1440, not
    // the old end of 1500.
    if (!(known && std::pair(entry.startMinutes, entry.endMinutes) == localMinutesOfDay(*known))) {
        s.startMinutes = entry.startMinutes;
        s.endMinutes = entry.endMinutes;
    }
    s.isEnabled = entry.isEnabled;
    // The two enums are matched by raw value, here and in entry(), so their raw values must stay
    // in step. A value with no counterpart becomes weekly.
    s.recurrence = fromRaw<SharedSchedule::Recurrence>(toRaw(entry.recurrence)).value_or(SharedSchedule::Recurrence::weekly);
    s.scheduledDate = sharedDate(entry.scheduledDate, known ? known->scheduledDate : std::nullopt);
    s.recurrenceStartDate = sharedDate(entry.recurrenceStartDate, known ? known->recurrenceStartDate : std::nullopt);
    s.recurrenceEndDate = sharedDate(entry.recurrenceEndDate, known ? known->recurrenceEndDate : std::nullopt);
    // The sizes are compared first because std::equal with three iterators reads as many items
    // from the second range as the first one has. One differing date makes the whole local list
    // replace the shared one.
    bool sameExcluded = known && entry.excludedDates.size() == known->excludedDates.size() &&
                        std::equal(entry.excludedDates.begin(), entry.excludedDates.end(),
                                   known->excludedDates.begin(), sameLocalDate);
    if (!sameExcluded) s.excludedDates = entry.excludedDates;
    s.rhythm = entry.rhythm == ScheduleRhythm::pomodoro ? SharedSchedule::Rhythm::pomodoro
                                                        : SharedSchedule::Rhythm::continuous;
    // Strictness is not read from the mission: a known schedule keeps its flag, and only a new one
    // takes the caller's default, which rules() fills from the hard routine switch.
    s.isStrict = known ? known->isStrict : strictIfNew;
    // A missing list is how a schedule says it has no sites of its own. applied() reads it that
    // way when it decides which missions follow the main list.
    if (closesSharedSites || entry.protectionMode == ScheduleProtectionMode::vesk) {
        s.sites.reset();
    } else {
        auto hosts = sharedHosts(entry.softBlockedSites, [](const BlockedSite& site) -> const std::string& {
            return site.domain;
        });
        // The known list counts as unchanged if it equals the local hosts directly or after
        // normalising. In that case the peer's own spelling, already copied into the result,
        // stays.
        bool asKnown = known && known->sites && (*known->sites == hosts || sharedHosts(*known->sites) == hosts);
        if (!asKnown) s.sites = std::move(hosts);
    }
    return s;
}

SharedRules SyncBridge::rules(const SharedRules& current, const LocalRules& local) {
    SharedRules r;
    // Lists other than the main one pass through untouched, since the local stores feed only the
    // main list.
    r.blocklists = current.blocklists;
    r.emergencyPassUsedAt = current.emergencyPassUsedAt;
    // This is a working copy; the changes below reach the result only through setMain().
    SharedBlocklist main = r.main();
    // Unblocked sites are not filtered out beforehand but handed over as an empty text, so this
    // relies on normalisation rejecting an empty text.
    auto hosts = sharedHosts(local.sites, [](const BlockedSite& site) -> std::string_view {
        return site.isBlocked ? std::string_view(site.domain) : std::string_view();
    });
    if (main.sites != hosts && sharedHosts(main.sites) != hosts) main.sites = std::move(hosts);
    // Unlike the sites, the apps are not compared with the shared ones: the list is rebuilt from
    // the apps blocked here.
    main.macApps.clear();
    for (auto& app : local.apps)
        if (app.isBlocked) main.macApps.push_back({app.name, app.bundleID});
    r.setMain(std::move(main));

    if (local.emergencyPassUsedAt) {
        Date other = r.emergencyPassUsedAt.value_or(*local.emergencyPassUsedAt);
        // The later of the two uses wins, so an older local value cannot turn the shared one back.
        // With no local use, the shared value copied above stays.
        r.emergencyPassUsedAt = std::max(*local.emergencyPassUsedAt, other);
    }
    r.pomodoro = pomodoro(local.settings, current.pomodoro);

    std::unordered_map<Uuid, const SharedSchedule*> known;
    // With a repeated id the first schedule is kept. The map points into the caller's rules, which
    // must stay unchanged until the loop below is done.
    for (auto& schedule : current.schedules) known.try_emplace(schedule.id, &schedule);
    r.schedules.reserve(local.entries.size());
    // Only local missions are written, in their local order. A shared schedule whose mission is
    // gone here therefore drops out of the result, which is how a deletion leaves this machine.
    for (auto& entry : local.entries) {
        auto it = known.find(entry.id);
        r.schedules.push_back(block(entry, it == known.end() ? nullptr : it->second,
                                    local.sharedSiteBlocks.count(entry.id) > 0, local.hardRoutine));
    }
    return r;
}

// ---- Inbound ----------------------------------------------------------------------------------------------

std::optional<PomodoroSettings> SyncBridge::pomodoro(const SharedRules::Pomodoro& shared, PomodoroSettings local) {
    auto focus = localMinutes(shared.focusSeconds);
    auto shortBreak = localMinutes(shared.shortBreakSeconds);
    auto longBreak = localMinutes(shared.longBreakSeconds);
    // The settings are taken over whole or not at all: one length that cannot be converted leaves
    // the local settings as they are. The local value is passed in as a copy, so settings that are
    // not shared keep their values.
    if (!focus || !shortBreak || !longBreak) return std::nullopt;
    local.focusDuration = *focus;
    local.shortBreakDuration = *shortBreak;
    local.longBreakDuration = *longBreak;
    local.sessionsBeforeLongBreak = localLongEvery(shared.longEvery);
    local.focusSessionLimit = localRounds(shared.rounds);
    return local;
}

std::vector<BlockedSite> SyncBridge::sites(const std::vector<std::string>& domains,
                                           const std::vector<BlockedSite>& existing) {
    std::unordered_map<std::string, std::size_t> firstByHost;
    // Runs parallel to the existing entries, with an empty slot where no host could be made, so
    // the last loop can use the same index for both.
    std::vector<std::optional<std::string>> existingHosts;
    existingHosts.reserve(existing.size());
    for (std::size_t i = 0; i < existing.size(); ++i) {
        existingHosts.push_back(FilterDomain::normalized(existing[i].domain));
        // If several entries share a host, the first one represents it.
        if (existingHosts.back()) firstByHost.try_emplace(*existingHosts.back(), i);
    }
    std::vector<BlockedSite> out;
    out.reserve(domains.size() + existing.size());
    std::unordered_set<std::string> listed;
    // A peer's text becomes a host name as a local entry must be; what no host name can be made of stays out.
    for (auto& host : sharedHosts(domains)) {
        if (auto it = firstByHost.find(host); it != firstByHost.end()) {
            // The existing entry is reused rather than built anew, so its other fields survive; it
            // only becomes blocked again.
            BlockedSite site = existing[it->second];
            site.isBlocked = true;
            out.push_back(std::move(site));
        } else {
            out.push_back(BlockedSite{.domain = host});
        }
        // The host is moved away here, so this must stay the last use of it in the loop.
        listed.insert(std::move(host));
    }
    // Unblocked local entries are kept behind the shared ones, as they never leave this machine as
    // blocked. With A blocked and B and C unblocked, a shared list of C and D gives C and D
    // blocked, then B unblocked. A is gone, because a peer removed it.
    for (std::size_t i = 0; i < existing.size(); ++i)
        if (!existing[i].isBlocked && !listed.count(existingHosts[i].value_or(""))) out.push_back(existing[i]);
    return out;
}

ScheduleEntry SyncBridge::entry(const SharedSchedule& shared, const ScheduleEntry* known,
                                const std::vector<BlockedSite>* sharedSites, const std::vector<BlockedApp>& apps) {
    ScheduleEntry e;
    if (known) {
        // Copying the known mission keeps what the shared schedule does not carry, such as its
        // protection mode and blocked apps.
        e = *known;
    } else {
        std::vector<BlockedApp> blocked;
        for (auto& app : apps)
            if (app.isBlocked) blocked.push_back(app);
        // A mission that arrives for the first time starts in soft mode with the apps currently
        // blocked here, since the shared schedule names no apps for this machine.
        e = ScheduleEntry({.id = shared.id, .protectionMode = ScheduleProtectionMode::soft,
                           .softBlockedApps = std::move(blocked)});
    }
    e.id = shared.id;
    e.label = localLabel(shared.label);
    e.days = localDays(shared.days);
    std::tie(e.startMinutes, e.endMinutes) = localMinutesOfDay(shared);
    e.isEnabled = shared.isEnabled;
    e.recurrence = fromRaw<ScheduleRecurrence>(toRaw(shared.recurrence)).value_or(ScheduleRecurrence::weekly);
    e.scheduledDate = shared.scheduledDate;
    e.recurrenceStartDate = shared.recurrenceStartDate;
    e.recurrenceEndDate = shared.recurrenceEndDate;
    e.excludedDates = shared.excludedDates;
    e.rhythm = shared.rhythm == SharedSchedule::Rhythm::pomodoro ? ScheduleRhythm::pomodoro : ScheduleRhythm::continuous;
    // A given list means the mission follows the main list, and it wins over sites carried by the
    // schedule. With neither a given list nor shared sites, the mission keeps the sites it had.
    if (sharedSites) {
        e.softBlockedSites = *sharedSites;
    } else if (shared.sites && e.protectionMode == ScheduleProtectionMode::soft) {
        // Holds the host of each current site at the same index, so a match can hand back the
        // existing entry with its other fields. Only hosts without a match get a new entry.
        std::vector<std::optional<std::string>> currentHosts;
        for (auto& site : e.softBlockedSites) currentHosts.push_back(FilterDomain::normalized(site.domain));
        std::vector<BlockedSite> own;
        for (auto& host : sharedHosts(*shared.sites)) {
            auto match = std::find(currentHosts.begin(), currentHosts.end(), host);
            own.push_back(match != currentHosts.end() ? e.softBlockedSites[std::size_t(match - currentHosts.begin())]
                                                      : BlockedSite{.domain = host});
        }
        e.softBlockedSites = std::move(own);
    }
    return e;
}

// Works out the complete new local state without touching a store; applyRules() does the writing.
SyncBridge::AppliedRules SyncBridge::applied(const SharedRules& shared, const LocalRules& local) {
    AppliedRules out;
    // The sites come first because the missions that follow the main list are filled from this new
    // list, not from the old local one.
    out.sites = sites(shared.sites(), local.sites);
    out.emergencyPassUsedAt = local.emergencyPassUsedAt;
    // The time of use only moves forward: an earlier or missing shared value leaves the local one
    // in place.
    if (shared.emergencyPassUsedAt && (!local.emergencyPassUsedAt || *local.emergencyPassUsedAt < *shared.emergencyPassUsedAt))
        out.emergencyPassUsedAt = shared.emergencyPassUsedAt;
    out.settings = pomodoro(shared.pomodoro, local.settings);

    // A mission keeps following the main list while its schedule is shared without sites of its own; once
    // its author gives it sites, they are its own.
    std::unordered_map<Uuid, const ScheduleEntry*> current;
    for (auto& e : local.entries) current.try_emplace(e.id, &e);
    // The set is rebuilt from the shared schedules, so ids of deleted schedules fall out of it by
    // themselves.
    for (auto& schedule : shared.schedules)
        if (!schedule.sites && local.sharedSiteBlocks.count(schedule.id)) out.sharedSiteBlocks.insert(schedule.id);
    std::vector<BlockedSite> mainSites;
    for (auto& site : out.sites)
        if (site.isBlocked) mainSites.push_back(site);
    out.entries.reserve(shared.schedules.size());
    for (auto& schedule : shared.schedules) {
        auto it = current.find(schedule.id);
        const ScheduleEntry* known = it == current.end() ? nullptr : it->second;
        // Only a mission new to this machine starts to follow on the strength of a missing list. A
        // known one that was not following keeps its own sites, because block() also omits the
        // list for missions that are not in soft mode.
        if (!known && !schedule.sites) out.sharedSiteBlocks.insert(schedule.id);
        bool follows = out.sharedSiteBlocks.count(schedule.id) > 0;
        // The result holds one mission for each shared schedule, in shared order, so local
        // missions that the shared rules no longer contain disappear.
        out.entries.push_back(entry(schedule, known, follows ? &mainSites : nullptr, local.apps));
    }
    return out;
}

// ---- The hub ----------------------------------------------------------------------------------------------

std::set<Uuid> SyncBridge::sharedSiteBlocks() const {
    std::set<Uuid> ids;
    if (auto texts = defaults_.stringList(Keys::sharedSiteBlocks))
        for (auto& text : *texts)
            if (auto id = Uuid::parse(text)) ids.insert(*id);
    return ids;
}

void SyncBridge::setSharedSiteBlocks(const std::set<Uuid>& ids) {
    StringList texts;
    for (auto& id : ids) texts.push_back(id.toString());
    defaults_.set(Keys::sharedSiteBlocks, std::move(texts));
}

const std::vector<ScheduleEntry>& SyncBridge::activeEntries() const {
    // Returned by reference when no planner is set, so it has to outlive the call.
    static const std::vector<ScheduleEntry> none;
    return planner_ ? planner_->activeEntries() : none;
}

SyncBridge::LocalRules SyncBridge::localRules(const std::set<Uuid>& siteBlocks) const {
    return LocalRules{.sites = blocklists_->blockedSites.get(),
                      .apps = blocklists_->blockedApps.get(),
                      .entries = activeEntries(),
                      .settings = timer_->settings.get(),
                      .emergencyPassUsedAt = timer_->emergencyPassUsedAt.get(),
                      .sharedSiteBlocks = siteBlocks,
                      .hardRoutine = planner_ && planner_->hardRoutineEnabled()};
}

SharedRules SyncBridge::macRules() const {
    const auto siteBlocks = sharedSiteBlocks();
    return rules(document_.rules, localRules(siteBlocks));
}

void SyncBridge::localRulesChanged() {
    // Changes that the hub itself makes while applying shared rules must not be published as the
    // user's edits.
    if (isApplying_ || !timer_) return;
    // Comes before the rules are built, because they are read from the missions that this step may
    // rewrite.
    refreshSharedSiteBlocks();
    SharedRules built = macRules();
    // Many local changes make no difference to the shared form. Stopping here keeps them from
    // stamping the document, saving it and telling the others.
    if (built == document_.rules) return;
    document_.setRules(std::move(built), now(), device());
    save();
    tellLines(false, true);
}

void SyncBridge::refreshSharedSiteBlocks() {
    const auto ids = sharedSiteBlocks();
    if (ids.empty() || !planner_ || planner_->activeEntries().empty()) return;
    std::vector<BlockedSite> mainSites;
    for (auto& site : blocklists_->blockedSites.get())
        if (site.isBlocked) mainSites.push_back(site);
    auto sameDomains = [&](const std::vector<BlockedSite>& own) {
        // The form with both ends also handles lists of different length. Only domains and their
        // order count, so a difference in another field does not rewrite the mission.
        return std::equal(own.begin(), own.end(), mainSites.begin(), mainSites.end(),
                          [](const BlockedSite& a, const BlockedSite& b) { return a.domain == b.domain; });
    };
    std::vector<ScheduleEntry> entries = planner_->activeEntries();
    bool changed = false;
    for (auto& e : entries) {
        if (!ids.count(e.id) || sameDomains(e.softBlockedSites)) continue;
        e.softBlockedSites = mainSites;
        changed = true;
    }
    // All changed missions are set in one call, because the planner takes a whole list, saves it
    // and re-evaluates each time.
    if (changed) applying([&] { planner_->setActiveEntries(std::move(entries)); });
}

void SyncBridge::applyRules() {
    if (!timer_) return;
    applying([&] {
        const auto siteBlocks = sharedSiteBlocks();
        AppliedRules out = applied(document_.rules, localRules(siteBlocks));
        // This store and those below are assigned only if the value differs, so an unchanged
        // document does not set off their observers.
        if (out.sites != blocklists_->blockedSites.get()) blocklists_->blockedSites = std::move(out.sites);
        if (out.emergencyPassUsedAt != timer_->emergencyPassUsedAt.get())
            timer_->emergencyPassUsedAt = out.emergencyPassUsedAt;
        if (out.settings && *out.settings != timer_->settings.get()) {
            // A hardcore session held here keeps what it runs by: what the timer took is stored.
            timer_->settings = *out.settings;
            timer_->settings.get().save();
        }
        // Stored before the missions are set, so whatever reads the set during that call already
        // finds the new one.
        setSharedSiteBlocks(out.sharedSiteBlocks);
        if (planner_ && out.entries != planner_->activeEntries()) {
            // Must be worked out before the entries are moved into the planner on the next line.
            bool anyEnabled = std::any_of(out.entries.begin(), out.entries.end(),
                                          [](const ScheduleEntry& e) { return e.isEnabled; });
            planner_->setActiveEntries(std::move(out.entries));
            // Newly arrived missions would do nothing with the master switch off. It is never
            // switched off from here, even if no mission is enabled.
            if (!planner_->isEnabled() && anyEnabled) planner_->switchOn();
        }
        enforce();
    });
}

}  // namespace morvane
