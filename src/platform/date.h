#pragma once

#include <cmath>
#include <compare>
#include <limits>

namespace morvane {

// A point in time: seconds since 2001-01-01 00:00:00 UTC, the reference date every stored record uses.
// "Now" is never read here; it comes from the run loop so that tests can drive time.
class Date {
public:
    static constexpr double kUnixOffset = 978307200.0;  // seconds from 1970-01-01 to 2001-01-01

    constexpr Date() = default;
    constexpr explicit Date(double sinceReference) : seconds_(sinceReference) {}

    static constexpr Date fromUnix(double unixSeconds) { return Date(unixSeconds - kUnixOffset); }
    static constexpr Date distantPast() { return Date(-63114076800.0); }
    static constexpr Date distantFuture() { return Date(63113904000.0); }

    constexpr double sinceReference() const { return seconds_; }
    constexpr double toUnix() const { return seconds_ + kUnixOffset; }
    constexpr double secondsSince(Date other) const { return seconds_ - other.seconds_; }
    bool isFinite() const { return std::isfinite(seconds_); }

    constexpr Date operator+(double seconds) const { return Date(seconds_ + seconds); }
    constexpr Date operator-(double seconds) const { return Date(seconds_ - seconds); }
    constexpr double operator-(Date other) const { return seconds_ - other.seconds_; }
    Date& operator+=(double seconds) { seconds_ += seconds; return *this; }

    constexpr auto operator<=>(const Date&) const = default;
    constexpr bool operator==(const Date&) const = default;

private:
    double seconds_ = 0;
};

}  // namespace morvane
