#pragma once

// The emergency pass's own record, kept as a held promise is (platform/kept_record.h: under
// "vx_timer_emergencyPass_v1", in emergency-pass.json beside the data and in the real home's state folder):
// when the week's pass was spent, and the block occurrence it released. The pass is one a week, so the
// record is read to deny a second one: the week counts as used when any place that speaks of the pass says
// so (this record, the timer's saved date, the kept shared document), a date ahead of the clock and a value
// that cannot be read included. A release is the opposite, a weakening: it holds only where every place of
// the record this process writes is there and names it, never from a key alone (the schedule's "vx_schedule_passUntil" is
// written for whoever reads it, and read by nothing here).

#include "platform/bytes.h"
#include "platform/date.h"
#include "platform/uuid.h"

#include <optional>
#include <string>
#include <vector>

namespace morvane {

class Preferences;

struct EmergencyPass {
    static constexpr const char* key = "vx_timer_emergencyPass_v1";
    static constexpr const char* fileName = "emergency-pass.json";
    // A release covers one occurrence, and no mission's occurrence lasts longer than a day (an hour more
    // where the clock is put back).
    static constexpr double longestRelease = 25 * 3600;

    // The occurrence a pass released: no block runs before `until`.
    struct Release {
        Uuid block;    // its mission
        Date start;    // its start
        Date until;    // its end
        Date spentAt;  // when the pass that released it was spent, within it
        bool operator==(const Release&) const = default;
    };

    std::optional<Date> usedAt;  // the week's pass was spent then
    std::optional<Release> release;

    Bytes encode() const;
    // Nothing when the text is not a whole record.
    static std::optional<EmergencyPass> decode(const Bytes& data);
    bool operator==(const EmergencyPass&) const = default;

    // What a launch (or the schedule's watchdog) makes of every place that speaks of the pass, at `now`:
    // the latest date any of them gives, a date ahead of `now` or a value that cannot be read taken as
    // `now` (so the week it counts for is this one); and the release that every place of the record this
    // process writes names alike, spent within its occurrence, no longer than a day and not over at `now`,
    // ending at the earliest end they give.
    struct Reading {
        std::optional<Date> usedAt;
        std::optional<Release> release;
        std::vector<std::string> losses;  // for the launch notice
    };
    static Reading read(const Preferences& prefs, Date now);
};

}  // namespace morvane
