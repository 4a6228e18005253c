/*
 * Keeps the daily tasks and the logs of each day in memory and rewrites a whole stored value after
 * a change to it. The constructor decodes both values, numbers the tasks, reads their days in the
 * present time zone and then watches for zone changes. An edit of a task finds its record by id,
 * changes it in `tasks` and ends in saveTasks; a count or a conclusion takes a copy of the day's
 * log from logOrNew and hands it changed to setLog. Summaries of a day join both halves: tasksOn
 * picks the tasks, the log under the day's key gives their counts.
 */
#include "progress/tasks/daily_tasks_store.h"

#include "model/stored_value.h"
#include "platform/calendar.h"
#include "platform/logger.h"
#include "platform/preferences.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "platform/notification_center.h"
#include "platform/text_rules.h"
#include "platform/time_zone_watcher.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <memory>
#include <numeric>

namespace morvane {

namespace {

const Logger& dailyTasksLog() {
    static const Logger log("com.morvane.app", "DailyTasks");
    return log;
}

// Titles compare as the user's language orders them, case playing no part (secondary strength: accents
// still count, capitals do not).
int compareTitles(const std::string& a, const std::string& b) {
    // Built once, at the first comparison, for the locale that is the default then; a locale
    // changed later is not followed while the program runs.
    static const std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale::getDefault(), status));
        if (U_FAILURE(status)) c.reset();
        if (c) c->setStrength(icu::Collator::SECONDARY);
        return c;
    }();
    // Without a collator the bytes decide, and capitals do count: "B" (66) comes before "a" (97).
    if (!collator) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    UErrorCode status = U_ZERO_ERROR;
    auto result = collator->compareUTF8(icu::StringPiece(a), icu::StringPiece(b), status);
    return U_FAILURE(status) ? 0 : static_cast<int>(result);
}

// The stored tasks, record by record: a record that does not decode (a task without a title, a number no
// reader takes) is left out and counted, and the others are kept, also when the text does not parse whole.
// None when the value does not even begin as a JSON array.
std::optional<std::vector<DailyTask>> decodeTasks(const Bytes& data, Date now, bool& madeIds, std::size_t& unreadable) {
    std::vector<Json> elements;
    if (auto json = parseJson(data)) {
        if (!json->is_array()) return std::nullopt;
        elements.reserve(json->size());
        for (auto& e : *json) elements.push_back(std::move(e));
    } else if (auto read = readArrayElements(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()))) {
        elements = std::move(read->elements);
        unreadable += read->unreadable;
    } else {
        return std::nullopt;
    }
    std::vector<DailyTask> out;
    out.reserve(elements.size());
    bool anyMade = false;
    for (auto& e : elements) {
        bool madeId = false;
        auto task = DailyTask::fromJson(e, now, &madeId);
        if (!task) {
            ++unreadable;
            continue;
        }
        anyMade = anyMade || madeId;
        out.push_back(std::move(*task));
    }
    madeIds = anyMade;
    return out;
}

// The stored day logs, day by day, as the tasks are.
std::optional<std::map<std::string, DailyTaskLog>> decodeLogs(const Bytes& data, Date now, std::size_t& unreadable) {
    auto json = parseJson(data);
    if (!json || !json->is_object()) return std::nullopt;
    std::map<std::string, DailyTaskLog> out;
    for (auto& [day, e] : json->items()) {
        auto log = DailyTaskLog::fromJson(e, now);
        if (!log) {
            ++unreadable;
            continue;
        }
        out.emplace(day, std::move(*log));
    }
    return out;
}

Date startOfDay(Date date) { return Calendar::current().startOfDay(date); }

// The schedule fields a recurrence gives a task starting on `day`.
void applyRecurrence(DailyTask& task, DailyTaskRecurrence recurrence, Date day, const std::set<Weekday>& weekdays) {
    // Both schedule fields are emptied first, so a task that goes from weekly to once keeps no
    // weekdays and one that goes from once to daily keeps no date.
    task.recurrence = recurrence;
    task.scheduledDate.reset();
    task.weekdays.clear();
    switch (recurrence) {
        case DailyTaskRecurrence::once: task.scheduledDate = day; break;
        case DailyTaskRecurrence::daily: break;
        case DailyTaskRecurrence::weekly:
            // With no weekday chosen, the weekday of `day` is taken: a weekly task starting on a
            // Wednesday repeats on Wednesdays.
            task.weekdays = weekdays;
            if (task.weekdays.empty())
                if (auto today = fromRaw<Weekday>(Calendar::current().weekday(day))) task.weekdays.insert(*today);
            break;
    }
}

}  // namespace

