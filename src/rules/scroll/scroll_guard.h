#pragma once

#include "platform/date.h"
#include "platform/json.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The scroll guard as a value: its settings, the one count of active use shared by every watched site, and
// the sites the user quit, with the pure operations that advance and query them. It reads no clock and
// knows no browser: the caller passes the moment and every fact about the tab in use.
struct ScrollGuard {
    struct Settings {
        std::vector<std::string> sites;  // watched domains, in the user's order
        std::int64_t minutes = 5;        // minutes of shared active use before the question
        std::int64_t breakMinutes = 30;  // minutes a quit site stays closed

        Settings();  // the starters, 5 and 30
        Settings(std::vector<std::string> sites, std::int64_t minutes, std::int64_t breakMinutes)
            : sites(std::move(sites)), minutes(minutes), breakMinutes(breakMinutes) {}

        // {"sites", "minutes", "breakMinutes"}, every key required with its type; the minutes are read within
        // the ranges the page offers (minMinutes to maxMinutes, minBreakMinutes to maxBreakMinutes), any number
        // beyond as the nearest end.
        Json toJson() const;
        static std::optional<Settings> fromJson(const Json& j);
        friend bool operator==(const Settings&, const Settings&) = default;
    };

    // The question to put: the watched site as listed, and the whole minutes counted (at least 1).
    struct Prompt {
        std::string domain;
        std::int64_t minutes = 1;
        friend bool operator==(const Prompt&, const Prompt&) = default;
    };

    // Seconds since the last scroll-wheel event, mouse-button press and key press.
    struct Hands {
        double scroll = 0;
        double click = 0;
        double key = 0;
        friend bool operator==(const Hands&, const Hands&) = default;
    };

    // A closed site that covers a host: the site as closed, and the whole minutes until it reopens.
    struct Closure {
        std::string domain;
        std::int64_t minutes = 0;
        friend bool operator==(const Closure&, const Closure&) = default;
    };

    static constexpr double activeWindow = 60;  // an input event younger than this makes a tab active
    static constexpr double pause = 300;        // this long without active use starts the count over
    static constexpr double longestLook = 5;    // the most one observation adds
    static constexpr double useWindow = 12;     // how recent a sighting must be for inUse
    static constexpr std::int64_t minMinutes = 1, maxMinutes = 60;
    static constexpr std::int64_t minBreakMinutes = 5, maxBreakMinutes = 240;

    // The default watched list: X, a photo-sharing network, a short-video network, a general social
    // network, a discussion forum and the text-post network.
    static const std::vector<std::string>& starters();

    explicit ScrollGuard(Settings settings = {}, std::map<std::string, Date> closed = {})
        : settings(std::move(settings)), closed(std::move(closed)) {}

    Settings settings;
    double seconds = 0;                   // counted seconds of active use
    std::optional<Date> lastActive;       // the last active observation of an open watched site
    std::optional<double> keptAt;         // `seconds` when the user last chose to keep scrolling
    std::map<std::string, Date> closed;   // watched domain as listed → the moment it reopens

    // The watched site that covers a host (itself, a subdomain, an alias or a subdomain of one); the
    // earliest listed wins. The host is compared as given.
    std::optional<std::string> watchedDomain(std::string_view host) const;
    // One observation of the tab in use (none: no tab); the question while it is due.
    std::optional<Prompt> observe(const std::optional<std::string>& host, bool active, double elapsed, Date now);
    // "Keep scrolling": the next question after another `minutes` of counted use.
    void keepScrolling() { keptAt = seconds; }
    // "Quit this website": closes the site for `breakMinutes` and starts the count over.
    void quit(const std::string& domain, Date now);
    // Drops closed sites whose moment has come; whether any was dropped.
    bool expire(Date now);
    // The closed site covering a host and the whole minutes until it reopens (at least 1). Removes nothing.
    std::optional<Closure> closedDomain(std::string_view host, Date now) const;
    // Every domain a closed site covers now, its aliases with it (each covers its subdomains too), each with
    // the moment it reopens.
    std::map<std::string, Date> closedHosts(Date now) const;
    bool isDue() const;

    // Whether a tab is in active use: scrolls and clicks count for the window under the pointer, key
    // presses for the frontmost tab.
    static bool isActive(bool underPointer, bool inFront, const Hands& hands);
    // The watched domain seen most recently, within `useWindow` before now (and at most 1 s after it).
    static std::optional<std::string> inUse(const std::map<std::string, Date>& sightings,
                                            const std::vector<std::string>& watched, Date now);

    friend bool operator==(const ScrollGuard&, const ScrollGuard&) = default;
};

}  // namespace morvane
