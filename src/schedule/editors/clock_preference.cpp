/*
 * Turns each change of the stored clock key into a write to the calling component's own state,
 * through a subscription held in that same state.
 */
#include "schedule/editors/clock_preference.h"

#include "model/app_time_format.h"
#include "platform/preferences.h"
#include "platform/signal.h"

#include <memory>
#include <string>

namespace morvane {

bool observedClockChoice(ui::Environment& env) {
    struct Watch {
        mutable std::shared_ptr<Subscription> subscription;
    };
    const ui::State<int> revision = env.state<int>("clockChoiceRevision");
    const Watch& watch = env.state<Watch>("clockChoiceWatch").get();
    // Tested on each run of the body, so that repeated runs do not pile up subscriptions.
    if (!watch.subscription) {
        watch.subscription = std::make_shared<Subscription>(
            Preferences::standard().didChange().subscribe([revision](const std::string& key) {
                if (key == AppTimeFormat::uses24HourKey) revision.set(revision.get() + 1);
            }));
    }
    return AppTimeFormat::uses24Hour();
}

}  // namespace morvane
