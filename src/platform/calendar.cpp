#include "platform/calendar.h"

#include "platform/atomic_file.h"
#include "platform/logger.h"

#include <unicode/calendar.h>
#include <unicode/dtitvfmt.h>
#include <unicode/dtptngen.h>
#include <unicode/fpositer.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <ctime>

namespace morvane {

namespace {

constexpr double kMillis = 1000.0;

UDate toUDate(Date d) { return d.toUnix() * kMillis; }
Date fromUDate(UDate u) { return Date::fromUnix(u / kMillis); }

icu::TimeZone* zoneFor(std::string_view id) {
    if (id.empty()) return icu::TimeZone::createDefault();
    icu::UnicodeString uid = icu::UnicodeString::fromUTF8(icu::StringPiece(id.data(), static_cast<int32_t>(id.size())));
    icu::TimeZone* tz = icu::TimeZone::createTimeZone(uid);
    if (*tz == icu::TimeZone::getUnknown()) {
        delete tz;
        return icu::TimeZone::getGMT()->clone();
    }
    return tz;
}

// Counts the changes of the default time zone, so that the calendars kept by current() know theirs is stale.
std::atomic<unsigned> gDefaultZoneChanges{0};

std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace

struct Calendar::Impl {
    std::unique_ptr<icu::Calendar> cal;