DailyTasksStore& DailyTasksStore::shared() { return SharedInstances::get<DailyTasksStore>(); }

// The steps depend on their order: the unreadable flags are set before anything can save, new
// numbers and new ids then share one save at most, and the days are moved to the present zone
// after that, in memory only.
DailyTasksStore::DailyTasksStore() {
    auto& prefs = Preferences::standard();
    const Date now = RunLoop::main().now();
    bool madeIds = false;
    // A damaged record costs only itself: the others load, the stored value is kept aside whole before the
    // first change overwrites it, and the load says so.
    if (prefs.contains(tasksKey)) {
        std::optional<std::vector<DailyTask>> stored;
        std::size_t unreadable = 0;
        OutOfRangeCount moved;
        if (auto data = prefs.data(tasksKey)) stored = decodeTasks(*data, now, madeIds, unreadable);
        if (moved.count() > 0) keepOutOfRangeValue(prefs, tasksKey, "numbers beyond their ranges are taken as the nearest ends");
        if (stored) tasks = std::move(*stored);
        // Set even when other tasks loaded, since the next save writes the list without the
        // records left out. That save may come a few lines down, from the renumbering.
        if (!stored || unreadable) {
            storedTasksUnreadable_ = true;
            dailyTasksLog().error(stored ? std::to_string(unreadable) + " of the stored daily tasks could not be read and are left out; "
                                               "the stored list is kept aside at the next change"
                                         : "the stored daily tasks could not be read; they are kept aside at the next change");
        }
    }
    if (prefs.contains(logsKey)) {
        std::optional<std::map<std::string, DailyTaskLog>> stored;
        std::size_t unreadable = 0;
        OutOfRangeCount moved;
        if (auto data = prefs.data(logsKey)) stored = decodeLogs(*data, now, unreadable);
        if (moved.count() > 0) keepOutOfRangeValue(prefs, logsKey, "counts beyond 0 to 99 are taken as the nearest ends");
        if (stored) logs = std::move(*stored);
        if (!stored || unreadable) {
            storedLogsUnreadable_ = true;
            dailyTasksLog().error(stored ? std::to_string(unreadable) + " of the stored day logs could not be read and are left out; "
                                               "the stored logs are kept aside at the next change"
                                         : "the stored day logs could not be read; they are kept aside at the next change");
        }
    }
    // A task stored without an id has just been given one: saved now, its counts from today on keep it.
    if (!normalizeSortOrdersIfNeeded() && madeIds) saveTasks();
    keepTaskDays();
    // What shows a day draws itself again in the new zone, whether or not a task day moved.
    zoneChanges_ = NotificationCenter::defaultCenter().addObserver(TimeZoneWatcher::didChangeNotice, [this](const Notice&) {
        if (!keepTaskDays()) objectWillChange().emit();
    });
}

// A task's days are kept as starts of days in the zone now in force, and its zone with them; the day logs
// by their day keys. After a change of time zone each task day is read as the day it names in the zone it
// was written in (see Calendar::startOfStoredDay), so that a task stays on its day, beside its counts: a
// task for Tuesday does not slide to Monday when the user flies west, nor across the date line. Nothing is
// written; the next change of the tasks writes them so.
bool DailyTasksStore::keepTaskDays() {
    std::vector<DailyTask> list = tasks.get();
    bool moved = false;
    // The call has to stand left of `||`: the other way round, the first task that moved would
    // keep the later ones from being read in the new zone.
    for (DailyTask& t : list) moved = inCurrentZone(t) || moved;
    if (moved) tasks = std::move(list);
    return moved;
}

