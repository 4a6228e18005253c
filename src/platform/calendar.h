#pragma once

#include "platform/date.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

struct DateComponents {
    int year = 0;
    int month = 0;   // 1 to 12
    int day = 0;     // 1 to 31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int weekday = 0;  // 1 to 7, Sunday first
};

// The Gregorian calendar in one time zone. Values are cheap to copy for short-lived use; each copy owns its
// own engine, so a Calendar is used by one thread at a time.
class Calendar {
public:
    // The user's calendar: the current default time zone and locale.
    static Calendar current();
    // Gregorian in the given zone ("Europe/Berlin", "UTC"); an unknown id gives UTC. The locale ("de_DE",
    // "en_US"; empty: the default) sets the first day of the week.
    static Calendar inTimeZone(std::string_view zoneId, std::string_view locale = "");

    // The process-wide default time zone: the system's, taken at launch and after it changed
    // (followHostTimeZone()). Tests set fixed zones with this; the default zone is changed here only, so
    // that current() sees the change.
    static void setDefaultTimeZone(std::string_view zoneId);
    static std::string defaultTimeZoneId();
    // The zone the system runs in, as `etc`/localtime gives it: a link into the zone database names it, a
    // copy of one of the database's files (under `zoneinfo`) is known by its content. Where that file cannot
    // be read or matches no zone, `etc`/timezone names it; without either, UTC. A zone the process is given
    // (TZ) is never read: days and weeks of what Morvane holds turn where the system's do, whatever zone a
    // launch is given.
    static std::string systemTimeZoneId(const std::filesystem::path& etc = "/etc",
                                        const std::filesystem::path& zoneinfo = "/usr/share/zoneinfo");
    // The C library reads the zone file TZ names (a path, else a name in TZDIR or the zone database) with a
    // plain open the first time anything asks for local time, the default zone's detection among them: a FIFO
    // there would hold the process for ever, a terminal device until it is typed into. A TZ that names something
    // there that is no regular file is taken out of the environment (days and weeks follow the system's zone
    // whatever TZ says): called first thing at launch. Why it was taken out, for the log; none when it stays.
    static std::optional<std::string> dropZoneVariableThatCannotBeRead();
    // Makes the system's zone the default when it differs: at launch, and as after an administrator changed
    // it. True when the default changed.
    static bool followHostTimeZone(const std::filesystem::path& etc = "/etc",
                                   const std::filesystem::path& zoneinfo = "/usr/share/zoneinfo");

    Calendar(const Calendar& other);
    Calendar& operator=(const Calendar& other);
    Calendar(Calendar&&) noexcept;
    Calendar& operator=(Calendar&&) noexcept;
    ~Calendar();

    std::string timeZoneId() const;
    // The weekday a week starts on in this calendar's locale: 1 (Sunday) to 7 (Saturday).
    int firstWeekday() const;
    int daysInMonth(int year, int month) const;
    // Seconds east of UTC at that moment.
    int utcOffset(Date date) const;

    DateComponents components(Date date) const;
    int weekday(Date date) const;  // 1 to 7, Sunday first
    int hour(Date date) const;
    int minute(Date date) const;

    // The moment a wall-clock time names. Out-of-range fields roll over (month 13 is January of the next
    // year); a time skipped by a daylight-saving change resolves to the later side.
    Date date(int year, int month, int day, int hour = 0, int minute = 0, double second = 0) const;
    Date startOfDay(Date date) const;
    // The start (in this calendar) of the day that a stored start of a day names, whichever time zone it was
    // written in. Given that zone (`writtenIn`, a time-zone id this machine knows), the day is the one it
    // starts there, in every pair of zones. Without it: a start of day of this calendar names its own day;
    // any other moment on a quarter hour is read as a midnight written at an offset from UTC from 10 hours
    // behind up to (not including) 14 hours ahead, and a moment off the quarter hours as the day it is here. That window holds every zone but those a whole day apart from another
    // (Kiritimati and Honolulu, Apia and Pago Pago, and the like), whose midnights are the same instants:
    // there the window takes Honolulu, Apia and the zones 12 hours ahead, so a record that may have been
    // written in any zone carries its zone.
    Date startOfStoredDay(Date date, std::string_view writtenIn = {}) const;
    // The same day at the given hour and minute (second 0).
    Date settingHourMinute(Date day, int hour, int minute) const;
    // Adding days keeps the wall-clock time across daylight-saving changes; minutes and seconds are elapsed.
    Date addingDays(Date date, int days) const;
    Date addingMinutes(Date date, int minutes) const;
    Date addingMonths(Date date, int months) const;
    // Whole calendar days from the day of `from` to the day of `to` (negative when `to` is earlier).
    int daysBetween(Date from, Date to) const;

    bool isSameDay(Date a, Date b) const;
    // ISO-8601 week: Monday first, the first week holds four days of the new year.
    bool isSameIsoWeek(Date a, Date b) const;
    // Year and week number of the ISO-8601 week holding the date.
    std::pair<int, int> isoWeek(Date date) const;
    // The week of the year holding the date by this calendar's locale (its first weekday and the days a
    // first week needs).
    int weekOfYear(Date date) const;

    // "yyyy-MM-dd" of the date in this calendar's zone.
    std::string dayKey(Date date) const;

private:
    struct Impl;
    explicit Calendar(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The parts of a formatted date that name a calendar field, for editors that step them one at a time.
enum class DateField { year, month, day, hour24, hour12, minute, second, amPm, weekday, other };
struct DateFieldSpan {
    DateField field = DateField::other;
    std::size_t begin = 0, end = 0;  // byte offsets in the formatted UTF-8 text
    friend bool operator==(const DateFieldSpan&, const DateFieldSpan&) = default;
};

// A date formatter on an ICU pattern ("EEEE, MMMM d", "h:mm a", "MMM d").
class DateFormat {
public:
    // Empty locale or zone: the current default. "en_US_POSIX" gives fixed, unlocalised output.
    explicit DateFormat(std::string_view pattern, std::string_view locale = "", std::string_view zoneId = "");
    DateFormat(const DateFormat&) = delete;
    DateFormat& operator=(const DateFormat&) = delete;
    DateFormat(DateFormat&&) noexcept;
    DateFormat& operator=(DateFormat&&) noexcept;
    ~DateFormat();

    std::string format(Date date) const;
    // The text and where each of its fields lies.
    std::string format(Date date, std::vector<DateFieldSpan>& fields) const;
    std::optional<Date> parse(std::string_view text) const;

    // The locale's own pattern for a skeleton of fields: "yMd" gives "M/d/y" in en_US and "d.M.y" in de_DE;
    // "j" asks for the locale's preferred hour cycle.
    static std::string localizedPattern(std::string_view skeleton, std::string_view locale = "");
    // The range from one date to another as the locale writes it for a skeleton, naming once what both
    // share: "yMMMd" gives "Dec 14 – 20, 2026" in en_US and "14.–20. Dez. 2026" in de_DE.
    static std::string interval(std::string_view skeleton, Date from, Date to, std::string_view locale = "",
                                std::string_view zoneId = "");

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace morvane
