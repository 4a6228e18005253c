/*
 * Decides which calendar days a planned task is listed on, and turns tasks and day logs into JSON
 * and back. Day matching works on a day resolved once through the calendar, so testing many tasks
 * against it costs only comparisons. Decoding fills a record that already holds its defaults and
 * gives nothing if a key fails to read; the time of decoding stands in for missing timestamps.
 * Logs have two writers, a JSON tree and a direct text encoder, which must agree on keys and value
 * forms.
 */
#include "progress/tasks/daily_task.h"

#include "platform/run_loop.h"
#include "platform/text_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace morvane {

std::string_view title(DailyTaskRecurrence recurrence) {
    switch (recurrence) {
        case DailyTaskRecurrence::once: return "Once";
        case DailyTaskRecurrence::daily: return "Daily";
        case DailyTaskRecurrence::weekly: return "Weekly";
    }
    // Reached only by a value outside the three enumerators, such as one made by a cast.
    return "Once";
}

std::string_view icon(DailyTaskRecurrence recurrence) {
    switch (recurrence) {
        case DailyTaskRecurrence::once: return "calendar";
        case DailyTaskRecurrence::daily: return "sun.max.fill";
        case DailyTaskRecurrence::weekly: return "repeat";
    }
    return "calendar";
}

// The initializers depend on the declaration order of the members: start must be set before end
// and weekday read it. The end comes from the calendar, not from adding 24 hours, so a day of 23
// or 25 hours at a clock change still ends where the next begins.
DailyTaskDay::DailyTaskDay(Date date, const Calendar& calendar)
    : start(calendar.startOfDay(date)),
      end(calendar.startOfDay(calendar.addingDays(start, 1))),
      weekday(calendar.weekday(start)) {}

bool DailyTask::occurs(Date date, const Calendar& calendar) const { return occurs(DailyTaskDay(date, calendar)); }

// A date lies on a later day than the day's when it is at or past the day's end, on an earlier one when it
// is before its start: no calendar is asked per task.
bool DailyTask::occurs(const DailyTaskDay& day) const {
    // Both bounds include their whole day. A task active from Monday 15:00 is listed on Monday, as
    // 15:00 is before Tuesday's start; one active through Monday 00:00 is still listed then, as
    // that is not before Monday's start.
    if (activeFrom >= day.end) return false;
    if (activeThrough && *activeThrough < day.start) return false;
    switch (recurrence) {
        // A one-time task without a scheduled date is listed on no day.
        case DailyTaskRecurrence::once: return scheduledDate && *scheduledDate >= day.start && *scheduledDate < day.end;
        case DailyTaskRecurrence::daily: return true;
        case DailyTaskRecurrence::weekly: {
            auto today = fromRaw<Weekday>(day.weekday);
            return today && weekdays.contains(*today);
        }
    }
    return false;
}

Json DailyTask::toJson() const {
    Json j = Json::object();
    j["id"] = encodeValue(id);
    j["title"] = title;
    j["targetCount"] = targetCount;
    j["sortOrder"] = sortOrder;
    j["recurrence"] = encodeValue(recurrence);
    j["activeFrom"] = encodeValue(activeFrom);
    if (activeThrough) j["activeThrough"] = encodeValue(*activeThrough);
    if (scheduledDate) j["scheduledDate"] = encodeValue(*scheduledDate);
    j["weekdays"] = encodeValue(weekdays);
    j["createdAt"] = encodeValue(createdAt);
    if (!timeZone.empty()) j["timeZone"] = timeZone;
    return j;
}

std::optional<DailyTask> DailyTask::fromJson(const Json& j, Date decodedAt, bool* madeId) {
    if (!j.is_object()) return std::nullopt;
    DailyTask t;
    // Set before reading, so that a record without the key keeps this value.
    t.createdAt = decodedAt;
    JsonReader r(j, DecodeRule::tolerant);
    // A null id counts as missing. The task then keeps the random id from its member initializer,
    // a different one at each decode, which is why the caller is told through madeId.
    bool hasId = j.contains("id") && !j.at("id").is_null();
    if (hasId) r("id", t.id);
    if (madeId) *madeId = !hasId;
    const Date first = Date::distantPast(), last = Date::distantFuture();
    r.required("title", t.title)
        .required("recurrence", t.recurrence)
        .requiredWithin("activeFrom", t.activeFrom, first, last)
        .within("targetCount", t.targetCount, 1, mostCount)
        .within("sortOrder", t.sortOrder, std::numeric_limits<std::int64_t>::min(), unnumbered)
        .optionalWithin("activeThrough", t.activeThrough, first, last)
        .optionalWithin("scheduledDate", t.scheduledDate, first, last)("weekdays", t.weekdays)
        .within("createdAt", t.createdAt, first, last);
    if (!r.ok()) return std::nullopt;
    // A place out of the list's range is the nearest; the largest integer is the mark of no place at all.
    if (t.sortOrder != unnumbered && (t.sortOrder < 0 || t.sortOrder > lastPlace)) {
        t.sortOrder = std::clamp<std::int64_t>(t.sortOrder, 0, lastPlace);
        OutOfRangeCount::note();
    }
    if (auto zone = j.find("timeZone"); zone != j.end() && zone->is_string()) t.timeZone = zone->get<std::string>();
    return t;
}

std::optional<DailyTask> DailyTask::fromJson(const Json& j) { return fromJson(j, RunLoop::main().now()); }

