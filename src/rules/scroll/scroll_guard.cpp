/*
 * Adds up active time on watched sites, decides when the question is due and keeps the list of
 * closed sites. observe() is the regular look: it drops ended closures, resets the count after a
 * pause, adds the time passed and answers with a prompt once the limit is reached. quit() closes a
 * site and starts the count again. There is one count for all watched sites, so moving from one to
 * another does not reset it. The closure queries take the time as an argument and skip ended
 * entries themselves, so they need no expire() first.
 */
#include "rules/scroll/scroll_guard.h"

#include "model/known_hosts.h"

#include <algorithm>
#include <cmath>

namespace morvane {

namespace {

// Renamed services whose two domains are one site: each maps to the other. A few pairs, scanned in order:
// a length that differs settles most comparisons without reading the text, which the engine's every look
// over each tab and watched site relies on.
struct ScrollGuardAlias {
    std::string_view domain, alias;
};
constexpr ScrollGuardAlias kScrollGuardAliases[] = {
    {KnownHosts::x, KnownHosts::xFormer},
    {KnownHosts::xFormer, KnownHosts::x},
    {KnownHosts::threads, KnownHosts::threadsFormer},
    {KnownHosts::threadsFormer, KnownHosts::threads},
};

// The host is the candidate or lies under it (a dot before the candidate's text).
bool coveredBy(std::string_view host, std::string_view candidate) {
    if (host == candidate) return true;
    // The length test comes first so that the index cannot wrap below zero. For "reddit.com", the
    // host "old.reddit.com" has a dot at index 14 - 10 - 1 = 3 and matches; "notreddit.com" has a
    // "t" at index 2 and does not.
    return host.size() > candidate.size() && host.ends_with(candidate) && host[host.size() - candidate.size() - 1] == '.';
}

// The domain itself, then its aliases.
bool coversWithAliases(std::string_view domain, std::string_view host) {
    if (coveredBy(host, domain)) return true;
    for (const auto& pair : kScrollGuardAliases)
        if (pair.domain == domain && coveredBy(host, pair.alias)) return true;
    return false;
}

}  // namespace

const std::vector<std::string>& ScrollGuard::starters() {
    static const std::vector<std::string> list = {
        std::string(KnownHosts::x),        std::string(KnownHosts::instagram), std::string(KnownHosts::tiktok),
        std::string(KnownHosts::facebook), std::string(KnownHosts::reddit),    std::string(KnownHosts::threads),
    };
    return list;
}

ScrollGuard::Settings::Settings() : sites(starters()) {}

Json ScrollGuard::Settings::toJson() const {
    return JsonWriter()("sites", sites)("minutes", minutes)("breakMinutes", breakMinutes).done();
}

std::optional<ScrollGuard::Settings> ScrollGuard::Settings::fromJson(const Json& j) {
    // Starts empty instead of from the starter sites, so no default can pass for a decoded value.
    // One failed field rejects the whole settings.
    Settings s({}, 0, 0);
    JsonReader r(j, DecodeRule::strict);
    r("sites", s.sites).within("minutes", s.minutes, minMinutes, maxMinutes).within("breakMinutes", s.breakMinutes, minBreakMinutes, maxBreakMinutes);
    return r.ok() ? std::optional(std::move(s)) : std::nullopt;
}

// Returns the configured entry, not the host, so subdomains and aliases of a site share one key in
// closed. Where entries overlap, the first in the settings wins.
std::optional<std::string> ScrollGuard::watchedDomain(std::string_view host) const {
    for (auto& site : settings.sites)
        if (coversWithAliases(site, host)) return site;
    return std::nullopt;
}

bool ScrollGuard::isDue() const {
    // keptAt is a reading of the seconds count, not a clock time. With a limit of 5 minutes the
    // question is due at 300, and with keptAt at 300 again at 600.
    return keptAt.value_or(0) + static_cast<double>(settings.minutes) * 60 <= seconds;
}

std::optional<ScrollGuard::Prompt> ScrollGuard::observe(const std::optional<std::string>& host, bool active,
                                                        double elapsed, Date now) {
    expire(now);
    // Checked before the host, so time spent on other sites or in no browser also counts towards
    // the pause.
    if (lastActive && now - *lastActive >= pause) {
        seconds = 0;
        keptAt.reset();
        lastActive.reset();
    }
    if (!host) return std::nullopt;
    auto domain = watchedDomain(*host);
    if (!domain || closed.count(*domain)) return std::nullopt;
    if (active) {
        lastActive = now;
        // The count stands still once due, so the prompt names the same minutes while it waits for
        // an answer. A long gap between looks adds at most longestLook, and a negative one adds
        // nothing.
        if (!isDue()) seconds += elapsed > 0 ? std::min(elapsed, longestLook) : 0;
    }
    // Applies to an inactive look too: a due question stays until it is answered or the pause
    // resets the count.
    if (!isDue()) return std::nullopt;
    auto minutes = static_cast<std::int64_t>(seconds / 60);
    return Prompt{*domain, std::max<std::int64_t>(minutes, 1)};
}

void ScrollGuard::quit(const std::string& domain, Date now) {
    // The key must be the domain as observe() returned it, since observe() looks it up by exact
    // text. Closing a site again replaces its earlier end.
    closed[domain] = now + static_cast<double>(settings.breakMinutes) * 60;
    seconds = 0;
    keptAt.reset();
    lastActive.reset();
}

bool ScrollGuard::expire(Date now) {
    return std::erase_if(closed, [now](const auto& entry) { return entry.second <= now; }) > 0;
}

std::optional<ScrollGuard::Closure> ScrollGuard::closedDomain(std::string_view host, Date now) const {
    for (auto& [domain, until] : closed) {
        if (until <= now || !coversWithAliases(domain, host)) continue;
        // Rounded up, so 61 seconds left read as 2 minutes and the last second still as 1.
        auto minutes = static_cast<std::int64_t>(std::ceil((until - now) / 60));
        return Closure{domain, std::max<std::int64_t>(minutes, 1)};
    }
    return std::nullopt;
}

std::map<std::string, Date> ScrollGuard::closedHosts(Date now) const {
    std::map<std::string, Date> out;
    auto close = [&](const std::string& host, Date until) {
        auto [it, fresh] = out.emplace(host, until);
        // When both names of a renamed service are closed, each is added twice and the later end
        // wins: closures until 10:30 and 10:45 give 10:45 for both.
        if (!fresh) it->second = std::max(it->second, until);
    };
    for (auto& [domain, until] : closed) {
        if (until <= now) continue;
        close(domain, until);
        for (const auto& pair : kScrollGuardAliases)
            if (pair.domain == domain) close(std::string(pair.alias), until);
    }
    return out;
}

bool ScrollGuard::isActive(bool underPointer, bool inFront, const Hands& hands) {
    // Scrolls and clicks count only for what lies under the pointer, keys only for what is in
    // front. The smaller of scroll and click decides, so either one is enough.
    return (underPointer && std::min(hands.scroll, hands.click) < activeWindow) || (inFront && hands.key < activeWindow);
}

std::optional<std::string> ScrollGuard::inUse(const std::map<std::string, Date>& sightings,
                                               const std::vector<std::string>& watched, Date now) {
    std::optional<std::string> best;
    std::optional<Date> bestAt;
    for (auto& [domain, seen] : sightings) {
        if (std::find(watched.begin(), watched.end(), domain) == watched.end()) continue;
        // A sighting may lie up to 1 second ahead of now, but one further ahead is ignored, as it
        // would otherwise win as the newest. One exactly useWindow old is already out.
        if (!(now - seen < useWindow) || !(seen - now <= 1)) continue;
        // On equal times the first domain in the map's sorted order is kept.
        if (!bestAt || seen > *bestAt) {
            best = domain;
            bestAt = seen;
        }
    }
    return best;
}

}  // namespace morvane