bool DailyTasksStore::inCurrentZone(DailyTask& t) {
    const Calendar calendar = Calendar::current();
    const std::string zone = calendar.timeZoneId();
    bool moved = false;
    auto keep = [&](Date& day) {
        // The day keeps its name, not its moment: the start of 4 March written in Paris becomes
        // the start of 4 March in New York, six hours later.
        const Date kept = calendar.startOfStoredDay(day, t.timeZone);
        if (kept != day) day = kept, moved = true;
    };
    keep(t.activeFrom);
    if (t.activeThrough) keep(*t.activeThrough);
    if (t.scheduledDate) keep(*t.scheduledDate);
    // Replaced last, as `keep` reads the old zone for each day. A new zone name counts as a change
    // even when no day moved.
    if (t.timeZone != zone) t.timeZone = zone, moved = true;
    return moved;
}

std::string DailyTasksStore::key(Date date) { return Calendar::current().dayKey(date); }

bool DailyTasksStore::comesBefore(const DailyTask& a, const DailyTask& b) {
    if (a.sortOrder != b.sortOrder) return a.sortOrder < b.sortOrder;
    if (a.createdAt != b.createdAt) return a.createdAt < b.createdAt;
    return compareTitles(a.title, b.title) < 0;
}

bool DailyTasksStore::normalizeSortOrdersIfNeeded() {
    const auto& list = tasks.get();
    std::set<std::int64_t> seen;
    bool needed = false;
    for (auto& t : list) {
        if (t.sortOrder == DailyTask::unnumbered || !seen.insert(t.sortOrder).second) {
            needed = true;
            break;
        }
    }
    if (!needed) return false;
    std::vector<std::size_t> rank(list.size());
    std::iota(rank.begin(), rank.end(), 0);
    // Positions are ranked instead of tasks moved, so storage order stays and only the numbers
    // change. With orders 7, 3, 3 and the last task created before the middle one, the ranking is
    // 2, 1, 0 and the tasks get the orders 2, 1, 0.
    std::stable_sort(rank.begin(), rank.end(), [&](std::size_t a, std::size_t b) { return comesBefore(list[a], list[b]); });
    tasks.mutate([&](std::vector<DailyTask>& all) {
        for (std::size_t r = 0; r < rank.size(); ++r) all[rank[r]].sortOrder = static_cast<std::int64_t>(r);
    });
    saveTasks();
    return true;
}

void DailyTasksStore::saveTasks() {
    auto& prefs = Preferences::standard();
    // The copy must be taken before the write below replaces the damaged value. The flag then
    // falls, as from here on the key holds the store's own list and a later copy would save
    // nothing of the old one.
    if (storedTasksUnreadable_) {
        keepUnreadableCopy(prefs, tasksKey);
        storedTasksUnreadable_ = false;
    }
    prefs.set(tasksKey, dumpJsonBytes(encodeValue(tasks.get())));
}

void DailyTasksStore::setLog(DailyTaskLog log, const std::string& dayKey) {
    logs.mutate([&](std::map<std::string, DailyTaskLog>& all) {
        if (log.isEmpty()) all.erase(dayKey);
        else all[dayKey] = std::move(log);
    });
    auto& prefs = Preferences::standard();
    if (storedLogsUnreadable_) {
        keepUnreadableCopy(prefs, logsKey);
        storedLogsUnreadable_ = false;
    }
    prefs.set(logsKey, encodeDailyTaskLogs(logs.get()));
}

// Hands out a copy, also for a day that has a log: a change to it counts only after setLog. A new
// log is not entered in the map here.
DailyTaskLog DailyTasksStore::logOrNew(Date on) const {
    auto it = logs.get().find(key(on));
    if (it != logs.get().end()) return it->second;
    DailyTaskLog log;
    log.updatedAt = RunLoop::main().now();
    return log;
}

// The result holds copies, so a caller such as moveTask can reorder them without touching the
// store. Tasks that compare equal stay in storage order.
std::vector<DailyTask> DailyTasksStore::tasksOn(Date date) const {
    const DailyTaskDay day(date, Calendar::current());
    std::vector<DailyTask> out;
    for (auto& t : tasks.get())
        if (t.occurs(day)) out.push_back(t);
    std::stable_sort(out.begin(), out.end(), comesBefore);
    return out;
}

