#pragma once

// The Pomodoro lengths of the shared rules (SharedRules::Pomodoro). Kept apart from the rules so that a
// schedule can turn an occurrence into a session without knowing the rest of the rules.

#include "platform/json.h"
#include "syncdoc/shared_session.h"

#include <cstdint>
#include <optional>

namespace morvane {

struct SharedRulesPomodoro {
    double focusSeconds = 1500.0;
    double shortBreakSeconds = 300.0;
    double longBreakSeconds = 900.0;
    std::int64_t longEvery = 4;
    std::optional<std::int64_t> rounds;

    // pomodoro(focus, shortBreak, longBreak, longEvery, rounds)
    SharedSession::Plan plan() const;

    bool operator==(const SharedRulesPomodoro&) const = default;
    bool isValid() const;
    Json toJson() const;
    // Every key optional; a missing or null key keeps its default.
    static std::optional<SharedRulesPomodoro> fromJson(const Json& j);
};

}  // namespace morvane
