#pragma once

#include "platform/ui/environment.h"

namespace morvane {

// Set by a host that wants the kit's animated views frozen: they then draw one still frame of the moment
// neonSnapshotTime (seconds) instead of moving. No view of the application sets them.
struct NeonSnapshotKey : ui::EnvironmentKey<bool> {
    static bool defaultValue() { return false; }
};
struct NeonSnapshotTimeKey : ui::EnvironmentKey<double> {
    static double defaultValue() { return 0; }
};

inline bool neonSnapshot(const ui::Environment& env) { return env.value<NeonSnapshotKey>(); }
inline double neonSnapshotTime(const ui::Environment& env) { return env.value<NeonSnapshotTimeKey>(); }

}  // namespace morvane