    icu::Calendar& at(Date d) {
        UErrorCode err = U_ZERO_ERROR;
        cal->setTime(toUDate(d), err);
        return *cal;
    }
    int get(UCalendarDateFields f) const {
        UErrorCode err = U_ZERO_ERROR;
        return cal->get(f, err);
    }
    Date time() const {
        UErrorCode err = U_ZERO_ERROR;
        return fromUDate(cal->getTime(err));
    }
};

Calendar::Calendar(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Calendar::Calendar(const Calendar& other)
    : impl_(std::make_unique<Impl>(Impl{std::unique_ptr<icu::Calendar>(other.impl_->cal->clone())})) {}
Calendar& Calendar::operator=(const Calendar& other) {
    if (this != &other) impl_->cal.reset(other.impl_->cal->clone());
    return *this;
}
Calendar::Calendar(Calendar&&) noexcept = default;
Calendar& Calendar::operator=(Calendar&&) noexcept = default;
Calendar::~Calendar() = default;

Calendar Calendar::inTimeZone(std::string_view zoneId, std::string_view locale) {
    UErrorCode err = U_ZERO_ERROR;
    icu::Locale loc = locale.empty() ? icu::Locale::getDefault() : icu::Locale(std::string(locale).c_str());
    auto cal = std::make_unique<icu::GregorianCalendar>(zoneFor(zoneId), loc, err);
    if (U_FAILURE(err)) {
        err = U_ZERO_ERROR;
        cal = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::getGMT()->clone(), icu::Locale("en_US"), err);
    }
    // Wall times skipped by a daylight-saving change resolve to the later side, as users expect.
    cal->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    cal->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    return Calendar(std::make_unique<Impl>(Impl{std::move(cal)}));
}

// Making a calendar looks up its zone and reads its locale's week data from ICU's resources, which costs
// many times a copy: each thread keeps the one it made last and copies it while the default zone and
// locale stay what they were.
Calendar Calendar::current() {
    struct Kept {
        unsigned zoneChanges = 0;
        std::string locale;
        std::optional<Calendar> calendar;
    };
    thread_local Kept kept;
    const unsigned zoneChanges = gDefaultZoneChanges.load(std::memory_order_acquire);
    const char* locale = icu::Locale::getDefault().getName();
    if (!kept.calendar || kept.zoneChanges != zoneChanges || kept.locale != locale) {
        kept.calendar = inTimeZone("");
        kept.zoneChanges = zoneChanges;
        kept.locale = locale;
    }
    return *kept.calendar;
}

void Calendar::setDefaultTimeZone(std::string_view zoneId) {
    icu::TimeZone::adoptDefault(zoneFor(zoneId));
    gDefaultZoneChanges.fetch_add(1, std::memory_order_release);
}

namespace {

const Logger& zoneLog() {
    static const Logger log("com.morvane.app", "TimeZone");
    return log;
}

bool isKnownZone(const std::string& id) {
    if (id.empty()) return false;
    const auto name = icu::UnicodeString::fromUTF8(icu::StringPiece(id.data(), static_cast<int32_t>(id.size())));
    std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createTimeZone(name));
    return *tz != icu::TimeZone::getUnknown();
}

// The zone a path into the zone database names ("/usr/share/zoneinfo/posix/Europe/Paris": "Europe/Paris").
std::optional<std::string> zoneOfDatabasePath(const std::string& path) {
    const std::string mark = "/zoneinfo/";
    const auto at = path.rfind(mark);
    if (at == std::string::npos) return std::nullopt;
    std::string id = path.substr(at + mark.size());
    for (const char* prefix : {"posix/", "right/"})
        if (id.starts_with(prefix)) id.erase(0, std::strlen(prefix));
    if (!isKnownZone(id)) return std::nullopt;
    return id;
}

// The paths the links from `file` lead through, in order (a link whose end is missing still names it).
std::vector<std::filesystem::path> linkHops(const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    std::vector<fs::path> hops;
    std::error_code ec;
    fs::path at = file;
    while (hops.size() < 40 && fs::is_symlink(fs::symlink_status(at, ec))) {
        fs::path target = fs::read_symlink(at, ec);
        if (ec) break;
        at = (target.is_absolute() ? target : at.parent_path() / target).lexically_normal();
        hops.push_back(at);
    }
    return hops;
}

std::optional<std::string> wholeText(const std::filesystem::path& file) {
    auto read = readWholeFile(file, 1 << 20);
    if (!read.ok()) return std::nullopt;
    return std::move(read.text);
}

// The zone whose database file holds `content`: the one `named` gives when it does, else the first such
// file by name (zones with the same file keep the same time).
std::optional<std::string> zoneWithContent(const std::string& content, const std::filesystem::path& zoneinfo,
                                           const std::optional<std::string>& named) {
    namespace fs = std::filesystem;
    if (named && wholeText(zoneinfo / *named) == content && isKnownZone(*named)) return named;
    std::error_code ec;
    std::vector<std::string> found;
    fs::recursive_directory_iterator it(zoneinfo, fs::directory_options::skip_permission_denied, ec), end;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string relative = it->path().lexically_relative(zoneinfo).string();
        if (it->is_directory(ec) && (relative == "posix" || relative == "right")) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(ec) || it->file_size(ec) != content.size()) continue;
        if (wholeText(it->path()) == content && isKnownZone(relative)) found.push_back(relative);
    }
    if (found.empty()) return std::nullopt;
    return *std::min_element(found.begin(), found.end());
}

}  // namespace

std::string Calendar::systemTimeZoneId(const std::filesystem::path& etc, const std::filesystem::path& zoneinfo) {
    const auto localtime = etc / "localtime";
    // The first zone of the database the links name: the one the administrator chose, though its file be a
    // link to another zone's.
    for (const auto& hop : linkHops(localtime))
        if (auto id = zoneOfDatabasePath(hop.string())) return *id;
    std::optional<std::string> named;
    if (auto text = wholeText(etc / "timezone")) {
        std::string id = *text;
        id.erase(std::remove_if(id.begin(), id.end(), [](unsigned char c) { return std::isspace(c); }), id.end());
        if (isKnownZone(id)) named = id;
    }
    if (auto content = wholeText(localtime))
        if (auto id = zoneWithContent(*content, zoneinfo, named)) return *id;
    const std::string id = named.value_or("UTC");
    zoneLog().error(localtime.string() + " names no zone this system knows: days and weeks turn in " + id);
    return id;
}

