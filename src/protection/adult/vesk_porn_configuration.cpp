#include "protection/adult/vesk_porn_configuration.h"

#include "platform/bounded.h"
#include "platform/calendar.h"
#include "platform/paths.h"
#include "platform/whole_file.h"
#include "protection/filter/catalogue_format.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace morvane {

std::optional<VeskPornCommitment> VeskPornCommitments::fromRaw(std::int64_t days) {
    for (auto c : allCases)
        if (toRaw(c) == days) return c;
    return std::nullopt;
}

std::string VeskPornCommitments::title(VeskPornCommitment c) { return std::to_string(toRaw(c)) + " days"; }

std::string_view VeskPornCommitments::subtitle(VeskPornCommitment c) {
    switch (c) {
        case VeskPornCommitment::thirty: return "Reset";
        case VeskPornCommitment::ninety: return "Rebuild";
        case VeskPornCommitment::oneEighty: return "Serious";
        case VeskPornCommitment::oneYear: return "Full year";
    }
    return "";
}

namespace {

// The length of the four a stored number of days is nearest to (a tie to the longer): what the page offers.
std::int64_t nearestLength(std::int64_t days) {
    std::int64_t best = VeskPornCommitments::toRaw(VeskPornCommitments::allCases.front());
    for (auto c : VeskPornCommitments::allCases) {
        const std::int64_t length = VeskPornCommitments::toRaw(c);
        auto distance = [days](std::int64_t to) { return days < to ? static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(days)
                                                                     : static_cast<std::uint64_t>(days) - static_cast<std::uint64_t>(to); };
        if (distance(length) <= distance(best)) best = length;
    }
    if (best != days) OutOfRangeCount::note();
    return best;
}

}  // namespace

Json VeskPornConfiguration::toJson() const {
    return JsonWriter()
        .optional("activatedAt", activatedAt)
        .optional("unlockDate", unlockDate)("commitmentDays", commitmentDays)("customDomains", customDomains)
        .optional("lastObservedDate", lastObservedDate)
        .optional("lastObservedBootID", lastObservedBootID)
        .optional("lastObservedBootTime", lastObservedBootTime)
        .optional("catalogDigest", catalogDigest)
        .optional("browserHost", browserHost)
        .optional("browserHostDigest", browserHostDigest)
        .done();
}

