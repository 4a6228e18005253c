/*
 * Converts the filter's rule set to and from JSON and works out, for a given moment, whether it
 * has any effect and when it next changes by itself. Each fromJson fills a local value through one
 * reader and checks that reader once at the end, so a failed decode yields nullopt and never a
 * half-filled rule. The keys in each toJson and fromJson pair must stay identical.
 */
#include "protection/filter/filter_rules.h"

namespace morvane {

Json FilterRules::Focus::toJson() const { return JsonWriter()("domains", domains)("until", until).done(); }

std::optional<FilterRules::Focus> FilterRules::Focus::fromJson(const Json& j) {
    Focus f;
    JsonReader r(j, DecodeRule::strict);
    r.required("domains", f.domains).requiredWithin("until", f.until, Date::distantPast(), Date::distantFuture());
    return r.ok() ? std::optional(std::move(f)) : std::nullopt;
}

Json FilterRules::Budget::toJson() const {
    return JsonWriter()("domain", domain)("secondsPerHour", secondsPerHour).done();
}

std::optional<FilterRules::Budget> FilterRules::Budget::fromJson(const Json& j) {
    Budget b;
    JsonReader r(j, DecodeRule::strict);
    // An allowance outside the range is moved to its nearest end rather than refused: 4000 becomes
    // 3600 and -5 becomes 0.
    r.required("domain", b.domain).requiredWithin("secondsPerHour", b.secondsPerHour, 0.0, 3600.0);
    return r.ok() ? std::optional(std::move(b)) : std::nullopt;
}

Json FilterRules::Scroll::Closed::toJson() const { return JsonWriter()("domain", domain)("until", until).done(); }

std::optional<FilterRules::Scroll::Closed> FilterRules::Scroll::Closed::fromJson(const Json& j) {
    Closed c;
    JsonReader r(j, DecodeRule::strict);
    r.required("domain", c.domain).requiredWithin("until", c.until, Date::distantPast(), Date::distantFuture());
    return r.ok() ? std::optional(std::move(c)) : std::nullopt;
}

Json FilterRules::Scroll::toJson() const { return JsonWriter()("watched", watched)("closed", closed).done(); }

std::optional<FilterRules::Scroll> FilterRules::Scroll::fromJson(const Json& j) {
    Scroll s;
    JsonReader r(j, DecodeRule::strict);
    r.required("watched", s.watched).required("closed", s.closed);
    return r.ok() ? std::optional(std::move(s)) : std::nullopt;
}

// adultExtra and budgets are written unconditionally because fromJson requires both keys; the
// other four may be absent.
Json FilterRules::toJson() const {
    return JsonWriter()
        .optional("focus", focus)
        .optional("creator", creator)
        .optional("adultUntil", adultUntil)("adultExtra", adultExtra)("budgets", budgets)
        .optional("scroll", scroll)
        .done();
}

std::optional<FilterRules> FilterRules::fromJson(const Json& j) {
    FilterRules rules;
    JsonReader r(j, DecodeRule::strict);
    r.optional("focus", rules.focus).optional("creator", rules.creator);
    r.optionalWithin("adultUntil", rules.adultUntil, Date::distantPast(), Date::distantFuture());
    r.required("adultExtra", rules.adultExtra).required("budgets", rules.budgets);
    r.optional("scroll", rules.scroll);
    return r.ok() ? std::optional(std::move(rules)) : std::nullopt;
}

const FilterRules& FilterRules::none() {
    static const FilterRules empty;
    return empty;
}

// An end equal to `now` counts as already lapsed, matching the strict comparison in nextDeadline.
// Watched scroll domains and budgets carry no end, so their presence alone is enough.
bool FilterRules::isActive(Date now) const {
    if (focus && focus->until > now && !focus->domains.empty()) return true;
    if (creator && creator->until > now && !creator->domains.empty()) return true;
    if (adultUntil && *adultUntil > now) return true;
    if (scroll) {
        if (!scroll->watched.empty()) return true;
        for (const auto& c : scroll->closed)
            if (c.until > now) return true;
    }
    return !budgets.empty();
}

// With focus ending at 100 and creator at 200, `now` = 50 gives 100, and `now` = 100 gives 200, so
// calling again at each returned instant moves forward. Returns nullopt when no finite end lies
// ahead, even if budgets keep the set active.
std::optional<Date> FilterRules::nextDeadline(Date now) const {
    std::optional<Date> best;
    auto consider = [&](Date d) {
        // The distant future stands for a rule without an end.
        if (d > now && d != Date::distantFuture() && (!best || d < *best)) best = d;
    };
    if (focus) consider(focus->until);
    if (creator) consider(creator->until);
    if (adultUntil) consider(*adultUntil);
    if (scroll)
        for (const auto& c : scroll->closed) consider(c.until);
    return best;
}

}  // namespace morvane