void DailyTasksStore::addTask(std::string_view title, std::int64_t targetCount, DailyTaskRecurrence recurrence, Date on,
                              const std::set<Weekday>& weekdays) {
    auto trimmed = textrules::trimmedWhitespace(title, true);
    if (trimmed.empty()) return;
    Date day = startOfDay(on);
    // One past the highest order in use, so the new task comes last: orders 0, 2 and 5 give 6, and
    // an empty list gives 0.
    std::int64_t next = 0;
    for (auto& t : tasks.get())
        if (t.sortOrder != DailyTask::unnumbered) next = std::max(next, t.sortOrder + 1);
    DailyTask task;
    task.title = std::string(trimmed);
    task.targetCount = std::clamp<std::int64_t>(targetCount, 1, DailyTask::mostCount);
    task.sortOrder = next;
    // `day` is a start of day in the current zone, so that zone is stored beside it; inCurrentZone
    // needs the pair to find the same day again after a change of zone.
    task.activeFrom = day;
    task.timeZone = Calendar::current().timeZoneId();
    task.createdAt = RunLoop::main().now();
    applyRecurrence(task, recurrence, day, weekdays);
    tasks.mutate([&](std::vector<DailyTask>& all) { all.push_back(std::move(task)); });
    saveTasks();
}

// Of `edited` only the id is used; the record itself comes from the list, so its order and
// creation moment stay as they are. A blank title or an id no longer listed changes nothing.
void DailyTasksStore::updateTask(const DailyTask& edited, std::string_view title, std::int64_t targetCount,
                                 DailyTaskRecurrence recurrence, Date on, const std::set<Weekday>& weekdays) {
    auto trimmed = textrules::trimmedWhitespace(title, true);
    if (trimmed.empty()) return;
    const auto& list = tasks.get();
    auto it = std::find_if(list.begin(), list.end(), [&](const DailyTask& t) { return t.id == edited.id; });
    if (it == list.end()) return;
    auto index = static_cast<std::size_t>(it - list.begin());
    DailyTask task = *it;
    inCurrentZone(task);  // its days and the new one in one zone
    Date day = startOfDay(on);
    task.title = std::string(trimmed);
    task.targetCount = std::clamp<std::int64_t>(targetCount, 1, DailyTask::mostCount);
    // Must come before applyRecurrence, which overwrites the old recurrence compared here. A new
    // recurrence starts afresh with no end: a daily task begun on 1 March and made weekly on 10
    // March is active from 10 March.
    if (recurrence != task.recurrence) {
        task.activeFrom = day;
        task.activeThrough.reset();
    }
    applyRecurrence(task, recurrence, day, weekdays);
    tasks.mutate([&](std::vector<DailyTask>& all) { all[index] = std::move(task); });
    saveTasks();
}

void DailyTasksStore::stopTask(const DailyTask& task, Date from) {
    const auto& list = tasks.get();
    auto it = std::find_if(list.begin(), list.end(), [&](const DailyTask& t) { return t.id == task.id; });
    if (it == list.end()) return;
    auto index = static_cast<std::size_t>(it - list.begin());
    Date day = startOfDay(from);
    DailyTask ended = task;
    inCurrentZone(ended);
    // A daily task active from 1 March and stopped from 10 March gets 9 March as its last day;
    // stopped from 1 March it would have no day left, so it is removed. The day logs are not
    // touched in either case.
    if (ended.recurrence != DailyTaskRecurrence::once && day > startOfDay(ended.activeFrom)) {
        ended.activeThrough = Calendar::current().addingDays(day, -1);
        tasks.mutate([&](std::vector<DailyTask>& all) { all[index] = std::move(ended); });
    } else {
        tasks.mutate([&](std::vector<DailyTask>& all) { all.erase(all.begin() + static_cast<std::ptrdiff_t>(index)); });
    }
    saveTasks();
}

void DailyTasksStore::moveTask(const Uuid& dragged, const Uuid& target, Date on) {
    if (dragged == target) return;
    auto visible = tasksOn(on);
    auto find = [&](const Uuid& id) {
        return std::find_if(visible.begin(), visible.end(), [&](const DailyTask& t) { return t.id == id; });
    };
    auto source = find(dragged);
    auto destination = find(target);
    if (source == visible.end() || destination == visible.end()) return;
    // Taken before the erase, which invalidates the iterators. As this is the target's old index,
    // a task dragged down lands after the target and one dragged up lands before it: in A, B, C,
    // dropping A on C gives B, C, A, and C on A gives C, A, B.
    auto position = destination - visible.begin();
    DailyTask moving = *source;
    visible.erase(source);
    visible.insert(visible.begin() + position, std::move(moving));
    // The listed tasks share out the orders they already had, so tasks not listed that day keep
    // theirs and no new duplicate arises. If A, B, C had 0, 4, 7, the list B, C, A gets B 0, C 4,
    // A 7.
    std::vector<std::int64_t> orders;
    for (auto& t : visible) orders.push_back(t.sortOrder);
    std::sort(orders.begin(), orders.end());
    tasks.mutate([&](std::vector<DailyTask>& all) {
        for (std::size_t k = 0; k < visible.size(); ++k)
            for (auto& t : all)
                if (t.id == visible[k].id) t.sortOrder = orders[k];
    });
    saveTasks();
}