std::optional<VeskPornConfiguration> VeskPornConfiguration::fromJson(const Json& j) {
    VeskPornConfiguration c;
    JsonReader r(j, DecodeRule::strict);
    r.optional("activatedAt", c.activatedAt).optional("unlockDate", c.unlockDate);
    r.within("commitmentDays", c.commitmentDays, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
    r("customDomains", c.customDomains);
    r.optional("lastObservedDate", c.lastObservedDate);
    r.optional("lastObservedBootID", c.lastObservedBootID)
        .optionalWithin("lastObservedBootTime", c.lastObservedBootTime, 0.0, longestBootTime);
    if (r.ok()) c.commitmentDays = nearestLength(c.commitmentDays);
    r.optional("catalogDigest", c.catalogDigest).optional("browserHost", c.browserHost).optional("browserHostDigest", c.browserHostDigest);
    if (!r.ok()) return std::nullopt;
    return c;
}

// ---- A damaged record ---------------------------------------------------------------------------------------

namespace {

constexpr double kDay = 86400;

// The members of a JSON object as far as its text goes: every top-level member whose value was complete,
// and the values of an array member up to where the text breaks off (a record cut short keeps the personal
// domains before the cut). Values deeper down are skipped; the depth is only counted, never recursed into.
class PartialObject : public nlohmann::json_sax<Json> {
public:
    Json members = Json::object();
    bool isObject = false;

    bool null() override { return value(Json()); }
    bool boolean(bool v) override { return value(Json(v)); }
    bool number_integer(number_integer_t v) override { return value(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return value(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return value(Json(v)); }
    bool string(string_t& v) override { return value(Json(v)); }
    bool binary(binary_t&) override { return value(Json()); }
    bool start_object(std::size_t) override {
        if (depth_ == 0) isObject = true;
        else if (depth_ == 1) members[key_] = Json::object();  // present, though not a value this record holds
        ++depth_;
        return true;
    }
    bool key(string_t& k) override {
        if (depth_ == 1) key_ = k;
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 1) {
            array_ = Json::array();
            inArray_ = true;
        }
        ++depth_;
        return true;
    }
    bool end_array() override {
        if (--depth_ == 1 && inArray_) {
            members[key_] = std::move(array_);
            inArray_ = false;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        if (inArray_) members[key_] = std::move(array_);
        return false;
    }

private:
    bool value(Json v) {
        if (depth_ == 1) members[key_] = std::move(v);
        else if (depth_ == 2 && inArray_) array_.push_back(std::move(v));
        return true;
    }

    int depth_ = 0;
    std::string key_;
    bool inArray_ = false;
    Json array_;
};

// A date of the record: none where it is no number or lies beyond the calendar's reach (1e308 seconds),
// which no commitment's date can.
std::optional<Date> calendarDate(const Json& v) {
    if (!v.is_number()) return std::nullopt;
    const Date d(v.get<double>());
    if (!bounded::withinCalendar(d)) return std::nullopt;
    return d;
}

}  // namespace

VeskPornLoaded VeskPornConfiguration::load(std::string_view stored, Date now, bool localCommitmentStored) {
    VeskPornLoaded out;
    auto problem = [&out](std::string text) {
        out.damaged = true;
        out.problems.push_back(std::move(text));
    };

    Json members = Json::object();
    if (auto j = parseJson(stored); j && j->is_object()) {
        if (auto decoded = fromJson(*j)) out.configuration = std::move(*decoded);
        else problem("a value is missing or of the wrong type");
        members = std::move(*j);
    } else {
        PartialObject partial;
        Json::sax_parse(stored, &partial);
        members = std::move(partial.members);
        problem(partial.isObject ? "the record is cut short or malformed" : "the record is not a JSON object");
    }
    auto member = [&members](const char* key) -> const Json* {
        auto it = members.find(key);
        return it == members.end() || it->is_null() ? nullptr : &*it;
    };
    VeskPornConfiguration& c = out.configuration;

    bool lengthRead = true;
    if (out.damaged) {
        // Field by field, keeping what reads.
        c = VeskPornConfiguration();
        if (const Json* v = member("commitmentDays");
            !v || !decodeWithin(*v, c.commitmentDays, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max())) {
            c.commitmentDays = 30;
            lengthRead = false;
            if (v) problem("commitmentDays is not a whole number");
        } else {
            c.commitmentDays = nearestLength(c.commitmentDays);
        }
        if (const Json* v = member("customDomains"); v && v->is_array()) {
            for (const auto& d : *v) {
                if (d.is_string()) c.customDomains.push_back(d.get<std::string>());
                else problem("a personal domain is not text");
            }
        } else if (v) {
            problem("customDomains is not a list");
        }
        for (auto [key, field] : {std::pair{"activatedAt", &c.activatedAt}, {"unlockDate", &c.unlockDate}, {"lastObservedDate", &c.lastObservedDate}}) {
            const Json* v = member(key);
            if (!v) continue;
            *field = calendarDate(*v);
            if (!*field) problem(std::string(key) + " is not a date");
        }
        if (const Json* v = member("lastObservedBootID"); v && v->is_string()) c.lastObservedBootID = v->get<std::string>();
        if (const Json* v = member("lastObservedBootTime"); v && v->is_number())
            c.lastObservedBootTime = bounded::number(v->get<double>(), 0.0, longestBootTime);
        for (auto [key, field] : {std::pair{"catalogDigest", &c.catalogDigest}, {"browserHost", &c.browserHost},
                                  {"browserHostDigest", &c.browserHostDigest}})
            if (const Json* v = member(key); v && v->is_string()) *field = v->get<std::string>();
    }
    // A date beyond the calendar's reach is unreadable: for the start and the unlock date the stricter
    // reading (the commitment then runs its longest term from a start no earlier than the clock's).
    for (auto* date : {&c.activatedAt, &c.unlockDate, &c.lastObservedDate}) {
        if (*date && !bounded::withinCalendar(**date)) {
            date->reset();
            problem("a date is out of range");
        }
    }
    if (c.lastObservedDate && *c.lastObservedDate > now + observationStep) {
        out.disbelievedObservation = c.lastObservedDate;
        c.lastObservedDate.reset();
        c.lastObservedBootID.reset();
        c.lastObservedBootTime.reset();
    }

    // A commitment shows by its dates, or by the flag of a local one.
    const bool commitment = member("activatedAt") || member("unlockDate") || (out.damaged && localCommitmentStored) ||
                            c.protectionIsConfigured();
    if (!commitment) {
        c.activatedAt.reset();
        c.unlockDate.reset();
        c.lastObservedDate.reset();
        c.catalogDigest.reset();
        c.browserHost.reset();
        c.browserHostDigest.reset();
        return out;
    }
    // Its start: no later than the clock (or the last observation, should the clock be behind it) and a day.
    const Date latest = std::max(now, c.lastObservedDate.value_or(now));
    Date start = c.activatedAt.value_or(c.lastObservedDate.value_or(latest));
    if (start > latest + kDay) {
        problem("activatedAt lies in the future");
        start = latest;
    }
    const Date longest = Calendar::current().addingDays(start, static_cast<int>(longestDays));
    if (!c.unlockDate) {
        problem("the unlock date is unreadable: the commitment stays on for the longest term from its start");
        c.unlockDate = longest;
    } else if (*c.unlockDate > longest) {
        problem("the unlock date lay beyond the longest term from its start");
        c.unlockDate = longest;
    }
    if (!c.activatedAt || *c.activatedAt != start) c.activatedAt = start;
    if (!lengthRead) {
        auto days = static_cast<std::int64_t>(std::llround((*c.unlockDate - start) / kDay));
        c.commitmentDays = VeskPornCommitments::fromRaw(days) ? days : longestDays;
    }
    return out;
}

// The owner check is the user's own password through PAM (a fingerprint where the administrator set it up),
// so the sentences speak of the password where the design names Touch ID; this build ships its system-wide
// filter, so the filter's sentence says how it is installed.
std::string errorDescription(VeskPornError error) {
    switch (error) {
        case VeskPornError::nativeFilterUnavailable:
            return "The system-wide filter, morvane-filter, is not installed. An administrator installs it once with sudo "
                   "scripts/install-filter.";
        case VeskPornError::touchIDUnavailable: return "Your password is required to confirm this commitment.";
        case VeskPornError::authenticationFailed: return "Password authentication was not completed.";
        case VeskPornError::invalidDomain: return "Enter a valid domain, for example example.com.";
        case VeskPornError::duplicateDomain: return "This domain is already in your personal list.";
        case VeskPornError::commitmentStillLocked: return "This commitment cannot be disabled before its unlock date.";
        case VeskPornError::bundledCatalogMissing: return "The bundled protection catalog is missing.";
    }
    return "";
}

std::optional<std::filesystem::path> AdultDomainCatalog::bundledURL() {
    auto file = Paths::resources() / (std::string(resourceName) + "." + std::string(resourceExtension));
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    return file;
}

std::int64_t AdultDomainCatalog::domainCount() {
    // A function-local static: concurrent first uses wait for the one computation.
    static const std::int64_t count = [] {
        auto url = bundledURL();
        return url ? countLineFeeds(*url) : 0;
    }();
    return count;
}

std::int64_t AdultDomainCatalog::countLineFeeds(const std::filesystem::path& file) {
    // A catalogue no larger than a commitment takes one; whatever else stands in its place (a FIFO, a device)
    // counts none, at once.
    const auto read = readWholeFile(file, CatalogueFormat::largestFile);
    return read.ok() ? static_cast<std::int64_t>(std::count(read.text.begin(), read.text.end(), '\n')) : 0;
}

}  // namespace morvane
