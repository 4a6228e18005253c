#pragma once

#include "platform/date.h"
#include "platform/signal.h"
#include "progress/tasks/daily_task.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// Every daily task and every day log, written to the standard preferences at each change: the tasks under
// "vx_dailyTasks_tasks_v1" (a JSON array) and the logs under "vx_dailyTasks_logs_v1" (a JSON object of day
// keys). A stored task or log that does not decode is left out, and only it: the others load. Before the
// first change writes over a value read so, it is kept aside under "<key>_unreadable" so that the user's
// history can still be recovered.
// The Daily Tasks page and the quick panel share the one instance. Main thread only.
class DailyTasksStore final : public ObservableObject {
public:
    static constexpr const char* tasksKey = "vx_dailyTasks_tasks_v1";
    static constexpr const char* logsKey = "vx_dailyTasks_logs_v1";

    static DailyTasksStore& shared();
    // Loads both keys; renumbers the tasks (and writes them) when some share or lack an order, and writes
    // them once when a task had no id, so that its counts keep the id made now.
    DailyTasksStore();

    // In storage order; the display order comes from `sortOrder`.
    Published<std::vector<DailyTask>> tasks{this};
    // Day key to log; the store's own changes never leave an empty log here.
    Published<std::map<std::string, DailyTaskLog>> logs{this};

    // The tasks listed on the day of `date`, in the task order (order, creation, title ignoring case).
    std::vector<DailyTask> tasksOn(Date date) const;

    void addTask(std::string_view title, std::int64_t targetCount, DailyTaskRecurrence recurrence, Date on,
                 const std::set<Weekday>& weekdays = {});
    void updateTask(const DailyTask& task, std::string_view title, std::int64_t targetCount,
                    DailyTaskRecurrence recurrence, Date on, const std::set<Weekday>& weekdays = {});
    // Ends a recurring task the day before `from`, or removes it (a once task, or stopped on its first day).
    void stopTask(const DailyTask& task, Date from);
    // Moves the dragged task to the place of the target among the tasks listed on the day of `on`.
    void moveTask(const Uuid& dragged, const Uuid& target, Date on);

    void advanceProgress(const DailyTask& task, Date on);
    void decrementProgress(const DailyTask& task, Date on);
    std::int64_t progress(const DailyTask& task, Date on) const;
    bool isCompleted(const DailyTask& task, Date on) const;

    std::string conclusion(Date on) const;
    void setConclusion(const std::string& text, Date on);

    std::int64_t completedCount(Date on) const;
    double completionRatio(Date on) const;

    // A task's count in a day's log, never below 0: for a view that shows many tasks of one day, which finds
    // the day's log once (under `key`) rather than once per task.
    static std::int64_t countIn(const DailyTaskLog& log, const DailyTask& task);

    // The day key, "yyyy-MM-dd" in the Gregorian calendar and the current time zone.
    static std::string key(Date date);
    // Whether task a comes before task b in the task order.
    static bool comesBefore(const DailyTask& a, const DailyTask& b);

    // Ends with the store: a page that saves on its way out, after the store may be gone at quit, checks it.
    Lifetime lifetime;

private:
    void saveTasks();
    void setLog(DailyTaskLog log, const std::string& dayKey);
    // Renumbers from 0 in the task order when some order is missing or repeated; true when it did.
    bool normalizeSortOrdersIfNeeded();
    DailyTaskLog logOrNew(Date on) const;
    // Reads every task day as the day it names in the zone now in force; true when one moved.
    bool keepTaskDays();
    // The same for one task, which then carries the zone now in force; true when something changed.
    static bool inCurrentZone(DailyTask& task);

    bool storedTasksUnreadable_ = false;
    bool storedLogsUnreadable_ = false;
    Subscription zoneChanges_;
};

}  // namespace morvane