void DailyTasksStore::advanceProgress(const DailyTask& task, Date on) {
    auto log = logOrNew(on);
    auto it = log.progressCounts.find(task.id);
    // With a target of 1 the click is a toggle: no entry, 1, no entry. With a target of 3 it
    // counts 1, 2, 3 and on past the target up to mostCount, where it stays. A negative stored
    // count starts again at 1.
    if (it == log.progressCounts.end() || it->second < 0) log.progressCounts[task.id] = 1;
    else if (it->second != 0 && task.targetCount == 1) log.progressCounts.erase(it);
    else if (it->second < DailyTask::mostCount) ++it->second;
    log.updatedAt = RunLoop::main().now();
    setLog(std::move(log), key(on));
}

void DailyTasksStore::decrementProgress(const DailyTask& task, Date on) {
    auto log = logOrNew(on);
    auto it = log.progressCounts.find(task.id);
    if (it != log.progressCounts.end()) {
        // A count of 3 goes to 2, but a count of 1 loses its entry instead of going to 0, so that
        // setLog can drop a day with nothing else in its log.
        if (it->second >= 2) --it->second;
        else log.progressCounts.erase(it);
    }
    log.updatedAt = RunLoop::main().now();
    setLog(std::move(log), key(on));
}

std::int64_t DailyTasksStore::countIn(const DailyTaskLog& log, const DailyTask& task) {
    auto it = log.progressCounts.find(task.id);
    return it == log.progressCounts.end() ? 0 : std::max<std::int64_t>(it->second, 0);
}

std::int64_t DailyTasksStore::progress(const DailyTask& task, Date on) const {
    auto log = logs.get().find(key(on));
    return log == logs.get().end() ? 0 : countIn(log->second, task);
}

bool DailyTasksStore::isCompleted(const DailyTask& task, Date on) const { return progress(task, on) >= task.targetCount; }

std::string DailyTasksStore::conclusion(Date on) const {
    auto it = logs.get().find(key(on));
    return it == logs.get().end() ? std::string() : it->second.conclusion;
}

void DailyTasksStore::setConclusion(const std::string& text, Date on) {
    auto log = logOrNew(on);
    // The same text is no change: updatedAt stays and nothing is written. That includes an empty
    // text for a day without a log.
    if (log.conclusion == text) return;
    log.conclusion = text;
    log.updatedAt = RunLoop::main().now();
    setLog(std::move(log), key(on));
}

// Both summaries find the day's log once rather than once per task: the week strip asks for seven days.
std::int64_t DailyTasksStore::completedCount(Date on) const {
    const auto tasks = tasksOn(on);
    auto log = logs.get().find(key(on));
    if (log == logs.get().end()) return 0;
    std::int64_t done = 0;
    for (auto& t : tasks)
        if (countIn(log->second, t) >= t.targetCount) ++done;
    return done;
}

double DailyTasksStore::completionRatio(Date on) const {
    const auto tasks = tasksOn(on);
    auto log = logs.get().find(key(on));
    double reached = 0, wanted = 0;
    for (auto& t : tasks) {
        auto target = std::max<std::int64_t>(t.targetCount, 1);
        // Each task counts up to its own target, so extra clicks on one do not make up for
        // another: targets 3 and 1 with counts 5 and 0 give 3 of 4, 0.75.
        if (log != logs.get().end()) reached += static_cast<double>(std::min(countIn(log->second, t), target));
        wanted += static_cast<double>(target);
    }
    return wanted > 0 ? reached / wanted : 0.0;
}

}  // namespace morvane
