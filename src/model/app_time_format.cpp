/*
 * Converts between minutes of the day and clock text in both directions. Formatting clamps
 * out-of-range minutes on the 24-hour clock and wraps them on the 12-hour one, while parsing
 * rejects them. Neither reads the stored preference: the caller passes the mode in.
 */
#include "model/app_time_format.h"

#include "model/text.h"
#include "platform/preferences.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <vector>

namespace morvane {

bool AppTimeFormat::uses24Hour() {
    auto& prefs = Preferences::standard();
    if (!prefs.contains(uses24HourKey)) return true;
    // A stored value that gives no boolean reads as false, unlike a missing key, which reads as
    // true.
    return prefs.boolean(uses24HourKey).value_or(false);
}

std::string AppTimeFormat::string(std::int64_t minutes, bool use24Hour) {
    char buf[32];
    if (use24Hour) {
        // Tested before the clamp, which would turn 1440 into "23:59", as it does 1500.
        if (minutes == 1440) return "24:00";
        auto m = std::clamp<std::int64_t>(minutes, 0, 1439);
        std::snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(m / 60), static_cast<int>(m % 60));
        return buf;
    }
    auto m = minutes % 1440;
    // The remainder keeps the sign in C++: -30 stays -30, becomes 1410 here and reads "11:30 PM".
    if (m < 0) m += 1440;
    int hour = static_cast<int>(m / 60);
    int minute = static_cast<int>(m % 60);
    bool am = m < 720;
    int shown = am ? (hour == 0 ? 12 : hour) : (hour == 12 ? 12 : hour - 12);
    std::snprintf(buf, sizeof buf, "%d:%02d %s", shown, minute, am ? "AM" : "PM");
    return buf;
}

namespace {

// A decimal integer: an optional sign and ASCII digits only.
std::optional<std::int64_t> readInteger(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string_view digits = text;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t value = 0;
    // from_chars accepts no plus sign, so the sign is removed beforehand. A number too large for
    // 64 bits sets err and is rejected.
    auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (err != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return negative ? -value : value;
}

// Empty pieces are kept so that "9:" yields "9" and "", and then fails on its minutes instead of
// passing as nine o'clock.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    for (;;) {
        auto at = text.find(separator, start);
        if (at == std::string_view::npos) {
            segments.push_back(text.substr(start));
            return segments;
        }
        segments.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

}  // namespace

std::optional<int> AppTimeFormat::parse(std::string_view text, bool permits24) {
    // A full stop between two digits separates hours and minutes ("9.30"); any other is punctuation of the
    // meridiem ("p.m.") and goes.
    const std::string typed = uppercased(trimmingWhitespaceAndNewlines(text));
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // For "9.30 p.m." the first stop becomes a colon and the others go, leaving "9:30 PM". The
    // suffix is then cut off and the result is 21 * 60 + 30 = 1290.
    std::string t;
    t.reserve(typed.size());
    for (std::size_t i = 0; i < typed.size(); ++i) {
        if (typed[i] != '.') {
            t += typed[i];
        } else if (i > 0 && i + 1 < typed.size() && isDigit(typed[i - 1]) && isDigit(typed[i + 1])) {
            t += ':';
        }
    }

    std::optional<std::string> meridiem;
    std::string body = t;
    if (t.ends_with("AM") || t.ends_with("PM")) {
        meridiem = t.substr(t.size() - 2);
        body = trimmingSpacesAndTabs(std::string_view(t).substr(0, t.size() - 2));
    }

    auto segments = splitKeepingEmpty(body, ':');
    // Text that is empty, or only "PM", arrives as one empty segment and is refused here.
    if (segments.empty() || segments.size() > 2 || segments[0].empty()) return std::nullopt;
    auto hour = readInteger(segments[0]);
    if (!hour) return std::nullopt;
    std::int64_t minute = 0;
    if (segments.size() == 2) {
        // The number of digits is not checked, so "9:5" reads as 9:05.
        auto m = readInteger(segments[1]);
        if (!m || *m < 0 || *m > 59) return std::nullopt;
        minute = *m;
    }

    if (!meridiem) {
        // Must precede the range check, which refuses hour 24. "24:30" falls through to it and is
        // rejected.
        if (permits24 && *hour == 24 && minute == 0) return 1440;
        if (*hour < 0 || *hour > 23) return std::nullopt;
        return static_cast<int>(*hour * 60 + minute);
    }
    if (*hour < 1 || *hour > 12) return std::nullopt;
    // Tested before 12 is mapped to 0. Without permits24, "12 AM" gives 0; "12:30 AM" gives 30
    // either way.
    if (permits24 && *meridiem == "AM" && *hour == 12 && minute == 0) return 1440;
    // Taking 12 as 0 lets one rule serve both halves: 12 PM is 0 + 12 hours, or 720.
    std::int64_t h = *hour == 12 ? 0 : *hour;
    if (*meridiem == "PM") h += 12;
    return static_cast<int>(h * 60 + minute);
}

}  // namespace morvane