std::optional<std::string> Calendar::dropZoneVariableThatCannotBeRead() {
    const char* set = std::getenv("TZ");
    if (!set) return std::nullopt;
    // As the C library takes it: an empty value and an empty name are UTC's, a leading colon is dropped, and a
    // name that is no path is looked up in TZDIR, else the zone database.
    std::string name = set;
    if (name.starts_with(':')) name.erase(0, 1);
    if (name.empty()) name = "Universal";
    std::filesystem::path file = name;
    if (!file.is_absolute()) {
        const char* dir = std::getenv("TZDIR");
        file = std::filesystem::path(dir && *dir ? dir : "/usr/share/zoneinfo") / name;
    }
    const OpenedFile opened = OpenedFile::open(file);
    // Missing or refused (no permission), the library fails to open it too, and goes by the name itself.
    if (opened.ok() || opened.failure().status == FileRead::Status::missing || opened.failure().error != 0) return std::nullopt;
    ::unsetenv("TZ");
    return "the zone file TZ names, " + file.string() + ", cannot be read (" + opened.failure().problem +
           "): TZ is set aside, and local times are the system's";
}

bool Calendar::followHostTimeZone(const std::filesystem::path& etc, const std::filesystem::path& zoneinfo) {
    const std::string id = systemTimeZoneId(etc, zoneinfo);
    if (id == defaultTimeZoneId()) return false;
    setDefaultTimeZone(id);
    return true;
}

std::string Calendar::defaultTimeZoneId() {
    std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createDefault());
    icu::UnicodeString id;
    tz->getID(id);
    return utf8(id);
}

std::string Calendar::timeZoneId() const {
    icu::UnicodeString id;
    impl_->cal->getTimeZone().getID(id);
    return utf8(id);
}

int Calendar::firstWeekday() const {
    UErrorCode err = U_ZERO_ERROR;
    int day = impl_->cal->getFirstDayOfWeek(err);
    return U_SUCCESS(err) ? day : 1;
}

int Calendar::daysInMonth(int year, int month) const {
    std::unique_ptr<icu::Calendar> c(impl_->cal->clone());
    c->clear();
    c->set(UCAL_EXTENDED_YEAR, year);
    c->set(UCAL_MONTH, month - 1);
    c->set(UCAL_DATE, 1);
    UErrorCode err = U_ZERO_ERROR;
    int days = c->getActualMaximum(UCAL_DATE, err);
    return U_SUCCESS(err) ? days : 31;
}

int Calendar::utcOffset(Date date) const {
    auto& c = impl_->at(date);
    UErrorCode err = U_ZERO_ERROR;
    int ms = c.get(UCAL_ZONE_OFFSET, err) + c.get(UCAL_DST_OFFSET, err);
    return ms / 1000;
}

DateComponents Calendar::components(Date date) const {
    impl_->at(date);
    DateComponents c;
    c.year = impl_->get(UCAL_EXTENDED_YEAR);
    c.month = impl_->get(UCAL_MONTH) + 1;
    c.day = impl_->get(UCAL_DATE);
    c.hour = impl_->get(UCAL_HOUR_OF_DAY);
    c.minute = impl_->get(UCAL_MINUTE);
    c.second = impl_->get(UCAL_SECOND);
    c.weekday = impl_->get(UCAL_DAY_OF_WEEK);
    return c;
}

int Calendar::weekday(Date date) const {
    impl_->at(date);
    return impl_->get(UCAL_DAY_OF_WEEK);
}

int Calendar::hour(Date date) const {
    impl_->at(date);
    return impl_->get(UCAL_HOUR_OF_DAY);
}

int Calendar::minute(Date date) const {
    impl_->at(date);
    return impl_->get(UCAL_MINUTE);
}