bool DailyTaskLog::isEmpty() const {
    for (auto& [id, count] : progressCounts)
        if (count >= 1) return false;
    return textrules::trimmedWhitespace(conclusion, true).empty();
}

// A key added or renamed here needs the same change in encodeDailyTaskLogs, which spells the keys
// out by hand.
Json DailyTaskLog::toJson() const {
    Json counts = Json::array();
    for (auto& [id, count] : progressCounts) {
        counts.push_back(id.toString());
        counts.push_back(count);
    }
    return Json{{"progressCounts", std::move(counts)}, {"conclusion", conclusion}, {"updatedAt", encodeValue(updatedAt)}};
}

namespace {

// The coder's form of a map keyed by UUIDs: [id, count, id, count, ...]; a repeated id keeps its last count.
bool decodeTaskCounts(const Json& j, std::map<Uuid, std::int64_t>& out) {
    // An odd length means an id without its count, as in [id, 2, id], and fails the whole log.
    if (!j.is_array() || j.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < j.size(); i += 2) {
        Uuid id;
        std::int64_t count = 0;
        if (!decodeValue(j[i], id) || !decodeWithin(j[i + 1], count, std::int64_t{0}, DailyTask::mostCount)) return false;
        out[id] = count;
    }
    return true;
}

}  // namespace

std::optional<DailyTaskLog> DailyTaskLog::fromJson(const Json& j, Date decodedAt) {
    if (!j.is_object()) return std::nullopt;
    DailyTaskLog log;
    log.updatedAt = decodedAt;
    if (auto it = j.find("progressCounts"); it != j.end() && !it->is_null())
        if (!decodeTaskCounts(*it, log.progressCounts)) return std::nullopt;
    if (log.progressCounts.empty()) {
        if (auto it = j.find("completedTaskIDs"); it != j.end() && !it->is_null()) {
            std::vector<Uuid> done;
            if (!decodeValue(*it, done)) return std::nullopt;
            // Assigned, not added, so an id listed twice still counts as 1.
            for (auto& id : done) log.progressCounts[id] = 1;
        }
    }
    JsonReader r(j, DecodeRule::tolerant);
    r("conclusion", log.conclusion).within("updatedAt", log.updatedAt, Date::distantPast(), Date::distantFuture());
    if (!r.ok()) return std::nullopt;
    return log;
}

std::optional<DailyTaskLog> DailyTaskLog::fromJson(const Json& j) { return fromJson(j, RunLoop::main().now()); }

namespace {

// Appends text to the stored bytes as it is (UTF-8).
void put(Bytes& out, std::string_view text) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    out.insert(out.end(), data, data + text.size());
}

// Plain printable ASCII goes as it is; anything to escape or beyond ASCII through the JSON library's own
// writer, which also mends invalid UTF-8.
void putJsonString(Bytes& out, const std::string& text) {
    // Bytes beyond ASCII fail this test whether char is signed (they are negative, below 0x20) or
    // unsigned (they are above 0x7f).
    bool plain = std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
    if (!plain) {
        put(out, dumpJson(Json(text)));
        return;
    }
    put(out, "\"");
    put(out, text);
    put(out, "\"");
}

void putJsonNumber(Bytes& out, double value) {
    // JSON has no form for infinity or NaN.
    if (!std::isfinite(value)) {
        put(out, "null");
        return;
    }
    char buffer[32];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);  // the shortest text that reads back
    put(out, std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

void putJsonInteger(Bytes& out, std::int64_t value) {
    // The longest value, the minimum with its sign, takes 20 characters, so the conversion always
    // fits.
    char buffer[24];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    put(out, std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

// The upper-case 8-4-4-4-12 text of an id, in quotes.
void putQuotedUuid(Bytes& out, const Uuid& id) {
    static constexpr char hex[] = "0123456789ABCDEF";
    // Two quotes, 32 hex digits and 4 hyphens make exactly 38, with no terminator.
    char text[38];
    std::size_t n = 0;
    text[n++] = '"';
    const auto& b = id.bytes();
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Hyphens go before bytes 4, 6, 8 and 10; at two digits a byte this gives the 8-4-4-4-12
        // groups.
        if (i == 4 || i == 6 || i == 8 || i == 10) text[n++] = '-';
        text[n++] = hex[b[i] >> 4];
        text[n++] = hex[b[i] & 0xF];
    }
    text[n++] = '"';
    put(out, std::string_view(text, n));
}

}  // namespace

Bytes encodeDailyTaskLogs(const std::map<std::string, DailyTaskLog>& logs) {
    Bytes out;
    // Only an estimate to limit reallocation; longer logs still grow the buffer.
    out.reserve(logs.size() * 512);
    put(out, "{");
    bool firstDay = true;
    for (auto& [day, log] : logs) {
        // The exchange returns true for the first day alone, so commas fall only between entries
        // and an empty map gives {}.
        if (!std::exchange(firstDay, false)) put(out, ",");
        putJsonString(out, day);
        put(out, R"(:{"progressCounts":[)");
        bool firstCount = true;
        for (auto& [id, count] : log.progressCounts) {
            if (!std::exchange(firstCount, false)) put(out, ",");
            putQuotedUuid(out, id);
            put(out, ",");
            putJsonInteger(out, count);
        }
        put(out, R"(],"conclusion":)");
        putJsonString(out, log.conclusion);
        put(out, R"(,"updatedAt":)");
        putJsonNumber(out, log.updatedAt.sinceReference());
        put(out, "}");
    }
    put(out, "}");
    return out;
}

}  // namespace morvane
