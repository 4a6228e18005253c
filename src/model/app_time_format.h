#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// Minutes of the day (0 is midnight at the start of the day, 1440 midnight at its end) as text on the
// user's clock, and typed times read back. Digits are ASCII whatever the user's locale.
struct AppTimeFormat {
    static constexpr const char* uses24HourKey = "vx_uses_24_hour_time";

    // The user's clock choice, read on every call; true (the 24-hour clock) when nothing is stored.
    static bool uses24Hour();

    // 24-hour clock: "%02d:%02d" of the minutes held within 0...1439, except 1440 reads "24:00".
    // 12-hour clock: the minutes modulo 1440 as "%d:%02d AM" or "... PM" (hours 0 and 12 read 12).
    static std::string string(std::int64_t minutes, bool uses24Hour);

    // A typed time such as "9:30", "9.30", "21:05", "9 pm" or "12:30 a.m."; nothing when it is not a time.
    // A full stop between two digits reads as a colon; any other full stop is left out.
    // `permits24` (true for the end of a range) also accepts midnight at the end of the day: "24:00",
    // "24" and "12 AM" / "12:00 AM" then give 1440.
    static std::optional<int> parse(std::string_view text, bool permits24);
};

}  // namespace morvane