Date Calendar::date(int year, int month, int day, int hour, int minute, double second) const {
    auto& c = *impl_->cal;
    c.clear();
    c.set(UCAL_EXTENDED_YEAR, year);
    c.set(UCAL_MONTH, month - 1);
    c.set(UCAL_DATE, day);
    c.set(UCAL_HOUR_OF_DAY, hour);
    c.set(UCAL_MINUTE, minute);
    double whole = std::floor(second);
    c.set(UCAL_SECOND, static_cast<int>(whole));
    c.set(UCAL_MILLISECOND, 0);
    return impl_->time() + (second - whole);
}

Date Calendar::startOfDay(Date date) const {
    auto& c = impl_->at(date);
    c.set(UCAL_HOUR_OF_DAY, 0);
    c.set(UCAL_MINUTE, 0);
    c.set(UCAL_SECOND, 0);
    c.set(UCAL_MILLISECOND, 0);
    return impl_->time();
}

namespace {

// The calendar of the zone a stored day was written in, kept while the next day asked about comes from the
// same zone (a list of records is read one after another); none for a zone this machine does not know.
const Calendar* writerCalendar(std::string_view zone) {
    struct Kept {
        std::string zone;
        std::optional<Calendar> calendar;
    };
    thread_local Kept kept;
    if (kept.zone != zone || !kept.calendar) {
        kept.zone = std::string(zone);
        kept.calendar = Calendar::inTimeZone(zone);
        // An unknown id gives the GMT zone: the day is then read without it.
        if (kept.calendar->timeZoneId() != zone && kept.calendar->timeZoneId() == "GMT") kept.calendar.reset();
    }
    return kept.calendar ? &*kept.calendar : nullptr;
}

}  // namespace

Date Calendar::startOfStoredDay(Date date, std::string_view writtenIn) const {
    if (!writtenIn.empty()) {
        if (const Calendar* then = writtenIn == timeZoneId() ? this : writerCalendar(writtenIn)) {
            // A midnight that a later change of that zone's rules moved a few hours earlier still names the
            // day after it.
            auto c = then->components(date + 3 * 3600);
            return startOfDay(this->date(c.year, c.month, c.day));
        }
    }
    const Date start = startOfDay(date);
    if (start == date) return start;
    // A moment tens of thousands of years away names no day a calendar can count to: left as it is.
    if (!date.isFinite() || std::abs(date.toUnix()) > 1e12) return start;
    // Read as a midnight at an offset from UTC in [-10 h, +14 h): the offset that makes it a UTC midnight.
    using namespace std::chrono;
    constexpr long long kDay = 86400;
    const long long unix = static_cast<long long>(std::llround(date.toUnix()));
    const long long intoDay = ((unix % kDay) + kDay) % kDay;
    // Every zone's offset is a whole number of quarter hours: a moment off them is no zone's midnight, and
    // names the day it falls on here.
    if (date.toUnix() != static_cast<double>(unix) || intoDay % 900 != 0) return start;
    long long east = (kDay - intoDay) % kDay;
    if (east >= 14 * 3600) east -= kDay;
    const year_month_day day{floor<days>(sys_seconds(seconds(unix + east)))};
    return startOfDay(this->date(int(day.year()), int(unsigned(day.month())), int(unsigned(day.day()))));
}

Date Calendar::settingHourMinute(Date day, int hour, int minute) const {
    auto& c = impl_->at(day);
    c.set(UCAL_HOUR_OF_DAY, hour);
    c.set(UCAL_MINUTE, minute);
    c.set(UCAL_SECOND, 0);
    c.set(UCAL_MILLISECOND, 0);
    return impl_->time();
}

Date Calendar::addingDays(Date date, int days) const {
    auto& c = impl_->at(date);
    UErrorCode err = U_ZERO_ERROR;
    c.add(UCAL_DATE, days, err);
    return impl_->time();
}

Date Calendar::addingMinutes(Date date, int minutes) const { return date + minutes * 60.0; }

