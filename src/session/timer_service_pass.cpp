// The emergency pass's record as the session engine keeps it: its date, written with the rest of the saved
// state and in the pass's own record, and the release the schedule engine records in it.

#include "session/timer_service.h"

#include "platform/logger.h"
#include "platform/preferences.h"

namespace morvane {

void TimerService::restoreEmergencyPass(Date now) {
    auto reading = EmergencyPass::read(Preferences::standard(), now);
    lossesAtLoad_.insert(lossesAtLoad_.end(), reading.losses.begin(), reading.losses.end());
    if (!reading.usedAt) return;
    emergencyPassUsedAt = reading.usedAt;
    passKept_ = EmergencyPass{.usedAt = reading.usedAt, .release = reading.release};
    // Every place says again what the launch read: the week it counts for is fixed now, and a release that
    // one place did not name is named by none.
    auto& prefs = Preferences::standard();
    if (prefs.number(Keys::emergencyPassUsedAt) != reading.usedAt->toUnix()) prefs.set(Keys::emergencyPassUsedAt, reading.usedAt->toUnix());
    passRecord_.keep(prefs, passKept_->encode());
}

void TimerService::keepEmergencyPass() {
    const auto& used = emergencyPassUsedAt.get();
    if (!used) return;
    EmergencyPass pass{.usedAt = used, .release = emergencyPassRelease()};
    if (pass == passKept_) return;
    passKept_ = pass;
    passRecord_.keep(Preferences::standard(), pass.encode());
}

std::optional<EmergencyPass::Release> TimerService::emergencyPassRelease() const {
    return passKept_ ? passKept_->release : std::nullopt;
}

void TimerService::keepEmergencyPassRelease(std::optional<EmergencyPass::Release> release) {
    if (release == emergencyPassRelease()) return;
    EmergencyPass pass{.usedAt = emergencyPassUsedAt.get(), .release = std::move(release)};
    passKept_ = pass;
    passRecord_.keep(Preferences::standard(), pass.encode());
}

}  // namespace morvane