Date Calendar::addingMonths(Date date, int months) const {
    auto& c = impl_->at(date);
    UErrorCode err = U_ZERO_ERROR;
    c.add(UCAL_MONTH, months, err);
    return impl_->time();
}

int Calendar::daysBetween(Date from, Date to) const {
    auto a = components(from);
    auto b = components(to);
    // Count on the civil calendar so that daylight-saving days do not round the count.
    auto civil = [](int y, int m, int d) {
        y -= m <= 2;
        int era = (y >= 0 ? y : y - 399) / 400;
        int yoe = y - era * 400;
        int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + doe;
    };
    return civil(b.year, b.month, b.day) - civil(a.year, a.month, a.day);
}

bool Calendar::isSameDay(Date a, Date b) const {
    auto x = components(a);
    auto y = components(b);
    return x.year == y.year && x.month == y.month && x.day == y.day;
}

std::pair<int, int> Calendar::isoWeek(Date date) const {
    std::unique_ptr<icu::Calendar> iso(impl_->cal->clone());
    iso->setFirstDayOfWeek(UCAL_MONDAY);
    iso->setMinimalDaysInFirstWeek(4);
    UErrorCode err = U_ZERO_ERROR;
    iso->setTime(toUDate(date), err);
    return {iso->get(UCAL_YEAR_WOY, err), iso->get(UCAL_WEEK_OF_YEAR, err)};
}

int Calendar::weekOfYear(Date date) const {
    impl_->at(date);
    return impl_->get(UCAL_WEEK_OF_YEAR);
}

bool Calendar::isSameIsoWeek(Date a, Date b) const { return isoWeek(a) == isoWeek(b); }

std::string Calendar::dayKey(Date date) const {
    auto c = components(date);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", c.year, c.month, c.day);
    return buf;
}

struct DateFormat::Impl {
    std::unique_ptr<icu::SimpleDateFormat> fmt;
};

DateFormat::DateFormat(std::string_view pattern, std::string_view locale, std::string_view zoneId)
    : impl_(std::make_unique<Impl>()) {
    UErrorCode err = U_ZERO_ERROR;
    icu::Locale loc = locale.empty() ? icu::Locale::getDefault() : icu::Locale(std::string(locale).c_str());
    auto upattern = icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    impl_->fmt = std::make_unique<icu::SimpleDateFormat>(upattern, loc, err);
    if (U_FAILURE(err)) {
        err = U_ZERO_ERROR;
        impl_->fmt = std::make_unique<icu::SimpleDateFormat>(upattern, icu::Locale("en_US"), err);
    }
    // Gregorian whatever the locale's own calendar, in the requested zone.
    UErrorCode calErr = U_ZERO_ERROR;
    auto gregorian = std::make_unique<icu::GregorianCalendar>(zoneFor(zoneId), loc, calErr);
    if (U_SUCCESS(calErr)) impl_->fmt->adoptCalendar(gregorian.release());
    else impl_->fmt->adoptTimeZone(zoneFor(zoneId));
    impl_->fmt->setLenient(false);
}

DateFormat::DateFormat(DateFormat&&) noexcept = default;
DateFormat& DateFormat::operator=(DateFormat&&) noexcept = default;
DateFormat::~DateFormat() = default;

std::string DateFormat::format(Date date) const {
    icu::UnicodeString out;
    impl_->fmt->format(toUDate(date), out);
    return utf8(out);
}

namespace {

DateField fieldOf(int32_t icuField) {
    switch (icuField) {
    case UDAT_YEAR_FIELD:
    case UDAT_EXTENDED_YEAR_FIELD:
    case UDAT_YEAR_WOY_FIELD: return DateField::year;
    case UDAT_MONTH_FIELD:
    case UDAT_STANDALONE_MONTH_FIELD: return DateField::month;
    case UDAT_DATE_FIELD: return DateField::day;
    case UDAT_HOUR_OF_DAY0_FIELD:
    case UDAT_HOUR_OF_DAY1_FIELD: return DateField::hour24;
    case UDAT_HOUR0_FIELD:
    case UDAT_HOUR1_FIELD: return DateField::hour12;
    case UDAT_MINUTE_FIELD: return DateField::minute;
    case UDAT_SECOND_FIELD: return DateField::second;
    case UDAT_AM_PM_FIELD: return DateField::amPm;
    case UDAT_DAY_OF_WEEK_FIELD:
    case UDAT_STANDALONE_DAY_FIELD: return DateField::weekday;
    default: return DateField::other;
    }
}

// The UTF-8 length of the first `units` UTF-16 units of `s`.
std::size_t utf8Offset(const icu::UnicodeString& s, int32_t units) {
    std::string head;
    s.tempSubString(0, units).toUTF8String(head);
    return head.size();
}

}  // namespace

std::string DateFormat::format(Date date, std::vector<DateFieldSpan>& fields) const {
    icu::UnicodeString out;
    icu::FieldPositionIterator positions;
    UErrorCode err = U_ZERO_ERROR;
    impl_->fmt->format(toUDate(date), out, &positions, err);
    fields.clear();
    icu::FieldPosition fp;
    while (U_SUCCESS(err) && positions.next(fp))
        fields.push_back({fieldOf(fp.getField()), utf8Offset(out, fp.getBeginIndex()), utf8Offset(out, fp.getEndIndex())});
    std::sort(fields.begin(), fields.end(), [](auto& a, auto& b) { return a.begin < b.begin; });
    return utf8(out);
}

std::string DateFormat::localizedPattern(std::string_view skeleton, std::string_view locale) {
    UErrorCode err = U_ZERO_ERROR;
    icu::Locale loc = locale.empty() ? icu::Locale::getDefault() : icu::Locale(std::string(locale).c_str());
    std::unique_ptr<icu::DateTimePatternGenerator> gen(icu::DateTimePatternGenerator::createInstance(loc, err));
    if (U_FAILURE(err)) return std::string(skeleton);
    auto pattern = gen->getBestPattern(
        icu::UnicodeString::fromUTF8(icu::StringPiece(skeleton.data(), static_cast<int32_t>(skeleton.size()))), err);
    return U_SUCCESS(err) ? utf8(pattern) : std::string(skeleton);
}

std::string DateFormat::interval(std::string_view skeleton, Date from, Date to, std::string_view locale, std::string_view zoneId) {
    UErrorCode err = U_ZERO_ERROR;
    icu::Locale loc = locale.empty() ? icu::Locale::getDefault() : icu::Locale(std::string(locale).c_str());
    auto uskeleton = icu::UnicodeString::fromUTF8(icu::StringPiece(skeleton.data(), static_cast<int32_t>(skeleton.size())));
    std::unique_ptr<icu::DateIntervalFormat> fmt(icu::DateIntervalFormat::createInstance(uskeleton, loc, err));
    if (U_FAILURE(err) || !fmt) return DateFormat(localizedPattern(skeleton, locale), locale, zoneId).format(from);
    fmt->adoptTimeZone(zoneFor(zoneId));
    icu::DateInterval range(toUDate(from), toUDate(to));
    icu::UnicodeString out;
    icu::FieldPosition pos(icu::FieldPosition::DONT_CARE);
    fmt->format(&range, out, pos, err);
    return U_SUCCESS(err) ? utf8(out) : DateFormat(localizedPattern(skeleton, locale), locale, zoneId).format(from);
}

std::optional<Date> DateFormat::parse(std::string_view text) const {
    UErrorCode err = U_ZERO_ERROR;
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::ParsePosition pos(0);
    UDate d = impl_->fmt->parse(u, pos);
    if (pos.getErrorIndex() >= 0 || pos.getIndex() != u.length() || U_FAILURE(err)) return std::nullopt;
    return fromUDate(d);
}

}  // namespace morvane
